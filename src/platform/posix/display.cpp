#include "platform/posix/display.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kavro::accesslogger::platform {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

using Clock = std::chrono::steady_clock;

// The whole probe of one display, its connect and its first exchange: a
// display that does not answer within it is taken for one that is not
// there, since a box program would wait on it for ever.
constexpr std::chrono::milliseconds probeBound{2000};

// What the probe says to a display once connected.
enum class Exchange {
    none,  // Wayland: the compositor speaks only when asked, so connecting is the test
    x11,   // the X11 connection setup, which every X server answers
};

// Waits until `fd` is ready for `events` (or has failed) or `deadline` passes.
bool readyBefore(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd ready{fd, events, 0};
        const int result = ::poll(&ready, 1, static_cast<int>(left));
        if (result > 0) {
            return true;
        }
        if (result == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Sends the X11 connection setup (little-endian, protocol 11.0, no
// authorisation) and waits for the answer. Any answer counts, a refusal and
// a closed connection too: the server (or a forwarder such as ssh's) is
// there, and the box program, which presents the real credentials, finds
// out the rest.
bool answersX11Setup(int fd, Clock::time_point deadline) {
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return readyBefore(fd, POLLOUT, deadline) &&
           ::send(fd, setup, sizeof setup, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof setup) &&
           readyBefore(fd, POLLIN, deadline);
}

// Whether a stream socket of `family` reaches `address` and, for X11,
// answers, all before `deadline`. Only a Unix socket's full backlog, which
// cannot be waited for, counts as there without an answer (Wayland) or as
// silent (X11).
bool connects(int family, const sockaddr* address, socklen_t length, Exchange exchange,
              Clock::time_point deadline) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    bool connected = ::connect(fd, address, length) == 0;
    if (!connected && errno == EINPROGRESS && readyBefore(fd, POLLOUT, deadline)) {
        int error = 0;
        socklen_t size = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    const bool backlogFull = !connected && errno == EAGAIN;
    bool reached = false;
    if (exchange == Exchange::none) {
        reached = connected || backlogFull;
    } else {
        reached = connected && answersX11Setup(fd, deadline);
    }
    ::close(fd);
    return reached;
}

// `abstract`: Linux's abstract socket namespace, where an X server listens
// beside its socket file.
bool connectsUnix(const std::string& path, bool abstract, Exchange exchange,
                  Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.empty() || offset + path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    return connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, exchange,
                    deadline);
}

bool connectsTcp(const std::string& host, int port, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
        return false;
    }
    bool reached = false;
    for (const addrinfo* entry = list; entry != nullptr && !reached; entry = entry->ai_next) {
        reached =
            connects(entry->ai_family, entry->ai_addr, entry->ai_addrlen, Exchange::x11, deadline);
    }
    ::freeaddrinfo(list);
    return reached;
}

// DISPLAY is [protocol/][host]:number[.screen]; an empty host or "unix"
// means the local socket, any other host TCP port 6000 + number.
bool x11Reachable(const std::string& display, Clock::time_point deadline) {
    std::string rest = display;
    std::string protocol;
    if (const std::size_t slash = rest.find('/'); slash != std::string::npos && slash > 0) {
        protocol = rest.substr(0, slash);
        rest.erase(0, slash + 1);
    }
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos || rest.front() == '/') {
        return true;
    }
    const std::string host = rest.substr(0, colon);
    if (!host.empty() && host.back() == ':') {
        return true;  // DECnet
    }
    std::string number = rest.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.size() > 5 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
        return true;
    }
    const int displayNumber = std::atoi(number.c_str());
    if ((protocol.empty() || protocol == "unix") && (host.empty() || host == "unix")) {
        const std::string path = "/tmp/.X11-unix/X" + number;
        return connectsUnix(path, true, Exchange::x11, deadline) ||
               connectsUnix(path, false, Exchange::x11, deadline);
    }
    if (protocol == "unix" || 6000 + displayNumber > 65535) {
        return true;
    }
    return connectsTcp(host, 6000 + displayNumber, deadline);
}

bool waylandReachable(const std::string& name, Clock::time_point deadline) {
    if (name.front() == '/') {
        return connectsUnix(name, false, Exchange::none, deadline);
    }
    const std::string runtimeDirectory = variable("XDG_RUNTIME_DIR");
    if (runtimeDirectory.empty()) {
        return false;  // where a client would look for the socket
    }
    return connectsUnix(runtimeDirectory + "/" + name, false, Exchange::none, deadline);
}

}  // namespace

Displays reachableDisplays() {
    Displays displays;
    if (const std::string x11 = variable("DISPLAY"); !x11.empty()) {
        displays.x11 = x11Reachable(x11, Clock::now() + probeBound);
    }
    if (const std::string wayland = variable("WAYLAND_DISPLAY"); !wayland.empty()) {
        displays.wayland = waylandReachable(wayland, Clock::now() + probeBound);
    }
    return displays;
}

}  // namespace kavro::accesslogger::platform
