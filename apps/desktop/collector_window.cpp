/*
 * Shows a collector's records in a window of their own, from the dialog that asks for the conninfo
 * to the export of the rows shown. The dialog opens a reader, and collectorOpener() wraps it in a
 * function that the table, the statistics and the export call for their sources. A changed query
 * goes through requery(), which sets it on the table and the statistics alike; a timer lets the
 * table catch up between such changes. Each of these paths ends in showState(), which reads the
 * table's error and count, so the table must be brought up to date before it is called.
 */
#include "collector_window.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>
#include <mutex>
#include <utility>

#include "collector_reader.h"
#include "field_shortcuts.h"
#include "query_bar.h"
#include "record_view.h"
#include "records_table.h"
#include "shown_query.h"
#include "statistics_panel.h"
#include "store_model.h"

namespace kavro::accesslogger::desktop {

namespace {

// How often the table looks for records that came to the collector since:
// each look asks the server for its log position.
constexpr int followMs = 2000;
// How long a message stays in the status bar.
constexpr int messageMs = 15000;
// The conninfo last opened (never one with a password: those are refused).
const QString lastConninfoKey = QStringLiteral("collector/conninfo");

}  // namespace

// Copies of the returned function share one Opened through the shared_ptr, so `first` is handed
// out once however many copies there are. The shared_ptr also keeps the function copyable, which a
// captured unique_ptr would not.
hostkit::SourceOpener collectorOpener(const std::string& conninfo,
                                      std::unique_ptr<hostkit::RecordSource> first) {
    // The connection already open goes to whoever asks first; it is taken
    // under a lock, as the threads of a window open theirs as they start.
    struct Opened {
        std::mutex lock;
        // Guarded by `lock`; null once it is handed out, or from the start if the caller gave
        // none.
        std::unique_ptr<hostkit::RecordSource> first;
    };
    auto opened = std::make_shared<Opened>();
    opened->first = std::move(first);
    return [conninfo, opened](std::string& error) -> std::unique_ptr<hostkit::RecordSource> {
        {
            const std::lock_guard locked(opened->lock);
            if (opened->first) {
                // The move leaves `first` null, so the next caller falls through to a connection
                // of its own.
                return std::move(opened->first);
            }
        }
        // Outside the lock's scope: a slow connect here does not hold up another thread that asks
        // at the same time.
        return hostkit::CollectorReader::open(conninfo, error);
    };
}

// The members are initialised in the order the header declares them, and some need earlier ones:
// `opener` must be filled before the table and the statistics take it, `queryBar` and `filter`
// must exist before `shown` refers to them, and `view` before `follower`. Keep that order when
// adding a member.
CollectorWindow::CollectorWindow(hostkit::SourceOpener open, const QString& description,
                                 QWidget* parent)
    : QMainWindow(parent),
      opener(std::move(open)),
      table(new StoreModel(opener, this)),
      view(new RecordView),
      queryBar(new QueryBar),
      filter(new QLineEdit),
      shown(new ShownQuery(*queryBar, *filter, this)),
      follower(new RowFollower(*view)),
      statistics(new StatisticsPanel(opener)),
      queryProblem(new QLabel),
      matchLabel(new QLabel),
      storeLabel(new QLabel),
      messageLabel(new QLabel),
      followTimer(new QTimer(this)),
      messageTimer(new QTimer(this)),
      where(description) {
    setObjectName("collectorWindow");
    // Closing the window deletes it, so it has to be created with new; a pointer kept to it
    // dangles after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Access Logger — site's collector: %1").arg(where));
    table->setObjectName("collectorRows");

    view->setModel(table);
    setUpRecordTable(*view);
    connect(table, &StoreModel::longestTextGrew, view, &RecordView::widenColumn);
    sortByTime(*view, *follower, *table, [this](const QString& text) { showMessage(text); });
    filter->setObjectName("filter");
    filter->setPlaceholderText(tr("Filter: text in any column"));
    filter->setClearButtonEnabled(true);
    // QLineEdit cuts its text at 32767 characters by default, and a filter cut short would match
    // other records than the text pasted into it.
    filter->setMaxLength(std::numeric_limits<int>::max());
    queryBar->setObjectName("query");
    queryProblem->setObjectName("queryProblem");
    queryProblem->setWordWrap(true);
    queryProblem->setAlignment(Qt::AlignCenter);
    queryProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    queryProblem->hide();
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->addWidget(filter);
    layout->addWidget(queryBar);
    layout->addWidget(view);
    layout->addWidget(queryProblem, 1);
    setCentralWidget(central);

    messageLabel->setObjectName("message");
    // With the width ignored, a long message cannot force the window wider; showMessage() puts the
    // whole text in the tooltip too.
    messageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    matchLabel->setObjectName("matchStatus");
    storeLabel->setObjectName("storeStatus");
    storeLabel->setText(tr("collector: %1 (read-only)").arg(where));
    storeLabel->setToolTip(tr("The site's collector: its database, role and server"));
    statusBar()->addWidget(messageLabel, 1);
    statusBar()->addPermanentWidget(matchLabel);
    statusBar()->addPermanentWidget(storeLabel);
    messageTimer->setSingleShot(true);
    connect(messageTimer, &QTimer::timeout, messageLabel, &QLabel::clear);

    statistics->setObjectName("statisticsPanel");
    auto* dock = new QDockWidget(tr("Statistics"), this);
    dock->setObjectName("statisticsDock");
    dock->setWidget(statistics);
    dock->setAllowedAreas(Qt::BottomDockWidgetArea | Qt::RightDockWidgetArea);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    dock->hide();
    connect(statistics, &StatisticsPanel::filterRequested, this, &CollectorWindow::setColumnFilter);

    auto* exportAction = new QAction(tr("&Export…"), this);
    exportAction->setObjectName("export");
    exportAction->setShortcut(QKeySequence(tr("Ctrl+E")));
    connect(exportAction, &QAction::triggered, this, [this] {
        exportWithDialog(
            *this,
            [this](const QString& path, ExportFormat format, QString* error,
                   const ExportProgress& progress) {
                return exportResult(path, format, error, progress);
            },
            [this](const QString& text) { showMessage(text); });
    });
    auto* closeAction = new QAction(tr("&Close"), this);
    closeAction->setObjectName("closeCollector");
    closeAction->setShortcut(QKeySequence::Close);
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    QMenu* fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->setObjectName("fileMenu");
    fileMenu->addAction(exportAction);
    fileMenu->addSeparator();
    fileMenu->addAction(closeAction);
    QMenu* viewMenu = menuBar()->addMenu(tr("&View"));
    viewMenu->setObjectName("viewMenu");
    // The dock's own action: its check mark follows the dock, also when the user closes the dock
    // by its title bar.
    QAction* statisticsAction = dock->toggleViewAction();
    statisticsAction->setObjectName("statistics");
    statisticsAction->setText(tr("&Statistics"));
    statisticsAction->setShortcut(QKeySequence(tr("Ctrl+T")));
    viewMenu->addAction(statisticsAction);
    keepShortcutsOver(*this, *filter);

    connect(shown, &ShownQuery::changed, this, &CollectorWindow::requery);
    // While the table is counting, showState() says "Counting…"; this signal is what replaces that
    // with the number.
    connect(table, &StoreModel::counted, this, [this] {
        follower->fromBottom();
        showState();
    });
    // The collector's new records come in as the store's do in the window
    // over it, at a slower pace: each look is a round trip to the server.
    connect(followTimer, &QTimer::timeout, this, [this] {
        // The follower's two calls must enclose catchUp(): the first runs while the view still has
        // its old rows, the second once the new ones are in.
        follower->beforePass();
        table->catchUp();
        follower->afterPass();
        showState();
    });
    followTimer->start(followMs);
    resize(1180, 600);
    // Sets the first query, after the connections above are made. Without it the match label would
    // stay blank until the first tick of the timer.
    requery();
}

CollectorWindow::~CollectorWindow() = default;

void CollectorWindow::requery() {
    const hostkit::Query query = shown->query();
    // The table and the statistics get the same copy of the query, so the figures describe the
    // rows listed beside them.
    table->setQuery(query);
    statistics->setQuery(query);
    follower->fromBottom();
    showState();
}

// The query last set on the table, rather than one read anew from the widgets.
hostkit::Query CollectorWindow::shownQuery() const { return table->query(); }

void CollectorWindow::setColumnFilter(hostkit::Column column, const QString& value) {
    // Goes through ShownQuery instead of straight to the table; the table is set in requery(),
    // which runs on ShownQuery::changed.
    shown->setColumnFilter(column, value);
}

void CollectorWindow::showMessage(const QString& text) {
    messageLabel->setText(text);
    messageLabel->setToolTip(text);
    // Starting a running timer restarts it, so each message gets its full time: one shown 10 s
    // after another stays until 25 s after the first, and is not cleared at 15 s.
    messageTimer->start(messageMs);
}

// As the window over the store: a read that failed is said in the table's
// place, never as "0 records match".
void CollectorWindow::showState() {
    const QString failed = QString::fromStdString(table->error());
    queryProblem->setText(tr("The collector could not be read: %1").arg(failed));
    if (failed.isEmpty() == queryProblem->isHidden()) {
        queryProblem->setVisible(!failed.isEmpty());
        view->setVisible(failed.isEmpty());
    }
    const int matching = table->rowCount();
    // The failure is tested first, so that a failed read is never given as a number, then the
    // count still under way. After that 1 takes the singular, and 0 reads "0 records match"; 1234
    // reads "1,234 records match" in an English locale.
    matchLabel->setText(!failed.isEmpty()   ? tr("the query failed")
                        : table->counting() ? tr("Counting…")
                        : matching == 1     ? tr("1 record matches")
                                        : tr("%1 records match").arg(QLocale().toString(matching)));
}

std::int64_t CollectorWindow::exportResult(const QString& path, ExportFormat format, QString* error,
                                           const ExportProgress& progress) {
    // A connection of its own: the table's keeps serving the view.
    std::string why;
    const std::unique_ptr<hostkit::RecordSource> source = opener(why);
    if (!source) {
        // `error` may be null, as it is by default; the caller then learns of the failure from the
        // -1 alone.
        if (error != nullptr) {
            *error = QString::fromStdString(why);
        }
        return -1;
    }
    const std::int64_t written = writeExport(
        path, format, storedRows(*source, table->query(), table->rowCount()), {}, error, progress);
    // Zero is a success as well and is reported as "0 records written"; a negative result shows no
    // message here and goes back to the caller.
    if (written >= 0) {
        showMessage(written == 1 ? tr("1 record written to %1").arg(QFileInfo(path).fileName())
                                 : tr("%1 records written to %2")
                                       .arg(QLocale().toString(static_cast<qlonglong>(written)),
                                            QFileInfo(path).fileName()));
    }
    return written;
}

void openCollectorDialog(QWidget& parent) {
    // libpq waits for a server that does not answer as long as the system's
    // TCP connect does (minutes), and the window's thread waits with it: ten
    // seconds, unless the user's environment or the conninfo says otherwise.
    if (!qEnvironmentVariableIsSet("PGCONNECT_TIMEOUT")) {
        // Holds for the whole process, so later connections through libpq have the limit too. A
        // connect_timeout in the conninfo takes precedence over the variable.
        qputenv("PGCONNECT_TIMEOUT", "10");
    }
    // On the heap, since open() below returns at once and the dialog outlives this function. The
    // handler therefore captures the widgets' pointers by value; `parent` may be captured by
    // reference, as it owns the dialog and outlives it.
    auto* dialog = new QDialog(&parent);
    dialog->setObjectName("collectorDialog");
    dialog->setWindowTitle(QMainWindow::tr("Open a site's collector"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* field = new QLineEdit(QSettings().value(lastConninfoKey).toString());
    field->setObjectName("collectorConninfo");
    field->setPlaceholderText(QStringLiteral("service=accesslog"));
    field->setMinimumWidth(420);
    auto* help = new QLabel(QMainWindow::tr(
        "The collector's database as libpq names it: \"host=collector.example "
        "dbname=accesslog user=auditor sslmode=verify-full\", a postgresql:// URI, or "
        "\"service=accesslog\" for a section of ~/.pg_service.conf. Log in with a client "
        "certificate (sslcert and sslkey, by default ~/.postgresql/postgresql.crt and "
        "postgresql.key) or, on the collector's machine, with peer authentication. A "
        "password in the conninfo is refused: anyone who can see your screen or your "
        "settings would read it."));
    help->setWordWrap(true);
    auto* problem = new QLabel;
    problem->setObjectName("collectorError");
    problem->setWordWrap(true);
    problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    problem->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QMainWindow::tr("Conninfo of the site's collector:")));
    layout->addWidget(field);
    layout->addWidget(help);
    layout->addWidget(problem);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(
        buttons, &QDialogButtonBox::accepted, dialog, [dialog, field, problem, &parent] {
            const std::string conninfo = field->text().trimmed().toStdString();
            std::string error;
            // An empty conninfo is not tried: libpq would read it as "all defaults" and might
            // connect to a database that the user never named.
            std::unique_ptr<hostkit::CollectorReader> reader =
                conninfo.empty() ? nullptr : hostkit::CollectorReader::open(conninfo, error);
            if (!reader) {
                problem->setText(conninfo.empty() ? QMainWindow::tr("Give the collector's conninfo")
                                                  : QString::fromStdString(error));
                problem->show();
                // Returns without accept(), so the dialog stays open with the text as typed, to be
                // corrected and tried again.
                return;
            }
            // Saved only once the connection is open: a mistyped conninfo does not replace the
            // last one that worked.
            QSettings().setValue(lastConninfoKey, field->text().trimmed());
            // Read before the reader is moved into the opener below, which leaves `reader` null.
            const QString where = QString::fromStdString(reader->description());
            auto* window =
                new CollectorWindow(collectorOpener(conninfo, std::move(reader)), where, &parent);
            window->show();
            dialog->accept();
        });
    // Modal to the parent window, but without a nested event loop as exec() would have; the
    // outcome arrives in the handlers connected above.
    dialog->open();
}

}  // namespace kavro::accesslogger::desktop
