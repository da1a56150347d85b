#include "store_model.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kavro::accesslogger::desktop {

using hostkit::RowKey;
using hostkit::StoredRecord;

namespace {

// Rows per page, and pages kept: some 16,000 rows, a few MB, whatever the
// number of rows in the store.
constexpr int pageRows = 256;
constexpr std::size_t pagesKept = 64;
// Rows that one catchUp takes at most, so that a pass stays short; the
// rest come with the next passes.
constexpr std::size_t catchUpRows = 20000;

RowKey after(const RowKey& key) { return {key.receivedUs, key.id + 1}; }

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

void StoreModel::setQuery(const hostkit::Query& query) {
    beginResetModel();
    current = query;
    pages.clear();
    resetWidths();
    version = store->dataVersion().value;
    // The newest row first, then the count up to it: rows stored between the
    // two looks come with the next catchUp.
    const std::vector<StoredRecord> last = store->pageBefore(current, RowKey::last(), 1).value;
    newest = last.empty() ? RowKey::first() : hostkit::keyOf(last.back());
    if (last.empty()) {
        total = 0;
    } else {
        hostkit::Query upTo = current;
        const std::int64_t bound = newest.receivedUs + 1;
        upTo.untilUs = upTo.untilUs ? std::min(*upTo.untilUs, bound) : bound;
        total = static_cast<int>(
            std::min<std::int64_t>(store->count(upTo).value, std::numeric_limits<int>::max()));
    }
    endResetModel();
}

int StoreModel::catchUp() {
    const std::int64_t now = store->dataVersion().value;
    if (now == version) {
        return 0;
    }
    version = now;
    std::vector<StoredRecord> stored = store->pageAfter(current, newest, catchUpRows).value;
    if (stored.empty()) {
        return 0;
    }
    std::vector<hostkit::DeliveredRecord> batch;
    batch.reserve(stored.size());
    for (const StoredRecord& row : stored) {
        batch.push_back(hostkit::deliveredRecord(row));
    }
    if (stored.size() == catchUpRows) {
        version = -1;  // more to come: look again next pass
    }
    const int first = total;
    const int count = static_cast<int>(batch.size());
    beginInsertRows({}, first, first + count - 1);
    // The new rows are what a following view shows next: they go into the
    // pages they belong to, when those pages are held or begin with them.
    int row = first;
    std::size_t at = 0;
    while (at < stored.size()) {
        const int number = row / pageRows;
        const int room = pageRows - row % pageRows;
        const std::size_t take = std::min(stored.size() - at, static_cast<std::size_t>(room));
        auto held = pages.find(number);
        if (held != pages.end() || row % pageRows == 0) {
            Page& target = held != pages.end() ? held->second : pages[number];
            if (target.rows.empty()) {
                target.firstKey = hostkit::keyOf(stored[at]);
            }
            for (std::size_t i = at; i < at + take; ++i) {
                target.rows.push_back(batch[i]);
            }
            target.lastKey = hostkit::keyOf(stored[at + take - 1]);
            target.used = ++clock;
        }
        at += take;
        row += static_cast<int>(take);
    }
    newest = hostkit::keyOf(stored.back());
    total += count;
    endInsertRows();
    evict(-1);
    measure(batch);
    return count;
}

const hostkit::DeliveredRecord* StoreModel::record(int row) const {
    if (row < 0 || row >= total) {
        return nullptr;
    }
    const Page* held = page(row / pageRows);
    const auto at = static_cast<std::size_t>(row % pageRows);
    return held != nullptr && at < held->rows.size() ? &held->rows[at] : nullptr;
}

std::size_t StoreModel::rowsHeld() const {
    std::size_t rows = 0;
    for (const auto& [number, held] : pages) {
        rows += held.rows.size();
    }
    return rows;
}

const StoreModel::Page* StoreModel::page(int number) const {
    auto held = pages.find(number);
    const int wanted = std::min(pageRows, total - number * pageRows);
    if (held == pages.end() || static_cast<int>(held->second.rows.size()) < wanted) {
        keep(number, fetch(number));
        held = pages.find(number);
    }
    held->second.used = ++clock;
    return &held->second;
}

// From the nearest place whose key is known: a held page, the first row or
// the last one counted. The rows between are skipped in the index.
StoreModel::Page StoreModel::fetch(int number) const {
    const int firstRow = number * pageRows;
    const int size = std::min(pageRows, total - firstRow);
    // Rows to skip from each place; the smallest wins.
    std::size_t bestSkip = static_cast<std::size_t>(firstRow);
    RowKey key = RowKey::first();
    bool forward = true;
    const auto fromEnd = static_cast<std::size_t>(total - (firstRow + size));
    if (fromEnd < bestSkip) {
        bestSkip = fromEnd;
        key = after(newest);
        forward = false;
    }
    for (const auto& [other, held] : pages) {
        if (held.rows.empty() || other == number) {
            continue;
        }
        const int otherFirst = other * pageRows;
        const int otherEnd = otherFirst + static_cast<int>(held.rows.size());
        if (other < number && otherEnd <= firstRow &&
            static_cast<std::size_t>(firstRow - otherEnd) < bestSkip) {
            bestSkip = static_cast<std::size_t>(firstRow - otherEnd);
            key = held.lastKey;
            forward = true;
        } else if (other > number && firstRow + size <= otherFirst &&
                   static_cast<std::size_t>(otherFirst - (firstRow + size)) < bestSkip) {
            bestSkip = static_cast<std::size_t>(otherFirst - (firstRow + size));
            key = held.firstKey;
            forward = false;
        }
    }
    const std::vector<StoredRecord> stored =
        (forward ? store->pageAfter(current, key, bestSkip, static_cast<std::size_t>(size))
                 : store->pageBefore(current, key, bestSkip, static_cast<std::size_t>(size)))
            .value;
    Page fetched;
    fetched.rows.reserve(stored.size());
    for (const StoredRecord& row : stored) {
        fetched.rows.push_back(hostkit::deliveredRecord(row));
    }
    if (!stored.empty()) {
        fetched.firstKey = hostkit::keyOf(stored.front());
        fetched.lastKey = hostkit::keyOf(stored.back());
    }
    return fetched;
}

void StoreModel::keep(int number, Page&& fetched) const {
    pages[number] = std::move(fetched);
    evict(number);
}

void StoreModel::evict(int kept) const {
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
