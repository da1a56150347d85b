#pragma once

#include <cstdint>
#include <string_view>

// The loggers' platform calls, declared once and defined for each OS in
// platform/posix/datagram.cpp and platform/win/datagram.cpp.
namespace kavro::log::platform {

/// A socket handle of the platform (a descriptor or a SOCKET, widened);
/// negative when there is none.
using Handle = std::intptr_t;
inline constexpr Handle noSocket = -1;

/// A numeric destination: an IPv4 address in the first 4 bytes, or an
/// IPv6 address in all 16, in network byte order.
struct Destination {
    bool ipv6 = false;
    unsigned char address[16] = {};
    std::uint16_t port = 0;
};

/// Starts the platform's network stack; each successful start is paired
/// with one stopStack(). Nothing to do on POSIX.
bool startStack();
void stopStack();

/// Parses numeric IPv6 text (no NUL inside) into 16 bytes.
bool parseIpv6(const char* text, unsigned char (&address)[16]);

/// Opens a UDP socket of the destination's family, not inherited by child
/// processes; noSocket on failure.
Handle open(bool ipv6);
void close(Handle socket);

/// Sends `data` as one datagram; false when it fails or is short.
bool sendTo(Handle socket, std::string_view data, const Destination& to);

}  // namespace kavro::log::platform
