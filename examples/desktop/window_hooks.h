#pragma once

// What the window's View menu adds to it: the highlight rules and, over the
// record store, the statistics panel. Each is set up by one call from the
// window's constructor; the widgets have object names for tests.

class QMainWindow;
class QMenu;
class QSortFilterProxyModel;

namespace kavro::accesslogger::desktop {

class HighlightModel;

/// The window's "View" menu (object name "viewMenu"), made on first use.
QMenu* viewMenu(QMainWindow& window);

/// Puts the highlight rules between `shown` and its source model, with the
/// rules of the settings, and "Highlight rules…" (action "highlightRules")
/// in the View menu: it opens the rules dialog ("rulesDialog"), whose rules
/// are taken and written to the settings when it is accepted.
HighlightModel* addHighlightRules(QMainWindow& window, QSortFilterProxyModel& shown);

}  // namespace kavro::accesslogger::desktop
