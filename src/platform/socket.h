#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

#include "platform/address.h"

namespace kavro::accesslogger::platform {

/// A socket handle of the platform (a descriptor or a SOCKET, widened).
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle invalidSocket = -1;

// Every fallible call returns the system's error, or no error on success;
// the caller decides which outcomes matter.

/// Starts the platform's network stack (Windows Sockets 2.2); nothing to do
/// on POSIX. Each successful start is paired with one stopNetworkStack().
std::error_code startNetworkStack();
void stopNetworkStack();

/// Creates an IPv6 UDP socket, not inherited by child processes, into
/// `socket`; `socket` is invalidSocket on failure.
std::error_code openUdp6Socket(SocketHandle& socket);

/// Switches the IPv6-only option.
std::error_code setIpv6Only(SocketHandle socket, bool enabled);

/// Binds to the IPv6 unspecified address and `port`, flow and scope 0.
std::error_code bindAny6(SocketHandle socket, std::uint16_t port);

/// Receives one datagram (no flags) into `buffer`, blocking, and sets
/// `received` to its length (at most `size`: a longer datagram is truncated
/// to `size`) and `sender` to its sender. An interrupted receive is retried.
std::error_code receiveFrom(SocketHandle socket, char* buffer, std::size_t size,
                            std::size_t& received, IpAddress& sender);

/// Wakes a receive blocked on the socket without closing it, so that the
/// receiver sees a stop flag raised before this call; a receive that starts
/// later returns at once too. POSIX shuts the receiving direction down (which
/// reports ENOTCONN on an unconnected socket, yet wakes the receive);
/// Windows, where only a close wakes a blocked receive, sends the bound
/// socket an empty datagram from loopback.
std::error_code wakeReceive(SocketHandle socket);

/// Closes the handle. Never retried.
std::error_code closeSocket(SocketHandle socket);

}  // namespace kavro::accesslogger::platform
