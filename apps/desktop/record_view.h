#pragma once

#include <QAbstractProxyModel>
#include <QBasicTimer>
#include <QMetaObject>
#include <QTableView>
#include <vector>

namespace kavro::accesslogger::desktop {

/// The table of records. A QTableView lays its rows out again after every
/// change of the row count, and that layout ends in a repaint of the whole
/// viewport, even when the new rows went below what the table shows and
/// nothing on the screen changed but the scroll bar. Under load that was a
/// repaint of a screenful of cells after every pass, most of the window's
/// time. This view skips that repaint when the only change since the last
/// layout is rows appended out of sight; every other change (a reset, a
/// filter, removed or moved rows) repaints as before. The scroll bar, whose
/// range grows with every pass, follows at most ten times a second.
class RecordView final : public QTableView {
  public:
    using QTableView::QTableView;

    void setModel(QAbstractItemModel* model) override;

    /// Shows every model given to setModel through `presentation` (the
    /// highlight rules): the model becomes its source, the view shows it.
    void showThrough(QAbstractProxyModel* presentation);
    void doItemsLayout() override;

    /// Scrolls to the newest row (scrollToBottom, with the scroll bar's
    /// range brought up to date first).
    void followNewRows();

  protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void timerEvent(QTimerEvent* event) override;

  private:
    /// What changed in the model since the last layout.
    enum class Change {
        none,
        rowsOutOfSight,  ///< only rows appended below the last row shown
        other,           ///< anything that may show: lay out and repaint
    };

    void catchUpGeometry();

    Change change = Change::none;
    QBasicTimer geometryTimer;    // runs for a while after the range was set
    bool geometryBehind = false;  // rows came since, out of sight
    std::vector<QMetaObject::Connection> modelWatch;
    QAbstractProxyModel* through = nullptr;
};

}  // namespace kavro::accesslogger::desktop
