#include "platform/socket.h"

#include <winsock2.h>  // before windows.h

#include <windows.h>
#include <ws2tcpip.h>

#include <climits>

#include "platform/socket_address.h"

namespace kavro::accesslogger::platform {
namespace {

SOCKET native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

// The error of the socket call that just failed on this thread.
std::error_code socketError() { return {::WSAGetLastError(), std::system_category()}; }

// Sends one empty datagram from a fresh socket of `family` to `to`.
std::error_code sendEmpty(int family, const sockaddr* to, int length) {
    const SOCKET sender = ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (sender == INVALID_SOCKET) {
        return socketError();
    }
    std::error_code error;
    if (::sendto(sender, "", 0, 0, to, length) != 0) {
        error = socketError();
    }
    ::closesocket(sender);
    return error;
}

}  // namespace

std::error_code startNetworkStack() {
    WSADATA data{};
    if (const int result = ::WSAStartup(MAKEWORD(2, 2), &data); result != 0) {
        return {result, std::system_category()};
    }
    if (data.wVersion != MAKEWORD(2, 2)) {
        ::WSACleanup();
        return {WSAVERNOTSUPPORTED, std::system_category()};
    }
    return {};
}

void stopNetworkStack() { ::WSACleanup(); }

std::error_code openUdp6Socket(SocketHandle& socket) {
    const SOCKET created =
        ::WSASocketW(AF_INET6, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (created == INVALID_SOCKET) {
        socket = invalidSocket;
        return socketError();
    }
    socket = static_cast<SocketHandle>(created);
    return {};
}

std::error_code setIpv6Only(SocketHandle socket, bool enabled) {
    // Windows starts every IPv6 socket IPv6-only; dual stack needs the 0.
    const DWORD value = enabled ? 1 : 0;
    if (::setsockopt(native(socket), IPPROTO_IPV6, IPV6_V6ONLY,
                     reinterpret_cast<const char*>(&value), sizeof value) != 0) {
        return socketError();
    }
    return {};
}

std::error_code bindAny6(SocketHandle socket, std::uint16_t port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = ::htons(port);
    address.sin6_addr = in6addr_any;
    if (::bind(native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return socketError();
    }
    return {};
}

std::error_code receiveFrom(SocketHandle socket, char* buffer, std::size_t size,
                            std::size_t& received, IpAddress& sender) {
    const int capacity = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    sockaddr_in6 from{};
    for (;;) {
        int length = sizeof from;
        int got = ::recvfrom(native(socket), buffer, capacity, 0,
                             reinterpret_cast<sockaddr*>(&from), &length);
        if (got == SOCKET_ERROR) {
            const int error = ::WSAGetLastError();
            if (error == WSAEINTR) {
                continue;
            }
            // A longer datagram fills the buffer and reports the truncation.
            if (error != WSAEMSGSIZE) {
                return {error, std::system_category()};
            }
            got = capacity;
        }
        received = static_cast<std::size_t>(got);
        senderOf(from, sender);
        return {};
    }
}

std::error_code wakeReceive(SocketHandle socket) {
    // A receive blocked in another thread wakes on neither shutdown() nor
    // anything short of closesocket(), and closing a handle that the other
    // thread may still pass to recvfrom() races with the reuse of its value.
    // An empty datagram from loopback to the socket's own port wakes the
    // receive instead; it sees the stop flag that was raised before this
    // call. Sent before the receive starts, the datagram waits in the queue.
    sockaddr_in6 own{};
    int length = sizeof own;
    if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&own), &length) != 0) {
        return socketError();
    }
    if (own.sin6_family != AF_INET6 || own.sin6_port == 0) {
        return {};  // not bound: no receive can be waiting
    }
    sockaddr_in6 loopback6{};
    loopback6.sin6_family = AF_INET6;
    loopback6.sin6_port = own.sin6_port;
    loopback6.sin6_addr = in6addr_loopback;
    if (!sendEmpty(AF_INET6, reinterpret_cast<const sockaddr*>(&loopback6), sizeof loopback6)) {
        return {};
    }
    // No IPv6 loopback: the dual-stack socket also hears 127.0.0.1.
    sockaddr_in loopback4{};
    loopback4.sin_family = AF_INET;
    loopback4.sin_port = own.sin6_port;
    loopback4.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    return sendEmpty(AF_INET, reinterpret_cast<const sockaddr*>(&loopback4), sizeof loopback4);
}

std::error_code closeSocket(SocketHandle socket) {
    if (::closesocket(native(socket)) != 0) {
        return socketError();
    }
    return {};
}

}  // namespace kavro::accesslogger::platform
