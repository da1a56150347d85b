#include "kavro/log/udp_logger.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace kavro::log {
namespace {
constexpr std::uint16_t peerPort = 8080;
}

UdpLogger::UdpLogger(std::string name) : loggerName(std::move(name)) {}

UdpLogger::~UdpLogger() {
    if (socket4 >= 0) {
        ::close(socket4);
    }
    if (socket6 >= 0) {
        ::close(socket6);
    }
}

std::string UdpLogger::name() const { return loggerName; }

std::vector<std::string> UdpLogger::destinations() const {
    std::lock_guard lock(mutex);
    return targets;
}

void UdpLogger::setDestinations(const std::vector<std::string>& destinations) {
    std::lock_guard lock(mutex);
    targets = destinations;
}

int UdpLogger::socketFor(int family) {
    int& slot = family == AF_INET ? socket4 : socket6;
    if (slot < 0) {
        slot = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    }
    return slot;
}

void UdpLogger::write(std::string_view record) {
    std::lock_guard lock(mutex);
    for (const std::string& target : targets) {
        sockaddr_in v4{};
        sockaddr_in6 v6{};
        const sockaddr* address = nullptr;
        socklen_t length = 0;
        int family = AF_UNSPEC;
        if (::inet_pton(AF_INET, target.c_str(), &v4.sin_addr) == 1) {
            v4.sin_family = AF_INET;
            v4.sin_port = htons(peerPort);
            address = reinterpret_cast<const sockaddr*>(&v4);
            length = sizeof v4;
            family = AF_INET;
        } else if (::inet_pton(AF_INET6, target.c_str(), &v6.sin6_addr) == 1) {
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(peerPort);
            address = reinterpret_cast<const sockaddr*>(&v6);
            length = sizeof v6;
            family = AF_INET6;
        }
        const int fd = address != nullptr ? socketFor(family) : -1;
        if (fd < 0 || ::sendto(fd, record.data(), record.size(), 0, address, length) !=
                          static_cast<ssize_t>(record.size())) {
            failures.fetch_add(1);
        }
    }
}

}  // namespace kavro::log
