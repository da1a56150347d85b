#include "records_table.h"

#include <QHeaderView>
#include <QScrollBar>
#include <limits>

#include "cell_delegate.h"
#include "columns.h"
#include "record_view.h"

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

RowFollower::RowFollower(RecordView& table) : QObject(&table), view(table) {
    // The next pass looks again whether the table was left at the bottom.
    QScrollBar* bar = view.verticalScrollBar();
    connect(bar, &QAbstractSlider::valueChanged, this, [this, bar](int value) {
        if (!scrolling && value < bar->maximum()) {
            following = false;
        } else if (value >= bar->maximum() && !held) {
            setBehind(0);  // back at the bottom: the next pass follows
        }
    });
    // The user's own scroll to the bottom (the wheel, the bar, its keys),
    // not a scroll to a row or a shorter range, ends a hold.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar] {
        if (held && bar->sliderPosition() >= bar->maximum()) {
            setHeld(false);
            setBehind(0);
        }
    });
    connect(&view, &RecordView::rowsAppended, this, &RowFollower::rowsAppended);
    connect(&view, &RecordView::rowsSelected, this, &RowFollower::hold);
}

void RowFollower::rowsAppended(int count) {
    // The scroll bar's range still is that of the rows before these.
    const QScrollBar* bar = view.verticalScrollBar();
    if (!following && (held || bar->value() < bar->maximum())) {
        setBehind(behind > std::numeric_limits<int>::max() - count ? std::numeric_limits<int>::max()
                                                                   : behind + count);
    }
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

void RowFollower::beforePass() {
    const QScrollBar* bar = view.verticalScrollBar();
    following = following || (!held && bar->value() >= bar->maximum());
}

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
    view.scrollToBottom();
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
