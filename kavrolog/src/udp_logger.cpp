#include "kavro/log/udp_logger.h"

#include "udp_socket.h"

#include <utility>

namespace kavro::log {
namespace {
constexpr std::uint16_t peerPort = 8080;
}

UdpLogger::UdpLogger(std::string name)
    : loggerName(std::move(name)), sockets(std::make_unique<UdpSockets>()) {}

UdpLogger::~UdpLogger() = default;

std::string UdpLogger::name() const { return loggerName; }

std::vector<std::string> UdpLogger::destinations() const {
    std::lock_guard lock(mutex);
    return targets;
}

void UdpLogger::setDestinations(const std::vector<std::string>& destinations) {
    std::lock_guard lock(mutex);
    targets = destinations;
}

void UdpLogger::write(std::string_view record) {
    std::lock_guard lock(mutex);
    for (const std::string& target : targets) {
        if (sockets->send(target, peerPort, record)) {
            sent.fetch_add(1);
        } else {
            failures.fetch_add(1);
        }
    }
}

}  // namespace kavro::log
