#pragma once

#include <QDateTime>
#include <QWidget>
#include <vector>

#include "record_store.h"

class QComboBox;
class QPushButton;
class QDateTimeEdit;
class QHBoxLayout;
class QLineEdit;
class QSettings;

namespace kavro::accesslogger::desktop {

/// The time range and the column filters of the stored records: a range
/// (all, last hour, today, yesterday, last 7 days, custom from–to) and any
/// number of "column equals/contains value" filters, each shown as a button
/// that removes it. Child names: "timeRange", "rangeFrom", "rangeUntil",
/// "filterColumn", "filterMatch", "filterValue", "addFilter", and
/// "columnFilter" for each filter's button. The custom range is of whole
/// minutes, as its edits show it: from the minute shown until the minute shown.
class QueryBar final : public QWidget {
    Q_OBJECT

  public:
    enum class Range { all, lastHour, today, yesterday, lastWeek, custom };

    explicit QueryBar(QWidget* parent = nullptr);

    /// The range and the filters as a query (no free text), with relative
    /// ranges taken from `now`.
    hostkit::Query query(const QDateTime& now = QDateTime::currentDateTime()) const;

    void setRange(Range range);
    /// Adds "column match value" (column from hostkit::Column::sender on).
    void addFilter(const hostkit::ColumnFilter& filter);
    void clearFilters();
    /// Replaces the column filters (one change).
    void setFilters(std::vector<hostkit::ColumnFilter> filters);
    const std::vector<hostkit::ColumnFilter>& filters() const { return columnFilters; }

    void readSettings(const QSettings& settings);
    void writeSettings(QSettings& settings) const;

    /// The bar's fields in the order that Tab visits them: the column
    /// filter's fields and its button (each filter's button comes after
    /// it), then the time range.
    QList<QWidget*> focusOrder() const;

  signals:
    void changed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void addTypedFilter();
    void showFilters();

    QComboBox* rangeBox;
    QDateTimeEdit* from;
    QDateTimeEdit* until;
    QComboBox* columnBox;
    QComboBox* matchBox;
    QLineEdit* valueEdit;
    QPushButton* addButton;
    QHBoxLayout* filterButtons;
    std::vector<hostkit::ColumnFilter> columnFilters;
};

}  // namespace kavro::accesslogger::desktop
