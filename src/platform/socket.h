#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace kavro::accesslogger::platform {

/// A socket handle of the platform (a descriptor or a SOCKET, widened).
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle invalidSocket = -1;

/// Starts the platform's network stack (Windows Sockets 2.2); nothing to do
/// on POSIX. Each successful start is paired with one stopNetworkStack().
std::error_code startNetworkStack();
void stopNetworkStack();

/// Creates an IPv6 UDP socket, not inherited by child processes.
/// Returns invalidSocket and sets `error` on failure.
SocketHandle createUdp6Socket(std::error_code& error);

/// Switches the IPv6-only option; returns false when the platform refuses.
bool setIpv6Only(SocketHandle socket, bool enabled);

/// Binds to the IPv6 unspecified address and `port`, flow and scope 0.
std::error_code bindAny6(SocketHandle socket, std::uint16_t port);

/// The sender of a received datagram: its 16 IPv6 address bytes.
struct Ipv6Sender {
    std::uint8_t address[16];
};

/// Receives one datagram (no flags) into `buffer`, blocking. Returns the
/// number of bytes received (at most `size`; a longer datagram is truncated
/// to `size`) or -1 on failure. An interrupted receive is retried.
std::ptrdiff_t receiveFrom(SocketHandle socket, char* buffer, std::size_t size, Ipv6Sender& sender);

/// Wakes a receive blocked on the socket without closing it, so that the
/// receiver sees a stop flag raised before this call; a receive that starts
/// later returns at once too. POSIX shuts the receiving direction down;
/// Windows, where only a close wakes a blocked receive, sends the bound
/// socket an empty datagram from loopback. The outcome is ignored.
void shutdownReceive(SocketHandle socket);

/// Closes the handle. Never retried.
void closeSocket(SocketHandle socket);

/// Formats 16 address bytes as numeric IPv6 text into `out` (65 bytes are
/// always enough). Returns false when formatting fails.
bool formatIpv6(const std::uint8_t (&address)[16], char* out, std::size_t size);

}  // namespace kavro::accesslogger::platform
