#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accesslogger/message.h"

namespace kavro::log {
class LoggerInterface;
}

namespace kavro::accesslogger {
class AccessLoggerControllerInterface;
}

namespace kavro::accesslogger::hostkit {

/// What a peer list came to, for a host to say.
struct PeerSetup {
    /// Every entry resolved and the list was installed. When false the
    /// library has cleared the loggers: nothing is sent.
    bool configured = false;
    /// What the four loggers now send to (they all hold the same list), in
    /// the order the list gave them.
    std::vector<std::string> destinations;
    /// A destination that the logger never sends to, and why: a host shows
    /// this beside the destinations rather than count the failed sends
    /// without a word.
    struct Unsendable {
        std::string destination;
        std::string reason;  ///< "link-local: the address has no interface to send on", ...
    };
    std::vector<Unsendable> unsendable;

    /// The destinations that records really go to (those not unsendable).
    std::vector<std::string> reached() const;
};

/// Points the four file-access loggers at the comma-separated `hosts`
/// through `controller` (names are resolved on the calling thread) and reads
/// back what they hold. The controller's peer-hosts-changed callback is used
/// for the call and removed after it.
PeerSetup configurePeers(AccessLoggerControllerInterface& controller, const std::string& hosts);

/// What a logger counts of its sends since it was made.
struct SendCounts {
    std::uint64_t datagrams = 0;  ///< taken by the system for sending
    std::uint64_t failed = 0;     ///< sends that failed
};

/// The counts of `logger`; nullopt when it keeps none (only the logging
/// library's UdpLogger counts).
std::optional<SendCounts> sendCounts(const kavro::log::LoggerInterface& logger);

/// What sending one record did.
struct SendOutcome {
    std::size_t destinations = 0;  ///< 0: nothing was sent (no peers)
    /// The datagrams and failed sends of this record; nullopt when the
    /// logger keeps no counts.
    std::optional<SendCounts> counts;
};

/// Sends `record` (its datagram text, wireText) through `logger` to every
/// destination that it holds; with none, sends nothing.
SendOutcome sendRecord(kavro::log::LoggerInterface& logger, const Message& record);

}  // namespace kavro::accesslogger::hostkit
