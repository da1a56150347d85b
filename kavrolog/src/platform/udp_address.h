#pragma once

// Shared by platform/posix/datagram.cpp and platform/win/datagram.cpp, each
// of which includes its own socket headers first: the address structures
// have the same members on both platforms.
#include <cstring>

#include "platform/datagram.h"

namespace kavro::log::platform {

/// Writes the destination as a socket address into `storage` and returns
/// its length.
inline int socketAddressOf(const Destination& to, sockaddr_storage& storage) {
    storage = {};
    if (to.ipv6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(to.port);
        std::memcpy(&v6->sin6_addr, to.address, sizeof v6->sin6_addr);
        return sizeof *v6;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(to.port);
    std::memcpy(&v4->sin_addr, to.address, sizeof v4->sin_addr);
    return sizeof *v4;
}

}  // namespace kavro::log::platform
