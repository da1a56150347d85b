#include <cstring>
#include <string>

#include "accesslogger/network_helper.h"

// isIpv4 and isIpv6 decide, by one pass over the text, exactly the strings
// that these ECMAScript patterns accept as whole-string matches:
//   IPv4: \b(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.
//         (25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\b
//   IPv6: ([a-f0-9:]+:+)+[a-f0-9]+
// A scan needs no memory and has no work budget to exhaust, while a backtracking
// engine recurses per character and can overflow the stack on long input.

namespace kavro::accesslogger::network::helper {
namespace {

constexpr char mappedPrefix[] = "::ffff:";
constexpr std::size_t mappedPrefixLength = sizeof mappedPrefix - 1;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

bool isIpv4(const std::string& text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    for (int component = 0; component < 4; ++component) {
        if (component > 0) {
            if (p == end || *p != '.') {
                return false;
            }
            ++p;
        }
        int digits = 0;
        int value = 0;
        while (p != end && isDigit(*p) && digits < 3) {
            value = value * 10 + (*p - '0');
            ++digits;
            ++p;
        }
        if (digits == 0 || value > 255) {
            return false;
        }
    }
    return p == end;
}

bool isIpv6(const std::string& text) {
    // Accepted: only [0-9a-f:], at least one ":", a hex digit last, and at
    // least one character before the last ":".
    std::size_t lastColon = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') {
            lastColon = i;
        } else if (!isLowerHex(c)) {
            return false;
        }
    }
    return lastColon != std::string::npos && lastColon > 0 && lastColon + 1 < text.size();
}

bool isIpv4MappedIpv6(const char* text) {
    return std::strncmp(text, mappedPrefix, mappedPrefixLength) == 0;
}

const char* removeIpv4MappedIpv6Prefix(const char* text) {
    return isIpv4MappedIpv6(text) ? text + mappedPrefixLength : text;
}

}  // namespace kavro::accesslogger::network::helper
