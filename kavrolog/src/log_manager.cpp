/*
 * Keeps one logger per name in a map guarded by a single mutex; a name not yet present gets a
 * UdpLogger.
 */
#include "kavro/log/log_manager.h"

#include "kavro/log/udp_logger.h"

namespace kavro::log {

LogManager& LogManager::instance() {
    static LogManager manager;
    return manager;
}

std::shared_ptr<LoggerInterface> LogManager::getLogger(std::string_view name) {
    // Held across find and emplace, so two threads asking for the same new name get the same
    // logger.
    std::lock_guard lock(mutex);
    auto found = loggers.find(name);
    if (found == loggers.end()) {
        found = loggers.emplace(std::string(name), std::make_shared<UdpLogger>(std::string(name)))
                    .first;
    }
    return found->second;
}

void LogManager::setLogger(std::string_view name, std::shared_ptr<LoggerInterface> logger) {
    std::lock_guard lock(mutex);
    if (logger) {
        loggers.insert_or_assign(std::string(name), std::move(logger));
    } else if (auto found = loggers.find(name); found != loggers.end()) {
        // Only the map's reference goes; callers still holding the logger keep it alive.
        loggers.erase(found);
    }
}

}  // namespace kavro::log
