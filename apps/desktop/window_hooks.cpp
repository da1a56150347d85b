/*
 * Adds the highlight rules and the statistics dock to a window and ties them to it with signals.
 * Both setup functions get their menu from viewMenu, so the first to run creates it and the
 * entries stand in call order. The highlight model holds the rules in force: they are read from
 * QSettings at setup and written back after an accepted dialog.
 */
#include "window_hooks.h"

#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QSettings>

#include "highlight_rules.h"
#include "main_window.h"
#include "record_view.h"
#include "rules_dialog.h"
#include "statistics_panel.h"

namespace kavro::accesslogger::desktop {

QMenu* viewMenu(QMainWindow& window) {
    // The object name is the only link between calls: without setObjectName below, each call would
    // add another View menu.
    if (auto* menu = window.findChild<QMenu*>("viewMenu")) {
        return menu;
    }
    QMenu* menu = window.menuBar()->addMenu(QMainWindow::tr("&View"));
    menu->setObjectName("viewMenu");
    return menu;
}

HighlightModel* addHighlightRules(QMainWindow& window, RecordView& view) {
    auto* highlight = new HighlightModel(&view);
    highlight->setObjectName("highlightedRows");
    highlight->setRules(HighlightRules::read(QSettings()));
    view.showThrough(highlight);

    auto* action = new QAction(QMainWindow::tr("&Highlight rules…"), &window);
    action->setObjectName("highlightRules");
    QObject::connect(action, &QAction::triggered, &window, [&window, highlight] {
        // Titles are gathered at each opening, so they match the source model of that moment.
        QStringList titles;
        const QAbstractItemModel* records = highlight->sourceModel();
        for (int column = 0; column < records->columnCount(); ++column) {
            titles << records->headerData(column, Qt::Horizontal).toString();
        }
        auto* dialog = new RulesDialog(highlight->rules(), titles, &window);
        dialog->setObjectName("rulesDialog");
        // open() returns at once, so the dialog must free itself; Qt defers that deletion, and the
        // accepted handler can still read its rules.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QDialog::accepted, highlight, [dialog, highlight] {
            highlight->setRules(dialog->rules());
            QSettings settings;
            highlight->rules().write(settings);
        });
        dialog->open();
    });
    viewMenu(window)->addAction(action);
    return highlight;
}

StatisticsPanel* addStatisticsPanel(MainWindow& window) {
    auto* panel = new StatisticsPanel(window.storePath());
    panel->setObjectName("statisticsPanel");
    auto* dock = new QDockWidget(QMainWindow::tr("Statistics"), &window);
    dock->setObjectName("statisticsDock");  // for saveState
    // The dock takes ownership of the panel, which was made without a parent.
    dock->setWidget(panel);
    dock->setAllowedAreas(Qt::BottomDockWidgetArea | Qt::RightDockWidgetArea);
    window.addDockWidget(Qt::BottomDockWidgetArea, dock);
    dock->hide();
    QAction* action = dock->toggleViewAction();
    action->setObjectName("statistics");
    action->setText(QMainWindow::tr("&Statistics"));
    action->setShortcut(QKeySequence(QMainWindow::tr("Ctrl+T")));
    viewMenu(window)->addAction(action);
    if (window.storePath().empty()) {
        action->setEnabled(false);
        action->setToolTip(QMainWindow::tr("Statistics need the record store"));
        return panel;
    }
    QObject::connect(&window, &MainWindow::shownQueryChanged, panel, &StatisticsPanel::setQuery);
    // The signal reports later changes only, so the current query is handed over once here.
    panel->setQuery(window.shownQuery());
    QObject::connect(panel, &StatisticsPanel::filterRequested, &window,
                     &MainWindow::setColumnFilter);
    return panel;
}

}  // namespace kavro::accesslogger::desktop
