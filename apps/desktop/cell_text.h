#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <vector>

#include "record_format.h"
#include "record_layout.h"

namespace kavro::accesslogger::desktop {

/// The text of one cell, escaped as the monitor escapes it; the time of day,
/// or with `withDate` the date, time and offset.
QString cellText(const hostkit::DeliveredRecord& record, hostkit::Column column, bool withDate);

/// The number of characters of `text` as a reader sees them: one per
/// grapheme.
int characterCount(const QString& text);

/// The title of a column, as the table's header shows it: the fields'
/// titles are those of recordLayout().
QString columnTitle(hostkit::Column column);

/// The title of field `index` (0 for the first), as columnTitle gives it.
QString fieldTitle(std::size_t index);

/// The titles of the columns that are not fields ("#", "Received", "Sender",
/// "Name"): a field may not take one of them.
QStringList otherColumnTitles();

/// The record layout that the titles use: set once at start, before the
/// first widget asks for a title.
void useRecordLayout(const hostkit::RecordLayout& layout);
const hostkit::RecordLayout& recordLayout();

/// The longest cell of each column so far, counted in characters as a reader
/// sees them. Measuring every cell in pixels would cost more than showing
/// it; the count finds the few cells worth measuring.
class LongestCells {
  public:
    explicit LongestCells(bool withDate) : dated(withDate) {}

    /// For each column, the index in `batch` of the record whose cell is
    /// longer than any before it, or -1.
    std::array<int, hostkit::columnCount> grow(const std::vector<hostkit::DeliveredRecord>& batch);

    void reset() { longest = {}; }

  private:
    bool dated;
    std::array<int, hostkit::columnCount> longest{};
};

/// What the two tables of records share: the ten columns and their titles,
/// the cells' text and alignment, and the widening of columns.
class RecordTable : public QAbstractTableModel {
    Q_OBJECT

  public:
    /// `withDate`: the time column shows the date too.
    RecordTable(bool withDate, QObject* parent);

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  signals:
    /// A cell is longer, in characters, than any before it in its column; the
    /// view widens the column to fit it.
    void longestTextGrew(int column, const QString& text);

  protected:
    /// The data of `index` in the row of `record` (nullptr: none).
    QVariant cellData(const hostkit::DeliveredRecord* record, const QModelIndex& index,
                      int role) const;
    /// Tells of the cells in `batch` that grow their column.
    void measure(const std::vector<hostkit::DeliveredRecord>& batch);
    void resetWidths() { longest.reset(); }

  private:
    bool dated;
    LongestCells longest;
};

}  // namespace kavro::accesslogger::desktop
