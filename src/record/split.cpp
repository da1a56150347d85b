/*
 * Walks the text from separator to separator with memchr, copying what lies between into new
 * strings.
 */
#include "record/split.h"

#include <cstring>

namespace kavro::accesslogger::record {

void split(const char* text, std::size_t length, char separator, std::vector<std::string>& pieces) {
    std::size_t position = 0;
    while (position < length) {
        const void* found = std::memchr(text + position, separator, length - position);
        if (found == nullptr) {
            pieces.emplace_back(text + position, length - position);
            return;
        }
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - text);
        pieces.emplace_back(text + position, at - position);
        // For "a||b" position goes 0, 2, 3 and the pieces are "a", "" and "b"; for "a|" it reaches
        // length and the loop ends.
        position = at + 1;
    }
}

}  // namespace kavro::accesslogger::record
