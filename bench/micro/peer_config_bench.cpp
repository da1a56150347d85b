// The peer configuration of a long list of numeric addresses: split, the
// address tests of every entry (twice each), and four loggers served. The
// loggers are recording stand-ins, so nothing is sent.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "accesslogger/access_logger_controller.h"
#include "support/recording_logger.h"

namespace {

namespace al = kavro::accesslogger;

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
    std::optional<al::test::RecordingLoggers> recording(std::in_place);
    al::AccessLoggerController controller;
    int callbacks = 0;
    controller.setPeerHostsChangedCallback([&callbacks](const std::string&) { ++callbacks; });
    const std::string hosts = numericPeerList(entries);
    for (auto _ : state) {
        controller.setPeerHosts(true, hosts);
    }
    const bool configured = callbacks > 0 && recording->loggers.back()->kept.size() ==
                                                 static_cast<std::size_t>(entries);
    recording.reset();
    if (!configured) {
        state.SkipWithError("the loggers did not receive the list");
        return;
    }
    state.SetItemsProcessed(state.iterations() * entries);
}

BENCHMARK(BM_setPeerHosts_numeric)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
