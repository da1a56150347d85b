#include "field_shortcuts.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>
#include <algorithm>

namespace kavro::accesslogger::desktop {

namespace {

class FieldShortcuts final : public QObject {
  public:
    explicit FieldShortcuts(QWidget& owner) : QObject(&owner), window(owner) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Undo in a field that has typing to undo is the field's.
            if (const auto* field = qobject_cast<QLineEdit*>(watched);
                field != nullptr && field->isUndoAvailable() && key->matches(QKeySequence::Undo)) {
                return QObject::eventFilter(watched, event);
            }
            const QKeySequence pressed(key->keyCombination());
            const QList<QAction*> own = window.findChildren<QAction*>(Qt::FindDirectChildrenOnly);
            // Left unaccepted, the key goes on to the shortcut.
            if (std::ranges::any_of(own, [&](const QAction* action) {
                    return action->isEnabled() && action->shortcut() == pressed;
                })) {
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QWidget& window;
};

}  // namespace

void keepShortcutsOver(QWidget& window, QWidget& field) {
    field.installEventFilter(new FieldShortcuts(window));
}

}  // namespace kavro::accesslogger::desktop
