#pragma once

#include <cstddef>
#include <cstdint>

namespace kavro::accesslogger::platform {

/// An IPv4 or IPv6 address in network byte order: the sender of a datagram
/// (always IPv6 on the dual-stack socket, an IPv4 sender in its mapped form)
/// or an entry of a forward lookup. An IPv4 address fills the first 4 bytes.
struct IpAddress {
    bool ipv6 = true;
    std::uint8_t bytes[16] = {};
};

/// Formats the address as numeric text into `out` (IPv6 from its 16 bytes,
/// with no port, flow or scope; IPv4 dotted; 65 bytes are always enough).
/// Returns false when formatting fails; `out` is then left unchanged.
bool formatAddress(const IpAddress& address, char* out, std::size_t size);

}  // namespace kavro::accesslogger::platform
