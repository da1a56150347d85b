#include "store_model.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kavro::accesslogger::desktop {

using hostkit::Query;
using hostkit::RowKey;
using hostkit::StoredRecord;

namespace {

// Rows per page, and pages kept: some 16,000 rows, a few MB, whatever the
// number of rows in the store.
constexpr std::int64_t pageRows = 256;
constexpr std::size_t pagesKept = 64;
// Ids that one catchUp follows at most, so that a pass stays short; the
// rest come with the next passes.
constexpr std::int64_t catchUpIds = 20000;
// Rows of one microsecond that a count tells apart at its ends: far more
// than a store ever holds at one time.
constexpr std::size_t rowsOfOneMicrosecond = 100000;

RowKey after(const RowKey& key) { return {key.receivedUs, key.id + 1}; }

int rowsOf(std::int64_t count) {
    return static_cast<int>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<int>::max()));
}

std::vector<hostkit::DeliveredRecord> delivered(const std::vector<StoredRecord>& stored) {
    std::vector<hostkit::DeliveredRecord> rows;
    rows.reserve(stored.size());
    for (const StoredRecord& row : stored) {
        rows.push_back(hostkit::deliveredRecord(row));
    }
    return rows;
}

// `query` narrowed to the receive times from `fromUs` to `untilUs`.
Query within(Query query, std::int64_t fromUs, std::int64_t untilUs) {
    query.fromUs = std::max(query.fromUs.value_or(fromUs), fromUs);
    query.untilUs = std::min(query.untilUs.value_or(untilUs), untilUs);
    return query;
}

}  // namespace

StoreModel::StoreModel(std::unique_ptr<hostkit::RecordReader> reader, QObject* parent)
    : RecordTable(true, parent), store(std::move(reader)) {}

StoreModel::~StoreModel() = default;

int StoreModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : total; }

QVariant StoreModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= total) {
        return {};
    }
    return cellData(role == Qt::DisplayRole ? record(index.row()) : nullptr, index, role);
}

// A query that fails shows no rows (nothing half read) and error() says why.
void StoreModel::setQuery(const Query& query) {
    beginResetModel();
    current = query;
    resetWidths();
    look();
    endResetModel();
}

void StoreModel::reset() {
    beginResetModel();
    look();
    endResetModel();
}

// The rows of the table: the query's, up to the newest id of the last look.
Query StoreModel::seen() const {
    Query query = current;
    query.throughId = seenId;
    return query;
}

// Reads the table anew: the newest id first, then every read bounded by it,
// so that rows stored meanwhile come with the next catchUp. False, and an
// empty table to be read again at the next catchUp, when a read failed.
bool StoreModel::look() {
    failure.clear();
    lookFailed = true;
    pages.clear();
    base = 0;
    total = 0;
    stale = false;
    front = newest = RowKey::first();
    version = -1;
    const auto nowVersion = store->dataVersion();
    const auto nowId = store->newestId();
    if (!read(nowVersion) || !read(nowId)) {
        return false;
    }
    seenId = nowId.value;
    const auto last = store->pageBefore(seen(), RowKey::last(), 1);
    const auto first = store->pageAfter(seen(), RowKey::first(), 1);
    if (!read(last) || !read(first)) {
        return false;
    }
    if (!last.value.empty() && !first.value.empty()) {
        const RowKey lastKey = hostkit::keyOf(last.value.back());
        const std::optional<std::int64_t> counted = countBetween(RowKey::first(), lastKey);
        if (!counted) {
            return false;
        }
        newest = lastKey;
        front = hostkit::keyOf(first.value.front());
        total = rowsOf(*counted);
    }
    version = nowVersion.value;
    lookFailed = false;
    return true;
}

// The rows of the table whose key lies after `from` up to `through`, counted
// over the time index: the rows of the two end microseconds that lie outside
// are looked up and taken off.
std::optional<std::int64_t> StoreModel::countBetween(const RowKey& from,
                                                     const RowKey& through) const {
    const Query range = within(seen(), from.receivedUs, through.receivedUs + 1);
    const auto counted = store->count(range);
    const auto atFrom = store->pageBefore(within(range, from.receivedUs, from.receivedUs + 1),
                                          after(from), rowsOfOneMicrosecond);
    const auto atThrough = store->pageAfter(
        within(range, through.receivedUs, through.receivedUs + 1), through, rowsOfOneMicrosecond);
    if (!read(counted) || !read(atFrom) || !read(atThrough)) {
        return std::nullopt;
    }
    return counted.value - static_cast<std::int64_t>(atFrom.value.size() + atThrough.value.size());
}

std::optional<int> StoreModel::firstRowFrom(std::int64_t us) const {
    const auto counted = store->count(within(seen(), std::numeric_limits<std::int64_t>::min(), us));
    if (!read(counted)) {
        return std::nullopt;
    }
    return rowsOf(std::min<std::int64_t>(counted.value, total));
}

int StoreModel::catchUp() {
    const auto nowVersion = store->dataVersion();
    if (!read(nowVersion) || (nowVersion.value == version && !stale && !lookFailed)) {
        return 0;
    }
    const auto nowId = store->newestId();
    if (!read(nowId)) {
        return 0;
    }
    // A page came back short (rows went from the middle: another program
    // deleted them), the last look failed, or every row went and the ids
    // began again: read anew.
    if (stale || lookFailed || nowId.value < seenId) {
        reset();
        return 0;
    }
    failure.clear();
    version = nowVersion.value;
    const std::int64_t through = std::min(nowId.value, seenId + catchUpIds);
    const Follow followed = dropFront();
    if (followed == Follow::failed) {
        version = -1;  // look again next pass
        return 0;
    }
    if (followed == Follow::reset) {
        return 0;
    }
    const int came = takeStored(through);
    if (came < 0 || through < nowId.value) {
        version = -1;  // more to come, or the read failed: look again next pass
    }
    return std::max(came, 0);
}

// Retention removes the oldest rows: when row 0 is no longer the first row
// that matches, the rows before the new first one are gone.
StoreModel::Follow StoreModel::dropFront() {
    if (total == 0) {
        return Follow::done;
    }
    const auto first = store->pageAfter(seen(), RowKey::first(), 1);
    if (!read(first)) {
        return Follow::failed;
    }
    if (!first.value.empty() && hostkit::keyOf(first.value.front()) == front) {
        return Follow::done;
    }
    std::int64_t left = 0;
    if (!first.value.empty()) {
        const std::optional<std::int64_t> counted = countBetween(RowKey::first(), newest);
        if (!counted) {
            return Follow::failed;
        }
        left = *counted;
    }
    const std::int64_t removed = total - left;
    if (removed <= 0) {
        // The first row changed, yet no fewer rows: not retention's work.
        reset();
        return Follow::reset;
    }
    beginRemoveRows({}, 0, static_cast<int>(removed - 1));
    base += removed;
    total = rowsOf(left);
    front = first.value.empty() ? RowKey::first() : hostkit::keyOf(first.value.front());
    std::erase_if(pages, [this](const auto& held) {
        return held.second.first + static_cast<std::int64_t>(held.second.rows.size()) <= base;
    });
    endRemoveRows();
    return Follow::done;
}

// The rows stored since the last look, up to the id `through`: those whose
// time is earlier than the newest row's are inserted where the earliest of
// them belongs (the pages from there on are fetched again, with the rows in
// their places), the others are appended. How many came in; -1 when a read
// failed (then nothing changed).
int StoreModel::takeStored(std::int64_t through) {
    if (through <= seenId) {
        return 0;
    }
    Query since = current;
    since.afterId = seenId;
    since.throughId = through;
    std::vector<StoredRecord> late;
    std::int64_t place = 0;
    if (newest != RowKey::first()) {
        Query earlier = since;
        earlier.untilUs = std::min(since.untilUs.value_or(newest.receivedUs), newest.receivedUs);
        auto found =
            store->pageAfter(earlier, RowKey::first(), static_cast<std::size_t>(catchUpIds));
        if (!read(found)) {
            return -1;
        }
        late = std::move(found.value);
        if (!late.empty()) {
            // Where the earliest goes: after the rows that lie before it.
            const std::optional<std::int64_t> later =
                countBetween(hostkit::keyOf(late.front()), newest);
            if (!later) {
                return -1;
            }
            place = total - *later;
            if (place < 0) {
                reset();
                return 0;
            }
        }
    }
    Query next = current;
    next.throughId = through;
    auto appended = store->pageAfter(next, newest, static_cast<std::size_t>(catchUpIds));
    if (!read(appended)) {
        return -1;
    }
    seenId = through;
    if (!late.empty()) {
        const int count = static_cast<int>(late.size());
        beginInsertRows({}, static_cast<int>(place), static_cast<int>(place) + count - 1);
        std::erase_if(pages, [this, place](const auto& held) {
            return held.second.first + static_cast<std::int64_t>(held.second.rows.size()) >
                   base + place;
        });
        if (place == 0) {
            front = hostkit::keyOf(late.front());
        }
        total = rowsOf(total + static_cast<std::int64_t>(count));
        endInsertRows();
        measure(delivered(late));
    }
    append(appended.value);
    return static_cast<int>(late.size() + appended.value.size());
}

// Appends rows that come after the newest one. They are what a following
// view shows next: they go into the pages they belong to, when those pages
// are held or begin with them.
void StoreModel::append(const std::vector<StoredRecord>& stored) {
    if (stored.empty()) {
        return;
    }
    const std::vector<hostkit::DeliveredRecord> batch = delivered(stored);
    const int count = static_cast<int>(batch.size());
    beginInsertRows({}, total, total + count - 1);
    std::int64_t place = base + total;
    std::size_t at = 0;
    while (at < stored.size()) {
        const std::int64_t number = place / pageRows;
        const std::int64_t room = pageRows - place % pageRows;
        const std::size_t take = std::min(stored.size() - at, static_cast<std::size_t>(room));
        auto held = pages.find(number);
        const bool continues =
            held != pages.end() &&
            held->second.first + static_cast<std::int64_t>(held->second.rows.size()) == place;
        if (held != pages.end() && !continues) {
            pages.erase(held);  // not the rows just before: fetched again when asked for
            held = pages.end();
        }
        if (held != pages.end() || place % pageRows == 0) {
            Page& target = held != pages.end() ? held->second : pages[number];
            if (target.rows.empty()) {
                target.first = place;
                target.firstKey = hostkit::keyOf(stored[at]);
            }
            target.rows.insert(target.rows.end(), batch.begin() + static_cast<std::ptrdiff_t>(at),
                               batch.begin() + static_cast<std::ptrdiff_t>(at + take));
            target.lastKey = hostkit::keyOf(stored[at + take - 1]);
            target.used = ++clock;
        }
        at += take;
        place += static_cast<std::int64_t>(take);
    }
    if (total == 0) {
        front = hostkit::keyOf(stored.front());
    }
    newest = hostkit::keyOf(stored.back());
    total = rowsOf(total + static_cast<std::int64_t>(count));
    endInsertRows();
    evict(-1);
    measure(batch);
}

const hostkit::DeliveredRecord* StoreModel::record(int row) const {
    if (row < 0 || row >= total) {
        return nullptr;
    }
    const std::int64_t place = base + row;
    const Page* held = page(place / pageRows);
    const std::int64_t at = place - held->first;
    return at >= 0 && at < static_cast<std::int64_t>(held->rows.size())
               ? &held->rows[static_cast<std::size_t>(at)]
               : nullptr;
}

std::size_t StoreModel::rowsHeld() const {
    std::size_t rows = 0;
    for (const auto& [number, held] : pages) {
        rows += held.rows.size();
    }
    return rows;
}

const StoreModel::Page* StoreModel::page(std::int64_t number) const {
    const std::int64_t start = std::max(number * pageRows, base);
    const std::int64_t end = std::min((number + 1) * pageRows, base + total);
    auto held = pages.find(number);
    // A short page stays as it is until catchUp has read the table anew.
    const bool whole =
        held != pages.end() &&
        (stale ||
         (held->second.first <= start &&
          held->second.first + static_cast<std::int64_t>(held->second.rows.size()) >= end));
    if (!whole) {
        keep(number, fetch(number));
        held = pages.find(number);
    }
    held->second.used = ++clock;
    return &held->second;
}

// From the nearest place whose key is known: a held page, the first row or
// the newest one. The rows between are skipped in the index.
StoreModel::Page StoreModel::fetch(std::int64_t number) const {
    const std::int64_t start = std::max(number * pageRows, base);
    const std::int64_t size = std::min((number + 1) * pageRows, base + total) - start;
    Page fetched;
    fetched.first = start;
    if (size <= 0) {
        return fetched;
    }
    // Rows to skip from each place; the smallest wins.
    std::int64_t bestSkip = start - base;
    RowKey key = RowKey::first();
    bool forward = true;
    const std::int64_t fromEnd = base + total - (start + size);
    if (fromEnd < bestSkip) {
        bestSkip = fromEnd;
        key = after(newest);
        forward = false;
    }
    for (const auto& [other, held] : pages) {
        if (held.rows.empty() || other == number) {
            continue;
        }
        const std::int64_t heldEnd = held.first + static_cast<std::int64_t>(held.rows.size());
        if (heldEnd <= start && start - heldEnd < bestSkip) {
            bestSkip = start - heldEnd;
            key = held.lastKey;
            forward = true;
        } else if (held.first >= start + size && held.first - (start + size) < bestSkip) {
            bestSkip = held.first - (start + size);
            key = held.firstKey;
            forward = false;
        }
    }
    const auto skip = static_cast<std::size_t>(bestSkip);
    const auto limit = static_cast<std::size_t>(size);
    const auto stored = forward ? store->pageAfter(seen(), key, skip, limit)
                                : store->pageBefore(seen(), key, skip, limit);
    failure = stored.error;
    if (stored.ok() && stored.value.size() < limit) {
        stale = true;  // fewer rows than counted: catchUp reads the table anew
    }
    fetched.rows = delivered(stored.value);
    if (!stored.value.empty()) {
        fetched.first =
            forward ? start : start + size - static_cast<std::int64_t>(stored.value.size());
        fetched.firstKey = hostkit::keyOf(stored.value.front());
        fetched.lastKey = hostkit::keyOf(stored.value.back());
    }
    return fetched;
}

void StoreModel::keep(std::int64_t number, Page&& fetched) const {
    pages[number] = std::move(fetched);
    evict(number);
}

void StoreModel::evict(std::int64_t kept) const {
    while (pages.size() > pagesKept) {
        auto oldest = pages.end();
        for (auto it = pages.begin(); it != pages.end(); ++it) {
            if (it->first != kept &&
                (oldest == pages.end() || it->second.used < oldest->second.used)) {
                oldest = it;
            }
        }
        pages.erase(oldest);
    }
}

}  // namespace kavro::accesslogger::desktop
