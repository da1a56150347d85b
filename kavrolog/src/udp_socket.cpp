#include "udp_socket.h"

#include <cstddef>
#include <cstring>

#include "udp_api.h"

namespace kavro::log {
namespace {

// Reads a dotted IPv4 address of four decimal components of one to three
// digits, each at most 255, into network order. Leading zeros are decimal,
// never octal: '127.000.000.010' is 127.0.0.10. The platform's own parser
// refuses such components, though peer lists keep them as they were written.
bool parseDottedIpv4(std::string_view text, in_addr& address) {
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
    static_assert(sizeof address == sizeof bytes);
    std::memcpy(&address, bytes, sizeof bytes);
    return true;
}

// ::ffff:a.b.c.d, the IPv6 form of an IPv4 address.
bool isIpv4Mapped(const in6_addr& address) {
    static constexpr unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(&address, prefix, sizeof prefix) == 0;
}

}  // namespace

UdpSockets::UdpSockets() = default;

UdpSockets::~UdpSockets() {
    for (const std::intptr_t socket : {socket4, socket6}) {
        if (socket >= 0) {
            udp::close(socket);
        }
    }
    if (stackStarted) {
        udp::stopStack();
    }
}

bool UdpSockets::send(const std::string& target, std::uint16_t port, std::string_view record) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6_addr address6{};
    int length = 0;
    if (parseDottedIpv4(target, v4->sin_addr)) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (target.find('\0') == std::string::npos &&
               ::inet_pton(AF_INET6, target.c_str(), &address6) == 1) {
        if (isIpv4Mapped(address6)) {
            // An IPv4 peer written as an IPv6 address goes out through the
            // IPv4 socket: an IPv6 socket may be IPv6-only (Windows opens
            // them so) and could not reach it.
            std::memcpy(&v4->sin_addr, reinterpret_cast<const unsigned char*>(&address6) + 12,
                        sizeof v4->sin_addr);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            length = sizeof *v4;
        } else {
            v6->sin6_addr = address6;
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            length = sizeof *v6;
        }
    } else {
        return false;
    }
    std::intptr_t& slot = storage.ss_family == AF_INET ? socket4 : socket6;
    if (slot < 0) {
        // The network stack is started with the first socket, not before:
        // a logger that never sends never touches it.
        if (!stackStarted) {
            stackStarted = udp::startStack();
        }
        slot = udp::open(storage.ss_family);
    }
    return slot >= 0 &&
           udp::sendTo(slot, record, reinterpret_cast<const sockaddr*>(&storage), length);
}

}  // namespace kavro::log
