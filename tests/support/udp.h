#pragma once

// The tests' own UDP sockets, on POSIX and Windows Sockets alike: the network
// stack, senders bound to a chosen source address, port holders, and how many
// sockets hold port 8080. Everything platform specific of the tests' own
// sockets is here.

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
#include <fstream>
#endif

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "accesslogger/network_listener.h"
#include "platform/error.h"
#include "platform/socket.h"

namespace kavro::accesslogger::test {

#ifdef _WIN32
using NativeSocket = SOCKET;
inline constexpr NativeSocket noSocket = INVALID_SOCKET;
inline constexpr int closeOnExec = 0;  // handles are not inherited unless asked for
using SendLength = int;
inline constexpr const char* nullDevice = "NUL";
inline void closeNative(NativeSocket socket) { ::closesocket(socket); }
inline int pollSockets(pollfd* sockets, unsigned long count, int milliseconds) {
    return ::WSAPoll(sockets, count, milliseconds);
}
/// The error of the last failed socket call of this thread; read it right
/// after the call that failed.
inline std::error_code lastSocketError() { return {::WSAGetLastError(), std::system_category()}; }
#else
using NativeSocket = int;
inline constexpr NativeSocket noSocket = -1;
inline constexpr int closeOnExec = SOCK_CLOEXEC;
using SendLength = std::size_t;
inline constexpr const char* nullDevice = "/dev/null";
inline void closeNative(NativeSocket socket) { ::close(socket); }
inline int pollSockets(pollfd* sockets, nfds_t count, int milliseconds) {
    return ::poll(sockets, count, milliseconds);
}
/// The error of the last failed socket call of this thread; read it right
/// after the call that failed.
inline std::error_code lastSocketError() { return {errno, std::system_category()}; }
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

/// A socket address of `text` (numeric IPv4 or IPv6) and `port`.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    SocketAddress(const std::string& text, std::uint16_t port) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            length = sizeof(sockaddr_in6);
        } else if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            length = sizeof(sockaddr_in);
        } else {
            throw std::invalid_argument("not a numeric address: " + text);
        }
    }
    int family() const { return storage.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

/// A UDP socket bound to `at`, dual-stack when `dualStack` and `at` is IPv6.
/// Throws std::system_error, its text starting with `what`, when the system
/// refuses the socket or the bind.
inline NativeSocket boundUdpSocket(const SocketAddress& at, bool dualStack,
                                   const std::string& what) {
    const NativeSocket fd = openUdpSocket(at.family());
    if (fd != noSocket && dualStack && at.family() == AF_INET6) {
        allowIpv4(fd);
    }
    if (fd == noSocket || ::bind(fd, at.get(), at.length) != 0) {
        const std::error_code error = lastSocketError();
        if (fd != noSocket) {
            closeNative(fd);
        }
        throw std::system_error(error, what);
    }
    return fd;
}

/// A UDP socket bound to `source` (any port) that sends datagrams to port
/// 8080 of the same address, or of another one of its family.
class UdpSender {
  public:
    explicit UdpSender(std::string address = "127.0.0.1") : source(std::move(address)) {
        fd = boundUdpSocket(SocketAddress(source, 0), false, "sender " + source);
    }
    ~UdpSender() { closeNative(fd); }
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    /// Sends one datagram to port 8080 of `destination` (default: its own
    /// source address). Throws when the system refuses it.
    void send(std::string_view payload, const std::string& destination = {}) const {
        if (!trySend(payload, destination)) {
            throw std::system_error(lastSocketError(), "send from " + source);
        }
    }

    /// As send(), but answers false when the system refuses the datagram (a
    /// flood may outrun the socket's buffer).
    bool trySend(std::string_view payload, const std::string& destination = {}) const {
        const SocketAddress to(destination.empty() ? source : destination,
                               networkListener::accessLoggerPort);
        const int size = static_cast<int>(payload.size());
        return ::sendto(fd, payload.data(), static_cast<SendLength>(size), 0, to.get(),
                        to.length) == size;
    }

  private:
    NetworkStack stack;
    std::string source;
    NativeSocket fd = noSocket;
};

/// A socket that holds UDP port 8080, so that the listener's bind fails.
class PortHolder {
  public:
    /// `address` is "0.0.0.0", "127.0.0.1", "::" (dual-stack) and the like.
    explicit PortHolder(const std::string& address) {
        fd = boundUdpSocket(SocketAddress(address, networkListener::accessLoggerPort), true,
                            "hold port 8080 on " + address);
    }
    ~PortHolder() { closeNative(fd); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

  private:
    NetworkStack stack;
    NativeSocket fd = noSocket;
};

/// Whether a dual-stack socket could bind [::]:8080 right now, that is
/// whether no listener socket holds the port any more.
inline bool portIsFree() {
    try {
        PortHolder probe("::");
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

/// The text of the report for a taken port.
inline std::string addressInUseText() { return platform::systemText(platform::addressInUse()); }

/// The reports that a taken port makes: one, or none where the system has no
/// text for the error (wine has none for WSAEADDRINUSE).
inline std::size_t addressInUseReports() { return addressInUseText().empty() ? 0 : 1; }

#ifdef _WIN32

/// Windows has no table of the sockets of a namespace: -1, cannot tell.
inline int socketsOnPort() { return -1; }

/// Seen under wine 8: a UDP socket bound to one local IPv4 address sends to
/// another local address from that other one (wine binds such a socket to
/// the address's device rather than to the address), so a sender's source
/// shows only in what it sends to its own address.
inline constexpr bool senderKeepsItsSource = false;

#else

/// The number of UDP sockets of this namespace bound to port 8080 (-1:
/// cannot tell). Unlike a count of descriptors it is not moved by the files
/// that a reverse lookup on the listener thread opens meanwhile.
inline int socketsOnPort() {
    // The library's port as the table writes it: four upper-case hex digits.
    char portHex[5];
    std::snprintf(portHex, sizeof portHex, "%04X", unsigned{networkListener::accessLoggerPort});
    int count = 0;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line);  // the heading
        while (std::getline(file, line)) {
            // "  sl: local_address:PORT remote_address ..."; the port in hex.
            const std::size_t colon = line.find(':', line.find(':') + 1);
            if (colon != std::string::npos && line.compare(colon + 1, 4, portHex) == 0) {
                ++count;
            }
        }
    }
    return count;
}

/// A sender bound to a local address sends from it to every destination.
inline constexpr bool senderKeepsItsSource = true;

#endif

}  // namespace kavro::accesslogger::test
