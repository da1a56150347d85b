#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "udp_api.h"

namespace kavro::log {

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
    /// address `target` (dotted IPv4 components with leading zeros are
    /// decimal). False when the target is not numeric or the send fails or is
    /// short.
    bool send(const std::string& target, std::uint16_t port, std::string_view record);

  private:
    udp::Handle socket4 = udp::noSocket;
    udp::Handle socket6 = udp::noSocket;
    bool stackStarted = false;  // the platform's network stack was started for this object
};

}  // namespace kavro::log
