#pragma once

class QWidget;

namespace kavro::accesslogger::desktop {

/// Lets the shortcuts of `window`'s own actions through while `field` (a
/// line edit of the window) has the focus: a line edit would otherwise take
/// Ctrl+E (end of line) and the like for itself.
void keepShortcutsOver(QWidget& window, QWidget& field);

}  // namespace kavro::accesslogger::desktop
