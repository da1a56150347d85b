#pragma once

// The window's table of records: how it is set up, and how it follows the
// newest rows.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>

namespace kavro::accesslogger::desktop {

class RecordView;
class RowFollower;
class StoreModel;

/// Sets `view` up as the table "records": whole rows selected, rows of one
/// height, cells drawn without shaping where no script needs it, the cells'
/// delegate, and columns that fit their cells (the path's taking the width
/// left over).
void setUpRecordTable(RecordView& view);

/// A click on the time column's header sorts `rows` newest first, and again
/// oldest first; the follower then follows the newest where they are. The
/// header shows the sort indicator on the time column alone: a click on
/// another column leaves the order as it was and `say`s why (the store
/// answers only time order fast), as does one while the table shows the
/// records in memory rather than the store's.
void sortByTime(RecordView& view, RowFollower& follower, StoreModel& rows,
                const std::function<void(const QString&)>& say);

/// Sorts `rows` as the header's sort indicator says (restored with the
/// header's state): newest first when it is on the time column, descending;
/// else oldest first, the indicator put back on the time column.
void sortAsHeaderSays(RecordView& view, RowFollower& follower, StoreModel& rows);

/// Keeps the table at its newest rows while the user looks at them: rows
/// that arrive while the table shows the newest are followed (at most ten
/// times a second: scrolling repaints the whole table); scrolling away, by
/// any means but this following, stops it until the table is back at the
/// bottom; selecting a row, or hold (Go to time), stops it until the user
/// scrolls to the bottom or jumps there. While it does not follow, it counts
/// the rows that arrive below (see behindChanged) until it follows again.
class RowFollower final : public QObject {
    Q_OBJECT

  public:
    explicit RowFollower(RecordView& view);

    /// Before a pass adds rows: whether the user looks at the newest ones.
    void beforePass();
    /// After a pass: scrolls to the newest rows when due.
    void afterPass();
    /// A new query: the newest rows shown, followed from there.
    void fromBottom();
    /// To the newest rows at once, and following them from there.
    void jumpToNewest();
    /// Stops following where the table is, at the newest rows too, until
    /// the user scrolls to them or jumps there.
    void hold();
    /// The newest rows at the top (newest first) or at the bottom: where it
    /// follows them. Scrolls to them.
    void setNewestAtTop(bool top);
    bool newestAtTop() const;
    /// Rows that arrived below (newest first: above) the shown ones since
    /// the table stopped following: 0 while it follows.
    int rowsBehind() const { return behind; }

  signals:
    /// rowsBehind changed (to 0 once the table follows again).
    void behindChanged(int rows);

  private:
    void rowsAppended(int count);
    void rowsPrepended(int count);
    void countBehind(int count);
    bool atNewest() const;
    void setBehind(int rows);
    void setHeld(bool on);

    RecordView& view;
    bool following = false;  // new rows arrived while the table showed the newest
    bool scrolling = false;  // the scroll is this follower's own
    bool held = false;       // stopped by the user's act, wherever the table is
    QElapsedTimer lastFollow;
    int behind = 0;
};

}  // namespace kavro::accesslogger::desktop
