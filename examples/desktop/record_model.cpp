#include "record_model.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <utility>

namespace kavro::accesslogger::desktop {

using host::Column;
using host::DeliveredRecord;
using host::escapeField;

namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The number of characters of escaped text as a reader sees them: one per
// grapheme, so that a letter with a thousand combining marks on it counts as
// the one letter it shows (counted by code point, it stopped its column from
// widening for every shorter value after it).
int characterCount(const std::string& text) {
    const QString shown = fromUtf8(text);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, shown);
    int count = 0;
    while (graphemes.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

// The number of characters of a cell, as cheaply as it can be known: the
// digits of the running number, the fixed length of a time of day, and a
// field of printable ASCII but the backslash is shown as it is. Only other
// fields are escaped to be counted.
int cellLength(const DeliveredRecord& record, Column column) {
    if (column == Column::number) {
        int digits = 1;
        for (std::uint32_t rest = record.number; rest >= 10; rest /= 10) {
            ++digits;
        }
        return digits;
    }
    if (column == Column::time) {
        static const int timeLength =
            characterCount(host::localTime(std::chrono::system_clock::time_point{}, false));
        return timeLength;
    }
    const std::string& text = *host::messageField(record.message, column);
    const bool plain =
        std::ranges::all_of(text, [](char c) { return c >= ' ' && c <= '~' && c != '\\'; });
    return plain ? static_cast<int>(text.size()) : characterCount(escapeField(text));
}

}  // namespace

RecordModel::RecordModel(QObject* parent) : QAbstractTableModel(parent) {}

int RecordModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int RecordModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(host::columnCount);
}

QString RecordModel::cellText(const DeliveredRecord& record, Column column) {
    return fromUtf8(host::columnText(record, column, false));
}

QString RecordModel::columnTitle(Column column) {
    switch (column) {
        case Column::number:
            return tr("#");
        case Column::time:
            return tr("Time");
        case Column::sender:
            return tr("Sender");
        case Column::name:
            return tr("Name");
        default:
            return tr("Field %1")
                .arg(static_cast<int>(column) - static_cast<int>(Column::item1) + 1);
    }
}

QVariant RecordModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return cellText(record(index.row()), static_cast<Column>(index.column()));
    }
    if (role == Qt::TextAlignmentRole && static_cast<Column>(index.column()) == Column::number) {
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

void RecordModel::append(const Message& message, std::uint32_t number) {
    pending.push_back({message, number, std::chrono::system_clock::now()});
}

int RecordModel::commitPending() {
    if (pending.empty()) {
        return 0;
    }
    const int first = rowCount();
    const int count = static_cast<int>(pending.size());
    // Measuring every cell in pixels would cost more than the insert; the
    // count of characters finds the few cells worth measuring, and only
    // those are written out.
    // The row within this pass that grew each column, or -1.
    std::array<int, host::columnCount> grown;
    grown.fill(-1);
    for (int row = 0; row < count; ++row) {
        for (std::size_t column = 0; column < grown.size(); ++column) {
            const int length =
                cellLength(pending[static_cast<std::size_t>(row)], static_cast<Column>(column));
            if (length > longest[column]) {
                longest[column] = length;
                grown[column] = row;
            }
        }
    }
    beginInsertRows({}, first, first + count - 1);
    rows.insert(rows.end(), std::make_move_iterator(pending.begin()),
                std::make_move_iterator(pending.end()));
    endInsertRows();
    pending.clear();
    for (std::size_t column = 0; column < grown.size(); ++column) {
        if (grown[column] >= 0) {
            emit longestTextGrew(static_cast<int>(column), cellText(record(first + grown[column]),
                                                                    static_cast<Column>(column)));
        }
    }
    return count;
}

void RecordModel::clear() {
    beginResetModel();
    rows.clear();
    rows.shrink_to_fit();
    longest = {};
    endResetModel();
}

}  // namespace kavro::accesslogger::desktop
