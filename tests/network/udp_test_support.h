#pragma once

// Helpers for tests that receive on UDP port 8080 inside the private network
// namespace of scripts/netns-run: a sender bound to a chosen source address,
// a presenter that records reports instead of showing them, a watch on the
// hosts file that counts reverse lookups, and bounded waits. The probes of
// the kernel's state (/proc, inotify) exist on Linux only; on Windows they
// answer "cannot tell", as documented with each.

#ifndef _WIN32
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "accesslogger/network_listener.h"
#include "network/report.h"
#include "platform/error.h"
#include "support/report_recorder.h"
#include "support/test_socket.h"

namespace kavro::accesslogger::test {

using namespace std::chrono_literals;

/// The generous bound of every wait: long enough for a loaded machine under
/// a sanitizer, short enough that a fault fails instead of hanging.
inline constexpr std::chrono::milliseconds waitBound = 20s;

/// Polls `condition` until it holds or `timeout` has passed; returns whether
/// it held.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = waitBound) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(1ms);
    }
}

inline bool insideTestNamespace() { return std::getenv("ACCESSLOGGER_TEST_NETNS") != nullptr; }

#define ACCESSLOGGER_REQUIRE_TEST_NAMESPACE()                                               \
    do {                                                                                    \
        if (!::kavro::accesslogger::test::insideTestNamespace()) {                          \
            GTEST_SKIP() << "binds UDP port 8080 and sends from 192.0.2.7/fd00::7: run it " \
                            "through scripts/netns-run (ACCESSLOGGER_TEST_NETNS is unset)"; \
        }                                                                                   \
    } while (false)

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

/// A UDP socket bound to `source` (any port) that sends datagrams to port
/// 8080 of the same address, or of another one of its family.
class UdpSender {
  public:
    explicit UdpSender(std::string address = "127.0.0.1") : source(std::move(address)) {
        const SocketAddress from(source, 0);
        fd = openUdpSocket(from.family());
        if (fd == noSocket || ::bind(fd, from.get(), from.length) != 0) {
            const std::error_code error = platform::lastSocketError();
            if (fd != noSocket) {
                closeNative(fd);
            }
            throw std::system_error(error, "sender " + source);
        }
    }
    ~UdpSender() { closeNative(fd); }
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    /// Sends one datagram to port 8080 of `destination` (default: its own
    /// source address). Throws when the system refuses it.
    void send(std::string_view payload, const std::string& destination = {}) const {
        const SocketAddress to(destination.empty() ? source : destination,
                               networkListener::accessLoggerPort);
        const int size = static_cast<int>(payload.size());
        if (::sendto(fd, payload.data(), static_cast<std::size_t>(size), 0, to.get(), to.length) !=
            size) {
            throw std::system_error(platform::lastSocketError(), "send from " + source);
        }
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
        const SocketAddress at(address, networkListener::accessLoggerPort);
        fd = openUdpSocket(at.family());
        if (fd != noSocket && at.family() == AF_INET6) {
            allowIpv4(fd);
        }
        if (fd == noSocket || ::bind(fd, at.get(), at.length) != 0) {
            const std::error_code error = platform::lastSocketError();
            if (fd != noSocket) {
                closeNative(fd);
            }
            throw std::system_error(error, "hold port 8080 on " + address);
        }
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
inline std::string addressInUseText() {
    return platform::systemText(std::error_code(addressInUseCode, std::system_category()));
}

/// The reports that a taken port makes: one, or none where the system has no
/// text for the error (wine has none for WSAEADDRINUSE).
inline std::size_t addressInUseReports() { return addressInUseText().empty() ? 0 : 1; }

/// Whether the system counts the process's handles (wine does not).
inline bool handlesCounted() { return platform::openHandleCount() >= 0; }

/// Records every "Network Error" report instead of showing it.
using RecordingPresenter = ReportRecorder;

#ifdef _WIN32

/// Windows has no table of the sockets of a namespace: -1, cannot tell.
inline int socketsOnPort() { return -1; }

/// A Windows program cannot watch /etc/hosts: counting is not supported and
/// take() always answers 0.
class HostsFileOpens {
  public:
    static constexpr bool supported = false;
    int take() { return 0; }
};

inline long currentThreadId() { return static_cast<long>(::GetCurrentThreadId()); }

/// Windows does not tell what a thread waits in: always true.
inline bool blockedInReceive(long) { return true; }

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
    int count = 0;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line);  // the heading
        while (std::getline(file, line)) {
            // "  sl: local_address:PORT remote_address ..."; the port in hex.
            const std::size_t colon = line.find(':', line.find(':') + 1);
            if (colon != std::string::npos && line.compare(colon + 1, 4, "1F90") == 0) {
                ++count;
            }
        }
    }
    return count;
}

/// Counts the opens of /etc/hosts. Inside the namespace the resolver reads
/// only that file, and every reverse lookup opens it: the count tells how
/// many lookups were made. Closes are watched too, only because inotify
/// merges an event with an identical one queued right before it.
class HostsFileOpens {
  public:
    static constexpr bool supported = true;

    HostsFileOpens() {
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0 || ::inotify_add_watch(fd, "/etc/hosts", IN_OPEN | IN_CLOSE_NOWRITE) < 0) {
            throw std::system_error(errno, std::system_category(), "watch /etc/hosts");
        }
    }
    ~HostsFileOpens() { ::close(fd); }
    HostsFileOpens(const HostsFileOpens&) = delete;
    HostsFileOpens& operator=(const HostsFileOpens&) = delete;

    /// The opens since the previous call.
    int take() {
        alignas(inotify_event) char buffer[4096];
        int opens = 0;
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                return opens;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    int fd = -1;
};

/// A sender bound to a local address sends from it to every destination.
inline constexpr bool senderKeepsItsSource = true;

inline long currentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

/// Whether thread `tid` of this process sits in a blocking recvfrom. When
/// the kernel does not tell, answers true, so that callers only lose the
/// extra certainty.
inline bool blockedInReceive(long tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number;
    if (!(file >> number)) {
        return true;
    }
    return number == std::to_string(SYS_recvfrom) || number == std::to_string(SYS_recvmsg);
}

#endif

}  // namespace kavro::accesslogger::test
