/*
 * Supplies lookup calls for systems whose network stack needs no start: holding it succeeds at
 * once, and reverse lookups go to getnameinfo.
 */
#include "platform/lookup_calls.h"

namespace kavro::accesslogger::platform::lookup {

std::error_code holdStack() { return {}; }

void releaseStack() {}

int getNameInfo(const sockaddr* address, std::size_t length, char* host, std::size_t size) {
    return ::getnameinfo(address, static_cast<socklen_t>(length), host,
                         static_cast<socklen_t>(size), nullptr, 0, 0);
}

}  // namespace kavro::accesslogger::platform::lookup
