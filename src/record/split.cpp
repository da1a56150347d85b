#include "record/split.h"

#include <cstring>

namespace kavro::accesslogger::record {
namespace {

// Hands every piece to `take` in order, until the text ends or `take`
// returns false.
template <typename Take>
void cut(const char* text, std::size_t length, char separator, Take take) {
    std::size_t position = 0;
    while (position < length) {
        const void* found = std::memchr(text + position, separator, length - position);
        if (found == nullptr) {
            take(std::string_view(text + position, length - position));
            return;
        }
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - text);
        if (!take(std::string_view(text + position, at - position))) {
            return;
        }
        position = at + 1;
    }
}

}  // namespace

void split(const char* text, std::size_t length, char separator, std::vector<std::string>& pieces) {
    cut(text, length, separator, [&pieces](std::string_view piece) {
        pieces.emplace_back(piece);
        return true;
    });
}

std::size_t splitViews(const char* text, std::size_t length, char separator,
                       std::string_view* pieces, std::size_t capacity) {
    std::size_t count = 0;
    cut(text, length, separator, [&](std::string_view piece) {
        if (count == capacity) {
            ++count;
            return false;
        }
        pieces[count++] = piece;
        return true;
    });
    return count;
}

}  // namespace kavro::accesslogger::record
