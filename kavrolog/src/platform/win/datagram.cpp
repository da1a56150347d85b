/*
 * Implements the platform calls with Winsock, which startStack must start before open can succeed.
 * Handles are SOCKET values converted to a signed integer, so that a negative one can mean no
 * socket.
 */
#include "platform/datagram.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

#include "platform/udp_address.h"

namespace kavro::log::platform {

bool startStack() {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void stopStack() { ::WSACleanup(); }

bool parseIpv6(const char* text, unsigned char (&address)[16]) {
    return ::inet_pton(AF_INET6, text, address) == 1;
}

Handle open(bool ipv6) {
    const SOCKET socket = ::WSASocketW(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr,
                                       0, WSA_FLAG_NO_HANDLE_INHERIT);
    // INVALID_SOCKET belongs to an unsigned type, so failure is mapped to noSocket explicitly.
    return socket == INVALID_SOCKET ? noSocket : static_cast<Handle>(socket);
}

void close(Handle socket) { ::closesocket(static_cast<SOCKET>(socket)); }

bool sendTo(Handle socket, std::string_view data, const Destination& to) {
    // Winsock's sendto takes an int length, so a larger size is refused before the cast below
    // could change its value.
    if (data.size() > INT_MAX) {
        return false;
    }
    sockaddr_storage storage;
    const int length = socketAddressOf(to, storage);
    const int size = static_cast<int>(data.size());
    return ::sendto(static_cast<SOCKET>(socket), data.data(), size, 0,
                    reinterpret_cast<const sockaddr*>(&storage), length) == size;
}

}  // namespace kavro::log::platform
