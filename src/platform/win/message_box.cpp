#include "platform/message_box.h"

#include <windows.h>

#include "platform/win/wide.h"

namespace kavro::accesslogger::platform {

bool showBox(const std::string& title, const std::string& text) {
    // No owner window, one OK button, no icon flag. MessageBoxW answers 0
    // only when it could not show the box.
    return ::MessageBoxW(nullptr, toUtf16(text).c_str(), toUtf16(title).c_str(), MB_OK) != 0;
}

}  // namespace kavro::accesslogger::platform
