#pragma once

// Shared by the per-OS files of the platform layer. Each includes its own
// socket headers first (netinet/in.h and netdb.h, or winsock2.h and
// ws2tcpip.h): the address structures have the same members on both.
#include <cstddef>
#include <cstring>

#include "platform/address.h"
#include "platform/resolver.h"

struct addrinfo;

namespace kavro::accesslogger::platform {

/// The sender of a datagram that the dual-stack socket received: its IPv6
/// address (an IPv4 sender in its mapped form), or zeros for any other family.
inline void senderOf(const sockaddr_in6& from, IpAddress& out) {
    out.ipv6 = true;
    if (from.sin6_family == AF_INET6) {
        std::memcpy(out.bytes, &from.sin6_addr, sizeof out.bytes);
    } else {
        std::memset(out.bytes, 0, sizeof out.bytes);
    }
}

/// The IPv4 or IPv6 address of a socket address of `length` bytes; false
/// for other families and for a length too short for the family.
inline bool ipAddressOf(const sockaddr* socketAddress, std::size_t length, IpAddress& out) {
    if (socketAddress == nullptr) {
        return false;
    }
    if (socketAddress->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto* address = reinterpret_cast<const sockaddr_in6*>(socketAddress);
        out.ipv6 = true;
        std::memcpy(out.bytes, &address->sin6_addr, sizeof address->sin6_addr);
        return true;
    }
    if (socketAddress->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(socketAddress);
        out.ipv6 = false;
        std::memcpy(out.bytes, &address->sin_addr, sizeof address->sin_addr);
        return true;
    }
    return false;
}

/// An entry of an AddressList is the resolver's own addrinfo (netdb.h or
/// ws2tcpip.h), passed on without a copy.
inline const addrinfo* addrinfoOf(const AddressList::Entry& entry) {
    return reinterpret_cast<const addrinfo*>(&entry);
}

}  // namespace kavro::accesslogger::platform
