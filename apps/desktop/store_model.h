#pragma once

#include <cstdint>
#include <memory>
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
/// least recently used going first. catchUp, called once a pass, appends the
/// rows stored since (by this process's writer or by another process).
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

    /// Appends the matching rows stored since the last look; returns how
    /// many. Cheap when nothing was stored: one look at the data version.
    int catchUp();

    /// Why the last read of the store failed (the rows shown are then those
    /// read before, or none); empty once a read has succeeded since.
    const std::string& error() const { return failure; }

    /// The store's own reader, for the status bar.
    hostkit::RecordReader& reader() const { return *store; }

    /// The record behind a row (fetched with its page when it is not held).
    const hostkit::DeliveredRecord* record(int row) const;

    /// The number of rows held in memory now.
    std::size_t rowsHeld() const;

  private:
    struct Page {
        std::vector<hostkit::DeliveredRecord> rows;
        hostkit::RowKey firstKey;
        hostkit::RowKey lastKey;
        std::uint64_t used = 0;
    };

    const Page* page(int number) const;
    Page fetch(int number) const;
    void keep(int number, Page&& page) const;
    void evict(int kept) const;

    std::unique_ptr<hostkit::RecordReader> store;
    hostkit::Query current;
    int total = 0;                                      // rows that match, as counted
    hostkit::RowKey newest = hostkit::RowKey::first();  // the last row counted
    std::int64_t version = -1;
    mutable std::unordered_map<int, Page> pages;
    mutable std::uint64_t clock = 0;
    mutable std::string failure;
};

}  // namespace kavro::accesslogger::desktop
