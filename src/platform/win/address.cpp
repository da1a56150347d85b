/*
 * Formats address bytes through Winsock's inet_ntop, whose size parameter takes `size` without a
 * cast.
 */
#include "platform/address.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace kavro::accesslogger::platform {

bool formatAddress(const IpAddress& address, char* out, std::size_t size) {
    return ::inet_ntop(address.ipv6 ? AF_INET6 : AF_INET, address.bytes, out, size) != nullptr;
}

}  // namespace kavro::accesslogger::platform
