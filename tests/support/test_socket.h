#pragma once

// The few socket calls that the tests make themselves (senders, port holders,
// a receiver), on POSIX and Windows Sockets alike. Everything platform
// specific of the tests' own sockets is here; the error of a failed call is
// platform::lastSocketError().

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <system_error>

#include "platform/error.h"
#include "platform/socket.h"

namespace kavro::accesslogger::test {

#ifdef _WIN32
using NativeSocket = SOCKET;
inline constexpr NativeSocket noSocket = INVALID_SOCKET;
inline constexpr int closeOnExec = 0;  // handles are not inherited unless asked for
inline constexpr int addressInUseCode = WSAEADDRINUSE;
inline constexpr const char* nullDevice = "NUL";
inline void closeNative(NativeSocket socket) { ::closesocket(socket); }
inline int pollSockets(pollfd* sockets, unsigned long count, int milliseconds) {
    return ::WSAPoll(sockets, count, milliseconds);
}
#else
using NativeSocket = int;
inline constexpr NativeSocket noSocket = -1;
inline constexpr int closeOnExec = SOCK_CLOEXEC;
inline constexpr int addressInUseCode = EADDRINUSE;
inline constexpr const char* nullDevice = "/dev/null";
inline void closeNative(NativeSocket socket) { ::close(socket); }
inline int pollSockets(pollfd* sockets, nfds_t count, int milliseconds) {
    return ::poll(sockets, count, milliseconds);
}
#endif

/// Holds the platform's network stack started (Windows Sockets; nothing on
/// POSIX) for as long as it lives.
class NetworkStack {
  public:
    NetworkStack() : started(!platform::startNetworkStack()) {}
    ~NetworkStack() {
        if (started) {
            platform::stopNetworkStack();
        }
    }
    NetworkStack(const NetworkStack&) = delete;
    NetworkStack& operator=(const NetworkStack&) = delete;

  private:
    bool started;
};

/// A UDP socket of `family`, not inherited by child processes; noSocket on
/// failure.
inline NativeSocket openUdpSocket(int family) {
    return ::socket(family, SOCK_DGRAM | closeOnExec, 0);
}

/// Switches IPV6_V6ONLY off (Windows starts IPv6 sockets IPv6-only).
inline void allowIpv4(NativeSocket socket) {
    const int off = 0;
    ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off),
                 sizeof off);
}

}  // namespace kavro::accesslogger::test
