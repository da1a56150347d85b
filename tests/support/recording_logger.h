#pragma once

#include <kavro/log/log_manager.h>
#include <kavro/log/logger_interface.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accesslogger/network_listener.h"

namespace kavro::accesslogger::test {

/// A logger of the logging library that keeps the lists it is given and
/// sends nothing: what the tests, the fuzzer and the benchmark of the peer
/// configuration install for the four names. A hook, when set, sees each
/// list before it is kept.
class RecordingLogger final : public log::LoggerInterface {
  public:
    using Hook = std::function<void(const RecordingLogger&, const std::vector<std::string>&)>;

    explicit RecordingLogger(std::string_view name, Hook onSet = {})
        : loggerName(name), hook(std::move(onSet)) {}

    std::string name() const override { return loggerName; }
    void write(std::string_view) override {}
    std::vector<std::string> destinations() const override { return kept; }
    void setDestinations(const std::vector<std::string>& destinations) override {
        if (hook) {
            hook(*this, destinations);
        }
        kept = destinations;
        ++calls;
    }

    std::vector<std::string> kept;  ///< the last list given
    int calls = 0;                  ///< setDestinations calls so far

  private:
    const std::string loggerName;
    Hook hook;
};

/// A RecordingLogger installed for each of the four file-access logger names,
/// in their order, for as long as this object lives.
class RecordingLoggers {
  public:
    explicit RecordingLoggers(const RecordingLogger::Hook& onSet = {}) {
        for (std::size_t i = 0; i < loggers.size(); ++i) {
            loggers[i] = std::make_shared<RecordingLogger>(fileAccessLoggerNames[i], onSet);
            log::LogManager::instance().setLogger(fileAccessLoggerNames[i], loggers[i]);
        }
    }
    ~RecordingLoggers() {
        for (const std::string_view name : fileAccessLoggerNames) {
            log::LogManager::instance().setLogger(name, nullptr);
        }
    }
    RecordingLoggers(const RecordingLoggers&) = delete;
    RecordingLoggers& operator=(const RecordingLoggers&) = delete;

    std::array<std::shared_ptr<RecordingLogger>, 4> loggers;
};

}  // namespace kavro::accesslogger::test
