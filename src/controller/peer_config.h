#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kavro::accesslogger::controller {

/// One entry per piece, in order: a numeric address as it stands, anything
/// else as ipFromHostname gives it (the empty text after a failed lookup).
std::vector<std::string> resolvePeerList(const std::vector<std::string>& pieces);

/// Configures the four loggers: with the resolved `hosts` when `enabled` and
/// every entry is an address (then `callback`, if set, receives `hosts`),
/// otherwise with empty lists.
void configurePeers(bool enabled, const std::string& hosts,
                    const std::function<void(const std::string&)>& callback);

}  // namespace kavro::accesslogger::controller
