#include "platform/resolver.h"

// The ANSI lookup functions by their lowercase names: with UNICODE defined,
// windows.h turns GetAddrInfo and GetNameInfo into the UTF-16 variants.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/error.h"
#include "platform/socket_address.h"

namespace kavro::accesslogger::platform {

AddressList::~AddressList() {
    if (head != nullptr) {
        ::freeaddrinfo(reinterpret_cast<addrinfo*>(head));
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
        ::freeaddrinfo(reinterpret_cast<addrinfo*>(head));
        head = nullptr;
    }
    // The result is a socket error number (EAI_* are WSA codes here).
    addrinfo* list = nullptr;
    const int result = ::getaddrinfo(name, nullptr, &hints, &list);
    if (result != 0) {
        return resolverError(result);
    }
    head = reinterpret_cast<Entry*>(list);
    return {};
}

const AddressList::Entry* AddressList::next(const Entry& entry) {
    return reinterpret_cast<const Entry*>(addrinfoOf(entry)->ai_next);
}

bool AddressList::address(const Entry& entry, IpAddress& out) {
    const addrinfo* const found = addrinfoOf(entry);
    return ipAddressOf(found->ai_addr, static_cast<std::size_t>(found->ai_addrlen), out);
}

std::error_code AddressList::reverseLookup(const Entry& entry, char* host, std::size_t size) {
    const addrinfo* const found = addrinfoOf(entry);
    const int result = ::getnameinfo(found->ai_addr, static_cast<socklen_t>(found->ai_addrlen),
                                     host, static_cast<DWORD>(size), nullptr, 0, 0);
    if (result != 0) {
        return resolverError(result);
    }
    return {};
}

}  // namespace kavro::accesslogger::platform
