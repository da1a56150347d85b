#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kavro::accesslogger::record {

/// Cuts `length` characters of `text` at every `separator` and appends the
/// pieces to `pieces`, in order. Every empty piece is produced except the one
/// after a final separator. NUL is an ordinary character here.
void split(const char* text, std::size_t length, char separator, std::vector<std::string>& pieces);

}  // namespace kavro::accesslogger::record
