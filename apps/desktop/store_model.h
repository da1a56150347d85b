#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cell_text.h"
#include "record_store.h"

namespace kavro::accesslogger::desktop {

/// The rows of a record source (the host's store, a site's collector) that
/// match a query, as a table in the store's order (time of delivery, then
/// storing order): the newest at the bottom, or at the top (setNewestFirst).
///
/// Only the rows that the view asks for are in memory: they are fetched in
/// pages of a few hundred, each from a known neighbour's key where there is
/// one (keyset paging), and at most a fixed number of pages are kept, the
/// least recently used going first.
///
/// The table is the store as of one look at its newest id: every row with an
/// id up to that one that matches, and every read is bounded by it, so that
/// rows stored meanwhile never show twice or shift what is counted. catchUp,
/// called once a pass, follows the store from there: the rows that retention
/// removed from the front go (rowsRemoved), and the rows stored since the
/// last look come in, by id: at the end, or, for a row whose time is earlier
/// than the newest shown (another host's clock, or this one's stepped
/// back), at its place in the time order.
class StoreModel final : public RecordTable {
    Q_OBJECT

  public:
    /// A table over the sources that `open` gives: one for the pages, on
    /// this thread, and one for the counts, on a thread of the model's own.
    /// A source that cannot be opened is said by error() and tried again at
    /// the next catchUp.
    explicit StoreModel(hostkit::SourceOpener open, QObject* parent = nullptr);
    /// Ends the count that runs (its result is dropped) before it goes.
    ~StoreModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    /// Shows the rows that match `query`: the table empties at once and the
    /// rows come in once they are counted (counting() until then, then
    /// counted()), off this thread. A newer query (or a reset) supersedes a
    /// count that still runs: its result is never shown.
    void setQuery(const hostkit::Query& query);
    const hostkit::Query& query() const { return current; }

    /// True from setQuery (or a reset after a failed read) until the rows
    /// are counted.
    bool counting() const { return lookPending; }

    /// Newest first (the newest row at the top, the rows in the store's
    /// keyset pages read backwards) or oldest first, as the store keeps them.
    /// No count: the rows only change places.
    void setNewestFirst(bool newestFirst);
    bool newestFirst() const { return descending; }
    /// Whether the table sorts by `column`: only by the time of delivery,
    /// the order of the store's index. Other columns would need the whole
    /// result sorted (the store keeps users, paths and workstations as
    /// dictionary ids, and a collector's partitions are by time), a full
    /// scan on every query and every page.
    static bool sortsBy(int column);

    /// Follows the store since the last look: removes the rows that are gone
    /// from the front and inserts the matching rows stored since; returns how
    /// many came in. Cheap when nothing changed: one look at the data version.
    /// Nothing while the rows are being counted.
    int catchUp();

    /// Why the last read of the store failed (the rows shown are then those
    /// read before, or none); empty once a read has succeeded since.
    const std::string& error() const { return failure; }

    /// The table's own source, for the status bar (quick reads only: it
    /// serves this thread).
    hostkit::RecordSource& source() const { return *store; }

    /// The record behind a row (fetched with its page when it is not held).
    const hostkit::DeliveredRecord* record(int row) const;

    /// Looks for the row of the first record received at or after `us` (UTC
    /// µs): the rows before that time are counted with the query, off this
    /// thread; firstRowFound says the row (rowCount() when no row is that
    /// late) or why it failed. A newer query drops the answer.
    void findFirstRowFrom(std::int64_t us);

    /// The number of rows held in memory now.
    std::size_t rowsHeld() const;

  signals:
    /// The rows of the last query or reset are counted and in the table, or
    /// the count failed (error() says why).
    void counted();
    /// findFirstRowFrom's answer: the row, or -1 and why not.
    void firstRowFound(int row, const QString& error);

  private:
    // Pages are numbered by a row's place since the table was last reset
    // (`base` plus its place in the store's order): the rows that retention
    // removes from the front raise `base`, and the pages held keep their
    // numbers.
    struct Page {
        std::vector<hostkit::DeliveredRecord> rows;
        std::int64_t first = 0;  // the place of rows[0]
        hostkit::RowKey firstKey;
        hostkit::RowKey lastKey;
        std::uint64_t used = 0;
    };

    enum class Follow { done, failed };

    // What a look off this thread found: the newest id, the first and last
    // rows' keys and the rows between, counted.
    struct Looked {
        std::uint64_t generation = 0;
        std::int64_t seenId = 0;
        hostkit::RowKey front = hostkit::RowKey::first();
        hostkit::RowKey newest = hostkit::RowKey::first();
        std::int64_t rows = 0;
        std::string error;
    };

    struct Counter;

    // Whether `result` was read; its error becomes error() when not.
    template <typename T>
    bool read(const hostkit::ReadResult<T>& result) const {
        if (!result.ok()) {
            failure = result.error;
        }
        return result.ok();
    }

    hostkit::Query seen() const;
    void look();
    void shown(const Looked& looked);
    void reset();
    bool reopen();
    // A row of the view and its place in the store's order (from row 0 of
    // the oldest first table), both ways.
    std::int64_t placeOf(int row) const;
    int rowOfPlace(std::int64_t place, int rows) const;
    std::optional<std::int64_t> countBetween(const hostkit::RowKey& from,
                                             const hostkit::RowKey& through) const;
    Follow dropFront();
    void trimmed(std::uint64_t job, const hostkit::RowKey& first, std::int64_t left,
                 const std::string& error);
    void removeFront(std::int64_t removed, const hostkit::RowKey& first);
    int takeStored(std::int64_t through);
    void append(const std::vector<hostkit::StoredRecord>& stored);
    const Page* page(std::int64_t number) const;
    Page fetch(std::int64_t number) const;
    void keep(std::int64_t number, Page&& page) const;
    void evict(std::int64_t kept) const;

    hostkit::SourceOpener opener;
    std::unique_ptr<hostkit::RecordSource> store;
    bool sourceFailed = false;  // `store` says why it could not be opened
    std::unique_ptr<Counter> counter;
    hostkit::Query current;
    std::uint64_t generation = 0;  // of the query or reset shown; a count of another is dropped
    bool lookPending = false;
    bool trimming = false;       // the rows left after retention are being counted
    std::int64_t trimTotal = 0;  // the rows there were when that count began
    bool descending = false;
    int total = 0;                                      // rows that match, as counted
    std::int64_t base = 0;                              // the place of row 0
    hostkit::RowKey front = hostkit::RowKey::first();   // row 0's key
    hostkit::RowKey newest = hostkit::RowKey::first();  // the last row's key
    std::int64_t seenId = 0;                            // the newest id of the last look
    std::int64_t version = -1;
    std::int64_t lookVersion = -1;  // the data version when the look that runs began
    mutable bool stale = false;     // a page came back short: the store lost rows
    mutable std::unordered_map<std::int64_t, Page> pages;
    mutable std::uint64_t clock = 0;
    bool lookFailed = false;  // the last look could not read the table: look again
    mutable std::string failure;
};

}  // namespace kavro::accesslogger::desktop
