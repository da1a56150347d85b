#include "platform/error.h"

#include <winsock2.h>  // before windows.h

#include <windows.h>

#include "platform/win/wide.h"

namespace kavro::accesslogger::platform {

// Windows keeps one table of error numbers: lookup results (WSAHOST_NOT_FOUND
// and the rest) are socket errors, and both are system errors.
const std::error_category& resolverCategory() { return std::system_category(); }

std::error_code resolverError(int result) { return {result, std::system_category()}; }

namespace {

// The C runtime's text for portable codes is thin ("Unknown error" past the
// classic errno values); the ones this library reports have a socket error.
int socketErrorFor(const std::error_code& code) {
    if (code == std::errc::address_in_use) {
        return WSAEADDRINUSE;
    }
    return 0;
}

}  // namespace

std::string systemText(const std::error_code& code) {
    if (code.category() != std::system_category()) {
        if (const int socketError = socketErrorFor(code)) {
            return systemText({socketError, std::system_category()});
        }
        std::string text = code.message();
        return text.starts_with("Unknown error") ? std::string() : text;
    }
    wchar_t* buffer = nullptr;
    // No language is asked for: the system picks the user's.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code.value()), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
        nullptr);
    if (length == 0 || buffer == nullptr) {
        return {};
    }
    // The system's text is kept as it is, its line end included.
    std::string text = toUtf8(std::wstring_view(buffer, length));
    ::LocalFree(buffer);
    return text;
}

}  // namespace kavro::accesslogger::platform
