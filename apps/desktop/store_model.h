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

/// The rows of a record store that match a query, as a table in the store's
/// order (time of delivery, then storing order): the newest at the bottom.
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
    explicit StoreModel(std::unique_ptr<hostkit::RecordReader> reader, QObject* parent = nullptr);
    ~StoreModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    /// Shows the rows that match `query` (a reset).
    void setQuery(const hostkit::Query& query);
    const hostkit::Query& query() const { return current; }

    /// Follows the store since the last look: removes the rows that are gone
    /// from the front and inserts the matching rows stored since; returns how
    /// many came in. Cheap when nothing changed: one look at the data version.
    int catchUp();

    /// Why the last read of the store failed (the rows shown are then those
    /// read before, or none); empty once a read has succeeded since.
    const std::string& error() const { return failure; }

    /// The store's own reader, for the status bar.
    hostkit::RecordReader& reader() const { return *store; }

    /// The record behind a row (fetched with its page when it is not held).
    const hostkit::DeliveredRecord* record(int row) const;

    /// The row of the first record received at or after `us` (UTC µs):
    /// the rows before that time counted with the query, one count as at a
    /// new query; rowCount() when no row is that late, nullopt when the
    /// store could not be read (error() says why).
    std::optional<int> firstRowFrom(std::int64_t us) const;

    /// The number of rows held in memory now.
    std::size_t rowsHeld() const;

  private:
    // Pages are numbered by a row's place since the table was last reset
    // (`base` plus its row): the rows that retention removes from the front
    // raise `base`, and the pages held keep their numbers.
    struct Page {
        std::vector<hostkit::DeliveredRecord> rows;
        std::int64_t first = 0;  // the place of rows[0]
        hostkit::RowKey firstKey;
        hostkit::RowKey lastKey;
        std::uint64_t used = 0;
    };

    enum class Follow { done, reset, failed };

    // Whether `result` was read; its error becomes error() when not.
    template <typename T>
    bool read(const hostkit::ReadResult<T>& result) const {
        if (!result.ok()) {
            failure = result.error;
        }
        return result.ok();
    }

    hostkit::Query seen() const;
    bool look();
    void reset();
    std::optional<std::int64_t> countBetween(const hostkit::RowKey& from,
                                             const hostkit::RowKey& through) const;
    Follow dropFront();
    int takeStored(std::int64_t through);
    void append(const std::vector<hostkit::StoredRecord>& stored);
    const Page* page(std::int64_t number) const;
    Page fetch(std::int64_t number) const;
    void keep(std::int64_t number, Page&& page) const;
    void evict(std::int64_t kept) const;

    std::unique_ptr<hostkit::RecordReader> store;
    hostkit::Query current;
    int total = 0;                                      // rows that match, as counted
    std::int64_t base = 0;                              // the place of row 0
    hostkit::RowKey front = hostkit::RowKey::first();   // row 0's key
    hostkit::RowKey newest = hostkit::RowKey::first();  // the last row's key
    std::int64_t seenId = 0;                            // the newest id of the last look
    std::int64_t version = -1;
    mutable bool stale = false;  // a page came back short: the store lost rows
    mutable std::unordered_map<std::int64_t, Page> pages;
    mutable std::uint64_t clock = 0;
    bool lookFailed = false;  // the last look could not read the table: look again
    mutable std::string failure;
};

}  // namespace kavro::accesslogger::desktop
