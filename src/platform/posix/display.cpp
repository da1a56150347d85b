#include "platform/posix/display.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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

// Whether a stream socket of `family` reaches `address`. A server that is
// there but does not answer within the bound (a full backlog, a slow
// network) counts as there: only a refusal or a missing socket says no.
bool connects(int family, const sockaddr* address, socklen_t length) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    const bool reached = ::connect(fd, address, length) == 0 || errno == EINPROGRESS ||
                         errno == EAGAIN || errno == EINTR;
    ::close(fd);
    return reached;
}

// `abstract`: Linux's abstract socket namespace, where an X server listens
// beside its socket file.
bool connectsUnix(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.empty() || offset + path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    return connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length);
}

bool connectsTcp(const std::string& host, int port) {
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
        reached = connects(entry->ai_family, entry->ai_addr, entry->ai_addrlen);
    }
    ::freeaddrinfo(list);
    return reached;
}

// DISPLAY is [protocol/][host]:number[.screen]; an empty host or "unix"
// means the local socket, any other host TCP port 6000 + number.
bool x11Reachable(const std::string& display) {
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
        return connectsUnix(path, true) || connectsUnix(path, false);
    }
    if (protocol == "unix" || 6000 + displayNumber > 65535) {
        return true;
    }
    return connectsTcp(host, 6000 + displayNumber);
}

bool waylandReachable(const std::string& name) {
    if (name.front() == '/') {
        return connectsUnix(name, false);
    }
    const std::string runtimeDirectory = variable("XDG_RUNTIME_DIR");
    if (runtimeDirectory.empty()) {
        return false;  // where a client would look for the socket
    }
    return connectsUnix(runtimeDirectory + "/" + name, false);
}

}  // namespace

Displays reachableDisplays() {
    Displays displays;
    if (const std::string x11 = variable("DISPLAY"); !x11.empty()) {
        displays.x11 = x11Reachable(x11);
    }
    if (const std::string wayland = variable("WAYLAND_DISPLAY"); !wayland.empty()) {
        displays.wayland = waylandReachable(wayland);
    }
    return displays;
}

}  // namespace kavro::accesslogger::platform
