#include "udp_socket.h"

#include "udp_api.h"

namespace kavro::log {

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
    int length = 0;
    if (::inet_pton(AF_INET, target.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, target.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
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
