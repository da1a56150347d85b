#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavro::accesslogger::platform {

std::error_code startNetworkStack() { return {}; }

void stopNetworkStack() {}

SocketHandle createUdp6Socket(std::error_code& error) {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        error = std::error_code(errno, std::system_category());
        return invalidSocket;
    }
    error.clear();
    return fd;
}

bool setIpv6Only(SocketHandle socket, bool enabled) {
    const int value = enabled ? 1 : 0;
    return ::setsockopt(static_cast<int>(socket), IPPROTO_IPV6, IPV6_V6ONLY, &value,
                        sizeof value) == 0;
}

std::error_code bindAny6(SocketHandle socket, std::uint16_t port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_any;
    if (::bind(static_cast<int>(socket), reinterpret_cast<const sockaddr*>(&address),
               sizeof address) != 0) {
        return {errno, std::system_category()};
    }
    return {};
}

std::ptrdiff_t receiveFrom(SocketHandle socket, char* buffer, std::size_t size,
                           Ipv6Sender& sender) {
    sockaddr_in6 from{};
    for (;;) {
        socklen_t length = sizeof from;
        const ssize_t received = ::recvfrom(static_cast<int>(socket), buffer, size, 0,
                                            reinterpret_cast<sockaddr*>(&from), &length);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received >= 0) {
            if (from.sin6_family == AF_INET6) {
                std::memcpy(sender.address, &from.sin6_addr, sizeof sender.address);
            } else {
                std::memset(sender.address, 0, sizeof sender.address);
            }
        }
        return received;
    }
}

void shutdownReceive(SocketHandle socket) { ::shutdown(static_cast<int>(socket), SHUT_RD); }

void closeSocket(SocketHandle socket) { ::close(static_cast<int>(socket)); }

bool formatIpv6(const std::uint8_t (&address)[16], char* out, std::size_t size) {
    return ::inet_ntop(AF_INET6, address, out, static_cast<socklen_t>(size)) != nullptr;
}

}  // namespace kavro::accesslogger::platform
