#include "store/query.h"

#include <algorithm>
#include <cstring>

namespace kavro::accesslogger::hostkit::store {

// The texts through their ids: one lookup in value's primary key per column
// of a row that is read, none for the rows that are only counted.
const char* const selectColumns =
    "SELECT id, received_us, (SELECT text FROM value v WHERE v.id = sender_id),"
    " (SELECT text FROM value v WHERE v.id = name_id),"
    " (SELECT text FROM value v WHERE v.id = item1_id),"
    " (SELECT text FROM value v WHERE v.id = item2_id),"
    " (SELECT text FROM value v WHERE v.id = item3_id),"
    " (SELECT text FROM value v WHERE v.id = item4_id),"
    " (SELECT text FROM item5_value v WHERE v.id = item5_id),"
    " (SELECT text FROM value v WHERE v.id = item6_id), number,"
    " (SELECT started_us FROM session s WHERE s.id = session_id) FROM record_data";

const char* const pathBlock = "(id >> 18)";
static_assert(pathBlockShift == 18, "pathBlock spells the shift out");

bool picksByPath(const Query& query, const TextMatches& matches) {
    const bool byFilter =
        std::any_of(query.filters.begin(), query.filters.end(), [](const ColumnFilter& filter) {
            return filter.column == Column::item3 &&
                   (filter.match == ColumnFilter::Match::equals ||
                    filter.match == ColumnFilter::Match::contains);
        });
    return byFilter || (!query.text.empty() && (matches.columns & columnBit(Column::item3)) != 0);
}

std::string idColumn(Column column) { return std::string(columnName(column)) + "_id"; }

const char* textTable(Column column) { return column == Column::item5 ? "item5_value" : "value"; }

std::int64_t columnBit(Column column) {
    return std::int64_t{1} << (static_cast<int>(column) - static_cast<int>(Column::sender));
}

std::string containsPattern(std::string_view text) {
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern + "%";
}

void Condition::add(const std::string& part) { sql += (sql.empty() ? " WHERE " : " AND ") + part; }

int Condition::bindAll(Statement& statement, int first) const {
    int index = first;
    for (const auto& value : values) {
        if (std::holds_alternative<std::int64_t>(value)) {
            statement.bind(index++, std::get<std::int64_t>(value));
        } else {
            statement.bind(index++, std::string_view(std::get<std::string>(value)));
        }
    }
    return index;
}

namespace {

// Ids bound one by one for a free text, in all columns together; past
// this, a column's texts are looked up again by the query (a free text
// that many texts hold matches so many rows that the second pass is small
// beside them). Well below SQLite's 32,766 placeholders.
constexpr std::size_t listedIds = 4096;

}  // namespace

bool findTexts(sqlite3* db, const std::string& text, const TextRange& range, TextFound& found) {
    const bool item5 = range.table == Column::item5;
    Statement statement(db, item5 ? "SELECT id, 64 FROM item5_value WHERE id BETWEEN ? AND ? AND "
                                    "contains_text(?, text) LIMIT ?"
                                  : "SELECT id, columns FROM value WHERE id BETWEEN ? AND ? AND "
                                    "contains_text(?, text) LIMIT ?");
    statement.bind(1, range.first);
    statement.bind(2, range.last);
    statement.bind(3, std::string_view(text));
    // One more than can be listed tells that they do not fit. Every one of
    // `value`'s: their columns say where to look.
    statement.bind(4, item5 ? static_cast<std::int64_t>(listedIds + 1) : INT64_MAX);
    int result = 0;
    while ((result = statement.step()) == SQLITE_ROW) {
        found.emplace_back(statement.integer(0), statement.integer(1));
    }
    return result == SQLITE_DONE;
}

TextMatches matchesOf(const TextFound& found) {
    TextMatches matches;
    matches.columns = 0;
    std::size_t total = 0;
    for (const auto& [id, columns] : found) {
        matches.columns |= columns;
        for (std::size_t c = 0; c < matches.ids.size(); ++c) {
            if ((columns & (std::int64_t{1} << c)) != 0 && ++total <= listedIds) {
                matches.ids[c].push_back(id);
            }
        }
    }
    // Listed when every id fit; else every column looks its texts up again.
    const bool whole = total <= listedIds;
    for (std::size_t c = 0; c < matches.ids.size(); ++c) {
        matches.listed[c] = whole;
        if (!whole) {
            matches.ids[c].clear();
        }
    }
    return matches;
}

namespace {

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

void addFoldedBytes(std::string_view text, ByteSet& bytes) {
    for (const char c : text) {
        bytes[static_cast<unsigned char>(foldAscii(c))] = true;
    }
}

int readItem5Bytes(sqlite3* db, ByteSet& held) {
    held.fill(false);
    Statement statement(db, "SELECT byte FROM item5_byte");
    int result = 0;
    while ((result = statement.step()) == SQLITE_ROW) {
        const std::int64_t byte = statement.integer(0);
        if (byte >= 0 && byte < 256) {
            held[static_cast<std::size_t>(byte)] = true;
        }
    }
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

bool item5MayHold(sqlite3* db, std::string_view text) {
    ByteSet held{};
    if (readItem5Bytes(db, held) != SQLITE_OK) {
        return true;
    }
    ByteSet needed{};
    addFoldedBytes(text, needed);
    for (std::size_t byte = 0; byte < needed.size(); ++byte) {
        if (needed[byte] && !held[byte]) {
            return false;
        }
    }
    return true;
}

TextMatches textMatchesOf(sqlite3* db, const std::string& text) {
    TextFound found;
    if (!findTexts(db, text, {Column::sender, INT64_MIN, INT64_MAX}, found) ||
        (item5MayHold(db, text) &&
         !findTexts(db, text, {Column::item5, INT64_MIN, INT64_MAX}, found))) {
        return {};
    }
    return matchesOf(found);
}

std::string holdingIds(Column column) {
    // item5_value holds item5's texts alone: no column's bit to test.
    return column == Column::item5
               ? std::string(" IN (SELECT id FROM item5_value WHERE contains_text(?, text))")
               : " IN (SELECT id FROM value WHERE columns & " + std::to_string(columnBit(column)) +
                     " != 0 AND contains_text(?, text))";
}

bool listFilterTexts(sqlite3* db, const Query& query, FilterTexts& out) {
    out.assign(query.filters.size(), std::nullopt);
    std::size_t total = 0;
    for (std::size_t i = 0; i < query.filters.size(); ++i) {
        const ColumnFilter& filter = query.filters[i];
        if (filter.column < Column::sender || filter.column == Column::item5 ||
            (filter.match != ColumnFilter::Match::contains &&
             filter.match != ColumnFilter::Match::notContains)) {
            continue;
        }
        Statement statement(db,
                            "SELECT id FROM value WHERE columns & ? != 0 AND "
                            "contains_text(?, text) LIMIT ?");
        statement.bind(1, columnBit(filter.column));
        statement.bind(2, std::string_view(filter.value));
        statement.bind(3, static_cast<std::int64_t>(listedIds + 1 - total));
        std::vector<std::int64_t>& ids = out[i].emplace();
        int result = 0;
        while ((result = statement.step()) == SQLITE_ROW) {
            ids.push_back(statement.integer(0));
        }
        total += ids.size();
        if (result != SQLITE_DONE || total > listedIds) {
            return false;
        }
    }
    return true;
}

Condition conditionOf(const Query& query, std::int64_t textColumns) {
    TextMatches matches;
    matches.columns = textColumns;
    return conditionOf(query, matches);
}

namespace {

// "(id >> 18) IN (?, ...) AND " with the blocks' values added to
// `condition`, or nothing without blocks.
std::string inBlocks(const std::vector<std::int64_t>* blocks, Condition& condition) {
    if (blocks == nullptr) {
        return {};
    }
    std::string sql = std::string(pathBlock) + " IN (";
    for (std::size_t i = 0; i < blocks->size(); ++i) {
        sql += i == 0 ? "?" : ", ?";
        condition.values.emplace_back((*blocks)[i]);
    }
    return sql + ") AND ";
}

}  // namespace

Condition conditionOf(const Query& query, const TextMatches& matches,
                      const std::vector<std::int64_t>* blocks, const FilterTexts* filterTexts) {
    const std::int64_t textColumns = matches.columns;
    Condition condition;
    if (query.fromUs) {
        condition.add("received_us >= ?");
        condition.values.emplace_back(*query.fromUs);
    }
    if (query.untilUs) {
        condition.add("received_us < ?");
        condition.values.emplace_back(*query.untilUs);
    }
    if (query.afterId) {
        condition.add("id > ?");
        condition.values.emplace_back(*query.afterId);
    }
    if (query.throughId) {
        condition.add("id <= ?");
        condition.values.emplace_back(*query.throughId);
    }
    // A filter looks its text up in `value` (an exact text through its
    // UNIQUE index, a part of one among the distinct texts of that column)
    // and the rows through their ids, by record_user or record_path where
    // the column has one.
    for (std::size_t f = 0; f < query.filters.size(); ++f) {
        const ColumnFilter& filter = query.filters[f];
        if (filter.column < Column::sender) {
            // The number and the time are no texts: compared as they stand
            // (a text never equals them).
            const std::string column(columnName(filter.column));
            switch (filter.match) {
                case ColumnFilter::Match::equals:
                    condition.add(column + " = ?");
                    break;
                case ColumnFilter::Match::notEquals:
                    condition.add(column + " IS NOT ?");
                    break;
                case ColumnFilter::Match::contains:
                    condition.add("contains_text(?, " + column + ")");
                    break;
                case ColumnFilter::Match::notContains:
                    condition.add("NOT contains_text(?, " + column + ")");
                    break;
            }
            condition.values.emplace_back(filter.value);
            continue;
        }
        const std::string column = idColumn(filter.column);
        // Not LIKE: it reads each byte sequence that is not UTF-8 as U+FFFD,
        // so that "\xc0\xaf" would be found in "\xed\xa0\x80". The ids are
        // never NULL; the text asked for may be in no row, where IS NOT
        // (unlike !=) holds for every row. item5_value may hold a text in
        // several rows.
        // The texts listed already, or looked up by the statement.
        const std::vector<std::int64_t>* listed =
            filterTexts != nullptr && f < filterTexts->size() && (*filterTexts)[f]
                ? &*(*filterTexts)[f]
                : nullptr;
        std::string holding = holdingIds(filter.column);
        if (listed != nullptr) {
            holding = " IN (";
            for (std::size_t i = 0; i < listed->size(); ++i) {
                holding += i == 0 ? "?" : ", ?";
            }
            holding += ")";
        }
        const bool several = filter.column == Column::item5;
        // An exact path or a part of one through record_path, block by block.
        const bool byPath =
            filter.column == Column::item3 && (filter.match == ColumnFilter::Match::equals ||
                                               filter.match == ColumnFilter::Match::contains);
        const std::string path = byPath ? inBlocks(blocks, condition) : std::string();
        switch (filter.match) {
            case ColumnFilter::Match::equals:
                condition.add(path + column +
                              (several ? " IN (SELECT id FROM item5_value WHERE text = ?)"
                                       : " = (SELECT id FROM value WHERE text = ?)"));
                break;
            case ColumnFilter::Match::notEquals:
                condition.add(column + (several
                                            ? " NOT IN (SELECT id FROM item5_value WHERE text = ?)"
                                            : " IS NOT (SELECT id FROM value WHERE text = ?)"));
                break;
            case ColumnFilter::Match::contains:
                condition.add(path + column += holding);
                break;
            case ColumnFilter::Match::notContains:
                condition.add(column + " NOT" += holding);
                break;
        }
        const bool byIds = listed != nullptr && (filter.match == ColumnFilter::Match::contains ||
                                                 filter.match == ColumnFilter::Match::notContains);
        if (byIds) {
            for (const std::int64_t id : *listed) {
                condition.values.emplace_back(id);
            }
        } else {
            condition.values.emplace_back(filter.value);
        }
    }
    if (!query.text.empty()) {
        std::string any;
        for (int c = static_cast<int>(Column::sender); c <= static_cast<int>(Column::item6); ++c) {
            const auto column = static_cast<Column>(c);
            if ((textColumns & columnBit(column)) == 0) {
                continue;
            }
            const auto index = static_cast<std::size_t>(c - static_cast<int>(Column::sender));
            const bool byPath = column == Column::item3 && blocks != nullptr;
            any += any.empty() ? "(" : " OR ";
            any += byPath ? "(" + inBlocks(blocks, condition) : std::string();
            any += idColumn(column);
            if (!matches.listed[index]) {
                any += holdingIds(column);
                condition.values.emplace_back(query.text);
            } else {
                any += " IN (";
                for (const std::int64_t id : matches.ids[index]) {
                    any += any.back() == '(' ? "?" : ", ?";
                    condition.values.emplace_back(id);
                }
                any += ")";
            }
            any += byPath ? ")" : "";
        }
        condition.add(any.empty() ? std::string("0") : any + ")");
    }
    return condition;
}

namespace {

void containsText(sqlite3_context* context, int count, sqlite3_value** values) {
    // The needle is folded once per statement: SQLite keeps a copy beside
    // a constant argument (a bound one) for the calls that follow, or frees
    // it at once when the argument changes from row to row.
    std::string folded;
    const auto* needle = static_cast<const std::string*>(sqlite3_get_auxdata(context, 0));
    if (needle == nullptr) {
        const auto* needleText = sqlite3_value_text(values[0]);
        folded.assign(
            reinterpret_cast<const char*>(needleText),
            needleText == nullptr ? 0 : static_cast<std::size_t>(sqlite3_value_bytes(values[0])));
        std::transform(folded.begin(), folded.end(), folded.begin(), foldAscii);
        sqlite3_set_auxdata(context, 0, new std::string(folded),
                            [](void* text) { delete static_cast<std::string*>(text); });
        needle = &folded;
    }
    for (int i = 1; i < count; ++i) {
        const auto* text = sqlite3_value_text(values[i]);
        if (text != nullptr &&
            holdsFolded({reinterpret_cast<const char*>(text),
                         static_cast<std::size_t>(sqlite3_value_bytes(values[i]))},
                        *needle)) {
            sqlite3_result_int(context, 1);
            return;
        }
    }
    sqlite3_result_int(context, 0);
}

}  // namespace

// memchr finds the candidates: for the needle's first byte that is no
// ASCII letter, which has one form only (one memchr, and most often a rarer
// byte: a digit, a "-", a "/"); for a needle of letters alone, for its first
// letter in either case.
bool holdsFolded(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) {
        return true;
    }
    if (haystack.size() < needle.size()) {
        return false;
    }
    const auto matchesAt = [&](const char* start) {
        for (std::size_t k = 0; k < needle.size(); ++k) {
            if (foldAscii(start[k]) != needle[k]) {
                return false;
            }
        }
        return true;
    };
    std::size_t anchor = 0;
    while (anchor < needle.size() && needle[anchor] >= 'a' && needle[anchor] <= 'z') {
        ++anchor;
    }
    if (anchor < needle.size()) {
        // The anchor's places where the needle fits around it.
        const char* at = haystack.data() + anchor;
        const char* const end = at + (haystack.size() - needle.size() + 1);
        while (at < end) {
            const auto* found = static_cast<const char*>(
                std::memchr(at, needle[anchor], static_cast<std::size_t>(end - at)));
            if (found == nullptr) {
                return false;
            }
            if (matchesAt(found - anchor)) {
                return true;
            }
            at = found + 1;
        }
        return false;
    }
    const char lower = needle[0];
    const auto upper = static_cast<char>(lower - ('a' - 'A'));
    const char* at = haystack.data();
    const char* const end = haystack.data() + haystack.size();
    while (end - at >= static_cast<std::ptrdiff_t>(needle.size())) {
        const std::size_t left = static_cast<std::size_t>(end - at);
        const auto* a = static_cast<const char*>(std::memchr(at, lower, left));
        const auto* b = static_cast<const char*>(
            std::memchr(at, upper, a == nullptr ? left : static_cast<std::size_t>(a - at)));
        const char* found = b != nullptr ? b : a;
        if (found == nullptr || end - found < static_cast<std::ptrdiff_t>(needle.size())) {
            return false;
        }
        if (matchesAt(found)) {
            return true;
        }
        at = found + 1;
    }
    return false;
}

int registerFunctions(sqlite3* db) {
    return sqlite3_create_function_v2(db, "contains_text", -1,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, containsText, nullptr, nullptr, nullptr);
}

StoredRecord readRow(const Statement& statement) {
    StoredRecord record;
    record.id = statement.integer(0);
    record.receivedUs = statement.integer(1);
    record.sender = statement.text(2);
    record.name = statement.text(3);
    for (int i = 0; i < 6; ++i) {
        record.items[static_cast<std::size_t>(i)] = statement.text(4 + i);
    }
    record.number = static_cast<std::uint32_t>(statement.integer(10));
    record.sessionUs = statement.integer(11);
    return record;
}

}  // namespace kavro::accesslogger::hostkit::store
