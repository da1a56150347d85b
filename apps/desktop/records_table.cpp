#include "records_table.h"

#include <QAbstractProxyModel>
#include <QCoreApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalBlocker>
#include <limits>

#include "cell_delegate.h"
#include "cell_text.h"
#include "columns.h"
#include "record_view.h"
#include "store_model.h"

namespace kavro::accesslogger::desktop {

namespace {

// How often, at the most, the table scrolls to follow new rows.
constexpr int followIntervalMs = 100;
// One odd record must not push the other columns off the screen.
constexpr int widestColumn = 480;

}  // namespace

void setUpRecordTable(RecordView& view) {
    view.setItemDelegate(new CellDelegate(&view));
    view.setObjectName("records");
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab leaves the table for the next field: the arrows move between rows.
    view.setTabKeyNavigation(false);
    view.setWordWrap(false);
    view.setAlternatingRowColors(true);
    view.verticalHeader()->hide();
    // Latin text drawn without shaping or kerning: half the time per cell,
    // and the same look to a reader of a table. Scripts that need shaping
    // are still shaped.
    QFont cellFont = view.font();
    cellFont.setStyleStrategy(QFont::PreferNoShaping);
    cellFont.setKerning(false);
    view.setFont(cellFont);
    // Rows of one height: the view then places rows without asking each one.
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 6);
    view.horizontalHeader()->setHighlightSections(false);
    // The path takes the width left over; the other columns fit their cells.
    view.fitColumns(static_cast<int>(hostkit::Column::item3), widestColumn);
}

void sortAsHeaderSays(RecordView& view, RowFollower& follower, StoreModel& rows) {
    const int time = static_cast<int>(hostkit::Column::time);
    QHeaderView* header = view.horizontalHeader();
    const bool newestFirst = header->sortIndicatorSection() == time &&
                             header->sortIndicatorOrder() == Qt::DescendingOrder;
    const QSignalBlocker quiet(header);
    header->setSortIndicator(time, newestFirst ? Qt::DescendingOrder : Qt::AscendingOrder);
    rows.setNewestFirst(newestFirst);
    follower.setNewestAtTop(newestFirst);
}

void sortByTime(RecordView& view, RowFollower& follower, StoreModel& rows,
                const std::function<void(const QString&)>& say) {
    constexpr int time = static_cast<int>(hostkit::Column::time);
    QHeaderView* header = view.horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(time, rows.newestFirst() ? Qt::DescendingOrder : Qt::AscendingOrder);
    QObject::connect(
        header, &QHeaderView::sortIndicatorChanged, &rows,
        [&view, &follower, &rows, header, say](int column, Qt::SortOrder order) {
            const auto* shown = qobject_cast<const QAbstractProxyModel*>(view.model());
            const bool store =
                view.model() == &rows || (shown != nullptr && shown->sourceModel() == &rows);
            if (column != time || !store || !StoreModel::sortsBy(column)) {
                // The header clicked flips its own indicator: it goes back.
                const QSignalBlocker quiet(header);
                header->setSortIndicator(
                    time, rows.newestFirst() ? Qt::DescendingOrder : Qt::AscendingOrder);
                if (!store) {
                    say(QCoreApplication::translate(
                        "MainWindow", "The records in memory stay in the order they came"));
                } else {
                    say(QCoreApplication::translate(
                            "MainWindow",
                            "Sorted by time only: sorting by %1 would read every matching "
                            "record on each query")
                            .arg(columnTitle(static_cast<hostkit::Column>(column))));
                }
                return;
            }
            rows.setNewestFirst(order == Qt::DescendingOrder);
            follower.setNewestAtTop(rows.newestFirst());
        });
}

RowFollower::RowFollower(RecordView& table) : QObject(&table), view(table) {
    // The next pass looks again whether the table was left at the newest.
    QScrollBar* bar = view.verticalScrollBar();
    connect(bar, &QAbstractSlider::valueChanged, this, [this] {
        if (!scrolling && !atNewest()) {
            following = false;
        } else if (atNewest() && !held) {
            setBehind(0);  // back at the newest: the next pass follows
        }
    });
    // The user's own scroll to the newest rows (the wheel, the bar, its
    // keys), not a scroll to a row or a shorter range, ends a hold.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar] {
        const bool toNewest = view.newestShownAtTop() ? bar->sliderPosition() <= bar->minimum()
                                                      : bar->sliderPosition() >= bar->maximum();
        if (held && toNewest) {
            setHeld(false);
            setBehind(0);
        }
    });
    connect(&view, &RecordView::rowsAppended, this, &RowFollower::rowsAppended);
    connect(&view, &RecordView::rowsSelected, this, &RowFollower::hold);
    connect(&view, &RecordView::rowsPrepended, this, &RowFollower::rowsPrepended);
}

bool RowFollower::atNewest() const {
    const QScrollBar* bar = view.verticalScrollBar();
    return view.newestShownAtTop() ? bar->value() <= bar->minimum()
                                   : bar->value() >= bar->maximum();
}

bool RowFollower::newestAtTop() const { return view.newestShownAtTop(); }

void RowFollower::setNewestAtTop(bool top) {
    view.setNewestAtTop(top);
    jumpToNewest();
}

void RowFollower::rowsAppended(int count) {
    // The scroll bar's range still is that of the rows before these.
    if (!view.newestShownAtTop() && !following && (held || !atNewest())) {
        countBehind(count);
    }
}

// Newest first, the new rows come in at the top: a table that does not
// follow keeps the rows it shows in their place.
void RowFollower::rowsPrepended(int count) {
    if (!view.newestShownAtTop() || following || (atNewest() && !held)) {
        return;
    }
    scrolling = true;
    view.keepRowsAfterInsertAbove(count);
    scrolling = false;
    countBehind(count);
}

void RowFollower::countBehind(int count) {
    setBehind(behind > std::numeric_limits<int>::max() - count ? std::numeric_limits<int>::max()
                                                               : behind + count);
}

void RowFollower::hold() {
    setHeld(true);
    following = false;
}

void RowFollower::setHeld(bool on) {
    held = on;
    view.keepNewestOnResize(!on);
}

void RowFollower::setBehind(int rows) {
    if (rows != behind) {
        behind = rows;
        emit behindChanged(rows);
    }
}

void RowFollower::beforePass() { following = following || (!held && atNewest()); }

void RowFollower::afterPass() {
    // Under load, a few times a second is what a reader can follow, and the
    // event loop stays free between.
    if (following && (!lastFollow.isValid() || lastFollow.elapsed() >= followIntervalMs)) {
        scrolling = true;
        view.followNewRows();
        scrolling = false;
        following = false;
        lastFollow.start();
        setBehind(0);
    }
}

void RowFollower::fromBottom() {
    setHeld(false);
    view.followNewRows();
    following = true;
    setBehind(0);
}

void RowFollower::jumpToNewest() {
    setHeld(false);
    scrolling = true;
    view.followNewRows();
    scrolling = false;
    following = true;
    setBehind(0);
}

}  // namespace kavro::accesslogger::desktop
