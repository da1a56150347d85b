/*
 * Keeps records as table rows and turns them into text only when the view asks for a cell. Rows
 * join at the end in whole batches and leave all together, so a row number stays good until the
 * next clear. After each batch the model signals the columns whose longest text grew.
 */
#include "record_model.h"

#include <iterator>
#include <utility>

namespace kavro::accesslogger::desktop {

using host::Column;

RecordModel::RecordModel(QObject* parent) : QAbstractTableModel(parent) {}

// The table is flat: a valid parent is a cell, which has no children, so its count is 0.
int RecordModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int RecordModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(host::columnCount);
}

QVariant RecordModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const auto column = static_cast<Column>(index.column());
    if (role == Qt::DisplayRole) {
        return cellText(record(index.row()), column, false);
    }
    if (role == Qt::TextAlignmentRole && column == Column::number) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

QVariant RecordModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return section >= 0 && section < columnCount() ? columnTitle(static_cast<Column>(section))
                                                   : QVariant();
}

void RecordModel::append(std::vector<host::DeliveredRecord>&& batch) {
    if (batch.empty()) {
        return;
    }
    const int first = rowCount();
    // Runs before the records are moved out of `batch`, while their texts are still there to
    // measure.
    const std::array<int, host::columnCount> grown = longest.grow(batch);
    // The last row is inclusive: 3 records added to 10 rows announce 10 to 12.
    beginInsertRows({}, first, first + static_cast<int>(batch.size()) - 1);
    rows.insert(rows.end(), std::make_move_iterator(batch.begin()),
                std::make_move_iterator(batch.end()));
    endInsertRows();
    for (const Column column : host::allColumns) {
        // An index within the batch, negative when the column did not grow; with `first` 10, index
        // 2 is table row 12.
        const int row = grown[static_cast<std::size_t>(column)];
        if (row >= 0) {
            emit longestTextGrew(static_cast<int>(column),
                                 cellText(record(first + row), column, false));
        }
    }
}

void RecordModel::clear() {
    beginResetModel();
    rows.clear();
    rows.shrink_to_fit();
    longest.reset();
    endResetModel();
}

}  // namespace kavro::accesslogger::desktop
