/*
 * Keeps delivered records in a deque and shows them as a flat table, where the row number is the
 * index in the deque. Rows join at either end or leave all at once, inside the matching begin and
 * end calls that keep views in step. Rows from takeAll can return through prepend.
 */
#include "record_model.h"

#include <iterator>
#include <utility>

namespace kavro::accesslogger::desktop {

RecordModel::RecordModel(QObject* parent) : RecordTable(false, parent) {}

int RecordModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

QVariant RecordModel::data(const QModelIndex& index, int role) const {
    // record() does not check its index, so stale rows stop here.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    return cellData(&record(index.row()), index, role);
}

void RecordModel::append(std::vector<hostkit::DeliveredRecord>&& batch) {
    if (batch.empty()) {
        return;
    }
    // Measured before the move below empties the texts.
    measure(batch);
    const int first = rowCount();
    // With 5 rows, a batch of 3 becomes rows 5 to 7.
    beginInsertRows({}, first, first + static_cast<int>(batch.size()) - 1);
    rows.insert(rows.end(), std::make_move_iterator(batch.begin()),
                std::make_move_iterator(batch.end()));
    endInsertRows();
}

void RecordModel::clear() { takeAll(); }

std::deque<hostkit::DeliveredRecord> RecordModel::takeAll() {
    beginResetModel();
    std::deque<hostkit::DeliveredRecord> taken = std::exchange(rows, {});
    resetWidths();
    endResetModel();
    return taken;
}

void RecordModel::prepend(std::deque<hostkit::DeliveredRecord>&& earlier) {
    if (earlier.empty()) {
        return;
    }
    measure({earlier.begin(), earlier.end()});
    beginInsertRows({}, 0, static_cast<int>(earlier.size()) - 1);
    rows.insert(rows.begin(), std::make_move_iterator(earlier.begin()),
                std::make_move_iterator(earlier.end()));
    endInsertRows();
}

}  // namespace kavro::accesslogger::desktop
