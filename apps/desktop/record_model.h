#pragma once

#include <deque>
#include <vector>

#include "cell_text.h"
#include "record_format.h"

namespace kavro::accesslogger::desktop {

/// The records delivered while the window runs without a store, kept in
/// memory: running number, local time of delivery, sender address, sender
/// name and the six fields, every text escaped as the monitor escapes it.
class RecordModel final : public RecordTable {
    Q_OBJECT

  public:
    explicit RecordModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    /// Inserts the records of one pass as rows, with one beginInsertRows.
    void append(std::vector<hostkit::DeliveredRecord>&& batch);

    /// Removes every row.
    void clear();
    /// Removes every row and hands them over.
    std::deque<hostkit::DeliveredRecord> takeAll();
    /// Puts `earlier` (rows that came before every row here) back in front.
    void prepend(std::deque<hostkit::DeliveredRecord>&& earlier);

    /// The record behind a row.
    const hostkit::DeliveredRecord& record(int row) const { return rows[static_cast<size_t>(row)]; }

  private:
    // A deque: growing it never moves the rows already there (a vector's
    // reallocation moved 100,000 records in one pass, some 80 ms).
    std::deque<hostkit::DeliveredRecord> rows;
};

}  // namespace kavro::accesslogger::desktop
