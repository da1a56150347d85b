#include "platform/resolver.h"

#include "platform/error.h"
#include "platform/lookup_calls.h"
#include "platform/socket_address.h"

namespace kavro::accesslogger::platform {

AddressList::~AddressList() {
    if (head != nullptr) {
        ::freeaddrinfo(reinterpret_cast<addrinfo*>(head));
    }
    if (stackStarted) {
        lookup::releaseStack();
    }
}

std::error_code AddressList::resolve(const char* name) {
    if (!stackStarted) {
        if (const std::error_code error = lookup::holdStack()) {
            return error;
        }
        stackStarted = true;
    }
    // Explicit hints: glibc reads a null hints pointer as AI_V4MAPPED |
    // AI_ADDRCONFIG, which fails "::1" on hosts without a global IPv6
    // address and dumps the interface addresses on every call.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = 0;
    hints.ai_protocol = 0;
    hints.ai_flags = 0;
    if (head != nullptr) {
        ::freeaddrinfo(reinterpret_cast<addrinfo*>(head));
        head = nullptr;
    }
    // The result is a socket error number on Windows (EAI_* are WSA codes there).
    addrinfo* list = nullptr;
    if (const int result = ::getaddrinfo(name, nullptr, &hints, &list); result != 0) {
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
    if (const int result = lookup::getNameInfo(
            found->ai_addr, static_cast<std::size_t>(found->ai_addrlen), host, size);
        result != 0) {
        return resolverError(result);
    }
    return {};
}

}  // namespace kavro::accesslogger::platform
