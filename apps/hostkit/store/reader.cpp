// The reader: a read-only connection per RecordReader, each call with its
// rows or its error.
#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "record_store.h"
#include "store/query.h"
#include "store/sqlite.h"

namespace kavro::accesslogger::hostkit {

namespace {

namespace fs = std::filesystem;
using store::Condition;
using store::Statement;

// A read-only connection with what the queries need.
store::Opening openReadOnly(const fs::path& path) {
    store::Opening opening = store::openConnection(path, SQLITE_OPEN_READONLY);
    if (opening.db) {
        store::registerFunctions(opening.db.get());
    }
    return opening;
}

// One snapshot of the store for a reader's call: the texts a free text
// matches and the rows read with them are of the same moment, so that a
// row stored meanwhile with a new text is not left out of a page. A
// savepoint, so that a call made from within another's visitor nests.
class Snapshot {
  public:
    explicit Snapshot(sqlite3* connection) : db(connection) {
        begun = store::exec(db, "SAVEPOINT reading") == SQLITE_OK;
    }
    ~Snapshot() {
        passes.clear();
        if (begun) {
            store::exec(db, "RELEASE reading");
        }
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    // The connections of a free text's passes, closed when the call ends:
    // a mapped connection takes milliseconds to close, which the first row
    // need not wait for.
    std::vector<store::Connection> passes;

  private:
    sqlite3* db;
    bool begun = false;
};

// A free text over many texts looks for them in parts, each on a thread
// with a connection of its own but the first, which this connection reads:
// the first row of a free text comes after every part. Up to this many
// texts a part (a pass takes some 40 ns a text).
constexpr std::int64_t textsPerPart = 100'000;
constexpr std::int64_t mostParts = 8;

// The texts that hold `text`, each table's ids cut into parts. The parts'
// connections read a moment later than `db`: a text they see and it does
// not is in none of its rows; one that retention removes meanwhile belonged
// to rows that it removed too.
store::TextMatches matchesFor(sqlite3* db, const std::string& text, Snapshot& snapshot) {
    Statement ends(db,
                   "SELECT (SELECT min(id) FROM value), (SELECT max(id) FROM value), (SELECT "
                   "min(id) FROM item5_value), (SELECT max(id) FROM item5_value)");
    if (ends.step() != SQLITE_ROW) {
        return store::textMatchesOf(db, text);
    }
    // item5's texts are passed over only when they may hold the text
    // (item5_byte has each of its bytes); else the dictionary's pass has
    // every part.
    const bool item5 = !ends.isNull(2) && store::item5MayHold(db, text);
    std::vector<store::TextRange> ranges;
    for (const Column table : {Column::sender, Column::item5}) {
        const int at = table == Column::item5 ? 2 : 0;
        if (ends.isNull(at) || (table == Column::item5 && !item5)) {
            continue;
        }
        const std::int64_t first = ends.integer(at);
        const std::int64_t last = ends.integer(at + 1);
        const std::int64_t parts = std::clamp<std::int64_t>((last - first) / textsPerPart + 1, 1,
                                                            item5 ? mostParts / 2 : mostParts);
        const std::int64_t step = (last - first) / parts + 1;
        for (std::int64_t part = 0; part < parts; ++part) {
            ranges.push_back(
                {table, first + part * step, std::min(last, first + (part + 1) * step - 1)});
        }
    }
    const char* file = sqlite3_db_filename(db, "main");
    if (ranges.size() <= (item5 ? 2U : 1U) || file == nullptr || *file == '\0') {
        return store::textMatchesOf(db, text);
    }
    std::vector<store::TextFound> found(ranges.size());
    std::vector<char> passed(ranges.size(), 0);
    std::vector<store::Connection> own(ranges.size());
    std::vector<std::thread> threads;
    for (std::size_t part = 1; part < ranges.size(); ++part) {
        threads.emplace_back([&, part] {
            store::Opening opening = openReadOnly(file);
            if (!opening.db) {
                return;
            }
            // Mapped, as count()'s parts: half the time of copying a fresh
            // connection's pages in.
            store::exec(opening.db.get(), "PRAGMA mmap_size = 17179869184");
            passed[part] =
                store::findTexts(opening.db.get(), text, ranges[part], found[part]) ? 1 : 0;
            own[part] = std::move(opening.db);
        });
    }
    passed[0] = store::findTexts(db, text, ranges[0], found[0]) ? 1 : 0;
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (store::Connection& connection : own) {
        if (connection) {
            snapshot.passes.push_back(std::move(connection));
        }
    }
    if (std::find(passed.begin(), passed.end(), 0) != passed.end()) {
        // A part that failed: all again here, and the query says what fails.
        return store::textMatchesOf(db, text);
    }
    store::TextFound all;
    for (const store::TextFound& part : found) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return store::matchesOf(all);
}

// Blocks listed in a query at most (each is a placeholder, beside up to
// 4,096 texts' ids); past this, as when the blocks cannot be read, the
// paths are compared row by row.
constexpr std::size_t listedBlocks = 8192;

// Blocks of a query's rows whose times overlap, in time order: every row
// of a group comes before every row of the next in the store's order.
struct BlockGroup {
    std::vector<std::int64_t> blocks;
    std::int64_t firstUs = 0;
    std::int64_t lastUs = 0;
    bool ordered = false;  // one block, its rows in time order by id
};

// A query's rows as record_path finds them: the blocks where its rows may
// be, and those blocks in groups.
struct PathBlocks {
    bool listed = false;  // false: too many, or unknown
    std::vector<std::int64_t> all;
    std::vector<BlockGroup> groups;
};

// The blocks with rows that `query`'s time and id ranges may hold, from
// record_block's spans of their times; a block without a span (its rows
// written by something other than this store's writer) may hold any time.
PathBlocks pathBlocksOf(sqlite3* db, const Query& query) {
    PathBlocks out;
    Statement ends(db,
                   "SELECT (SELECT min(id) FROM record_data), (SELECT max(id) FROM record_data)");
    if (ends.step() != SQLITE_ROW) {
        return out;
    }
    out.listed = true;
    if (ends.isNull(0)) {
        return out;
    }
    std::int64_t low = ends.integer(0);
    std::int64_t high = ends.integer(1);
    if (query.afterId) {
        low = *query.afterId == INT64_MAX ? INT64_MAX : std::max(low, *query.afterId + 1);
    }
    if (query.throughId) {
        high = std::min(high, *query.throughId);
    }
    if (low > high) {
        return out;
    }
    const std::int64_t first = low >> store::pathBlockShift;
    const std::int64_t last = high >> store::pathBlockShift;
    if (last - first >= static_cast<std::int64_t>(listedBlocks)) {
        return {};
    }
    // first, last, block, ordered
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, bool>> spans;
    Statement known(
        db,
        "SELECT block, first_us, last_us, ordered FROM record_block WHERE block BETWEEN "
        "? AND ? ORDER BY block");
    known.bind(1, first);
    known.bind(2, last);
    int result = known.step();
    for (std::int64_t block = first; block <= last; ++block) {
        std::int64_t firstUs = INT64_MIN;
        std::int64_t lastUs = INT64_MAX;
        bool ordered = false;
        while (result == SQLITE_ROW && known.integer(0) < block) {
            result = known.step();
        }
        if (result == SQLITE_ROW && known.integer(0) == block) {
            firstUs = known.integer(1);
            lastUs = known.integer(2);
            ordered = known.integer(3) != 0;
        }
        if ((query.fromUs && lastUs < *query.fromUs) ||
            (query.untilUs && firstUs >= *query.untilUs)) {
            continue;
        }
        spans.emplace_back(firstUs, lastUs, block, ordered);
    }
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
        return {};
    }
    std::sort(spans.begin(), spans.end());
    for (const auto& [firstUs, lastUs, block, ordered] : spans) {
        out.all.push_back(block);
        if (out.groups.empty() || firstUs > out.groups.back().lastUs) {
            out.groups.push_back({{}, firstUs, lastUs, ordered});
        } else {
            out.groups.back().ordered = false;
        }
        BlockGroup& group = out.groups.back();
        group.blocks.push_back(block);
        group.lastUs = std::max(group.lastUs, lastUs);
    }
    for (BlockGroup& group : out.groups) {
        std::sort(group.blocks.begin(), group.blocks.end());
    }
    std::sort(out.all.begin(), out.all.end());
    return out;
}

// What a reader's call selects: the WHERE of its query over all its rows
// (a free text only in the columns where one of the distinct texts holds
// it, through the ids of those texts), and when record_path picks its rows,
// the blocks to look them up in.
struct Selection {
    store::TextMatches matches;
    bool byPath = false;
    PathBlocks blocks;
    Condition condition;

    // The WHERE over the rows of `group` alone: those of its blocks' ids.
    // A time range that the group's span lies within is left out: its rows
    // need not be read to be picked.
    Condition of(const Query& query, const BlockGroup& group) const {
        Query within = query;
        if ((!query.fromUs || group.firstUs >= *query.fromUs) &&
            (!query.untilUs || group.lastUs < *query.untilUs)) {
            within.fromUs.reset();
            within.untilUs.reset();
        }
        Condition part = store::conditionOf(within, matches, &group.blocks, &filterTexts);
        part.add("id BETWEEN ? AND ?");
        part.values.emplace_back(group.blocks.front() << store::pathBlockShift);
        part.values.emplace_back(((group.blocks.back() + 1) << store::pathBlockShift) - 1);
        return part;
    }
    // Whether the rows come group by group (each group's sorted alone)
    // rather than all sorted at once.
    bool grouped = false;
    store::FilterTexts filterTexts;  // for the groups' statements
};

Selection selectionFor(sqlite3* db, const Query& query, Snapshot& snapshot) {
    Selection selection;
    if (!query.text.empty()) {
        selection.matches = matchesFor(db, query.text, snapshot);
    }
    selection.byPath = store::picksByPath(query, selection.matches);
    if (selection.byPath) {
        selection.blocks = pathBlocksOf(db, query);
    }
    // In groups when each group's statement finds its rows through
    // record_path: every text it compares listed by id (a lookup of texts
    // that hold a part, or of item5's texts, which have no index, would run
    // again in each statement); and with no user to pick by (a filter, or a
    // free text that some user holds): SQLite may pick the rows by the
    // user's index (each part of an OR is looked up alone), and would then
    // read all the user's rows in each group.
    const auto unfit = [](const ColumnFilter& filter) {
        return filter.column == Column::item5 ||
               (filter.column == Column::item2 && (filter.match == ColumnFilter::Match::equals ||
                                                   filter.match == ColumnFilter::Match::contains));
    };
    selection.grouped = selection.byPath && selection.blocks.listed &&
                        selection.blocks.groups.size() > 1 &&
                        std::none_of(query.filters.begin(), query.filters.end(), unfit) &&
                        (query.text.empty() ||
                         (selection.matches.listed[0] &&
                          (selection.matches.columns & store::columnBit(Column::item2)) == 0)) &&
                        store::listFilterTexts(db, query, selection.filterTexts);
    selection.condition = store::conditionOf(
        query, selection.matches,
        selection.byPath && selection.blocks.listed ? &selection.blocks.all : nullptr);
    return selection;
}

Condition conditionFor(sqlite3* db, const Query& query, Snapshot& snapshot) {
    return selectionFor(db, query, snapshot).condition;
}

// The error of a reader's call: the store's name and SQLite's reason.
std::string readError(const fs::path& file, const std::string& reason) {
    return "reading the store " + file.string() + " failed: " + reason;
}

// One integer of a one-row query, or its error; 0 when it is NULL (max() of
// an empty table).
ReadResult<std::int64_t> readScalar(sqlite3* db, const fs::path& file, std::string_view sql) {
    Statement statement(db, sql);
    if (statement.step() != SQLITE_ROW) {
        return {0, readError(file, statement.error())};
    }
    return {statement.isNull(0) ? 0 : statement.integer(0), {}};
}

// count(*) of `condition` among the rows with ids in [first, last].
ReadResult<std::int64_t> countRange(sqlite3* db, const fs::path& file, const Condition& condition,
                                    std::int64_t first, std::int64_t last) {
    Condition range = condition;
    range.add("id BETWEEN ? AND ?");
    range.values.emplace_back(first);
    range.values.emplace_back(last);
    Statement statement(db, "SELECT count(*) FROM record_data" + range.sql);
    range.bindAll(statement);
    if (statement.step() != SQLITE_ROW) {
        return {0, readError(file, statement.error())};
    }
    return {statement.integer(0), {}};
}

// The groups of the `topSenders` senders with the most records, and the rest
// summed per bucket.
std::vector<BucketCount> rankSenders(std::vector<BucketCount> groups,
                                     const std::map<std::string, std::int64_t>& totals,
                                     std::size_t topSenders) {
    std::vector<std::pair<std::int64_t, std::string>> ranked;
    ranked.reserve(totals.size());
    for (const auto& [sender, total] : totals) {
        ranked.emplace_back(-total, sender);
    }
    std::sort(ranked.begin(), ranked.end());
    std::set<std::string> top;
    for (std::size_t i = 0; i < ranked.size() && i < topSenders; ++i) {
        top.insert(ranked[i].second);
    }
    std::map<std::int64_t, std::int64_t> rest;
    std::vector<BucketCount> out;
    for (BucketCount& group : groups) {
        if (top.count(group.sender) != 0) {
            out.push_back(std::move(group));
        } else {
            rest[group.startUs] += group.count;
        }
    }
    for (const auto& [startUs, count] : rest) {
        out.push_back({startUs, std::string(), true, count});
    }
    std::sort(out.begin(), out.end(), [](const BucketCount& a, const BucketCount& b) {
        return std::tuple(a.startUs, -a.count, a.rest, a.sender) <
               std::tuple(b.startUs, -b.count, b.rest, b.sender);
    });
    return out;
}

// A row by its id: the queries that pick rows select their ids alone, so
// that a sort or a skip moves ids, and the texts are looked up for the
// rows given out and no others. Within one call of the reader (one read
// transaction: the query that gives the ids is open) a text's id stays
// its text, so the repeating ones are looked up once.
class RowsById {
  public:
    explicit RowsById(sqlite3* db)
        : row(db,
              "SELECT received_us, sender_id, name_id, item1_id, item2_id, item3_id, item4_id, "
              "(SELECT text FROM item5_value v WHERE v.id = item5_id), item6_id, number, "
              "(SELECT started_us FROM session s WHERE s.id = session_id) FROM record_data "
              "WHERE id = ?"),
          text(db, "SELECT text FROM value WHERE id = ?") {}

    // The row of `id`; false with error() when it cannot be read.
    bool read(std::int64_t id, StoredRecord& out) {
        row.bind(1, id);
        if (row.step() != SQLITE_ROW) {
            return fail(row);
        }
        out.id = id;
        out.receivedUs = row.integer(0);
        const bool read =
            textOf(row.integer(1), out.sender) && textOf(row.integer(2), out.name) &&
            textOf(row.integer(3), out.items[0]) && textOf(row.integer(4), out.items[1]) &&
            textOf(row.integer(5), out.items[2]) && textOf(row.integer(6), out.items[3]) &&
            textOf(row.integer(8), out.items[5]);
        out.items[4] = row.text(7);
        out.number = static_cast<std::uint32_t>(row.integer(9));
        out.sessionUs = row.integer(10);
        row.reset();
        return read;
    }
    const std::string& error() const { return failure; }

  private:
    // Past this many texts the cache starts again (most are a few hundred).
    static constexpr std::size_t cachedTexts = 65536;

    bool textOf(std::int64_t id, std::string& out) {
        if (const auto found = texts.find(id); found != texts.end()) {
            out = found->second;
            return true;
        }
        text.bind(1, id);
        if (text.step() != SQLITE_ROW) {
            return fail(text);
        }
        out = text.text(0);
        text.reset();
        if (texts.size() >= cachedTexts) {
            texts.clear();
        }
        texts.emplace(id, out);
        return true;
    }

    bool fail(Statement& statement) {
        failure = statement.error();
        if (failure.empty() || failure == "not an error") {
            failure = "a row's text is missing";
        }
        statement.reset();
        return false;
    }

    Statement row;
    Statement text;
    std::unordered_map<std::int64_t, std::string> texts;
    std::string failure;
};

// The ids of the rows of `condition` after (or before) `key` in the
// store's order, past the first `skip`, at most `limit`; SQLITE_DONE, or
// the failure's code with `error`.
int pickIds(sqlite3* db, const Condition& condition, RowKey key, bool forward, std::size_t limit,
            std::size_t skip, std::vector<std::int64_t>& ids, std::string& error) {
    Condition after = condition;
    after.add(forward ? "(received_us, id) > (?, ?)" : "(received_us, id) < (?, ?)");
    after.values.emplace_back(key.receivedUs);
    after.values.emplace_back(key.id);
    Statement statement(db, "SELECT id FROM record_data" + after.sql +
                                (forward ? " ORDER BY received_us, id LIMIT ? OFFSET ?"
                                         : " ORDER BY received_us DESC, id DESC LIMIT ? OFFSET ?"));
    const int next = after.bindAll(statement);
    statement.bind(next, static_cast<std::int64_t>(limit));
    statement.bind(next + 1, static_cast<std::int64_t>(skip));
    int result = 0;
    while ((result = statement.step()) == SQLITE_ROW) {
        ids.push_back(statement.integer(0));
    }
    if (result != SQLITE_DONE) {
        error = statement.error();
    }
    return result;
}

// A larger page cache while a call reads groups: the pages of a group's
// rows, read for their times, are read again for the rows given out (a
// page a row, as a rule, for rows picked by path). Given back after.
class GroupCache {
  public:
    explicit GroupCache(sqlite3* connection) : db(connection) {
        store::exec(db, "PRAGMA cache_size = -16384");
    }
    ~GroupCache() { store::exec(db, "PRAGMA cache_size = -2000"); }
    GroupCache(const GroupCache&) = delete;
    GroupCache& operator=(const GroupCache&) = delete;

  private:
    sqlite3* db;
};

// The statements of a call's groups by their text: groups of one block
// each run the same one.
using GroupStatements = std::map<std::string, std::unique_ptr<Statement>>;

// The keys of a group's rows that the selection picks, in the store's
// order: their ids from record_path alone, then their times read in the
// order of the ids (the rows of a block lie together in the table; in the
// index's order each would be a page of its own), sorted here. Of a block
// in time order by id, the ids alone unless `times` are asked for (each
// key's time is then the group's first).

int groupKeys(sqlite3* db, const Query& query, const Selection& selection, const BlockGroup& group,
              bool times, GroupStatements& statements, std::vector<RowKey>& keys,
              std::string& error) {
    const Condition condition = selection.of(query, group);
    const bool idsAlone = group.ordered && !times;
    const std::string sql = idsAlone ? "SELECT 0, id FROM record_data" + condition.sql
                                     : "SELECT received_us, id FROM record_data WHERE id IN "
                                       "(SELECT id FROM record_data" +
                                           condition.sql + ")";
    std::unique_ptr<Statement>& kept = statements[sql];
    if (!kept) {
        kept = std::make_unique<Statement>(db, sql);
    }
    Statement& statement = *kept;
    statement.reset();
    condition.bindAll(statement);
    keys.clear();
    int result = 0;
    while ((result = statement.step()) == SQLITE_ROW) {
        keys.push_back({idsAlone ? group.firstUs : statement.integer(0), statement.integer(1)});
    }
    if (result != SQLITE_DONE) {
        error = statement.error();
        return result;
    }
    std::sort(keys.begin(), keys.end(), [](const RowKey& a, const RowKey& b) {
        return std::tie(a.receivedUs, a.id) < std::tie(b.receivedUs, b.id);
    });
    return SQLITE_DONE;
}

ReadResult<std::vector<StoredRecord>> fetchPage(sqlite3* db, const fs::path& file,
                                                const Query& query, RowKey key, std::size_t limit,
                                                bool forward, std::size_t skip = 0) {
    Snapshot snapshot(db);
    const Selection selection = selectionFor(db, query, snapshot);
    std::vector<std::int64_t> ids;
    std::string error;
    if (!selection.grouped) {
        if (pickIds(db, selection.condition, key, forward, limit, skip, ids, error) !=
            SQLITE_DONE) {
            return {{}, readError(file, error)};
        }
    } else {
        // Group by group from the key's on: a group's rows are sorted alone.
        const std::vector<BlockGroup>& groups = selection.blocks.groups;
        const auto beyond = [&](const RowKey& k) {
            return forward ? std::tie(k.receivedUs, k.id) > std::tie(key.receivedUs, key.id)
                           : std::tie(k.receivedUs, k.id) < std::tie(key.receivedUs, key.id);
        };
        const GroupCache cache(db);
        GroupStatements statements;
        std::vector<RowKey> keys;
        for (std::size_t i = 0; i < groups.size() && ids.size() < limit; ++i) {
            const BlockGroup& group = groups[forward ? i : groups.size() - 1 - i];
            if (forward ? group.lastUs < key.receivedUs : group.firstUs > key.receivedUs) {
                continue;
            }
            // Every row of a group past the key's time is beyond the key.
            const bool all =
                forward ? group.firstUs > key.receivedUs : group.lastUs < key.receivedUs;
            if (groupKeys(db, query, selection, group, !all, statements, keys, error) !=
                SQLITE_DONE) {
                return {{}, readError(file, error)};
            }
            if (!forward) {
                std::reverse(keys.begin(), keys.end());
            }
            for (const RowKey& k : keys) {
                if (ids.size() == limit) {
                    break;
                }
                if (!all && !beyond(k)) {
                    continue;
                }
                if (skip > 0) {
                    --skip;
                    continue;
                }
                ids.push_back(k.id);
            }
        }
    }
    ReadResult<std::vector<StoredRecord>> rows;
    RowsById byId(db);
    for (const std::int64_t id : ids) {
        if (!byId.read(id, rows.value.emplace_back())) {
            return {{}, readError(file, byId.error())};
        }
    }
    if (!forward) {
        std::reverse(rows.value.begin(), rows.value.end());
    }
    return rows;
}

// The records per workstation of a query that is a time range alone: the
// whole hours from workstation_hour, the parts of an hour at either end
// from record_time (which holds item4_id: no row is read). nullopt when the
// query asks more than a time range (or starts before 1970, where SQL's
// division does not give the hour's start), and for a range within one
// hour: those are counted from the rows.
std::optional<ReadResult<std::vector<ValueCount>>> workstationCounts(
    sqlite3* db, const fs::path& file, const Query& query, Column column, std::size_t limit) {
    constexpr std::int64_t hour = 3'600'000'000;
    if (column != Column::item4 || !query.filters.empty() || !query.text.empty() || query.afterId ||
        query.throughId || !query.fromUs || *query.fromUs < 0 || *query.fromUs > INT64_MAX - hour) {
        return std::nullopt;
    }
    const std::int64_t since = *query.fromUs;
    const std::int64_t until = query.untilUs.value_or(INT64_MAX);
    const std::int64_t firstHour = (since + hour - 1) / hour * hour;
    const std::int64_t lastHour = until / hour * hour;
    if (firstHour >= lastHour) {
        return std::nullopt;
    }
    Statement statement(
        db,
        "SELECT (SELECT text FROM value v WHERE v.id = g.vid) AS t, g.n FROM (SELECT vid, "
        "sum(n) AS n FROM (SELECT item4_id AS vid, records AS n FROM workstation_hour WHERE "
        "hour_us >= ?1 AND hour_us < ?2 UNION ALL SELECT item4_id, 1 FROM record_data WHERE "
        "received_us >= ?3 AND received_us < ?1 UNION ALL SELECT item4_id, 1 FROM record_data "
        "WHERE received_us >= ?2 AND received_us < ?4) GROUP BY vid) g ORDER BY g.n DESC, t "
        "LIMIT ?5");
    statement.bind(1, firstHour);
    statement.bind(2, lastHour);
    statement.bind(3, since);
    statement.bind(4, until);
    statement.bind(5, static_cast<std::int64_t>(limit));
    ReadResult<std::vector<ValueCount>> out;
    int result = 0;
    while ((result = statement.step()) == SQLITE_ROW) {
        out.value.push_back({statement.text(0), statement.integer(1)});
    }
    if (result != SQLITE_DONE) {
        return ReadResult<std::vector<ValueCount>>{{}, readError(file, statement.error())};
    }
    return out;
}

}  // namespace

RecordReader::RecordReader(store::Connection owned, fs::path path)
    : connection(std::move(owned)), db(connection.get()), file(std::move(path)) {}

RecordReader::~RecordReader() = default;

// Everything here goes through SQLite: this process may hold the writer's
// connection to the same file, whose locks a close(2) of any other
// descriptor of the file would drop.
std::unique_ptr<RecordReader> RecordReader::open(const fs::path& path, std::string& error) {
    std::error_code code;
    if (!fs::exists(path, code)) {
        error = "no store at " + path.string();
        return nullptr;
    }
    store::Opening opening = openReadOnly(path);
    if (!opening.db) {
        error = "cannot open the store " + path.string() + ": " + opening.error;
        return nullptr;
    }
    sqlite3* db = opening.db.get();
    // The version first: a store of a newer schema says so, whatever its
    // tables are (from version 2 on, `records` is a view).
    const std::optional<std::int64_t> version = store::scalar(db, "PRAGMA user_version");
    if (!version) {
        error = "the store " + path.string() + " cannot be read: " + store::errorText(db);
        return nullptr;
    }
    Statement table(db,
                    "SELECT count(*) FROM sqlite_master WHERE type IN ('table', 'view') AND name = "
                    "'records'");
    if (table.step() != SQLITE_ROW) {
        error = "the store " + path.string() + " cannot be read: " + table.error();
        return nullptr;
    }
    if (table.integer(0) == 0) {
        error = "the store " + path.string() + " holds no records table";
        return nullptr;
    }
    if (*version != storeSchemaVersion) {
        error = "the store " + path.string() + " has schema " + std::to_string(*version) +
                ", this program reads " + std::to_string(storeSchemaVersion) +
                (*version > storeSchemaVersion ? " (it was written by a newer version)"
                                               : " (a host that stores migrates it)");
        return nullptr;
    }
    return std::unique_ptr<RecordReader>(new RecordReader(std::move(opening.db), path));
}

ReadResult<std::int64_t> RecordReader::count(const Query& query) {
    Snapshot snapshot(db);
    const Condition condition = conditionFor(db, query, snapshot);
    // A free text over a large store is counted in parts on threads of their
    // own, each with its own connection: the scan reads every row's eight
    // columns and is bound by the processor. The parts may see commits that
    // the others do not; a count shown beside a growing store is a moment's.
    const bool split = !query.text.empty() && !query.fromUs && !query.untilUs && !query.afterId &&
                       !query.throughId;
    std::int64_t first = 0;
    std::int64_t last = 0;
    if (split) {
        const auto low = readScalar(db, file, "SELECT min(id) FROM record_data");
        const auto high = readScalar(db, file, "SELECT max(id) FROM record_data");
        if (!low || !high) {
            return {0, !low ? low.error : high.error};
        }
        first = low.value;
        last = high.value;
    }
    constexpr std::int64_t rowsPerPart = 1'000'000;
    const std::int64_t parts =
        split ? std::clamp<std::int64_t>((last - first) / rowsPerPart, 1, 4) : 1;
    if (parts == 1) {
        // Without an id range, so that SQLite may count over the time index.
        Statement statement(db, "SELECT count(*) FROM record_data" + condition.sql);
        condition.bindAll(statement);
        if (statement.step() != SQLITE_ROW) {
            return {0, readError(file, statement.error())};
        }
        return {statement.integer(0), {}};
    }
    std::vector<ReadResult<std::int64_t>> counts(static_cast<std::size_t>(parts));
    std::vector<std::thread> threads;
    const std::int64_t step = (last - first) / parts + 1;
    for (std::int64_t part = 0; part < parts; ++part) {
        threads.emplace_back([&, part] {
            ReadResult<std::int64_t>& counted = counts[static_cast<std::size_t>(part)];
            const store::Opening own = openReadOnly(file);
            if (!own.db) {
                counted.error = readError(file, own.error);
                return;
            }
            // These scans map the file rather than copy each page out of
            // the page cache: a tenth less time. Only these short-lived
            // connections do: the pages a mapping touches count as the
            // process's resident memory (a long-lived reader that had
            // counted 10 M rows held 1.4 GB of them) until it is closed.
            store::exec(own.db.get(), "PRAGMA mmap_size = 17179869184");
            counted = countRange(own.db.get(), file, condition, first + part * step,
                                 first + (part + 1) * step - 1);
        });
    }
    ReadResult<std::int64_t> total;
    for (std::size_t part = 0; part < threads.size(); ++part) {
        threads[part].join();
        if (!counts[part] && total.ok()) {
            total.error = counts[part].error;
        }
        total.value += counts[part].value;
    }
    if (!total.ok()) {
        total.value = 0;
    }
    return total;
}

ReadResult<RecordReader::Rows> RecordReader::pageAfter(const Query& query, RowKey after,
                                                       std::size_t limit) {
    return fetchPage(db, file, query, after, limit, true);
}

ReadResult<RecordReader::Rows> RecordReader::pageAfter(const Query& query, RowKey after,
                                                       std::size_t skip, std::size_t limit) {
    return fetchPage(db, file, query, after, limit, true, skip);
}

ReadResult<RecordReader::Rows> RecordReader::pageBefore(const Query& query, RowKey before,
                                                        std::size_t skip, std::size_t limit) {
    return fetchPage(db, file, query, before, limit, false, skip);
}

ReadResult<RecordReader::Rows> RecordReader::pageBefore(const Query& query, RowKey before,
                                                        std::size_t limit) {
    return fetchPage(db, file, query, before, limit, false);
}

ReadResult<bool> RecordReader::forEach(const Query& query,
                                       const std::function<bool(const StoredRecord&)>& visit) {
    Snapshot snapshot(db);
    const Selection selection = selectionFor(db, query, snapshot);
    // A query that picks some rows sorts their ids first, then reads each
    // row as it is given; the rows of all (or of a time range) come in
    // order from the time index with their texts. Rows picked through
    // record_path are sorted a group of blocks at a time: the first ones
    // come without waiting for the sort of all.
    const bool picks =
        !query.text.empty() ||
        std::any_of(query.filters.begin(), query.filters.end(), [](const ColumnFilter& filter) {
            return filter.match == ColumnFilter::Match::equals ||
                   filter.match == ColumnFilter::Match::contains;
        });
    RowsById byId(db);
    StoredRecord row;
    if (selection.grouped) {
        const GroupCache cache(db);
        GroupStatements statements;
        std::vector<RowKey> keys;
        std::string error;
        for (const BlockGroup& group : selection.blocks.groups) {
            if (groupKeys(db, query, selection, group, false, statements, keys, error) !=
                SQLITE_DONE) {
                return {false, readError(file, error)};
            }
            for (const RowKey& key : keys) {
                if (!byId.read(key.id, row)) {
                    return {false, readError(file, byId.error())};
                }
                if (!visit(row)) {
                    return {false, {}};
                }
            }
        }
        return {true, {}};
    }
    const Condition& condition = selection.condition;
    Statement statement(db, (picks ? std::string("SELECT id FROM record_data")
                                   : std::string(store::selectColumns)) +
                                condition.sql + " ORDER BY received_us, id");
    condition.bindAll(statement);
    int result = 0;
    while ((result = statement.step()) == SQLITE_ROW) {
        if (picks && !byId.read(statement.integer(0), row)) {
            return {false, readError(file, byId.error())};
        }
        if (!visit(picks ? row : store::readRow(statement))) {
            return {false, {}};
        }
    }
    if (result != SQLITE_DONE) {
        return {false, readError(file, statement.error())};
    }
    return {true, {}};
}

ReadResult<std::int64_t> RecordReader::newestId() {
    return readScalar(db, file, "SELECT max(id) FROM record_data");
}

ReadResult<std::int64_t> RecordReader::dataVersion() {
    return readScalar(db, file, "PRAGMA data_version");
}

ReadResult<std::vector<BucketCount>> RecordReader::activity(const Query& query, Bucket bucket,
                                                            std::size_t topSenders, Column column) {
    const std::int64_t width = bucket == Bucket::second   ? 1'000'000
                               : bucket == Bucket::minute ? 60'000'000
                                                          : 3'600'000'000;
    // The column's name comes from the kit's table, never from the caller's text.
    const std::string id = store::idColumn(column);
    Snapshot snapshot(db);
    const Condition condition = conditionFor(db, query, snapshot);
    // One pass groups by bucket and text id (one id per text in `value`:
    // the same groups as by the text; item5's ids grouped again by their
    // texts); the top values and the rest are picked here, from a few
    // thousand groups rather than from every row.
    std::string grouped =
        "SELECT g.bucket AS bucket, (SELECT text FROM " + std::string(store::textTable(column)) +
        " v WHERE v.id = g.vid) AS t, g.n AS n FROM (SELECT received_us / ? AS "
        "bucket, " +
        id + " AS vid, count(*) AS n FROM record_data" + condition.sql + " GROUP BY bucket, vid) g";
    if (column == Column::item5) {
        grouped = "SELECT bucket, t, sum(n) FROM (" + grouped + ") GROUP BY bucket, t";
    }
    Statement statement(db, grouped);
    statement.bind(1, width);
    condition.bindAll(statement, 2);
    std::vector<BucketCount> groups;
    std::map<std::string, std::int64_t> totals;
    int result = 0;
    while ((result = statement.step()) == SQLITE_ROW) {
        groups.push_back(
            {statement.integer(0) * width, statement.text(1), false, statement.integer(2)});
        totals[groups.back().sender] += groups.back().count;
    }
    if (result != SQLITE_DONE) {
        return {{}, readError(file, statement.error())};
    }
    return {rankSenders(std::move(groups), totals, topSenders), {}};
}

ReadResult<std::vector<ValueCount>> RecordReader::topValues(const Query& query, Column column,
                                                            std::size_t limit) {
    if (const auto counts = workstationCounts(db, file, query, column, limit)) {
        return *counts;
    }
    Snapshot snapshot(db);
    const Condition condition = conditionFor(db, query, snapshot);
    std::string groups = "SELECT (SELECT text FROM " + std::string(store::textTable(column)) +
                         " v WHERE v.id = g.vid) AS t, g.n AS n FROM (SELECT " +
                         store::idColumn(column) + " AS vid, count(*) AS n FROM record_data" +
                         condition.sql + " GROUP BY vid) g";
    if (column == Column::item5) {
        groups = "SELECT t, sum(n) AS n FROM (" + groups + ") GROUP BY t";
    }
    Statement statement(db, groups + " ORDER BY n DESC, t LIMIT ?");
    statement.bind(condition.bindAll(statement), static_cast<std::int64_t>(limit));
    ReadResult<std::vector<ValueCount>> out;
    int result = 0;
    while ((result = statement.step()) == SQLITE_ROW) {
        out.value.push_back({statement.text(0), statement.integer(1)});
    }
    if (result != SQLITE_DONE) {
        return {{}, readError(file, statement.error())};
    }
    return out;
}

std::uint64_t RecordReader::sizeOnDisk() {
    std::uint64_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        std::error_code code;
        const auto size = fs::file_size(file.string() + suffix, code);
        total += code ? 0 : size;
    }
    return total;
}

ReadResult<std::optional<std::int64_t>> RecordReader::oldestUs() {
    Statement statement(db, "SELECT min(received_us) FROM record_data");
    if (statement.step() != SQLITE_ROW) {
        return {std::nullopt, readError(file, statement.error())};
    }
    return {statement.isNull(0) ? std::nullopt : std::optional(statement.integer(0)), {}};
}

}  // namespace kavro::accesslogger::hostkit
