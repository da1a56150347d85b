#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accesslogger/message.h"
#include "columns.h"

namespace kavro::accesslogger::hostkit {

/// What the six fields of a record hold, by default "kind|user|path|
/// workstation|time|result": the one place that names them. The names only
/// label what is shown and chosen; the stored bytes, the store's columns,
/// the exports' keys and the settings' words (columnTable) keep their item
/// and field numbers, so a changed layout reads every old file as before.
struct RecordLayout {
    /// Titles for people: the table's headers, the filter and rule lists,
    /// the charts.
    std::array<std::string, recordFieldCount> titles{"Kind",        "User", "Path",
                                                     "Workstation", "Time", "Result"};

    /// The title of the field that `column` shows (item1 ... item6).
    const std::string& title(Column column) const;
};

/// The words that options use for the fields of the default layout ("kind",
/// "user", "path", "workstation", "time", "result"), beside the item names.
inline constexpr std::array<std::string_view, recordFieldCount> fieldWords{
    "kind", "user", "path", "workstation", "time", "result"};

/// The field (item1 ... item6) of a word of fieldWords; nullopt for others.
constexpr std::optional<Column> columnOfFieldWord(std::string_view word) {
    for (std::size_t i = 0; i < fieldWords.size(); ++i) {
        if (fieldWords[i] == word) {
            return static_cast<Column>(static_cast<std::size_t>(Column::item1) + i);
        }
    }
    return std::nullopt;
}

/// Whether `column` is one of the six fields.
constexpr bool isField(Column column) { return column >= Column::item1; }

/// The layout that a list of six names gives ("Kind,User,Path,Workstation,
/// Time,Result"): each name with the spaces around it trimmed, none empty,
/// no two the same (letters in either case) and none a title of the other
/// columns (`taken`). The error says what is wrong; the layout is the
/// default then.
struct ParsedLayout {
    RecordLayout layout;
    std::string error;  ///< empty when the list was taken
};
ParsedLayout parseFieldNames(std::string_view list, const std::vector<std::string>& taken = {});

/// The names of `layout` as parseFieldNames reads them.
std::string joinFieldNames(const RecordLayout& layout);

}  // namespace kavro::accesslogger::hostkit
