#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/datagram.h"

namespace kavro::log {

/// What a destination text is to the logger.
enum class DestinationForm {
    numeric,                // an IPv4 or IPv6 address that is sent to
    notNumeric,             // no address the logger can read
    linkLocalWithoutScope,  // a link-local IPv6 address with no interface to send on
};

/// Reads `target` as the logger does before it sends: dotted IPv4
/// components with leading zeros are decimal, an IPv4-mapped IPv6 address
/// is taken as the IPv4 address it stands for.
DestinationForm readDestination(const std::string& target, platform::Destination& to);

/// The sending sockets of one logger, one per address family, opened on
/// first use and closed with this object. Not thread-safe: the logger
/// serialises its calls.
class UdpSockets {
  public:
    UdpSockets();
    ~UdpSockets();
    UdpSockets(const UdpSockets&) = delete;
    UdpSockets& operator=(const UdpSockets&) = delete;

    /// Sends `record` as one datagram to `port` of the numeric IPv4 or IPv6
    /// address `target`, read by readDestination(). False when the target is
    /// not numeric, is link-local without a scope, or the send fails or is
    /// short.
    bool send(const std::string& target, std::uint16_t port, std::string_view record);

  private:
    platform::Handle socket4 = platform::noSocket;
    platform::Handle socket6 = platform::noSocket;
    bool stackStarted = false;  // the platform's network stack was started for this object
};

}  // namespace kavro::log
