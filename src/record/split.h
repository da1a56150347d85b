#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::accesslogger::record {

/// Cuts `length` characters of `text` at every `separator` and appends the
/// pieces to `pieces`, in order. Every empty piece is produced except the one
/// after a final separator. NUL is an ordinary character here.
void split(const char* text, std::size_t length, char separator, std::vector<std::string>& pieces);

/// Cuts as split() does, into views of `text` in `pieces`, which has room
/// for `capacity`; allocates nothing. Returns the number of pieces, or
/// capacity + 1 as soon as there are more than fit.
std::size_t splitViews(const char* text, std::size_t length, char separator,
                       std::string_view* pieces, std::size_t capacity);

}  // namespace kavro::accesslogger::record
