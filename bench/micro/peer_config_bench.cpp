// The peer configuration of a long list of numeric addresses: split, the
// address tests of every entry (twice each), and four loggers served. The
// loggers are recording stand-ins, so nothing is sent.
#include <benchmark/benchmark.h>

#include <kavro/log/log_manager.h>
#include <kavro/log/logger_interface.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "accesslogger/access_logger_controller.h"

namespace {

namespace al = kavro::accesslogger;

class RecordingLogger : public kavro::log::LoggerInterface {
  public:
    explicit RecordingLogger(std::string_view name) : loggerName(name) {}
    std::string name() const override { return loggerName; }
    void write(std::string_view) override {}
    std::vector<std::string> destinations() const override { return kept; }
    void setDestinations(const std::vector<std::string>& destinations) override {
        kept = destinations;
    }

  private:
    std::string loggerName;
    std::vector<std::string> kept;
};

constexpr std::array<std::string_view, 4> loggerNames = {
    "FileAccessLogger.Close", "FileAccessLogger.Open.R", "FileAccessLogger.Open.RW",
    "FileAccessLogger.Open.W"};

// Alternately an IPv4 and an IPv6 address, `count` entries.
std::string numericPeerList(int count) {
    std::string hosts;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            hosts += ',';
        }
        const int a = (i / 2) / 256;
        const int b = (i / 2) % 256;
        hosts += i % 2 == 0 ? "10.0." + std::to_string(a) + "." + std::to_string(b)
                            : "fd00::" + std::to_string(a) + ":" + std::to_string(b);
    }
    return hosts;
}

void BM_setPeerHosts_numeric(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    std::vector<std::shared_ptr<RecordingLogger>> loggers;
    for (const std::string_view name : loggerNames) {
        loggers.push_back(std::make_shared<RecordingLogger>(name));
        kavro::log::LogManager::instance().setLogger(name, loggers.back());
    }
    al::AccessLoggerController controller;
    int callbacks = 0;
    controller.setPeerHostsChangedCallback([&callbacks](const std::string&) { ++callbacks; });
    const std::string hosts = numericPeerList(entries);
    for (auto _ : state) {
        controller.setPeerHosts(true, hosts);
    }
    const bool configured =
        callbacks > 0 && loggers.back()->destinations().size() == static_cast<std::size_t>(entries);
    for (const std::string_view name : loggerNames) {
        kavro::log::LogManager::instance().setLogger(name, nullptr);
    }
    if (!configured) {
        state.SkipWithError("the loggers did not receive the list");
        return;
    }
    state.SetItemsProcessed(state.iterations() * entries);
}

BENCHMARK(BM_setPeerHosts_numeric)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
