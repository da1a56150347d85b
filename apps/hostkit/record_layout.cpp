/*
 * Turns a comma-separated list of names into the titles of a record's six fields, and back into a
 * list. Parsing fills a separate layout and hands it over only after every check has passed, so a
 * failed parse still returns the default titles beside its error.
 */
#include "record_layout.h"

#include <algorithm>
#include <cctype>

namespace kavro::accesslogger::hostkit {

namespace {

// Only for item1 and later: an earlier column wraps to a huge index, on which title's at() throws.
std::size_t fieldIndex(Column column) {
    return static_cast<std::size_t>(column) - static_cast<std::size_t>(Column::item1);
}

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Compares byte by byte, so letters of more than one byte must match exactly. tolower needs the
// unsigned cast, as negative values are undefined for it.
bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

const std::string& RecordLayout::title(Column column) const {
    return titles.at(fieldIndex(column));
}

ParsedLayout parseFieldNames(std::string_view list, const std::vector<std::string>& taken) {
    ParsedLayout parsed;
    RecordLayout read;
    std::size_t count = 0;
    for (std::size_t start = 0;; ++count) {
        const std::size_t comma = list.find(',', start);
        // Without a further comma the count is still huge, and substr stops at the end of the
        // list.
        const std::string_view name = trimmed(list.substr(start, comma - start));
        if (count == recordFieldCount) {
            parsed.error = "more than six names";
            return parsed;
        }
        if (name.empty()) {
            parsed.error = "name " + std::to_string(count + 1) + " is empty";
            return parsed;
        }
        const auto same = [name](const std::string& other) { return sameName(name, other); };
        // Only the names read so far are compared. The later slots still hold default titles, and
        // "User,Kind,..." would otherwise clash with them.
        if (std::any_of(read.titles.begin(), read.titles.begin() + static_cast<long>(count),
                        same) ||
            std::ranges::any_of(taken, same)) {
            parsed.error = "the name \"" + std::string(name) + "\" is given twice";
            return parsed;
        }
        read.titles.at(count) = std::string(name);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    // The break skips the loop's increment, so `count` is the index of the last name: 5 for a full
    // list.
    if (count + 1 != recordFieldCount) {
        parsed.error = "fewer than six names";
        return parsed;
    }
    parsed.layout = std::move(read);
    return parsed;
}

std::string joinFieldNames(const RecordLayout& layout) {
    std::string joined;
    for (const std::string& title : layout.titles) {
        if (!joined.empty()) {
            joined += ',';
        }
        joined += title;
    }
    return joined;
}

}  // namespace kavro::accesslogger::hostkit
