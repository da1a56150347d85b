/*
 * Wraps the calls of an IPv6 UDP socket and turns a failure's errno into a std::error_code before
 * another call can overwrite it. The descriptor travels widened as a SocketHandle and is narrowed
 * back to int for each call. A receiver blocks in receiveFrom until a datagram comes or
 * wakeReceive shuts the receiving side down.
 */
#include "platform/socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket_address.h"

namespace kavro::accesslogger::platform {
namespace {

// The error of the socket call that just failed on this thread.
std::error_code socketError() { return {errno, std::system_category()}; }

}  // namespace

std::error_code startNetworkStack() { return {}; }

void stopNetworkStack() {}

std::error_code openUdp6Socket(SocketHandle& socket) {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        socket = invalidSocket;
        return socketError();
    }
    socket = fd;
    return {};
}

// Call this before bindAny6: Linux refuses to change the option on a bound socket.
std::error_code setIpv6Only(SocketHandle socket, bool enabled) {
    const int value = enabled ? 1 : 0;
    if (::setsockopt(static_cast<int>(socket), IPPROTO_IPV6, IPV6_V6ONLY, &value, sizeof value) !=
        0) {
        return socketError();
    }
    return {};
}

std::error_code bindAny6(SocketHandle socket, std::uint16_t port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_any;
    if (::bind(static_cast<int>(socket), reinterpret_cast<const sockaddr*>(&address),
               sizeof address) != 0) {
        return socketError();
    }
    return {};
}

std::error_code receiveFrom(SocketHandle socket, char* buffer, std::size_t size,
                            std::size_t& received, IpAddress& sender) {
    // Zeroed, so that a receive that fills in no address leaves family 0 and senderOf gives zeros.
    sockaddr_in6 from{};
    for (;;) {
        // recvfrom overwrites the length, so each retry sets it again.
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(static_cast<int>(socket), buffer, size, 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return socketError();
        }
        // 0 is a success too: an empty datagram or a receive woken by the shutdown.
        received = static_cast<std::size_t>(got);
        senderOf(from, sender);
        return {};
    }
}

std::error_code wakeReceive(SocketHandle socket) {
    if (::shutdown(static_cast<int>(socket), SHUT_RD) != 0) {
        return socketError();
    }
    return {};
}

// On Linux the descriptor is released even when close reports EINTR; a second close could hit a
// number already reused.
std::error_code closeSocket(SocketHandle socket) {
    if (::close(static_cast<int>(socket)) != 0) {
        return socketError();
    }
    return {};
}

}  // namespace kavro::accesslogger::platform
