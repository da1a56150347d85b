#include "record_model.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <utility>

namespace kavro::accesslogger::desktop {

using host::DeliveredRecord;
using host::escapeField;

namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The number of characters of escaped text (one per code point: escaped text
// is valid UTF-8).
int characterCount(const std::string& text) {
    int count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    }
    return count;
}

std::string rawCell(const DeliveredRecord& record, int column) {
    const Message& m = record.message;
    switch (column) {
        case 0:
            return std::to_string(record.number);
        case 1:
            return host::localTime(record.deliveredAt, false);
        case 2:
            return escapeField(m.sourceIp);
        case 3:
            return escapeField(m.sourceHost);
        case 4:
            return escapeField(m.item1);
        case 5:
            return escapeField(m.item2);
        case 6:
            return escapeField(m.item3);
        case 7:
            return escapeField(m.item4);
        case 8:
            return escapeField(m.item5);
        default:
            return escapeField(m.item6);
    }
}

}  // namespace

RecordModel::RecordModel(QObject* parent) : QAbstractTableModel(parent) {}

int RecordModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int RecordModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QString RecordModel::cellText(const DeliveredRecord& record, int column) {
    return fromUtf8(rawCell(record, column));
}

QVariant RecordModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return cellText(record(index.row()), index.column());
    }
    if (role == Qt::TextAlignmentRole && index.column() == 0) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

QVariant RecordModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    static const std::array<const char*, columnCount_> titles{
        "#",       "Time",    "Sender",  "Name",    "Field 1",
        "Field 2", "Field 3", "Field 4", "Field 5", "Field 6"};
    return section >= 0 && section < columnCount_ ? QString(titles[static_cast<size_t>(section)])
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
    // count of characters finds the few cells worth measuring.
    std::array<std::string, columnCount_> grown;
    for (const DeliveredRecord& record : pending) {
        for (std::size_t column = 0; column < grown.size(); ++column) {
            std::string text = rawCell(record, static_cast<int>(column));
            const int length = characterCount(text);
            if (length > longest[column]) {
                longest[column] = length;
                grown[column] = std::move(text);
            }
        }
    }
    beginInsertRows({}, first, first + count - 1);
    rows.insert(rows.end(), std::make_move_iterator(pending.begin()),
                std::make_move_iterator(pending.end()));
    endInsertRows();
    pending.clear();
    for (std::size_t column = 0; column < grown.size(); ++column) {
        if (!grown[column].empty()) {
            emit longestTextGrew(static_cast<int>(column), fromUtf8(grown[column]));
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
