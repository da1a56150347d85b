#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kavro/log/export.h"
#include "kavro/log/logger_interface.h"

namespace kavro::log {

/// The process's registry of named loggers. Thread-safe.
class KAVROLOG_API LogManager {
  public:
    /// The one manager of the process.
    static LogManager& instance();

    /// The logger of that name, created on first use and kept, so that
    /// destinations set through one reference are seen through the next.
    std::shared_ptr<LoggerInterface> getLogger(std::string_view name);

    /// Installs `logger` for `name`, replacing what was there; an empty
    /// pointer removes the entry, so that the next getLogger creates anew.
    void setLogger(std::string_view name, std::shared_ptr<LoggerInterface> logger);

    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

  private:
    LogManager() = default;

    std::mutex mutex;
    std::map<std::string, std::shared_ptr<LoggerInterface>, std::less<>> loggers;
};

}  // namespace kavro::log
