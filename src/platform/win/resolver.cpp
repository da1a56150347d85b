/*
 * Holds and releases Winsock, whose startups are counted, so each successful hold needs one
 * release, and looks up host names without service names.
 */
#include "platform/lookup_calls.h"

namespace kavro::accesslogger::platform::lookup {

std::error_code holdStack() {
    WSADATA data{};
    // The error is the return value itself, not WSAGetLastError().
    if (const int started = ::WSAStartup(MAKEWORD(2, 2), &data); started != 0) {
        return {started, std::system_category()};
    }
    return {};
}

void releaseStack() { ::WSACleanup(); }

int getNameInfo(const sockaddr* address, std::size_t length, char* host, std::size_t size) {
    return ::getnameinfo(address, static_cast<socklen_t>(length), host, static_cast<DWORD>(size),
                         nullptr, 0, 0);
}

}  // namespace kavro::accesslogger::platform::lookup
