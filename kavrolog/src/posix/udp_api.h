/*
 * Thin inline wrappers over POSIX UDP sockets that carry descriptors as std::intptr_t; the caller
 * supplies the address family and a ready socket address.
 */
#pragma once

// The POSIX side of the loggers' sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

namespace kavro::log::udp {

inline bool startStack() { return true; }
inline void stopStack() {}

inline std::intptr_t open(int family) {
    return ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

inline void close(std::intptr_t socket) { ::close(static_cast<int>(socket)); }

inline bool sendTo(std::intptr_t socket, std::string_view data, const sockaddr* to, int length) {
    // A failed send gives -1, which equals no record size; an empty record succeeds with 0.
    return ::sendto(static_cast<int>(socket), data.data(), data.size(), 0, to,
                    static_cast<socklen_t>(length)) == static_cast<ssize_t>(data.size());
}

}  // namespace kavro::log::udp
