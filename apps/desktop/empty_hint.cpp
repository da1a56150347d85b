/*
 * Lays a label over a view's viewport and shows it while the caller's predicate returns true.
 * follow() ties it to a model, whose row inserts, removals and resets each run look() to ask the
 * predicate again; viewport resizes only refit the label.
 */
#include "empty_hint.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEvent>
#include <utility>

#include "accesslogger/network_listener.h"

namespace kavro::accesslogger::desktop {

EmptyHint::EmptyHint(QAbstractItemView& view, std::function<bool()> empty)
    : QLabel(view.viewport()), table(view), isEmpty(std::move(empty)) {
    setObjectName("emptyHint");
    setText(tr("No records yet: records that peers send to UDP port %1 appear here while "
               "Listen is on (Ctrl+L). To send one, apply a peer list and use Records → "
               "Send record… (Ctrl+N).")
                .arg(networkListener::accessLoggerPort));
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setMargin(24);
    setForegroundRole(QPalette::PlaceholderText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    view.viewport()->installEventFilter(this);
    hide();
}

void EmptyHint::follow(QAbstractItemModel* model) {
    // Without the disconnect, an earlier model would go on triggering look(), and following the
    // same model twice would run it twice per change.
    if (followed != nullptr) {
        disconnect(followed, nullptr, this, nullptr);
    }
    followed = model;
    if (model != nullptr) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &EmptyHint::look);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &EmptyHint::look);
        connect(model, &QAbstractItemModel::modelReset, this, &EmptyHint::look);
    }
    look();
}

void EmptyHint::look() {
    setGeometry(table.viewport()->rect());
    setVisible(isEmpty());
}

bool EmptyHint::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        setGeometry(table.viewport()->rect());
    }
    // The resize is only observed: the base filter returns false, so the viewport still handles
    // it.
    return QLabel::eventFilter(watched, event);
}

}  // namespace kavro::accesslogger::desktop
