#include "record_view.h"

#include <QAbstractItemModel>
#include <QTimerEvent>
#include <utility>

namespace kavro::accesslogger::desktop {

namespace {

// How often, at the most, rows out of sight update the scroll bar.
constexpr int geometryIntervalMs = 100;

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
    modelWatch = {
        connect(newModel, &QAbstractItemModel::modelReset, this, other),
        connect(newModel, &QAbstractItemModel::layoutChanged, this, other),
        connect(newModel, &QAbstractItemModel::rowsRemoved, this, other),
        connect(newModel, &QAbstractItemModel::rowsMoved, this, other),
        connect(newModel, &QAbstractItemModel::columnsInserted, this, other),
        connect(newModel, &QAbstractItemModel::columnsRemoved, this, other),
        connect(newModel, &QAbstractItemModel::columnsMoved, this, other),
        connect(newModel, &QAbstractItemModel::headerDataChanged, this, other),
    };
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
    scrollToBottom();
}

void RecordView::catchUpGeometry() {
    if (geometryBehind) {
        geometryBehind = false;
        updateGeometries();
    }
}

void RecordView::timerEvent(QTimerEvent* event) {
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
