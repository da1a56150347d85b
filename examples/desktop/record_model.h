#pragma once

#include <QAbstractTableModel>
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "accesslogger/message.h"
#include "record_format.h"

namespace kavro::accesslogger::desktop {

/// The delivered records as a table: running number, local time of delivery,
/// sender address, sender name and the six fields, every text escaped as the
/// monitor escapes it.
///
/// Records come in two steps. `append` only copies the record to a pending
/// list: it is what onMessage calls, under the controller's lock, so it must
/// be quick and must not touch the view. `commitPending` then inserts all of
/// them with one beginInsertRows, once per pass, after the lock is released.
class RecordModel final : public QAbstractTableModel {
    Q_OBJECT

  public:
    explicit RecordModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    /// Keeps a copy of the record for the next commitPending.
    void append(const Message& message, std::uint32_t number);

    /// Inserts the pending records as rows; returns how many.
    int commitPending();

    /// Removes every row (pending records stay for the next commit).
    void clear();

    /// The record behind a row.
    const host::DeliveredRecord& record(int row) const { return rows[static_cast<size_t>(row)]; }

    /// The text of one cell, escaped.
    static QString cellText(const host::DeliveredRecord& record, host::Column column);

    /// The title of a column, as the table's header shows it.
    static QString columnTitle(host::Column column);

  signals:
    /// A committed cell is longer, in characters, than any before it in its
    /// column; the view widens the column to fit it.
    void longestTextGrew(int column, const QString& text);

  private:
    // A deque: growing it never moves the rows already there (a vector's
    // reallocation moved 100,000 records in one pass, some 80 ms).
    std::deque<host::DeliveredRecord> rows;
    std::vector<host::DeliveredRecord> pending;
    std::array<int, host::columnCount> longest{};
};

}  // namespace kavro::accesslogger::desktop
