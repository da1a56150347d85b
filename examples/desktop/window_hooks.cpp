/*
 * Adds to a main window what its View menu offers: highlight rules for the record table and a
 * dockable statistics panel. Both share one menu, found by object name, so they can be added in
 * either order. The panel follows the table, taking its query after each model reset, and a value
 * requested in the panel becomes a filter in the query bar. The store model and the query bar must
 * already be in the window when the panel is added, or its action stays disabled.
 */
#include "window_hooks.h"

#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QSettings>
#include <QSignalBlocker>
#include <string>
#include <vector>

#include "highlight_rules.h"
#include "query_bar.h"
#include "record_view.h"
#include "rules_dialog.h"
#include "statistics_panel.h"
#include "store_model.h"

namespace kavro::accesslogger::desktop {

QMenu* viewMenu(QMainWindow& window) {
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
    // Rules and column titles are read at each opening, so the dialog starts from the current
    // ones; `highlight` needs a source model by then.
    QObject::connect(action, &QAction::triggered, &window, [&window, highlight] {
        QStringList titles;
        const QAbstractItemModel* records = highlight->sourceModel();
        for (int column = 0; column < records->columnCount(); ++column) {
            titles << records->headerData(column, Qt::Horizontal).toString();
        }
        auto* dialog = new RulesDialog(highlight->rules(), titles, &window);
        dialog->setObjectName("rulesDialog");
        // Qt defers this deletion to the event loop, so the accepted handler below can still read
        // the dialog's rules.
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

namespace {

// `value` as the only filter of `column`: the others of that column go
// without a query each, the bar then asks once.
void makeOnlyFilter(QueryBar& bar, host::Column column, const std::string& value) {
    // Copied before clearFilters empties the bar. With filters on columns A and B, a new value for
    // A leaves B's filter first and A's new one last.
    std::vector<host::ColumnFilter> kept;
    for (const host::ColumnFilter& filter : bar.filters()) {
        if (filter.column != column) {
            kept.push_back(filter);
        }
    }
    {
        // Blocks the bar's signals only within this scope; the addFilter after it must be heard.
        const QSignalBlocker quiet(bar);
        bar.clearFilters();
        for (const host::ColumnFilter& filter : kept) {
            bar.addFilter(filter);
        }
    }
    bar.addFilter({column, host::ColumnFilter::Match::equals, value});
}

}  // namespace

StatisticsPanel* addStatisticsPanel(QMainWindow& window, const std::filesystem::path& store) {
    auto* panel = new StatisticsPanel(store);
    panel->setObjectName("statisticsPanel");
    auto* dock = new QDockWidget(QMainWindow::tr("Statistics"), &window);
    dock->setObjectName("statisticsDock");  // for saveState
    // The panel is made without a parent; the dock takes ownership here.
    dock->setWidget(panel);
    dock->setAllowedAreas(Qt::BottomDockWidgetArea | Qt::RightDockWidgetArea);
    window.addDockWidget(Qt::BottomDockWidgetArea, dock);
    dock->hide();
    QAction* action = dock->toggleViewAction();
    action->setObjectName("statistics");
    action->setText(QMainWindow::tr("&Statistics"));
    action->setShortcut(QKeySequence(QMainWindow::tr("Ctrl+T")));
    viewMenu(window)->addAction(action);

    auto* rows = window.findChild<StoreModel*>("storeRows");
    auto* bar = window.findChild<QueryBar*>("query");
    if (rows == nullptr || bar == nullptr) {
        action->setEnabled(false);
        action->setToolTip(QMainWindow::tr("Statistics need the record store"));
        return panel;
    }
    // Every new query of the table resets its rows.
    QObject::connect(rows, &QAbstractItemModel::modelReset, panel,
                     [panel, rows] { panel->setQuery(rows->query()); });
    // The connection covers later resets only, so the query already in place is handed over once
    // here.
    panel->setQuery(rows->query());
    QObject::connect(panel, &StatisticsPanel::filterRequested, bar,
                     [bar](host::Column column, const QString& value) {
                         makeOnlyFilter(*bar, column, value.toStdString());
                     });
    return panel;
}

}  // namespace kavro::accesslogger::desktop
