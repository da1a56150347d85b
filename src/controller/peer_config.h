#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::accesslogger::controller {

/// The four file-access loggers, always served in this order.
inline constexpr std::array<std::string_view, 4> fileAccessLoggerNames = {
    "FileAccessLogger.Close",
    "FileAccessLogger.Open.R",
    "FileAccessLogger.Open.RW",
    "FileAccessLogger.Open.W",
};

/// One entry per piece, in order: a numeric address as it stands, anything
/// else as ipFromHostname gives it (the empty text after a failed lookup).
std::vector<std::string> resolvePeerList(const std::vector<std::string>& pieces);

/// Configures the four loggers: with the resolved `hosts` when `enabled` and
/// every entry is an address (then `callback`, if set, receives `hosts`),
/// otherwise with empty lists.
void configurePeers(bool enabled, const std::string& hosts,
                    const std::function<void(const std::string&)>& callback);

}  // namespace kavro::accesslogger::controller
