#pragma once

// What the window's View menu adds to it: the highlight rules and, over the
// record store, the statistics panel. Each is set up by one call from the
// window's constructor; the widgets have object names for tests.

class QMainWindow;
class QMenu;

namespace kavro::accesslogger::desktop {

class HighlightModel;
class MainWindow;
class RecordView;
class StatisticsPanel;

/// The window's "View" menu (object name "viewMenu"), made on first use.
QMenu* viewMenu(QMainWindow& window);

/// Shows the records of `view` (whichever model it is given) through the
/// highlight rules, with the rules of the settings, and puts "Highlight
/// rules…" (action "highlightRules") in the View menu: it opens the rules
/// dialog ("rulesDialog"), whose rules are taken and written to the
/// settings when it is accepted.
HighlightModel* addHighlightRules(QMainWindow& window, RecordView& view);

/// The statistics panel over the window's store, in a dock at the bottom
/// ("statisticsDock", hidden at first; the window's saved state says
/// whether it is shown), and "Statistics" (action "statistics", Ctrl+T) in
/// the View menu to show or hide it. The panel counts over the window's
/// shown query, each time it changes, and a click on a bar makes its value
/// the column's filter. Without a store (the records kept in memory only)
/// the action is disabled. Call after the store is opened and before the
/// window restores its state, so that the dock's place is restored too.
StatisticsPanel* addStatisticsPanel(MainWindow& window);

}  // namespace kavro::accesslogger::desktop
