#include "record_view.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QScrollBar>
#include <QSettings>
#include <QTimerEvent>
#include <algorithm>
#include <limits>
#include <utility>

#include "cell_text.h"

namespace kavro::accesslogger::desktop {

namespace {

// How often, at the most, rows out of sight update the scroll bar.
constexpr int geometryIntervalMs = 100;
// How long the columns wait after a scroll or a new query before they fit
// the rows shown: one fit for a burst of scrolling.
constexpr int fitDelayMs = 50;
// The cell's margins and focus frame, as the view's own size hint adds.
constexpr int cellMargins = 16;

}  // namespace

void RecordView::showThrough(QAbstractProxyModel* presentation) {
    through = presentation;
    setModel(model());
}

void RecordView::setModel(QAbstractItemModel* newModel) {
    if (through != nullptr && newModel != nullptr && newModel != through) {
        through->setSourceModel(newModel);
        newModel = through;
    }
    for (const QMetaObject::Connection& connection : modelWatch) {
        disconnect(connection);
    }
    modelWatch.clear();
    change = Change::other;
    QTableView::setModel(newModel);
    if (newModel == nullptr) {
        return;
    }
    const auto other = [this] { change = Change::other; };
    refitSoon();
    modelWatch = {
        connect(newModel, &QAbstractItemModel::modelReset, this, other),
        connect(newModel, &QAbstractItemModel::modelReset, this, &RecordView::refitSoon),
        connect(newModel, &QAbstractItemModel::layoutChanged, this, other),
        connect(newModel, &QAbstractItemModel::rowsRemoved, this, other),
        connect(newModel, &QAbstractItemModel::rowsRemoved, this,
                [this] {
                    if (std::exchange(removing, false)) {
                        setAutoScroll(true);
                    }
                }),
        connect(newModel, &QAbstractItemModel::rowsMoved, this, other),
        connect(newModel, &QAbstractItemModel::columnsInserted, this, other),
        connect(newModel, &QAbstractItemModel::columnsRemoved, this, other),
        connect(newModel, &QAbstractItemModel::columnsMoved, this, other),
        connect(newModel, &QAbstractItemModel::headerDataChanged, this, other),
    };
}

void RecordView::fitColumns(int spare, int widest) {
    spareColumn = spare;
    widestColumn = widest;
    QHeaderView* header = horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    // A width that changes, not by this view, is the user's (a drag of the
    // header, or a double click on its edge).
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (ownResize || column < 0) {
            return;
        }
        if (setByHand.size() <= static_cast<std::size_t>(column)) {
            setByHand.resize(static_cast<std::size_t>(column) + 1);
            fitted.resize(static_cast<std::size_t>(column) + 1);
        }
        setByHand[static_cast<std::size_t>(column)] = true;
        fitted[static_cast<std::size_t>(column)] = width;
        fillSpare();
    });
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, this,
            [this] { fitTimer.start(fitDelayMs, this); });
    if (model() != nullptr) {
        for (int column = 0; column < model()->columnCount(); ++column) {
            widenColumn(column, model()->headerData(column, Qt::Horizontal).toString());
        }
    }
    refitSoon();
}

// After a new query (or model) the columns fit its rows anew, narrower too.
void RecordView::refitSoon() {
    if (widestColumn != 0) {
        shrinkNext = true;
        fitTimer.start(fitDelayMs, this);
    }
}

int RecordView::textWidth(const QString& text) const {
    return std::min(fontMetrics().horizontalAdvance(text) + cellMargins, widestColumn);
}

void RecordView::setWidth(int column, int width) {
    if (columnWidth(column) == width) {
        return;
    }
    ownResize = true;
    setColumnWidth(column, width);
    ownResize = false;
}

void RecordView::widenColumn(int column, const QString& text) {
    if (column < 0 || widestColumn == 0) {
        return;
    }
    const auto at = static_cast<std::size_t>(column);
    if (fitted.size() <= at) {
        fitted.resize(at + 1);
        setByHand.resize(at + 1);
    }
    if (setByHand[at]) {
        return;
    }
    const int wanted = textWidth(text);
    if (wanted > fitted[at]) {
        fitted[at] = wanted;
        if (column == spareColumn) {
            fillSpare();
        } else {
            setWidth(column, wanted);
        }
    }
}

// The rows on the screen, measured: for each column the longest cell, in
// characters, is measured in pixels (measuring every cell would cost a
// screenful of text layouts).
void RecordView::fitShownRows() {
    if (model() == nullptr || widestColumn == 0) {
        return;
    }
    const int first = std::max(0, rowAt(0));
    int last = rowAt(viewport()->height() - 1);
    if (last < 0) {
        last = model()->rowCount() - 1;
    }
    const int columns = model()->columnCount();
    fitted.resize(
        static_cast<std::size_t>(std::max<int>(columns, static_cast<int>(fitted.size()))));
    setByHand.resize(fitted.size());
    const bool shrink = std::exchange(shrinkNext, false);
    for (int column = 0; column < columns; ++column) {
        const auto at = static_cast<std::size_t>(column);
        if (setByHand[at] || isColumnHidden(column)) {
            continue;
        }
        QString longest = model()->headerData(column, Qt::Horizontal).toString();
        int longestLength = characterCount(longest);
        for (int row = first; row <= last; ++row) {
            const QString text = model()->index(row, column).data().toString();
            // A text has no more characters than code units: most cells
            // need no count.
            if (text.size() > longestLength) {
                if (const int length = characterCount(text); length > longestLength) {
                    longest = text;
                    longestLength = length;
                }
            }
        }
        const int wanted = textWidth(longest);
        if (wanted > fitted[at] || (shrink && wanted != fitted[at])) {
            fitted[at] = wanted;
            if (column != spareColumn) {
                setWidth(column, wanted);
            }
        }
    }
    fillSpare();
    emit columnsFitted();
}

// The spare column is as wide as its cells want, or as the room left by the
// other columns, whichever is wider: no empty band at the right (unless the
// user has set its width).
void RecordView::fillSpare() {
    if (spareColumn < 0 || model() == nullptr || spareColumn >= model()->columnCount() ||
        isColumnHidden(spareColumn)) {
        return;
    }
    const auto at = static_cast<std::size_t>(spareColumn);
    if (at < setByHand.size() && setByHand[at]) {
        return;  // the user's width, as for any other column
    }
    const int own = at < fitted.size() ? fitted[at] : 0;
    const int others = horizontalHeader()->length() - columnWidth(spareColumn);
    setWidth(spareColumn, std::max(own, viewport()->width() - others));
}

void RecordView::resizeEvent(QResizeEvent* event) {
    // A table that shows the newest rows still does once it is lower (a dock
    // shown beneath it): else it would stop following them. One held where
    // it is keeps its rows (the range may lag behind rows that came below).
    QScrollBar* bar = verticalScrollBar();
    const bool atBottom = keepNewest && bar->maximum() > 0 && bar->value() >= bar->maximum();
    QTableView::resizeEvent(event);
    if (atBottom) {
        bar->setValue(bar->maximum());
    }
    fillSpare();
    // More rows may show.
    if (widestColumn != 0) {
        fitTimer.start(fitDelayMs, this);
    }
}

void RecordView::readHeader(const QSettings& settings, const QString& stateKey,
                            const QString& setByHandKey) {
    ownResize = true;
    horizontalHeader()->restoreState(settings.value(stateKey).toByteArray());
    ownResize = false;
    // A state saved by an older version stretched the last column.
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    for (const QVariant& saved : settings.value(setByHandKey).toList()) {
        bool ok = false;
        const int column = saved.toInt(&ok);
        if (ok && column >= 0 && column < horizontalHeader()->count()) {
            const auto at = static_cast<std::size_t>(column);
            if (setByHand.size() <= at) {
                setByHand.resize(at + 1);
                fitted.resize(at + 1);
            }
            setByHand[at] = true;
            fitted[at] = columnWidth(column);
        }
    }
    fillSpare();
}

void RecordView::writeHeader(QSettings& settings, const QString& stateKey,
                             const QString& setByHandKey) const {
    settings.setValue(stateKey, horizontalHeader()->saveState());
    QVariantList columns;
    for (std::size_t column = 0; column < setByHand.size(); ++column) {
        if (setByHand[column]) {
            columns << static_cast<int>(column);
        }
    }
    settings.setValue(setByHandKey, columns);
}

void RecordView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QTableView::rowsInserted(parent, start, end);
    // The row at the bottom edge of the viewport, of the rows there were
    // before (the vertical header counts the new ones after this view has
    // been told): -1 while the rows do not fill the viewport.
    const int lastShown = rowAt(viewport()->height() - 1);
    const bool outOfSight =
        !parent.isValid() && end == model()->rowCount() - 1 && lastShown >= 0 && lastShown < start;
    if (change == Change::none && outOfSight) {
        change = Change::rowsOutOfSight;
    } else if (!outOfSight) {
        change = Change::other;
    }
    // Rows that come in below the last one in sight are new below, at the
    // end or, late by their time (another host's clock), before it.
    const bool below = lastShown >= 0 && start > lastShown;
    if (!parent.isValid() && (end == model()->rowCount() - 1 || below)) {
        emit rowsAppended(end - start + 1);
    } else if (!parent.isValid() && start == 0) {
        emit rowsPrepended(end - start + 1);
    }
}

// Retention removes the oldest rows, the current one among them sooner or
// later: the selection model then makes the next row current, and the view
// would scroll to it (to the oldest rows), away from the newest that the
// table follows. The current row moves; what the table shows stays.
void RecordView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    if (hasAutoScroll() && !removing) {
        removing = true;
        setAutoScroll(false);
    }
    QTableView::rowsAboutToBeRemoved(parent, start, end);
}

// The keyboard's focus without a current row (Tab, or the window's
// activation) makes a row on the screen current, not the first row of all,
// which the table does not show while it follows the newest: the bottom row
// at the bottom, else the top one.
void RecordView::focusInEvent(QFocusEvent* event) {
    if (model() != nullptr && selectionModel() != nullptr && !currentIndex().isValid() &&
        model()->rowCount() > 0) {
        catchUpGeometry();
        const QScrollBar* bar = verticalScrollBar();
        int row = bar->value() >= bar->maximum() ? rowAt(viewport()->height() - 1) : rowAt(0);
        if (row < 0) {
            row = model()->rowCount() - 1;  // the rows do not fill the viewport
        }
        const bool scrolls = hasAutoScroll();
        setAutoScroll(false);
        selectionModel()->setCurrentIndex(model()->index(row, 0), QItemSelectionModel::NoUpdate);
        setAutoScroll(scrolls);
    }
    QTableView::focusInEvent(event);
}

void RecordView::selectionChanged(const QItemSelection& selected,
                                  const QItemSelection& deselected) {
    QTableView::selectionChanged(selected, deselected);
    if (!selected.isEmpty()) {
        emit rowsSelected();
    }
}

void RecordView::doItemsLayout() {
    if (std::exchange(change, Change::none) == Change::rowsOutOfSight) {
        // The new rows only lengthen the scroll bar's range, and each new
        // range repaints the scroll bar: once per interval is enough.
        if (geometryTimer.isActive()) {
            geometryBehind = true;
        } else {
            updateGeometries();
            geometryTimer.start(geometryIntervalMs, this);
        }
        return;
    }
    geometryBehind = false;
    QTableView::doItemsLayout();
}

void RecordView::followNewRows() {
    catchUpGeometry();
    if (newestAtTop) {
        scrollToTop();
    } else {
        scrollToBottom();
    }
}

void RecordView::keepRowsAfterInsertAbove(int count) {
    updateGeometries();
    geometryBehind = false;
    QScrollBar* bar = verticalScrollBar();
    const int step = verticalScrollMode() == QAbstractItemView::ScrollPerItem
                         ? 1
                         : verticalHeader()->defaultSectionSize();
    const int by = count > (std::numeric_limits<int>::max() - bar->value()) / step
                       ? std::numeric_limits<int>::max() - bar->value()
                       : count * step;
    bar->setValue(bar->value() + by);
}

void RecordView::showRowAtTop(int row) {
    // The scroll bar's range may lag behind the rows (see doItemsLayout).
    catchUpGeometry();
    const QModelIndex index = model()->index(row, 0);
    scrollTo(index, QAbstractItemView::PositionAtTop);
    setCurrentIndex(index);
}

void RecordView::catchUpGeometry() {
    if (geometryBehind) {
        geometryBehind = false;
        updateGeometries();
    }
}

void RecordView::timerEvent(QTimerEvent* event) {
    if (event->timerId() == fitTimer.timerId()) {
        fitTimer.stop();
        fitShownRows();
        return;
    }
    if (event->timerId() != geometryTimer.timerId()) {
        QTableView::timerEvent(event);
        return;
    }
    geometryTimer.stop();
    if (geometryBehind) {
        catchUpGeometry();
        geometryTimer.start(geometryIntervalMs, this);
    }
}

}  // namespace kavro::accesslogger::desktop
