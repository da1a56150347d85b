/*
 * Turns raw IPv4 or IPv6 address bytes into text with inet_ntop; the result is false when `size`
 * is too small.
 */
#include "platform/address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace kavro::accesslogger::platform {

bool formatAddress(const IpAddress& address, char* out, std::size_t size) {
    return ::inet_ntop(address.ipv6 ? AF_INET6 : AF_INET, address.bytes, out,
                       static_cast<socklen_t>(size)) != nullptr;
}

}  // namespace kavro::accesslogger::platform
