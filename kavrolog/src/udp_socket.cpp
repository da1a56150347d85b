#include "udp_socket.h"

#include <cstddef>
#include <cstring>

#include "platform/datagram.h"

namespace kavro::log {
namespace {

// Reads a dotted IPv4 address of four decimal components of one to three
// digits, each at most 255, into the first four bytes of `address` in network
// order. Leading zeros are decimal, never octal: '127.000.000.010' is
// 127.0.0.10. The platform's own parser refuses such components, though peer
// lists keep them as they were written.
bool parseDottedIpv4(std::string_view text, unsigned char (&address)[16]) {
    unsigned char bytes[4] = {};
    std::size_t at = 0;
    for (std::size_t component = 0; component < 4; ++component) {
        if (component > 0 && (at >= text.size() || text[at++] != '.')) {
            return false;
        }
        unsigned value = 0;
        std::size_t digits = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3; ++digits) {
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        }
        if (digits == 0 || value > 255) {
            return false;
        }
        bytes[component] = static_cast<unsigned char>(value);
    }
    if (at != text.size()) {
        return false;
    }
    std::memcpy(address, bytes, sizeof bytes);
    return true;
}

// ::ffff:a.b.c.d, the IPv6 form of an IPv4 address.
bool isIpv4Mapped(const unsigned char (&address)[16]) {
    static constexpr unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address, prefix, sizeof prefix) == 0;
}

// fe80::/10, and multicast of interface-local or link-local scope: these
// mean something only together with an interface. Without one the system
// takes the first route that matches, on whichever link that is.
bool needsScope(const unsigned char (&address)[16]) {
    const bool linkLocalUnicast = address[0] == 0xfe && (address[1] & 0xc0) == 0x80;
    const bool localMulticast = address[0] == 0xff && (address[1] & 0x0f) <= 2;
    return linkLocalUnicast || localMulticast;
}

}  // namespace

DestinationForm readDestination(const std::string& target, platform::Destination& to) {
    if (parseDottedIpv4(target, to.address)) {
        to.ipv6 = false;
        return DestinationForm::numeric;
    }
    if (target.find('\0') != std::string::npos ||
        !platform::parseIpv6(target.c_str(), to.address)) {
        return DestinationForm::notNumeric;
    }
    to.ipv6 = true;
    if (isIpv4Mapped(to.address)) {
        // An IPv4 peer written as an IPv6 address goes out through the IPv4
        // socket: an IPv6 socket may be IPv6-only (Windows opens them so)
        // and could not reach it.
        std::memmove(to.address, to.address + 12, 4);
        to.ipv6 = false;
    } else if (needsScope(to.address)) {
        // A text destination carries no scope (a peer list's resolver drops
        // "%eth0"), so it is never sent rather than sent on a guessed link.
        return DestinationForm::linkLocalWithoutScope;
    }
    return DestinationForm::numeric;
}

UdpSockets::UdpSockets() = default;

UdpSockets::~UdpSockets() {
    for (const platform::Handle socket : {socket4, socket6}) {
        if (socket >= 0) {
            platform::close(socket);
        }
    }
    if (stackStarted) {
        platform::stopStack();
    }
}

bool UdpSockets::send(const std::string& target, std::uint16_t port, std::string_view record) {
    platform::Destination to;
    to.port = port;
    if (readDestination(target, to) != DestinationForm::numeric) {
        return false;
    }
    platform::Handle& slot = to.ipv6 ? socket6 : socket4;
    if (slot < 0) {
        // The network stack is started with the first socket, not before:
        // a logger that never sends never touches it.
        if (!stackStarted) {
            stackStarted = platform::startStack();
        }
        slot = platform::open(to.ipv6);
    }
    return slot >= 0 && platform::sendTo(slot, record, to);
}

}  // namespace kavro::log
