#pragma once

#include <string>
#include <string_view>

namespace kavro::accesslogger::platform {

/// UTF-16 to UTF-8 and back; invalid sequences become U+FFFD.
std::string toUtf8(std::wstring_view text);
std::wstring toUtf16(std::string_view text);

}  // namespace kavro::accesslogger::platform
