/*
 * Turns a comma-separated host text into the destinations of the file access loggers. Names are
 * looked up and the whole list is checked before a logger is touched, so one bad entry empties
 * every logger's list instead of leaving a partial one. Lookups run on the calling thread, which a
 * failure report can hold up.
 */
#include "controller/peer_config.h"

#include <kavro/log/log_manager.h>
#include <kavro/log/logger_interface.h>

#include "accesslogger/network_helper.h"
#include "accesslogger/network_listener.h"
#include "record/split.h"

namespace kavro::accesslogger::controller {
namespace {

using network::helper::ipFromHostname;
using network::helper::isIpv4;
using network::helper::isIpv6;

bool isAddress(const std::string& entry) { return isIpv6(entry) || isIpv4(entry); }

void clearLoggers(log::LogManager& manager) {
    for (const std::string_view name : fileAccessLoggerNames) {
        const std::vector<std::string> none;
        manager.getLogger(name)->setDestinations(none);
    }
}

}  // namespace

std::vector<std::string> resolvePeerList(const std::vector<std::string>& pieces) {
    std::vector<std::string> resolved;
    resolved.reserve(pieces.size());
    for (const std::string& piece : pieces) {
        // Only lowercase hex passes, so "FE80::1" goes through the lookup too.
        if (isAddress(piece)) {
            resolved.push_back(piece);
        } else {
            // A failed lookup has been reported already; its empty result
            // fails the test below.
            resolved.push_back(ipFromHostname(piece));
        }
    }
    return resolved;
}

void configurePeers(bool enabled, const std::string& hosts,
                    const std::function<void(const std::string&)>& callback) {
    log::LogManager& manager = log::LogManager::instance();
    if (!enabled) {
        clearLoggers(manager);
        return;
    }
    std::vector<std::string> pieces;
    record::split(hosts.data(), hosts.size(), ',', pieces);
    const std::vector<std::string> resolved = resolvePeerList(pieces);
    for (const std::string& entry : resolved) {
        if (!isAddress(entry)) {
            clearLoggers(manager);
            return;
        }
    }
    for (const std::string_view name : fileAccessLoggerNames) {
        manager.getLogger(name)->setDestinations(resolved);
    }
    // Reached only after the loggers are set; the callback gets the text as entered, with names
    // unresolved.
    if (callback) {
        callback(hosts);
    }
}

}  // namespace kavro::accesslogger::controller
