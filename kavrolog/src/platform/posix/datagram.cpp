/*
 * Implements the platform calls with POSIX sockets: open yields a descriptor, sendTo turns a
 * Destination into a socket address for it, and close releases it.
 */
#include "platform/datagram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/udp_address.h"

namespace kavro::log::platform {

bool startStack() { return true; }

void stopStack() {}

bool parseIpv6(const char* text, unsigned char (&address)[16]) {
    // inet_pton returns 0 for malformed text and -1 for an unsupported family, so only 1 counts.
    return ::inet_pton(AF_INET6, text, address) == 1;
}

Handle open(bool ipv6) {
    // A failed socket() returns -1, the value of noSocket.
    return ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

void close(Handle socket) { ::close(static_cast<int>(socket)); }

bool sendTo(Handle socket, std::string_view data, const Destination& to) {
    sockaddr_storage storage;
    const int length = socketAddressOf(to, storage);
    return ::sendto(static_cast<int>(socket), data.data(), data.size(), 0,
                    reinterpret_cast<const sockaddr*>(&storage),
                    static_cast<socklen_t>(length)) == static_cast<ssize_t>(data.size());
}

}  // namespace kavro::log::platform
