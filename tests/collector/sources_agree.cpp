// The two record sources over the same records: a monitor's store and the
// collector that received the same datagrams. Every call of RecordSource,
// for a table of queries, gives the same records (sender, name and the six
// fields; ids and times are each source's own) and the same counts; pages
// in both directions and with a skip give what a scan gives.
//
// Usage: sources_agree STORE-PATH CONNINFO
// Prints a line per disagreement and exits 1 when there is one.
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "collector_reader.h"
#include "record_store.h"

namespace {

using namespace kavro::accesslogger::hostkit;

int failures = 0;

void fail(const std::string& what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++failures;
}

// What both sources hold alike of a record.
using Fields = std::vector<std::string>;
Fields fieldsOf(const StoredRecord& record) {
    Fields out{record.sender, record.name};
    out.insert(out.end(), record.items.begin(), record.items.end());
    return out;
}
std::vector<Fields> fieldsOf(const std::vector<StoredRecord>& rows) {
    std::vector<Fields> out;
    out.reserve(rows.size());
    for (const StoredRecord& row : rows) {
        out.push_back(fieldsOf(row));
    }
    return out;
}

template <typename T>
T valueOf(const ReadResult<T>& result, const std::string& what) {
    if (!result.ok()) {
        fail(what + ": " + result.error);
    }
    return result.value;
}

std::vector<StoredRecord> scan(RecordSource& source, const Query& query, const std::string& what) {
    std::vector<StoredRecord> rows;
    const ReadResult<bool> complete = source.forEach(query, [&rows](const StoredRecord& row) {
        rows.push_back(row);
        return true;
    });
    if (!valueOf(complete, what + " forEach")) {
        fail(what + " forEach did not visit every row");
    }
    return rows;
}

// Pages of three after and before keys, and with a skip: each the scan's.
void checkPages(RecordSource& source, const Query& query, const std::vector<StoredRecord>& all,
                const std::string& what) {
    std::vector<StoredRecord> forward;
    for (RowKey key = RowKey::first();;) {
        const auto page = valueOf(source.pageAfter(query, key, 3), what + " pageAfter");
        forward.insert(forward.end(), page.begin(), page.end());
        if (page.size() < 3) {
            break;
        }
        key = keyOf(page.back());
    }
    if (fieldsOf(forward) != fieldsOf(all)) {
        fail(what + ": the pages after keys are not the scan");
    }
    std::vector<StoredRecord> backward;
    for (RowKey key = RowKey::last();;) {
        const auto page = valueOf(source.pageBefore(query, key, 3), what + " pageBefore");
        backward.insert(backward.begin(), page.begin(), page.end());
        if (page.size() < 3) {
            break;
        }
        key = keyOf(page.front());
    }
    if (fieldsOf(backward) != fieldsOf(all)) {
        fail(what + ": the pages before keys are not the scan");
    }
    const auto skipped = valueOf(source.pageAfter(query, RowKey::first(), 2, 3), what + " skip");
    const auto end = all.size() < 2 ? all.end() : all.begin() + 2;
    std::vector<StoredRecord> expected(end, all.size() < 5 ? all.end() : all.begin() + 5);
    if (fieldsOf(skipped) != fieldsOf(expected)) {
        fail(what + ": the page after skipping 2 is not the scan's rows 3 to 5");
    }
    const auto lastTwo =
        valueOf(source.pageBefore(query, RowKey::last(), 1, 2), what + " skip before");
    const std::size_t from = all.size() < 3 ? 0 : all.size() - 3;
    const std::size_t to = all.empty() ? 0 : all.size() - 1;
    if (fieldsOf(lastTwo) != fieldsOf({all.begin() + static_cast<std::ptrdiff_t>(from),
                                       all.begin() + static_cast<std::ptrdiff_t>(to)})) {
        fail(what + ": the page before the last one is not the scan's");
    }
}

// Per value (or the rest), the records of every bucket summed: the times of
// receipt differ between the sources, the buckets with them.
std::map<std::tuple<bool, std::string>, std::int64_t> summed(
    const std::vector<BucketCount>& buckets) {
    std::map<std::tuple<bool, std::string>, std::int64_t> out;
    for (const BucketCount& bucket : buckets) {
        out[{bucket.rest, bucket.sender}] += bucket.count;
    }
    return out;
}

struct Case {
    std::string name;
    Query query;
};

// The same query for each source, the times and ids taken from its own rows.
Query withRange(const std::vector<StoredRecord>& all, bool byTime) {
    Query query;
    if (byTime) {
        query.fromUs = all.at(3).receivedUs;
        query.untilUs = all.at(8).receivedUs;
    } else {
        query.afterId = all.at(1).id;
        query.throughId = all.at(5).id;
    }
    return query;
}

void compare(RecordSource& store, RecordSource& collector, const Case& c,
             std::size_t expectedRows) {
    const auto rows = scan(store, c.query, c.name + " (store)");
    const auto collected = scan(collector, c.query, c.name + " (collector)");
    if (rows.size() != expectedRows) {
        fail(c.name + ": the store has " + std::to_string(rows.size()) + " rows, expected " +
             std::to_string(expectedRows));
    }
    if (fieldsOf(rows) != fieldsOf(collected)) {
        fail(c.name + ": the collector's rows are not the store's (" +
             std::to_string(collected.size()) + " and " + std::to_string(rows.size()) + ")");
    }
    const auto storeCount = valueOf(store.count(c.query), c.name + " count (store)");
    const auto collectorCount = valueOf(collector.count(c.query), c.name + " count (collector)");
    if (storeCount != static_cast<std::int64_t>(rows.size()) || collectorCount != storeCount) {
        fail(c.name + ": counts " + std::to_string(storeCount) + " and " +
             std::to_string(collectorCount) + " for " + std::to_string(rows.size()) + " rows");
    }
    checkPages(store, c.query, rows, c.name + " (store)");
    checkPages(collector, c.query, collected, c.name + " (collector)");
    for (const ColumnNames& names : columnTable) {
        if (names.column < Column::sender) {
            continue;
        }
        const std::string what = c.name + ", " + std::string(names.sql);
        const auto top = valueOf(store.topValues(c.query, names.column, 4), what + " topValues");
        const auto other =
            valueOf(collector.topValues(c.query, names.column, 4), what + " topValues");
        const auto pairs = [](const std::vector<ValueCount>& counts) {
            std::vector<std::pair<std::string, std::int64_t>> out;
            out.reserve(counts.size());
            for (const ValueCount& count : counts) {
                out.emplace_back(count.value, count.count);
            }
            return out;
        };
        if (pairs(top) != pairs(other)) {
            fail(what + ": topValues differ");
        }
        const auto activity =
            valueOf(store.activity(c.query, Bucket::hour, 2, names.column), what + " activity");
        const auto collectorActivity =
            valueOf(collector.activity(c.query, Bucket::hour, 2, names.column), what + " activity");
        if (summed(activity) != summed(collectorActivity)) {
            fail(what + ": activity differs");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: sources_agree STORE-PATH CONNINFO\n", stderr);
        return 2;
    }
    std::string error;
    const std::unique_ptr<RecordReader> store = RecordReader::open(argv[1], error);
    if (!store) {
        std::fprintf(stderr, "FAIL: %s\n", error.c_str());
        return 1;
    }
    const std::unique_ptr<CollectorReader> collector = CollectorReader::open(argv[2], error);
    if (!collector) {
        std::fprintf(stderr, "FAIL: %s\n", error.c_str());
        return 1;
    }
    const auto all = scan(*store, {}, "every row (store)");
    const auto collected = scan(*collector, {}, "every row (collector)");
    if (all.size() < 9 || collected.size() != all.size()) {
        fail("the sources hold " + std::to_string(all.size()) + " and " +
             std::to_string(collected.size()) + " rows");
        return 1;
    }
    // A scan stopped at its first row ends its statement (the server may
    // have sent every row already): the calls after it on the same
    // connection answer in full.
    std::size_t visited = 0;
    const ReadResult<bool> stopped = collector->forEach({}, [&visited](const StoredRecord&) {
        ++visited;
        return false;
    });
    if (!stopped.ok() || stopped.value || visited != 1) {
        fail("a scan stopped at its first row visited " + std::to_string(visited) +
             " rows (error: " + stopped.error + ")");
    }
    for (int again = 0; again < 3; ++again) {
        const auto counted = valueOf(collector->count({}), "count after a stopped scan");
        const auto rescanned = scan(*collector, {}, "every row after a stopped scan");
        if (counted != static_cast<std::int64_t>(collected.size()) ||
            fieldsOf(rescanned) != fieldsOf(collected)) {
            fail("after a stopped scan: " + std::to_string(counted) + " counted, " +
                 std::to_string(rescanned.size()) + " scanned of " +
                 std::to_string(collected.size()));
        }
    }
    const auto filter = [](Column column, ColumnFilter::Match match, std::string value) {
        Query query;
        query.filters.push_back({column, match, std::move(value)});
        return query;
    };
    const auto text = [](std::string value) {
        Query query;
        query.text = std::move(value);
        return query;
    };
    using Match = ColumnFilter::Match;
    // NAME, the query, the rows it finds.
    const std::vector<std::tuple<Case, std::size_t>> cases = {
        {{"every row", {}}, all.size()},
        {{"text %", text("%")}, 2},
        {{"text o'B", text("o'B")}, 1},
        {{"text backslash", text("\\")}, 3},
        {{"text WS1.LAN in every name", text("WS1.LAN")}, all.size()},
        {{"text of bytes that are no UTF-8", text("\xc0\xaf")}, 1},
        {{"text across two fields matches nothing", text("\xaf\xed")}, 0},
        {{"text of a control byte", text("\x1b[")}, 1},
        {{"contains _ in the path", filter(Column::item3, Match::contains, "_")}, 1},
        {{"contains in the path, either case",
          filter(Column::item3, Match::contains, "C:\\USERS\\")},
         1},
        {{"contains a long run in the path",
          filter(Column::item3, Match::contains, std::string(50, 'X'))},
         1},
        {{"contains \\xc0\\xaf in item4", filter(Column::item4, Match::contains, "\xc0\xaf")}, 0},
        {{"equals the empty sixth field", filter(Column::item6, Match::equals, "")}, 1},
        {{"equals a sender that is no UTF-8", filter(Column::sender, Match::equals, "\xff")}, 0},
        {{"does not contain _ in the path", filter(Column::item3, Match::notContains, "_")},
         all.size() - 1},
        {{"does not contain \\xc0\\xaf in item4",
          filter(Column::item4, Match::notContains, "\xc0\xaf")},
         all.size()},
        {{"is not the empty sixth field", filter(Column::item6, Match::notEquals, "")},
         all.size() - 1},
        {{"is not a sender that is no UTF-8", filter(Column::sender, Match::notEquals, "\xff")},
         all.size()},
    };
    for (const auto& [c, rows] : cases) {
        compare(*store, *collector, c, rows);
    }
    // Ranges of time and of ids, each source's own.
    for (const bool byTime : {true, false}) {
        const std::string name = byTime ? "rows 4 to 8 by time" : "rows 3 to 6 by id";
        const Query storeQuery = withRange(all, byTime);
        const Query collectorQuery = withRange(collected, byTime);
        const auto rows = scan(*store, storeQuery, name + " (store)");
        const auto other = scan(*collector, collectorQuery, name + " (collector)");
        if (rows.size() != (byTime ? 5U : 4U) || fieldsOf(rows) != fieldsOf(other)) {
            fail(name + ": " + std::to_string(rows.size()) + " and " +
                 std::to_string(other.size()) + " rows, or not the same");
        }
    }
    const auto newest = valueOf(collector->newestId(), "newestId");
    if (newest != collected.back().id) {
        fail("newestId " + std::to_string(newest) + ", the last row's id " +
             std::to_string(collected.back().id));
    }
    const auto oldest = valueOf(collector->oldestUs(), "oldestUs");
    if (oldest != collected.front().receivedUs) {
        fail("oldestUs is not the first row's time");
    }
    if (!collector->dataVersion().ok() || collector->sizeOnDisk() == 0) {
        fail("dataVersion or sizeOnDisk of the collector");
    }
    if (failures == 0) {
        std::printf("the sources agree on %zu rows\n", all.size());
    }
    return failures == 0 ? 0 : 1;
}
