#include "cell_text.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <string>

namespace kavro::accesslogger::desktop {

// One per grapheme: a letter with a thousand combining marks on it counts as
// the one letter it shows (counted by code point, it stopped its column from
// widening for every shorter value after it). Below U+0300 (the first combining marks) every
// code unit is a character of its own.
int characterCount(const QString& text) {
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300; })) {
        return static_cast<int>(text.size());
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (graphemes.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

using hostkit::Column;
using hostkit::DeliveredRecord;

namespace {

// The number of characters of a cell, as cheaply as it can be known: the
// digits of the store's id or the running number, the fixed length of a time, and a field of
// printable ASCII but the backslash is shown as it is. Only other fields are
// escaped to be counted.
int cellLength(const DeliveredRecord& record, Column column, bool withDate) {
    if (column == Column::number) {
        int digits = 1;
        for (std::int64_t rest = record.storeId != 0 ? record.storeId : record.number; rest >= 10;
             rest /= 10) {
            ++digits;
        }
        return digits;
    }
    if (column == Column::time) {
        return withDate ? 23 : 12;  // see cellText
    }
    const std::string& text = *hostkit::messageField(record.message, column);
    const bool plain =
        std::ranges::all_of(text, [](char c) { return c >= ' ' && c <= '~' && c != '\\'; });
    return plain ? static_cast<int>(text.size())
                 : characterCount(QString::fromStdString(hostkit::escapeField(text)));
}

}  // namespace

QString cellText(const DeliveredRecord& record, Column column, bool withDate) {
    if (column == Column::number && record.storeId != 0) {
        return QString::number(record.storeId);
    }
    if (column == Column::time && withDate) {
        // "YYYY-MM-DD HH:MM:SS.mmm": the exports' form without the offset,
        // which is the same on every row of a table in local time.
        std::string text = hostkit::localTime(record.deliveredAt, true);
        text[10] = ' ';
        text.resize(23);
        return QString::fromStdString(text);
    }
    return QString::fromStdString(hostkit::columnText(record, column, withDate));
}

namespace {

// The window's layout: set once at start, before any widget shows a title.
hostkit::RecordLayout& layoutInUse() {
    static hostkit::RecordLayout layout;
    return layout;
}

}  // namespace

void useRecordLayout(const hostkit::RecordLayout& layout) { layoutInUse() = layout; }

const hostkit::RecordLayout& recordLayout() { return layoutInUse(); }

QString columnTitle(Column column) {
    const auto tr = [](const char* text) { return QCoreApplication::translate("Column", text); };
    switch (column) {
        case Column::number:
            return tr("#");
        case Column::time:
            // Not "Time": the records' fifth field is the access's own time.
            return tr("Received");
        case Column::sender:
            return tr("Sender");
        case Column::name:
            return tr("Name");
        default:
            return QString::fromStdString(layoutInUse().title(column));
    }
}

QString fieldTitle(std::size_t index) {
    return columnTitle(static_cast<Column>(static_cast<std::size_t>(Column::item1) + index));
}

QStringList otherColumnTitles() {
    QStringList titles;
    for (const Column column : hostkit::allColumns) {
        if (!hostkit::isField(column)) {
            titles << columnTitle(column);
        }
    }
    return titles;
}

std::array<int, hostkit::columnCount> LongestCells::grow(
    const std::vector<DeliveredRecord>& batch) {
    std::array<int, hostkit::columnCount> grown;
    grown.fill(-1);
    for (std::size_t row = 0; row < batch.size(); ++row) {
        for (const Column column : hostkit::allColumns) {
            const auto at = static_cast<std::size_t>(column);
            const int length = cellLength(batch[row], column, dated);
            if (length > longest[at]) {
                longest[at] = length;
                grown[at] = static_cast<int>(row);
            }
        }
    }
    return grown;
}

RecordTable::RecordTable(bool withDate, QObject* parent)
    : QAbstractTableModel(parent), dated(withDate), longest(withDate) {}

int RecordTable::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(hostkit::columnCount);
}

QVariant RecordTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole &&
        section == static_cast<int>(Column::number)) {
        // The controller's running number starts again at 0 with every
        // start: it tells rows apart, it names none. The store's id does.
        return dated ? tr("The record's id in the store")
                     : tr("Running number since the window started");
    }
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return section >= 0 && section < columnCount() ? columnTitle(static_cast<Column>(section))
                                                   : QVariant();
}

QVariant RecordTable::cellData(const DeliveredRecord* record, const QModelIndex& index,
                               int role) const {
    const auto column = static_cast<Column>(index.column());
    if (role == Qt::DisplayRole && record != nullptr) {
        return cellText(*record, column, dated);
    }
    if (role == Qt::TextAlignmentRole && column == Column::number) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

void RecordTable::measure(const std::vector<DeliveredRecord>& batch) {
    const std::array<int, hostkit::columnCount> grown = longest.grow(batch);
    for (const Column column : hostkit::allColumns) {
        const int row = grown[static_cast<std::size_t>(column)];
        if (row >= 0) {
            emit longestTextGrew(static_cast<int>(column),
                                 cellText(batch[static_cast<std::size_t>(row)], column, dated));
        }
    }
}

}  // namespace kavro::accesslogger::desktop
