#include "field_shortcuts.h"

#include <QAction>
#include <QKeyEvent>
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
            const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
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
