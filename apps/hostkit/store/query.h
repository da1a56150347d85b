#pragma once

// How a Query becomes SQL: only fixed column names and placeholders go into
// the text, every value is bound. And the free-text function the queries
// call. Pure: no connection needed but the one that binds or registers.

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "record_store.h"
#include "store/sqlite.h"

namespace kavro::accesslogger::hostkit::store {

/// The columns every row query selects, in readRow's order.
extern const char* const selectColumns;

/// The column of `column`'s text ids in record_data: "sender_id" ... "item6_id".
std::string idColumn(Column column);
/// The table of `column`'s texts: item5_value for item5, else value.
const char* textTable(Column column);
/// " IN (SELECT id FROM ...)" of the ids of `column`'s texts that hold the
/// text bound at its placeholder.
std::string holdingIds(Column column);
/// The bit of `column` in value.columns: sender 1, name 2, item1 4 ... item6 128.
std::int64_t columnBit(Column column);

/// A LIKE pattern that matches `text` anywhere, every character literal
/// (with ESCAPE '\').
std::string containsPattern(std::string_view text);

/// Whether `haystack` holds `needle`, ASCII letters in either case and every
/// other byte as it is. `needle` must be folded to lower case already.
bool holdsFolded(std::string_view haystack, std::string_view needle);

/// The WHERE clause of a query, with the values to bind in order.
struct Condition {
    std::string sql;  ///< empty, or " WHERE ..." with ? placeholders
    std::vector<std::variant<std::int64_t, std::string>> values;

    void add(const std::string& part);
    /// Binds the values from placeholder `first` on; returns the next one.
    int bindAll(Statement& statement, int first = 1) const;
};

/// The texts that hold a free text: the columns where one has appeared
/// (value.columns' bits, item5's 64), and for each column (sender first)
/// the ids of those texts when they were few enough to be bound one by one;
/// a column not `listed` looks its texts up again in the query.
struct TextMatches {
    std::int64_t columns = 0xff;
    std::array<std::vector<std::int64_t>, 8> ids{};
    std::array<bool, 8> listed{};
};

/// Rows come in blocks of consecutive ids, a block being id >> this: the
/// path index record_path is (block, item3_id), so that a new row's entry
/// lands among those of the block being written (a few hundred pages that
/// stay in the cache and are written once per transaction) and never on a
/// page of its own among a large index's; a path is looked up block by block.
constexpr int pathBlockShift = 18;
/// A row's block in SQL, as record_path is made on it: SQLite's planner
/// uses the index for this expression as it stands.
extern const char* const pathBlock;

/// Whether the rows of `query` may be picked through record_path: an exact
/// item3 or a part of one, or a free text that some path holds.
bool picksByPath(const Query& query, const TextMatches& matches);

/// The texts that hold the text of each "contains" and "does not contain"
/// filter (item5's aside), by the filters' order: looked up once for a call
/// that runs its condition in several statements. nullopt for the other
/// filters.
using FilterTexts = std::vector<std::optional<std::vector<std::int64_t>>>;
/// Fills `out` for `query`; false when they cannot be read or are too many
/// to be bound one by one (then the statements look them up themselves).
bool listFilterTexts(sqlite3* db, const Query& query, FilterTexts& out);

/// The free text is looked for in the columns of `matches.columns` alone:
/// those where a text that holds it has appeared; none, and no row matches.
/// Where record_path serves (picksByPath), the lookups of paths go through
/// it in `blocks` alone, which must hold every block with a row the query
/// may match; null, and the paths are compared row by row.
/// A filter with its texts in `filterTexts` compares the ids listed there.
Condition conditionOf(const Query& query, const TextMatches& matches,
                      const std::vector<std::int64_t>* blocks = nullptr,
                      const FilterTexts* filterTexts = nullptr);
Condition conditionOf(const Query& query, std::int64_t textColumns = 0xff);

/// Ids [first, last] of the texts of `table`'s table (textTable()).
struct TextRange {
    Column table = Column::sender;
    std::int64_t first = INT64_MIN;
    std::int64_t last = INT64_MAX;
};
/// Texts found holding a free text: (id, value.columns' bits; 64 for item5's).
using TextFound = std::vector<std::pair<std::int64_t, std::int64_t>>;

/// Appends the texts of `range` that hold `text` to `found` (of item5's no
/// more than can be listed, and one); false when the pass fails.
bool findTexts(sqlite3* db, const std::string& text, const TextRange& range, TextFound& found);
/// The bytes of item5's texts (ASCII letters in lower case), as the store's
/// item5_byte lists them: a byte that none of them has ever held is false.
using ByteSet = std::array<bool, 256>;
/// The bytes of `text`, folded as holdsFolded compares them, added to `bytes`.
void addFoldedBytes(std::string_view text, ByteSet& bytes);
/// Reads item5_byte into `held`: SQLITE_OK, or the failure's code.
int readItem5Bytes(sqlite3* db, ByteSet& held);
/// Whether some text of item5_value may hold `text`: every byte of it is in
/// item5_byte. True when the table cannot be read (the pass then decides).
bool item5MayHold(sqlite3* db, std::string_view text);

/// The matches of what findTexts found over both tables.
TextMatches matchesOf(const TextFound& found);
/// The texts holding `text`, from one pass over `value` and one over
/// item5_value; every column's, none listed, when a pass fails (the query
/// that follows says why).
TextMatches textMatchesOf(sqlite3* db, const std::string& text);

/// Registers contains_text(NEEDLE, TEXT...) on `db`: whether any TEXT holds
/// NEEDLE as holdsFolded says. One call over eight columns is several times
/// faster than eight LIKEs, which decode UTF-8 and fold character by character.
int registerFunctions(sqlite3* db);

/// The record of a row of selectColumns.
StoredRecord readRow(const Statement& statement);

}  // namespace kavro::accesslogger::hostkit::store
