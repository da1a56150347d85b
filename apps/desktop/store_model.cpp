#include "store_model.h"

#include <QThread>
#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

namespace kavro::accesslogger::desktop {

using hostkit::Query;
using hostkit::ReadResult;
using hostkit::RecordSource;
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

// The rows of `seen` whose key lies after `from` up to `through`, counted
// over the time index: the rows of the two end microseconds that lie outside
// are looked up and taken off.
ReadResult<std::int64_t> countBetween(RecordSource& source, const Query& seen, const RowKey& from,
                                      const RowKey& through) {
    const Query range = within(seen, from.receivedUs, through.receivedUs + 1);
    auto counted = source.count(range);
    const auto atFrom = source.pageBefore(within(range, from.receivedUs, from.receivedUs + 1),
                                          after(from), rowsOfOneMicrosecond);
    const auto atThrough = source.pageAfter(
        within(range, through.receivedUs, through.receivedUs + 1), through, rowsOfOneMicrosecond);
    for (const std::string* error :
         {static_cast<const std::string*>(&counted.error), &atFrom.error, &atThrough.error}) {
        if (!error->empty()) {
            return {0, *error};
        }
    }
    counted.value -= static_cast<std::int64_t>(atFrom.value.size() + atThrough.value.size());
    return counted;
}

// A source that could not be opened: every read says why.
class FailedSource final : public RecordSource {
  public:
    explicit FailedSource(std::string error) : why(std::move(error)) {}
    ReadResult<std::int64_t> count(const Query&) override { return {0, why}; }
    ReadResult<Rows> pageAfter(const Query&, RowKey, std::size_t) override { return {{}, why}; }
    ReadResult<Rows> pageBefore(const Query&, RowKey, std::size_t) override { return {{}, why}; }
    ReadResult<Rows> pageAfter(const Query&, RowKey, std::size_t, std::size_t) override {
        return {{}, why};
    }
    ReadResult<Rows> pageBefore(const Query&, RowKey, std::size_t, std::size_t) override {
        return {{}, why};
    }
    ReadResult<bool> forEach(const Query&,
                             const std::function<bool(const StoredRecord&)>&) override {
        return {false, why};
    }
    ReadResult<std::int64_t> newestId() override { return {0, why}; }
    ReadResult<std::int64_t> dataVersion() override { return {0, why}; }
    ReadResult<std::vector<hostkit::BucketCount>> activity(const Query&, hostkit::Bucket,
                                                           std::size_t, hostkit::Column) override {
        return {{}, why};
    }
    ReadResult<std::vector<hostkit::ValueCount>> topValues(const Query&, hostkit::Column,
                                                           std::size_t) override {
        return {{}, why};
    }
    std::uint64_t sizeOnDisk() override { return 0; }
    ReadResult<std::optional<std::int64_t>> oldestUs() override { return {std::nullopt, why}; }

  private:
    std::string why;
};

}  // namespace

// The counts run here, on a thread of the model's own, through a source of
// its own. A job of a query older than the newest one asked for is skipped
// when its turn comes; its answer, were it already under way, is dropped by
// the model.
struct StoreModel::Counter {
    explicit Counter(hostkit::SourceOpener opener) : open(std::move(opener)) {
        context.moveToThread(&thread);
        thread.setObjectName("storeCounts");
        thread.start();
    }
    ~Counter() {
        thread.quit();
        thread.wait();
    }
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    // Runs `job` on the thread with the source (opened when first needed),
    // unless a newer query has been asked for since the one of `asked`. A
    // read that failed closes the source: the next job opens it again.
    template <typename Job>
    void run(std::uint64_t asked, Job job) {
        QMetaObject::invokeMethod(&context, [this, asked, job = std::move(job)]() mutable {
            if (latest.load() != asked) {
                return;
            }
            std::string error;
            if (!source) {
                source = open(error);
            }
            FailedSource failed(error);
            if (!job(source ? *source : static_cast<RecordSource&>(failed))) {
                source.reset();
            }
        });
    }

    hostkit::SourceOpener open;
    std::unique_ptr<RecordSource> source;  // the thread's alone
    std::atomic<std::uint64_t> latest{0};
    QThread thread;
    QObject context;  // moved to the thread: what the jobs are queued on
};

namespace {

// What a look found over `query`: the newest id, the keys of the first and
// the last row up to it, and the rows between, counted.
template <typename Looked>
Looked lookAt(RecordSource& source, Query query) {
    Looked looked;
    const auto nowId = source.newestId();
    if (!nowId.ok()) {
        looked.error = nowId.error;
        return looked;
    }
    looked.seenId = nowId.value;
    query.throughId = nowId.value;
    const auto last = source.pageBefore(query, RowKey::last(), 1);
    const auto first = source.pageAfter(query, RowKey::first(), 1);
    if (!last.ok() || !first.ok()) {
        looked.error = last.ok() ? first.error : last.error;
        return looked;
    }
    if (!last.value.empty() && !first.value.empty()) {
        const RowKey lastKey = hostkit::keyOf(last.value.back());
        const auto counted = countBetween(source, query, RowKey::first(), lastKey);
        if (!counted.ok()) {
            looked.error = counted.error;
            return looked;
        }
        looked.newest = lastKey;
        looked.front = hostkit::keyOf(first.value.front());
        looked.rows = counted.value;
    }
    return looked;
}

}  // namespace

StoreModel::StoreModel(hostkit::SourceOpener open, QObject* parent)
    : RecordTable(true, parent),
      opener(std::move(open)),
      counter(std::make_unique<Counter>(opener)) {
    reopen();
}

StoreModel::~StoreModel() {
    // The thread ends before the model: no answer comes after this.
    counter.reset();
}

// The table's own source; one that cannot be opened is kept as a source
// that says why, until catchUp opens it.
bool StoreModel::reopen() {
    std::string error;
    std::unique_ptr<RecordSource> opened = opener(error);
    if (!opened) {
        failure = error;
        if (!store) {
            store = std::make_unique<FailedSource>(error);
        }
        sourceFailed = true;
        return false;
    }
    store = std::move(opened);
    sourceFailed = false;
    return true;
}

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

void StoreModel::setNewestFirst(bool newestFirst) {
    if (newestFirst == descending) {
        return;
    }
    // The pages stay: only the rows' places change.
    beginResetModel();
    descending = newestFirst;
    endResetModel();
}

bool StoreModel::sortsBy(int column) { return column == static_cast<int>(hostkit::Column::time); }

std::int64_t StoreModel::placeOf(int row) const { return descending ? total - 1 - row : row; }

// The row of the table of `rows` rows at `place` in the store's order.
int StoreModel::rowOfPlace(std::int64_t place, int rows) const {
    return static_cast<int>(descending ? rows - 1 - place : place);
}

// The rows of the table: the query's, up to the newest id of the last look.
Query StoreModel::seen() const {
    Query query = current;
    query.throughId = seenId;
    return query;
}

// Reads the table anew, off this thread: the newest id first, then every
// read bounded by it, so that rows stored meanwhile come with the next
// catchUp. The data version is this thread's source's (a SQLite connection
// counts the commits of the others), read before the newest id: rows stored
// in between are looked for again. Until the answer the table is empty.
void StoreModel::look() {
    failure.clear();
    lookFailed = false;
    lookPending = true;
    trimming = false;
    pages.clear();
    base = 0;
    total = 0;
    stale = false;
    front = newest = RowKey::first();
    version = -1;
    seenId = 0;
    const std::uint64_t job = ++generation;
    counter->latest.store(job);
    const auto nowVersion = store->dataVersion();
    lookVersion = nowVersion.ok() ? nowVersion.value : -1;
    counter->run(job, [this, job, query = current](RecordSource& source) {
        Looked looked = lookAt<Looked>(source, query);
        looked.generation = job;
        const bool ok = looked.error.empty();
        QMetaObject::invokeMethod(
            this, [this, looked = std::move(looked)] { shown(looked); }, Qt::QueuedConnection);
        return ok;
    });
}

// The answer of a look: the rows come in, or error() says why there are none.
void StoreModel::shown(const Looked& looked) {
    if (looked.generation != generation) {
        return;  // a newer query's count runs
    }
    lookPending = false;
    if (!looked.error.empty()) {
        failure = looked.error;
        lookFailed = true;
        emit counted();
        return;
    }
    failure.clear();
    seenId = looked.seenId;
    front = looked.front;
    newest = looked.newest;
    version = lookVersion;
    const int rows = rowsOf(looked.rows);
    if (rows > 0) {
        beginInsertRows({}, 0, rows - 1);
        total = rows;
        endInsertRows();
    }
    emit counted();
}

std::optional<std::int64_t> StoreModel::countBetween(const RowKey& from,
                                                     const RowKey& through) const {
    const auto counted = desktop::countBetween(*store, seen(), from, through);
    if (!read(counted)) {
        return std::nullopt;
    }
    return counted.value;
}

void StoreModel::findFirstRowFrom(std::int64_t us) {
    const std::uint64_t job = generation;
    const Query before = within(seen(), std::numeric_limits<std::int64_t>::min(), us);
    counter->run(job, [this, job, before](RecordSource& source) {
        const auto counted = source.count(before);
        QMetaObject::invokeMethod(
            this,
            [this, job, counted] {
                if (job != generation) {
                    return;  // another query: its rows are not those counted
                }
                if (!counted.ok()) {
                    emit firstRowFound(-1, QString::fromStdString(counted.error));
                    return;
                }
                const std::int64_t place = std::min<std::int64_t>(counted.value, total);
                emit firstRowFound(place >= total ? total : rowOfPlace(place, total), {});
            },
            Qt::QueuedConnection);
        return counted.ok();
    });
}

int StoreModel::catchUp() {
    if (lookPending) {
        return 0;  // the look's answer comes first
    }
    if (sourceFailed) {
        if (reopen()) {
            reset();
        }
        return 0;
    }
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
    const int came = takeStored(through);
    if (came < 0 || through < nowId.value) {
        version = -1;  // more to come, or the read failed: look again next pass
    }
    return std::max(came, 0);
}

// Retention removes the oldest rows: when the first row is no longer the
// first one that matches, the rows before the new first one are gone. How
// many is counted off this thread (the rows left, up to the newest); until
// then the table keeps them.
StoreModel::Follow StoreModel::dropFront() {
    if (total == 0 || trimming) {
        return Follow::done;
    }
    const auto first = store->pageAfter(seen(), RowKey::first(), 1);
    if (!read(first)) {
        return Follow::failed;
    }
    if (!first.value.empty() && hostkit::keyOf(first.value.front()) == front) {
        return Follow::done;
    }
    if (first.value.empty()) {
        removeFront(total, RowKey::first());
        return Follow::done;
    }
    trimming = true;
    trimTotal = total;
    const std::uint64_t job = generation;
    const RowKey from = hostkit::keyOf(first.value.front());
    counter->run(job, [this, job, query = seen(), from, through = newest](RecordSource& source) {
        const auto left = desktop::countBetween(source, query, RowKey::first(), through);
        QMetaObject::invokeMethod(
            this, [this, job, from, left] { trimmed(job, from, left.value, left.error); },
            Qt::QueuedConnection);
        return left.ok();
    });
    return Follow::done;
}

// The rows left from `first` on were counted: the others go. Rows stored
// since the count began are not among those counted, nor among the
// `trimTotal` rows there were then.
void StoreModel::trimmed(std::uint64_t job, const RowKey& first, std::int64_t left,
                         const std::string& error) {
    if (job != generation || !trimming) {
        return;
    }
    trimming = false;
    if (!error.empty()) {
        failure = error;
        version = -1;  // look again next pass
        return;
    }
    const std::int64_t removed = trimTotal - left;
    if (removed <= 0 || removed > total) {
        // The first row changed, yet no fewer rows: not retention's work.
        reset();
        return;
    }
    removeFront(removed, first);
    // Pages fetched meanwhile from the front counted the rows that had gone.
    pages.clear();
}

void StoreModel::removeFront(std::int64_t removed, const RowKey& first) {
    const int count = static_cast<int>(removed);
    const int from = descending ? total - count : 0;
    beginRemoveRows({}, from, from + count - 1);
    base += removed;
    total -= count;
    front = first;
    std::erase_if(pages, [this](const auto& held) {
        return held.second.first + static_cast<std::int64_t>(held.second.rows.size()) <= base;
    });
    endRemoveRows();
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
        // Newest first, the rows before `place` are those below.
        const int at = descending ? total - static_cast<int>(place) : static_cast<int>(place);
        beginInsertRows({}, at, at + count - 1);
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
    if (descending) {
        beginInsertRows({}, 0, count - 1);
    } else {
        beginInsertRows({}, total, total + count - 1);
    }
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
    const std::int64_t place = base + placeOf(row);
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
