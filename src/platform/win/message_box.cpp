#include "platform/message_box.h"

#include <windows.h>

#include <cstdio>

#include "platform/win/wide.h"

namespace kavro::accesslogger::platform {

void showMessageBox(const std::string& title, const std::string& text) {
    // No owner window, one OK button, no icon flag. MessageBoxW answers 0
    // only when it could not show the box.
    if (::MessageBoxW(nullptr, toUtf16(text).c_str(), toUtf16(title).c_str(), MB_OK) != 0) {
        return;
    }
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}

}  // namespace kavro::accesslogger::platform
