#include "platform/resolver.h"

// The ANSI lookup functions by their lowercase names: with UNICODE defined,
// windows.h turns GetAddrInfo and GetNameInfo into the UTF-16 variants.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/error.h"

namespace kavro::accesslogger::platform {

AddressList::~AddressList() {
    if (head != nullptr) {
        ::freeaddrinfo(head);
    }
    if (stackStarted) {
        ::WSACleanup();
    }
}

std::error_code AddressList::resolve(const char* name) {
    // Winsock counts its starts: this one is released with the list.
    if (!stackStarted) {
        WSADATA data{};
        const int started = ::WSAStartup(MAKEWORD(2, 2), &data);
        if (started != 0) {
            return {started, std::system_category()};
        }
        stackStarted = true;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = 0;
    hints.ai_protocol = 0;
    hints.ai_flags = 0;
    if (head != nullptr) {
        ::freeaddrinfo(head);
        head = nullptr;
    }
    // The result is a socket error number (EAI_* are WSA codes here).
    const int result = ::getaddrinfo(name, nullptr, &hints, &head);
    if (result != 0) {
        head = nullptr;
        return resolverError(result);
    }
    return {};
}

const addrinfo* AddressList::next(const addrinfo* entry) { return entry->ai_next; }

bool AddressList::formatAddress(const addrinfo* entry, char* out, std::size_t size) {
    if (entry->ai_addr == nullptr) {
        return false;
    }
    if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
        const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
        return ::inet_ntop(AF_INET6, &address->sin6_addr, out, size) != nullptr;
    }
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        return ::inet_ntop(AF_INET, &address->sin_addr, out, size) != nullptr;
    }
    return false;
}

std::error_code AddressList::reverseLookup(const addrinfo* entry, char* host, std::size_t size) {
    const int result = ::getnameinfo(entry->ai_addr, static_cast<socklen_t>(entry->ai_addrlen),
                                     host, static_cast<DWORD>(size), nullptr, 0, 0);
    if (result != 0) {
        return resolverError(result);
    }
    return {};
}

}  // namespace kavro::accesslogger::platform
