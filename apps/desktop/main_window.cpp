#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <chrono>
#include <deque>
#include <iterator>
#include <limits>
#include <utility>

#include "accesslogger/network_listener.h"
#include "application_id.h"
#include "collector_window.h"
#include "empty_hint.h"
#include "field_shortcuts.h"
#include "name_source.h"
#include "peer_bar.h"
#include "query_bar.h"
#include "record_model.h"
#include "records_table.h"
#include "send_dialog.h"
#include "settings_dialog.h"
#include "shown_query.h"
#include "store_model.h"
#include "window_hooks.h"

namespace kavro::accesslogger::desktop {

namespace {

// How often, at the most, the count of delivered records changes: each new
// text lays the status bar out again.
constexpr int countIntervalMs = 100;
// How long a message stays in the status bar.
constexpr int messageMs = 15000;

}  // namespace

void nameApplication() {
    QCoreApplication::setOrganizationName(QStringLiteral("kavro"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("kavro.org"));
    QCoreApplication::setApplicationName(QStringLiteral("AccessLogger"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(applicationId));
}

MainWindow::MainWindow(const WindowOptions& options, QWidget* parent)
    : MainWindow(*new Engine(options), parent) {
    // Its last child: the engine goes after every widget that shows its models.
    engine.setParent(this);
}

MainWindow::MainWindow(Engine& source, QWidget* parent)
    : QMainWindow(parent),
      engine(source),
      layoutNotices([] {
          QStringList refused;
          readRecordLayout(QSettings(), refused);
          return refused;
      }()),
      proxy(new QSortFilterProxyModel(this)),
      view(new RecordView),
      queryBar(new QueryBar),
      filter(new QLineEdit),
      peerBar(new PeerBar(source)),
      nameLabel(new QLabel),
      listenLabel(new QLabel),
      matchLabel(new QLabel),
      storeLabel(new QLabel),
      deliveredLabel(new QLabel),
      dropLabel(new QLabel),
      messageLabel(new QLabel),
      countTimer(new QTimer(this)),
      messageTimer(new QTimer(this)),
      shown(new ShownQuery(*queryBar, *filter, this)),
      follower(new RowFollower(*view)) {
    setWindowTitle(tr("Access Logger"));

    createActions();
    createMenus();
    createToolBar();
    createCentralWidget();
    createStatusBar();
    followEngine();
    createEmptyHint();
    addHighlightRules(*this, *view);
    addStatisticsPanel(*this);
    createSettingsAndHelp();  // Help last, after the panel's View menu
    chainFocus();
    readSettings();

    showListenState();
    showDelivered();
    listenAction->setChecked(engine.listensAtStart());
}

MainWindow::~MainWindow() = default;

void MainWindow::createActions() {
    const QString portText = QString::number(networkListener::accessLoggerPort);
    listenAction = new QAction(tr("&Listen"), this);
    listenAction->setObjectName("listen");
    listenAction->setCheckable(true);
    listenAction->setShortcut(QKeySequence(tr("Ctrl+L")));
    listenAction->setToolTip(tr("Receive records on UDP port %1").arg(portText));
    connect(listenAction, &QAction::toggled, &engine.listenSwitch(), &ListenSwitch::setOn);
    sendRecordAction = new QAction(tr("&Send record…"), this);
    sendRecordAction->setObjectName("sendRecord");
    sendRecordAction->setShortcut(QKeySequence(tr("Ctrl+N")));
    connect(sendRecordAction, &QAction::triggered, this, &MainWindow::openSendDialog);
    exportRowsAction = new QAction(tr("&Export…"), this);
    exportRowsAction->setObjectName("export");
    exportRowsAction->setShortcut(QKeySequence(tr("Ctrl+E")));
    connect(exportRowsAction, &QAction::triggered, this, [this] {
        exportWithDialog(
            *this,
            [this](const QString& path, ExportFormat format, QString* error,
                   const ExportProgress& progress) {
                return exportResult(path, format, error, progress);
            },
            [this](const QString& text) { showMessage(text); });
    });
    clearRowsAction = new QAction(tr("&Clear"), this);
    clearRowsAction->setObjectName("clear");
    clearRowsAction->setShortcut(QKeySequence(tr("Ctrl+K")));
    clearRowsAction->setToolTip(engine.storing()
                                    ? tr("Hide the records shown so far; they stay stored")
                                    : tr("Remove the records shown so far"));
    connect(clearRowsAction, &QAction::triggered, this, &MainWindow::clearRows);
    undoClearAction = new QAction(tr("&Undo Clear"), this);
    undoClearAction->setObjectName("undoClear");
    undoClearAction->setShortcut(QKeySequence::Undo);
    undoClearAction->setEnabled(false);
    connect(undoClearAction, &QAction::triggered, this, &MainWindow::undoClear);
    filterAction = new QAction(tr("&Filter"), this);
    filterAction->setObjectName("focusFilter");
    filterAction->setShortcut(QKeySequence(tr("Ctrl+F")));
    connect(filterAction, &QAction::triggered, this, [this] {
        filter->setFocus(Qt::ShortcutFocusReason);
        filter->selectAll();
    });
    jumpToNewestAction = new QAction(tr("&Jump to newest"), this);
    jumpToNewestAction->setObjectName("jumpToNewestAction");
    jumpToNewestAction->setShortcut(QKeySequence(tr("Ctrl+End")));
    connect(jumpToNewestAction, &QAction::triggered, follower, &RowFollower::jumpToNewest);
    goToTimeAction = new QAction(tr("&Go to time…"), this);
    goToTimeAction->setObjectName("goToTime");
    goToTimeAction->setShortcut(QKeySequence(tr("Ctrl+G")));
    connect(goToTimeAction, &QAction::triggered, this, &MainWindow::openGoToTime);
    openCollectorAction = new QAction(tr("Open a site's &collector…"), this);
    openCollectorAction->setObjectName("openCollector");
    openCollectorAction->setToolTip(
        tr("A window over the records of the site's collector (read-only)"));
    connect(openCollectorAction, &QAction::triggered, this, [this] { openCollectorDialog(*this); });
    quitAction = new QAction(tr("&Quit"), this);
    quitAction->setObjectName("quit");
    quitAction->setShortcut(QKeySequence::Quit);
    connect(quitAction, &QAction::triggered, this, &QWidget::close);
}

// An action of the File menu goes above its separator; Quit stays last.
void MainWindow::createMenus() {
    fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->setObjectName("fileMenu");
    fileMenu->addAction(openCollectorAction);
    fileMenu->addAction(exportRowsAction);
    fileMenu->addSeparator();
    fileMenu->addAction(quitAction);
    recordsMenu = menuBar()->addMenu(tr("&Records"));
    recordsMenu->setObjectName("recordsMenu");
    recordsMenu->addAction(listenAction);
    recordsMenu->addAction(sendRecordAction);
    recordsMenu->addAction(filterAction);
    recordsMenu->addAction(clearRowsAction);
    recordsMenu->addAction(undoClearAction);
    recordsMenu->addSeparator();
    recordsMenu->addAction(goToTimeAction);
    recordsMenu->addAction(jumpToNewestAction);
}

// Edit → Settings… (before Records) and Help → About, apart from the File
// and Records menus.
void MainWindow::createSettingsAndHelp() {
    settingsAction = new QAction(tr("&Settings…"), this);
    settingsAction->setObjectName("settings");
    settingsAction->setMenuRole(QAction::PreferencesRole);
    connect(settingsAction, &QAction::triggered, this, [this] {
        auto* dialog = new SettingsDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::accepted, this, [this] {
            showMessage(tr("Settings saved: the store's settings take effect at the next start"));
        });
        dialog->open();
    });
    aboutAction = new QAction(tr("&About Access Logger"), this);
    aboutAction->setObjectName("about");
    aboutAction->setMenuRole(QAction::AboutRole);
    connect(aboutAction, &QAction::triggered, this, [this] { showAbout(*this, engine); });
    QMenu* editMenu = new QMenu(tr("&Edit"), this);
    editMenu->setObjectName("editMenu");
    editMenu->addAction(settingsAction);
    menuBar()->insertMenu(recordsMenu->menuAction(), editMenu);
    QMenu* helpMenu = menuBar()->addMenu(tr("&Help"));
    helpMenu->setObjectName("helpMenu");
    helpMenu->addAction(aboutAction);
}

// Over a table with no records at all (a new store, or none yet in memory),
// what to do; a query that matches nothing in a store that has records is
// said by the count that match instead.
void MainWindow::createEmptyHint() {
    emptyHint = new EmptyHint(*view, [this] {
        if (!queryProblem->isHidden()) {
            return false;
        }
        if (engine.storing() && !engine.showingMemory()) {
            StoreModel& storeRows = *engine.storeModel();
            const auto oldest = storeRows.source().oldestUs();
            return storeRows.rowCount() == 0 && oldest.ok() && !oldest.value;
        }
        return engine.memoryModel().rowCount() == 0;
    });
    emptyHint->follow(view->model());
}

void MainWindow::createToolBar() {
    QToolBar* tools = addToolBar(tr("Records"));
    tools->setObjectName("recordsToolBar");  // for saveState
    tools->setMovable(false);
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tools->addAction(listenAction);
    tools->addSeparator();
    tools->addAction(sendRecordAction);
    tools->addAction(exportRowsAction);
    tools->addAction(clearRowsAction);
    // Every action of the toolbar has a shortcut, and its tooltip says it.
    for (QAction* action : tools->actions()) {
        if (!action->isSeparator() && !action->shortcut().isEmpty()) {
            action->setToolTip(tr("%1 (%2)").arg(
                action->toolTip(), action->shortcut().toString(QKeySequence::NativeText)));
        }
    }
}

void MainWindow::createCentralWidget() {
    proxy->setObjectName("shownRows");
    proxy->setSourceModel(&engine.memoryModel());
    proxy->setFilterKeyColumn(-1);  // any column
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    view->setModel(proxy);
    setUpRecordTable(*view);
    connect(&engine.memoryModel(), &RecordModel::longestTextGrew, this, &MainWindow::fitColumn);

    filter->setPlaceholderText(tr("Filter: text in any column (Ctrl+F)"));
    filter->setClearButtonEnabled(true);
    filter->setObjectName("filter");
    // Without a store the rows in memory are filtered at once; with one,
    // the store is asked once typing pauses.
    connect(filter, &QLineEdit::textChanged, proxy, &QSortFilterProxyModel::setFilterFixedString);
    queryBar->setObjectName("query");
    filter->setMaxLength(std::numeric_limits<int>::max());
    auto* top = new QHBoxLayout;
    top->addWidget(filter, 2);
    top->addSpacing(12);
    top->addWidget(peerBar, 3);
    // Where the senders' names come from, read once at start: every record
    // waits for that source, so it says what the window can keep up with.
    // A few words in the status bar; what it costs in the tooltip (and in
    // Settings), rather than a row of the window's height for good.
    const hostkit::NameSource names = hostkit::thisMachineNameSource();
    nameLabel->setObjectName("nameSource");
    nameLabel->setText(QString::fromStdString(hostkit::briefNameSource(names)));
    nameLabel->setToolTip(QString::fromStdString(hostkit::describeNameSource(names)));
    // The window's shortcuts work while a field has the focus.
    keepShortcutsOver(*this, *filter);
    keepShortcutsOver(*this, *peerBar->field());
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->addLayout(top);
    layout->addWidget(queryBar);
    layout->addWidget(view);
    layout->addWidget(createNewRowsBar());
    layout->addWidget(createClearedBar());
    queryProblem = new QLabel;
    queryProblem->setObjectName("queryProblem");
    queryProblem->setWordWrap(true);
    queryProblem->setAlignment(Qt::AlignCenter);
    queryProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    queryProblem->hide();
    layout->addWidget(queryProblem, 1);
    setCentralWidget(central);
}

namespace {

// A bar under the table: a text and a button that triggers `action`, named
// `name`, `name` with "Text" for "Bar" and `buttonName`; hidden until there
// is something to say.
QWidget* tableBar(const char* name, const QString& buttonText, const char* buttonName,
                  QAction* action, const QString& buttonTip) {
    auto* bar = new QWidget;
    bar->setObjectName(name);
    auto* text = new QLabel;
    text->setObjectName(QString::fromLatin1(name).replace("Bar", "Text"));
    auto* button = new QPushButton(buttonText);
    button->setObjectName(buttonName);
    button->setToolTip(QStringLiteral("%1 (%2)").arg(
        buttonTip, action->shortcut().toString(QKeySequence::NativeText)));
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 2, 0, 2);
    row->addStretch(1);
    row->addWidget(text);
    row->addWidget(button);
    row->addStretch(1);
    bar->hide();
    return bar;
}

}  // namespace

// Under the table while it does not follow the newest rows: how many have
// arrived below (newest first: above), and the way back to them. Scrolling
// alone is no way back at a million rows, where the scroll bar's handle is a
// sliver.
QWidget* MainWindow::createNewRowsBar() {
    QWidget* bar = tableBar("newRowsBar", tr("Jump to newest"), "jumpToNewest", jumpToNewestAction,
                            tr("Scroll to the newest records and follow them"));
    auto* text = bar->findChild<QLabel*>("newRowsText");
    connect(follower, &RowFollower::behindChanged, bar, [this, bar, text](int rows) {
        if (follower->newestAtTop()) {
            text->setText(rows == 1 ? tr("1 new record above")
                                    : tr("%1 new records above").arg(QLocale().toString(rows)));
        } else {
            text->setText(rows == 1 ? tr("1 new record below")
                                    : tr("%1 new records below").arg(QLocale().toString(rows)));
        }
        bar->setVisible(rows > 0);
    });
    return bar;
}

// Asks for a time, from that of the row at the top of the table (or now).
void MainWindow::openGoToTime() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName("goToTimeDialog");
    dialog->setWindowTitle(tr("Go to time"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const int top = view->rowAt(0);
    const auto shownTime = top >= 0 ? rowTime(top) : std::nullopt;
    auto* edit = new QDateTimeEdit(
        shownTime ? QDateTime::fromMSecsSinceEpoch(hostkit::unixMicros(*shownTime) / 1000)
                  : QDateTime::currentDateTime());
    edit->setObjectName("goToTimeEdit");
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    edit->setCalendarPopup(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* form = new QFormLayout(dialog);
    form->addRow(tr("First record at or after:"), edit);
    form->addRow(buttons);
    connect(dialog, &QDialog::accepted, this, [this, edit] { goToTime(edit->dateTime()); });
    dialog->open();
}

// The table's first row at or after `when`, under the query shown: the
// store counts the rows before it (as a new query counts its rows); the
// rows in memory are in the order they came, searched from the first.
void MainWindow::goToTime(const QDateTime& when) {
    const std::int64_t us = when.toMSecsSinceEpoch() * 1000;
    int row = 0;
    if (engine.storing() && !engine.showingMemory()) {
        // Counted off this thread: showTimeRow shows the answer.
        goingTo = when;
        engine.storeModel()->findFirstRowFrom(us);
        return;
    }
    const int rows = view->model()->rowCount();
    while (row < rows) {
        const auto time = rowTime(row);
        if (time && hostkit::unixMicros(*time) >= us) {
            break;
        }
        ++row;
    }
    showTimeRow(row, when);
}

void MainWindow::showTimeRow(int row, const QDateTime& when) {
    if (row >= view->model()->rowCount()) {
        showMessage(tr("No records at or after %1: showing the newest")
                        .arg(QLocale().toString(when, QLocale::ShortFormat)));
        follower->jumpToNewest();
        return;
    }
    // The table stays at that time while records arrive.
    follower->hold();
    view->showRowAtTop(row);
}

// When the record of the table's `row` arrived.
std::optional<std::chrono::system_clock::time_point> MainWindow::rowTime(int row) const {
    if (engine.storing() && !engine.showingMemory()) {
        const hostkit::DeliveredRecord* record = engine.storeModel()->record(row);
        return record != nullptr ? std::optional(record->deliveredAt) : std::nullopt;
    }
    const QModelIndex source = proxy->mapToSource(proxy->index(row, 0));
    if (!source.isValid()) {
        return std::nullopt;
    }
    return engine.memoryModel().record(source.row()).deliveredAt;
}

void MainWindow::createStatusBar() {
    // The window's messages have a label of their own at the left: the
    // status bar's message area lies under the permanent labels.
    messageLabel->setObjectName("message");
    messageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->addWidget(messageLabel, 1);
    messageTimer->setSingleShot(true);
    connect(messageTimer, &QTimer::timeout, this, [this] {
        messageLabel->clear();
        messageLabel->setToolTip({});
    });
    listenLabel->setObjectName("listenStatus");
    matchLabel->setObjectName("matchStatus");
    storeLabel->setObjectName("storeStatus");
    deliveredLabel->setObjectName("deliveredStatus");
    dropLabel->setObjectName("dropStatus");
    statusBar()->addPermanentWidget(nameLabel);
    statusBar()->addPermanentWidget(listenLabel);
    statusBar()->addPermanentWidget(matchLabel);
    statusBar()->addPermanentWidget(storeLabel);
    statusBar()->addPermanentWidget(deliveredLabel);
    statusBar()->addPermanentWidget(dropLabel);
    countTimer->setSingleShot(true);
    connect(countTimer, &QTimer::timeout, this, &MainWindow::showDelivered);
}

// The engine's store (or the lack of one) and what the engine says from now on.
void MainWindow::followEngine() {
    queryBar->setEnabled(false);
    queryBar->setToolTip(tr("Time ranges and column filters need the record store"));
    if (StoreModel* storeRows = engine.storeModel()) {
        connect(storeRows, &StoreModel::longestTextGrew, this, &MainWindow::fitColumn);
        // The rows of a query come once counted: then the newest are shown.
        connect(storeRows, &StoreModel::counted, this, [this] {
            follower->fromBottom();
            showStoreState();
        });
        connect(storeRows, &StoreModel::firstRowFound, this, [this](int row, const QString& error) {
            if (!goingTo.isValid()) {
                return;
            }
            const QDateTime when = std::exchange(goingTo, QDateTime());
            if (!error.isEmpty()) {
                showMessage(tr("Cannot go to that time: %1").arg(error));
                return;
            }
            showTimeRow(row, when);
        });
        sortByTime(*view, *follower, *storeRows,
                   [this](const QString& text) { showMessage(text); });
        view->setModel(storeRows);
        queryBar->setEnabled(true);
        queryBar->setToolTip({});
        connect(shown, &ShownQuery::changed, this, &MainWindow::requery);
        storeLabel->setToolTip(
            tr("The record store: %1").arg(QFile::decodeName(engine.storePath().c_str())));
    } else {
        storeLabel->setText(tr("No store: records are kept in memory only"));
        storeLabel->setToolTip(engine.storeProblem());
    }
    if (const QStringList notices = engine.startNotices() + layoutNotices; !notices.isEmpty()) {
        showMessage(notices.join(" "));
    }
    connect(&engine, &Engine::notice, this, [this](const QString& text) { showMessage(text); });
    connect(&engine, &Engine::storeLooked, this, &MainWindow::showStoreState);
    connect(&engine, &Engine::showingMemoryChanged, this, &MainWindow::showRows);
    connect(&engine, &Engine::passStarted, follower, &RowFollower::beforePass);
    connect(&engine, &Engine::passFinished, this, [this](int rows) {
        if (rows > 0 && !countTimer->isActive()) {
            showDelivered();
        }
        follower->afterPass();
    });
    connect(&engine, &Engine::passFinished, this, &MainWindow::passFinished);
    ListenSwitch* listening = &engine.listenSwitch();
    connect(listening, &ListenSwitch::looked, this, &MainWindow::showListenState);
    connect(listening, &ListenSwitch::ended, this, [this] {
        const QSignalBlocker quiet(listenAction);
        listenAction->setChecked(false);
    });
}

// Restored before the window is shown. A setting that cannot be read leaves
// its default, without a word: restoreGeometry and restoreState refuse what
// they do not recognise and change nothing, and the other values are checked.
void MainWindow::readSettings() {
    const QSettings settings;
    if (!restoreGeometry(setting::geometry.value(settings))) {
        resize(1180, 600);
    }
    restoreState(setting::windowState.value(settings));
    view->readHeader(settings, setting::header.key(), setting::columnsSetByHand.key());
    if (StoreModel* storeRows = engine.storeModel()) {
        sortAsHeaderSays(*view, *follower, *storeRows);  // the order saved with the header
    }
    peerBar->readSettings(settings);
    filter->setText(setting::filterText.value(settings));
    queryBar->readSettings(settings);
    shown->settle();
    requery();
}

void MainWindow::writeSettings() const {
    QSettings settings;
    setting::geometry.setValue(settings, saveGeometry());
    setting::windowState.setValue(settings, saveState());
    view->writeHeader(settings, setting::header.key(), setting::columnsSetByHand.key());
    peerBar->writeSettings(settings);
    setting::filterText.setValue(settings, filter->text());
    queryBar->writeSettings(settings);
    setting::fieldNames.writeIfMissing(
        settings, QString::fromStdString(hostkit::joinFieldNames(recordLayout())));
    writeStoreDefaults(settings);
}

void MainWindow::showMessage(const QString& text) { showMessage(text, text); }

void MainWindow::showMessage(const QString& text, const QString& whole) {
    messageLabel->setText(text);
    messageLabel->setToolTip(whole);
    messageTimer->start(messageMs);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    writeSettings();
    sayWhatWasNotStored();
    QMainWindow::closeEvent(event);
}

// Rows shown and never stored (a disk that stayed full, a hand-off that was
// full) are said in a box at quit rather than lost without a word.
void MainWindow::sayWhatWasNotStored() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString said = engine.finishStoring(std::chrono::seconds(3));
    QApplication::restoreOverrideCursor();
    if (said.isEmpty()) {
        return;
    }
    QMessageBox box(QMessageBox::Warning, tr("Records not stored"), said, QMessageBox::Ok, this);
    box.setObjectName("notStoredBox");
    box.exec();
}

// The table shows the store's rows, or, while the store cannot take rows,
// those in memory (through the free text at once).
void MainWindow::showRows(bool memory) {
    if (memory) {
        proxy->setFilterFixedString(filter->text());
        view->setModel(proxy);
        emptyHint->follow(view->model());
        return;
    }
    view->setModel(engine.storeModel());
    emptyHint->follow(view->model());
    requery();
    showStoreState();
}

// The query from the bar, the free text and Clear, answered by the store.
void MainWindow::requery() {
    StoreModel* storeRows = engine.storeModel();
    if (storeRows == nullptr) {
        return;
    }
    const hostkit::Query query = shown->query();
    goingTo = QDateTime();  // a time asked for is looked for among the old query's rows
    storeRows->setQuery(query);
    emit shownQueryChanged(query);
    follower->fromBottom();
    showStoreState();
}

hostkit::Query MainWindow::shownQuery() const {
    return engine.storing() ? engine.storeModel()->query() : hostkit::Query();
}

void MainWindow::setColumnFilter(hostkit::Column column, const QString& value) {
    shown->setColumnFilter(column, value);
}

void MainWindow::showMatching() {
    if (const StoreModel* storeRows = engine.storeModel()) {
        // A query that failed says so in the table's place and in the status
        // bar, never "0 records match"; the next read that succeeds clears it.
        const QString failed = QString::fromStdString(storeRows->error());
        if (failed.isEmpty() != queryProblem->isHidden()) {
            queryProblem->setText(tr("The store could not be read: %1").arg(failed));
            queryProblem->setVisible(!failed.isEmpty());
            view->setVisible(failed.isEmpty());
            if (!failed.isEmpty()) {
                showMessage(queryProblem->text());
            }
        }
        const int matching = storeRows->rowCount();
        matchLabel->setText(!failed.isEmpty()       ? tr("the query failed")
                            : storeRows->counting() ? tr("Counting…")
                            : matching == 1
                                ? tr("1 record matches")
                                : tr("%1 records match").arg(QLocale().toString(matching)));
    }
}

void MainWindow::showStoreState() {
    if (engine.storing()) {
        showMatching();
        storeLabel->setText(engine.storeState());
    }
}

void MainWindow::showListenState() {
    const ListenSwitch& listening = engine.listenSwitch();
    listenLabel->setText(listening.text());
    dropLabel->setText(listening.dropsText());
}

// Shows the count now; a count that grows again within countIntervalMs is
// shown when that time is up.
void MainWindow::showDelivered() {
    const std::uint64_t delivered = engine.delivered();
    if (delivered != deliveredShown || deliveredLabel->text().isEmpty()) {
        deliveredLabel->setText(
            delivered == 1 ? tr("1 record delivered")
                           : tr("%1 records delivered")
                                 .arg(QLocale().toString(static_cast<qulonglong>(delivered))));
        deliveredShown = delivered;
        countTimer->start(countIntervalMs);
    }
    // The store's rows come a moment after delivery: the count that match
    // follows with the same rhythm.
    showMatching();
}

void MainWindow::applyPeerList(const QString& list) { peerBar->applyList(list); }

QString MainWindow::sendRecord(int kind, const Message& record) {
    QString said = desktop::sendRecord(kind, record);
    showMessage(said);
    return said;
}

// Not modal: with no peers the dialog stays open with its record while the
// peer bar gets a list. Ctrl+N again brings back the dialog that is open.
void MainWindow::openSendDialog() {
    if (auto* open = findChild<SendDialog*>()) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* dialog = new SendDialog(
        [this](int kind, const Message& record) {
            SendResult result;
            result.said = desktop::sendRecord(kind, record, &result.sent);
            showMessage(result.said);
            return result;
        },
        this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

std::int64_t MainWindow::exportResult(const QString& path, ExportFormat format, QString* error,
                                      const Progress& progress) {
    const std::int64_t written = exportShown(engine, *proxy, path, format, error, progress);
    if (written >= 0) {
        // The status bar names the file, short enough not to be cut; its
        // tooltip has the whole path.
        const auto said = [written](const QString& where) {
            return written == 1
                       ? tr("1 record written to %1").arg(where)
                       : tr("%1 records written to %2")
                             .arg(QLocale().toString(static_cast<qlonglong>(written)), where);
        };
        showMessage(said(QFileInfo(path).fileName()), said(QDir::toNativeSeparators(path)));
    }
    return written;
}

// With a store the records stay stored: the table hides the records stored
// so far (by id, whatever their times) until Undo, and the bar says what it
// hides. A clear lasts until Undo or the window closes: the next start shows
// the whole store again. Without a store the rows leave the table and are
// kept aside for Undo.
void MainWindow::clearRows() {
    StoreModel* storeRows = engine.storing() ? engine.storeModel() : nullptr;
    const QString when = QLocale().toString(QTime::currentTime(), QStringLiteral("HH:mm:ss"));
    if (storeRows == nullptr) {
        // A second Clear adds to what the first took: Undo brings back both.
        std::deque<hostkit::DeliveredRecord> taken = engine.memoryModel().takeAll();
        clearedRows.insert(clearedRows.end(), std::make_move_iterator(taken.begin()),
                           std::make_move_iterator(taken.end()));
        const auto removed = static_cast<qlonglong>(clearedRows.size());
        clearedText->setText(removed == 1 ? tr("Cleared 1 record received before %1").arg(when)
                                          : tr("Cleared %1 records received before %2")
                                                .arg(QLocale().toString(removed), when));
    } else if (engine.showingMemory()) {
        // The rows that the store has not taken yet: they show from the
        // store once it has them.
        engine.memoryModel().clear();
        return;
    } else {
        const auto newest = storeRows->source().newestId();
        if (!newest.ok()) {
            showMessage(tr("Cannot clear: %1").arg(QString::fromStdString(newest.error)));
            return;
        }
        // While a new query is being counted the table has no count yet.
        const bool counted = !storeRows->counting();
        const int hidden = storeRows->rowCount();
        shown->hideThrough(newest.value);
        clearedText->setText(
            !counted ? tr("Hiding the records received before %1").arg(when)
            : hidden == 1
                ? tr("Hiding 1 record received before %1").arg(when)
                : tr("Hiding %1 records received before %2").arg(QLocale().toString(hidden), when));
    }
    clearedBar->show();
    undoClearAction->setEnabled(true);
}

void MainWindow::undoClear() {
    clearedBar->hide();
    undoClearAction->setEnabled(false);
    if (engine.storing()) {
        shown->undoClear();
    } else {
        engine.memoryModel().prepend(std::exchange(clearedRows, {}));
    }
}

// Under the table while Clear hides records: how many, and Undo.
QWidget* MainWindow::createClearedBar() {
    clearedBar = tableBar("clearedBar", tr("Undo"), "undoClearButton", undoClearAction,
                          tr("Show the cleared records again"));
    clearedText = clearedBar->findChild<QLabel*>("clearedText");
    clearedText->setToolTip(
        engine.storing() ? tr("The records stay in the store; the next start shows them again")
                         : tr("Kept in memory for Undo until the window closes"));
    return clearedBar;
}

// Tab from the free text through the query bar's filters and its time
// range to the table, the bars under it, the statistics and the peers.
void MainWindow::chainFocus() {
    QList<QWidget*> chain{filter};
    chain << queryBar->focusOrder();
    chain << view << findChild<QWidget*>("jumpToNewest") << findChild<QWidget*>("undoClearButton");
    // The statistics' own fields, in their own order.
    if (auto* panel = findChild<QWidget*>("statisticsPanel")) {
        for (QWidget* field = panel->nextInFocusChain(); panel->isAncestorOf(field);
             field = field->nextInFocusChain()) {
            chain << field;
        }
    }
    chain << peerBar->field() << findChild<QWidget*>("applyPeers");
    for (qsizetype i = 1; i < chain.size(); ++i) {
        if (chain[i - 1] != nullptr && chain[i] != nullptr) {
            setTabOrder(chain[i - 1], chain[i]);
        }
    }
}

void MainWindow::fitColumn(int column, const QString& text) { view->widenColumn(column, text); }

}  // namespace kavro::accesslogger::desktop
