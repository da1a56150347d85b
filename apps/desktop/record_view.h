#pragma once

#include <QAbstractProxyModel>
#include <QBasicTimer>
#include <QMetaObject>
#include <QTableView>
#include <vector>

class QSettings;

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
    Q_OBJECT

  public:
    using QTableView::QTableView;

    void setModel(QAbstractItemModel* model) override;

    /// Shows every model given to setModel through `presentation` (the
    /// highlight rules): the model becomes its source, the view shows it.
    void showThrough(QAbstractProxyModel* presentation);
    void doItemsLayout() override;

    /// Scrolls to the newest row (scrollToBottom, or scrollToTop while the
    /// newest are at the top, with the scroll bar's range brought up to date
    /// first).
    void followNewRows();
    /// Where the newest rows are: at the bottom (the default) or the top.
    void setNewestAtTop(bool top) { newestAtTop = top; }
    bool newestShownAtTop() const { return newestAtTop; }
    /// Keeps the rows on the screen where they are after `count` rows came
    /// in above them (scrolls down by as many).
    void keepRowsAfterInsertAbove(int count);
    /// Scrolls `row` to the top (as far as the rows below allow) and makes
    /// it the current row.
    void showRowAtTop(int row);
    /// Whether a table at the bottom stays there when it is resized (true
    /// unless it is held where it is).
    void keepNewestOnResize(bool keep) { keepNewest = keep; }

    /// Columns that fit what they show: each as wide as the longest cell of
    /// the rows on the screen (after a new query, and as the table scrolls)
    /// or of the new rows (widenColumn), at most `widest` pixels; the column
    /// `spare` takes the width left over at the right. A column whose width
    /// the user has set keeps it.
    void fitColumns(int spare, int widest);
    /// Widens `column` to fit `text`, unless the user has set its width.
    void widenColumn(int column, const QString& text);
    /// The header's state (widths, order, hidden columns) at `stateKey` and
    /// the columns whose width the user set at `setByHandKey`.
    void readHeader(const QSettings& settings, const QString& stateKey,
                    const QString& setByHandKey);
    void writeHeader(QSettings& settings, const QString& stateKey,
                     const QString& setByHandKey) const;

  signals:
    /// The columns have been fitted to the rows on the screen.
    void columnsFitted();
    /// `count` rows were added after the last one, or below the last one in
    /// sight (the model's own rows, before this view has laid them out).
    void rowsAppended(int count);
    /// Rows were selected (by the user: nothing else here selects rows).
    void rowsSelected();
    /// `count` rows were added before the first one.
    void rowsPrepended(int count);

  protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void focusInEvent(QFocusEvent* event) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    /// What changed in the model since the last layout.
    enum class Change {
        none,
        rowsOutOfSight,  ///< only rows appended below the last row shown
        other,           ///< anything that may show: lay out and repaint
    };

    void catchUpGeometry();
    void fitShownRows();
    void refitSoon();
    void setWidth(int column, int width);
    void fillSpare();
    int textWidth(const QString& text) const;

    Change change = Change::none;
    QBasicTimer geometryTimer;    // runs for a while after the range was set
    bool geometryBehind = false;  // rows came since, out of sight
    std::vector<QMetaObject::Connection> modelWatch;
    QAbstractProxyModel* through = nullptr;
    bool newestAtTop = false;

    // Fitting the columns.
    int spareColumn = -1;
    int widestColumn = 0;
    std::vector<bool> setByHand;  // by logical column
    std::vector<int> fitted;      // the width each column's cells want
    bool ownResize = false;       // a width set here, not by the user
    bool shrinkNext = false;      // a new query: the next fit may narrow
    QBasicTimer fitTimer;

    bool keepNewest = true;
    bool removing = false;  // rows are being removed: the current row moves without a scroll
};

}  // namespace kavro::accesslogger::desktop
