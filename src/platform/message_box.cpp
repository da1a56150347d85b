/*
 * Hands the box to the platform's showBox and writes the flushed standard error line only when
 * that returns false.
 */
#include "platform/message_box.h"

#include <cstdio>

namespace kavro::accesslogger::platform {

void showMessageBox(const std::string& title, const std::string& text) {
    if (showBox(title, text)) {
        return;
    }
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}

}  // namespace kavro::accesslogger::platform
