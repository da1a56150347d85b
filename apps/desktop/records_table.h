#pragma once

// The window's table of records: how it is set up, and how it follows the
// newest rows.

#include <QElapsedTimer>
#include <QObject>

namespace kavro::accesslogger::desktop {

class RecordView;

/// Sets `view` up as the table "records": whole rows selected, rows of one
/// height, cells drawn without shaping where no script needs it, the cells'
/// delegate, and columns that fit their cells (the path's taking the width
/// left over).
void setUpRecordTable(RecordView& view);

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
    /// A new query: the newest rows at the bottom, followed from there.
    void fromBottom();
    /// To the newest rows at once, and following them from there.
    void jumpToNewest();
    /// Stops following where the table is, at the bottom too, until the
    /// user scrolls to the bottom or jumps there.
    void hold();
    /// Rows that arrived below the shown ones since the table stopped
    /// following: 0 while it follows.
    int rowsBehind() const { return behind; }

  signals:
    /// rowsBehind changed (to 0 once the table follows again).
    void behindChanged(int rows);

  private:
    void rowsAppended(int count);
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
