#pragma once

// The Windows side of the loggers' sockets.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <cstdint>
#include <string_view>

namespace kavro::log::udp {

// Each successful start is paired with one stopStack(); the system counts.
inline bool startStack() {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

inline void stopStack() { ::WSACleanup(); }

inline std::intptr_t open(int family) {
    const SOCKET socket =
        ::WSASocketW(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return socket == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(socket);
}

inline void close(std::intptr_t socket) { ::closesocket(static_cast<SOCKET>(socket)); }

inline bool sendTo(std::intptr_t socket, std::string_view data, const sockaddr* to, int length) {
    if (data.size() > INT_MAX) {
        return false;
    }
    const int size = static_cast<int>(data.size());
    return ::sendto(static_cast<SOCKET>(socket), data.data(), size, 0, to, length) == size;
}

}  // namespace kavro::log::udp
