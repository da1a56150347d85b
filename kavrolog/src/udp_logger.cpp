/*
 * Sends each record to every target through UdpSockets and counts the outcome per target. One
 * mutex guards the target list and the sockets; the two counters are atomic, so they can be read
 * while a write is running.
 */
#include "kavro/log/udp_logger.h"

#include "udp_socket.h"

#include <utility>

// The port where the access logger's peers listen: header-only constants.
#include "accesslogger/network_listener.h"

namespace kavro::log {
namespace {
constexpr std::uint16_t peerPort = accesslogger::networkListener::accessLoggerPort;
}

UdpLogger::UdpLogger(std::string name)
    : loggerName(std::move(name)), sockets(std::make_unique<UdpSockets>()) {}

// Defined here, where UdpSockets is complete: the header only forward-declares it, and unique_ptr
// needs the full type to delete it.
UdpLogger::~UdpLogger() = default;

std::string UdpLogger::name() const { return loggerName; }

std::string UdpLogger::unsendableReason(const std::string& destination) {
    platform::Destination to;
    switch (readDestination(destination, to)) {
        case DestinationForm::numeric:
            return {};
        case DestinationForm::notNumeric:
            return "not a numeric IPv4 or IPv6 address";
        case DestinationForm::linkLocalWithoutScope:
            return "link-local: the address has no interface to send on";
    }
    return {};
}

std::vector<std::string> UdpLogger::destinations() const {
    std::lock_guard lock(mutex);
    return targets;
}

void UdpLogger::setDestinations(const std::vector<std::string>& destinations) {
    std::lock_guard lock(mutex);
    targets = destinations;
}

void UdpLogger::write(std::string_view record) {
    // Held for all sends, because send may open a socket on first use and the list must not change
    // during the loop. With three targets, one of them not numeric, sent grows by 2 and failures
    // by 1 if the system takes both datagrams.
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
