#include "platform/error.h"

#include <winsock2.h>  // before windows.h

#include <windows.h>

#include "platform/win/wide.h"

namespace kavro::accesslogger::platform {
namespace {

// The text that FormatMessageW allocates for a code, released with this
// object on every path.
class SystemMessage {
  public:
    explicit SystemMessage(DWORD code) {
        // No language is asked for: the system picks the user's.
        length =
            ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    }
    ~SystemMessage() {
        if (buffer != nullptr) {
            ::LocalFree(buffer);
        }
    }
    SystemMessage(const SystemMessage&) = delete;
    SystemMessage& operator=(const SystemMessage&) = delete;

    // Empty when the system has no text for the code.
    std::wstring_view text() const {
        return buffer != nullptr ? std::wstring_view(buffer, length) : std::wstring_view();
    }

  private:
    wchar_t* buffer = nullptr;
    DWORD length = 0;
};

}  // namespace

// Windows keeps one table of error numbers: lookup results (WSAHOST_NOT_FOUND
// and the rest) are socket errors, and both are system errors.
const std::error_category& resolverCategory() { return std::system_category(); }

std::error_code resolverError(int result) { return {result, std::system_category()}; }

std::error_code addressInUse() { return {WSAEADDRINUSE, std::system_category()}; }

std::string systemText(const std::error_code& code) {
    if (code.category() != std::system_category()) {
        std::string text = code.message();
        return text.starts_with("Unknown error") ? std::string() : text;
    }
    // The system's text is kept as it is, its line end included.
    return toUtf8(SystemMessage(static_cast<DWORD>(code.value())).text());
}

}  // namespace kavro::accesslogger::platform
