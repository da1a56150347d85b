#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>

#include "accesslogger/network_listener.h"
#include "application_id.h"
#include "cell_delegate.h"
#include "export_file.h"
#include "kavro/log/log_manager.h"
#include "listener_watch.h"
#include "name_source.h"
#include "peers.h"
#include "query_bar.h"
#include "quiet_ui.h"
#include "record_format.h"
#include "record_model.h"
#include "send_dialog.h"
#include "store_model.h"
#include "udp_table.h"
#include "window_hooks.h"

namespace kavro::accesslogger::desktop {

namespace {

// How often the window collects what has arrived: once a frame.
constexpr int collectIntervalMs = 16;
// How often, at the most, the table scrolls to follow new rows.
constexpr int followIntervalMs = 100;
// How often, at the most, the count of delivered records changes: each new
// text lays the status bar out again.
constexpr int countIntervalMs = 100;
// How long a message stays in the status bar.
constexpr int messageMs = 15000;
// How often the status bar reads the kernel's UDP table.
constexpr int statusIntervalMs = 250;
// One odd record must not push the other columns off the screen.
constexpr int widestColumn = 480;

const QString portText = QString::number(networkListener::accessLoggerPort);

using Watched = hostkit::ListenerWatch::State;

QString fromPath(const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); }

QString joinedText(const std::vector<std::string>& texts) {
    QStringList out;
    for (const std::string& text : texts) {
        out << QString::fromStdString(text);
    }
    return out.join(", ");
}

QString dateOf(std::int64_t micros) {
    return QDateTime::fromMSecsSinceEpoch(micros / 1000).toString("yyyy-MM-dd HH:mm");
}

QString bytesText(std::uint64_t bytes) {
    return QLocale::system().formattedDataSize(static_cast<qint64>(bytes), 1,
                                               QLocale::DataSizeTraditionalFormat);
}

// Settings keys.
const QString geometryKey = QStringLiteral("window/geometry");
const QString stateKey = QStringLiteral("window/state");
const QString headerKey = QStringLiteral("window/header");
const QString widthsSetKey = QStringLiteral("window/columnsSetByHand");
const QString peerListKey = QStringLiteral("peers/list");
const QString peersAppliedKey = QStringLiteral("peers/applyAtStart");
const QString filterTextKey = QStringLiteral("filters/text");
const QString storeUsedKey = QStringLiteral("store/enabled");
const QString storePathKey = QStringLiteral("store/path");
const QString retentionDaysKey = QStringLiteral("store/retentionDays");
const QString retentionBytesKey = QStringLiteral("store/maxBytes");

// The retention that the settings may ask for: up to a hundred years, and a
// size limit (when there is one) that holds more than a few pages of rows.
constexpr qlonglong maxRetentionDays = 36500;
constexpr qulonglong minRetentionBytes = 1024ULL * 1024;
constexpr qulonglong maxRetentionBytes = 1ULL << 50;  // 1 PiB

// How often the status bar reads the store's size and oldest record.
constexpr int storeIntervalMs = 2000;
// The free text asks the store once typing pauses this long.
constexpr int filterPauseMs = 250;
// Rows per step of an export between looks at the progress dialog.
constexpr std::int64_t exportStep = 500;

}  // namespace

WindowOptions storeSettings() {
    const QSettings settings;
    WindowOptions options;
    if (settings.value(storeUsedKey, true).toBool()) {
        const QString path = settings.value(storePathKey).toString();
        options.store = path.isEmpty() || !QDir::isAbsolutePath(path)
                            ? hostkit::defaultStorePath()
                            : std::filesystem::path(QFile::encodeName(path).toStdString());
    }
    // A value out of its bounds keeps the default and is said: a retention of
    // a billion days would reach before 1970 and remove every record, and a
    // size limit of a few bytes would empty the store as well.
    const auto refused = [&](const QString& key, const QString& bounds, const QString& kept) {
        options.notices << QCoreApplication::translate(
                               "MainWindow", "The setting %1=%2 in %3 is not %4: keeping %5")
                               .arg(key, settings.value(key).toString(), settings.fileName(),
                                    bounds, kept);
    };
    bool ok = false;
    if (settings.contains(retentionDaysKey)) {
        const qlonglong days = settings.value(retentionDaysKey).toLongLong(&ok);
        if (ok && days >= 0 && days <= maxRetentionDays) {
            options.retention.days = days;
        } else {
            refused(retentionDaysKey,
                    QCoreApplication::translate("MainWindow", "a number of days from 0 to %1")
                        .arg(maxRetentionDays),
                    QString::number(options.retention.days));
        }
    }
    if (settings.contains(retentionBytesKey)) {
        const qulonglong bytes = settings.value(retentionBytesKey).toULongLong(&ok);
        if (ok && (bytes == 0 || (bytes >= minRetentionBytes && bytes <= maxRetentionBytes))) {
            options.retention.maxBytes = bytes;
        } else {
            refused(retentionBytesKey,
                    QCoreApplication::translate("MainWindow",
                                                "0 (no limit) or a size from %1 to %2 bytes")
                        .arg(minRetentionBytes)
                        .arg(maxRetentionBytes),
                    QString::number(options.retention.maxBytes));
        }
    }
    return options;
}

void nameApplication() {
    QCoreApplication::setOrganizationName(QStringLiteral("kavro"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("kavro.org"));
    QCoreApplication::setApplicationName(QStringLiteral("AccessLogger"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(applicationId));
}

MainWindow::MainWindow(const WindowOptions& options, QWidget* parent)
    : QMainWindow(parent),
      controller(std::make_unique<AccessLoggerController>()),
      model(new RecordModel(this)),
      proxy(new QSortFilterProxyModel(this)),
      view(new RecordView),
      queryBar(new QueryBar),
      filter(new QLineEdit),
      peers(new QLineEdit),
      apply(new QPushButton(tr("&Apply"))),
      peerLabel(new QLabel),
      nameLabel(new QLabel),
      listenLabel(new QLabel),
      matchLabel(new QLabel),
      storeLabel(new QLabel),
      deliveredLabel(new QLabel),
      dropLabel(new QLabel),
      messageLabel(new QLabel),
      collectTimer(new QTimer(this)),
      statusTimer(new QTimer(this)),
      countTimer(new QTimer(this)),
      messageTimer(new QTimer(this)),
      storeTimer(new QTimer(this)),
      filterTimer(new QTimer(this)) {
    setWindowTitle(tr("Access Logger"));
    controller->setUi(ui);

    createActions();
    createToolBar();
    createCentralWidget();
    createStatusBar();
    openStore(options);
    addHighlightRules(*this, *view);
    addStatisticsPanel(*this);
    readSettings();

    connect(collectTimer, &QTimer::timeout, this, &MainWindow::collect);
    collectTimer->start(collectIntervalMs);
    connect(statusTimer, &QTimer::timeout, this, &MainWindow::watchListener);
    statusTimer->start(statusIntervalMs);
    showListenState();
    showDelivered();
    // Only one program can listen on the port, but any number can read the
    // store: a second window on a store whose port is taken (by the first
    // window, most likely) opens as a viewer of it instead of failing to
    // bind.
    // (This window listens on nothing yet: any holder is another's.)
    const hostkit::PortOwnership holders =
        hostkit::portOwnership(networkListener::accessLoggerPort);
    viewer =
        options.listen && storeRows != nullptr && (holders.own.has_value() || holders.heldByOthers);
    showListenState();
    listenAction->setChecked(options.listen && !viewer);
}

// Without a store that opens, the window runs as it did before there was
// one: the records in memory, and a message that says why.
void MainWindow::openStore(const WindowOptions& options) {
    queryBar->setEnabled(false);
    queryBar->setToolTip(tr("Time ranges and column filters need the record store"));
    QStringList said = options.notices;
    for (const QString& line : options.notices) {
        std::fprintf(stderr, "accesslogger-desktop: %s\n", qPrintable(line));
    }
    if (options.store.empty()) {
        storeLabel->setText(tr("No store: records are kept in memory only"));
        if (!said.isEmpty()) {
            showMessage(said.join(" "));
        }
        return;
    }
    hostkit::StoreOptions storeOptions;
    storeOptions.retention = options.retention;
    hostkit::RecordStore::Opened opened = hostkit::RecordStore::open(options.store, storeOptions);
    const qsizetype settingsNotices = said.size();
    for (const std::string& notice : opened.notices) {
        said << QString::fromStdString(notice);
    }
    std::string error = opened.error;
    std::unique_ptr<hostkit::RecordReader> reader;
    if (opened.store) {
        reader = opened.store->openReader(error);
    }
    if (!reader) {
        // The store's own refusal says "memory only" already; a reader's does not.
        const QString why = QString::fromStdString(error);
        said << (why.contains("memory only")
                     ? why
                     : tr("%1: the records are kept in memory only").arg(why));
        storeLabel->setText(tr("No store: records are kept in memory only"));
        storeLabel->setToolTip(QString::fromStdString(error));
        for (const QString& line : said.mid(settingsNotices)) {
            std::fprintf(stderr, "accesslogger-desktop: %s\n", qPrintable(line));
        }
        showMessage(said.join(" "));
        return;
    }
    writer = std::move(opened.store);
    sessionUs = hostkit::unixMicros(std::chrono::system_clock::now());
    storeRows = new StoreModel(std::move(reader), this);
    storeRows->setObjectName("storeRows");
    connect(storeRows, &StoreModel::longestTextGrew, this, &MainWindow::fitColumn);
    view->setModel(storeRows);
    queryBar->setEnabled(true);
    queryBar->setToolTip({});
    connect(queryBar, &QueryBar::changed, this, &MainWindow::requery);
    storeLabel->setToolTip(tr("The record store: %1").arg(fromPath(writer->path())));
    connect(storeTimer, &QTimer::timeout, this, [this] {
        lookAtStored();
        showStoreState();
    });
    storeTimer->start(storeIntervalMs);
    if (!said.isEmpty()) {
        showMessage(said.join(" "));
    }
}

void MainWindow::createActions() {
    listenAction = new QAction(tr("&Listen"), this);
    listenAction->setObjectName("listen");
    listenAction->setCheckable(true);
    listenAction->setShortcut(QKeySequence(tr("Ctrl+L")));
    listenAction->setToolTip(tr("Receive records on UDP port %1 (Ctrl+L)").arg(portText));
    connect(listenAction, &QAction::toggled, this, &MainWindow::setListening);
    sendRecordAction = new QAction(tr("&Send record…"), this);
    sendRecordAction->setObjectName("sendRecord");
    sendRecordAction->setShortcut(QKeySequence(tr("Ctrl+N")));
    connect(sendRecordAction, &QAction::triggered, this, &MainWindow::openSendDialog);
    exportRowsAction = new QAction(tr("&Export…"), this);
    exportRowsAction->setObjectName("export");
    exportRowsAction->setShortcut(QKeySequence(tr("Ctrl+E")));
    connect(exportRowsAction, &QAction::triggered, this, &MainWindow::exportRows);
    clearRowsAction = new QAction(tr("&Clear"), this);
    clearRowsAction->setObjectName("clear");
    connect(clearRowsAction, &QAction::triggered, this, &MainWindow::clearRows);
    filterAction = new QAction(tr("&Filter"), this);
    filterAction->setObjectName("focusFilter");
    filterAction->setShortcut(QKeySequence(tr("Ctrl+F")));
    connect(filterAction, &QAction::triggered, this, [this] {
        filter->setFocus(Qt::ShortcutFocusReason);
        filter->selectAll();
    });
    quitAction = new QAction(tr("&Quit"), this);
    quitAction->setObjectName("quit");
    quitAction->setShortcut(QKeySequence::Quit);
    connect(quitAction, &QAction::triggered, this, &QWidget::close);

    QMenu* fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->setObjectName("fileMenu");
    fileMenu->addAction(exportRowsAction);
    fileMenu->addSeparator();
    fileMenu->addAction(quitAction);
    QMenu* recordsMenu = menuBar()->addMenu(tr("&Records"));
    recordsMenu->setObjectName("recordsMenu");
    recordsMenu->addAction(listenAction);
    recordsMenu->addAction(sendRecordAction);
    recordsMenu->addAction(filterAction);
    recordsMenu->addAction(clearRowsAction);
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
}

void MainWindow::createCentralWidget() {
    model->setObjectName("recordModel");
    proxy->setObjectName("shownRows");
    proxy->setSourceModel(model);
    proxy->setFilterKeyColumn(-1);  // any column
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    view->setModel(proxy);
    view->setItemDelegate(new CellDelegate(view));
    view->setObjectName("records");
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setWordWrap(false);
    view->setAlternatingRowColors(true);
    view->verticalHeader()->hide();
    // Latin text drawn without shaping or kerning: half the time per cell,
    // and the same look to a reader of a table. Scripts that need shaping
    // are still shaped.
    QFont cellFont = view->font();
    cellFont.setStyleStrategy(QFont::PreferNoShaping);
    cellFont.setKerning(false);
    view->setFont(cellFont);
    // Rows of one height: the view then places rows without asking each one.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setHighlightSections(false);
    // The path takes the width left over; the other columns fit their cells.
    view->fitColumns(static_cast<int>(hostkit::Column::item3), widestColumn);
    // Scrolling away from the newest rows, by any means but our own
    // following, stops the following; the next pass looks again whether the
    // table was left at the bottom.
    connect(view->verticalScrollBar(), &QAbstractSlider::valueChanged, this, [this](int value) {
        if (!scrollingToFollow && value < view->verticalScrollBar()->maximum()) {
            following = false;
        }
    });
    connect(model, &RecordModel::longestTextGrew, this, &MainWindow::fitColumn);

    filter->setPlaceholderText(tr("Filter: text in any column (Ctrl+F)"));
    filter->setClearButtonEnabled(true);
    filter->setObjectName("filter");
    filterTimer->setSingleShot(true);
    filterTimer->setInterval(filterPauseMs);
    connect(filterTimer, &QTimer::timeout, this, &MainWindow::requery);
    // Without a store the rows in memory are filtered at once; with one,
    // the store is asked once typing pauses.
    connect(filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        proxy->setFilterFixedString(text);
        if (storeRows != nullptr) {
            filterTimer->start();
        }
    });
    queryBar->setObjectName("query");
    peers->setPlaceholderText(tr("Peers: names or addresses, comma-separated"));
    peers->setObjectName("peers");
    // The line edit's own limit (32,767 characters) would cut a long list
    // without a word, and a cut entry can be another valid address.
    peers->setMaxLength(std::numeric_limits<int>::max());
    filter->setMaxLength(std::numeric_limits<int>::max());
    connect(peers, &QLineEdit::returnPressed, this, &MainWindow::applyPeers);
    apply->setObjectName("applyPeers");
    connect(apply, &QPushButton::clicked, this, &MainWindow::applyPeers);
    peerLabel->setObjectName("peerOutcome");
    peerLabel->setText(tr("No peers: records are not sent"));
    // A long list of destinations is cut at the window's edge rather than
    // widening the window past the screen; the tooltip holds all of it.
    peerLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* top = new QHBoxLayout;
    top->addWidget(filter, 2);
    top->addSpacing(12);
    top->addWidget(new QLabel(tr("Peers:")));
    top->addWidget(peers, 2);
    top->addWidget(apply);
    top->addWidget(peerLabel, 1);
    // Where the senders' names come from, read once at start: every record
    // waits for that source, so it says what the window can keep up with.
    nameLabel->setObjectName("nameSource");
    nameLabel->setText(QString::fromStdString(hostkit::nameSourceLine()));
    nameLabel->setToolTip(nameLabel->text());
    nameLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long reading is cut at the window's edge rather than widening it;
    // the tooltip holds all of it.
    nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The window's shortcuts work while a field has the focus: a line edit
    // would otherwise take Ctrl+E (end of line) and the like for itself.
    filter->installEventFilter(this);
    peers->installEventFilter(this);
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->addLayout(top);
    layout->addWidget(queryBar);
    layout->addWidget(nameLabel);
    layout->addWidget(view);
    queryProblem = new QLabel;
    queryProblem->setObjectName("queryProblem");
    queryProblem->setWordWrap(true);
    queryProblem->setAlignment(Qt::AlignCenter);
    queryProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    queryProblem->hide();
    layout->addWidget(queryProblem, 1);
    setCentralWidget(central);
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
    statusBar()->addPermanentWidget(listenLabel);
    statusBar()->addPermanentWidget(matchLabel);
    statusBar()->addPermanentWidget(storeLabel);
    statusBar()->addPermanentWidget(deliveredLabel);
    statusBar()->addPermanentWidget(dropLabel);
    countTimer->setSingleShot(true);
    connect(countTimer, &QTimer::timeout, this, &MainWindow::showDelivered);
}

// Restored before the window is shown. A setting that cannot be read leaves
// its default, without a word: restoreGeometry and restoreState refuse what
// they do not recognise and change nothing, and the other values are checked.
void MainWindow::readSettings() {
    const QSettings settings;
    if (!restoreGeometry(settings.value(geometryKey).toByteArray())) {
        resize(1180, 600);
    }
    restoreState(settings.value(stateKey).toByteArray());
    view->readHeader(settings, headerKey, widthsSetKey);
    peers->setText(settings.value(peerListKey).toString());
    if (settings.value(peersAppliedKey, false).toBool() && !peers->text().isEmpty()) {
        applyPeers();
    }
    filter->setText(settings.value(filterTextKey).toString());
    queryBar->readSettings(settings);
    filterTimer->stop();
    requery();
}

void MainWindow::writeSettings() const {
    QSettings settings;
    settings.setValue(geometryKey, saveGeometry());
    settings.setValue(stateKey, saveState());
    view->writeHeader(settings, headerKey, widthsSetKey);
    settings.setValue(peerListKey, peers->text());
    settings.setValue(peersAppliedKey, peersApplied);
    settings.setValue(filterTextKey, filter->text());
    queryBar->writeSettings(settings);
    // The store's settings are read, not changed, here (a --store of one
    // start is not the next start's); they are written once so that the
    // file shows where to change them.
    const WindowOptions defaults;
    const std::pair<QString, QVariant> storeDefaults[] = {
        {storeUsedKey, true},
        {storePathKey, fromPath(hostkit::defaultStorePath())},
        {retentionDaysKey, static_cast<qlonglong>(defaults.retention.days)},
        {retentionBytesKey, static_cast<qulonglong>(defaults.retention.maxBytes)},
    };
    for (const auto& [key, value] : storeDefaults) {
        if (!settings.contains(key)) {
            settings.setValue(key, value);
        }
    }
}

void MainWindow::showMessage(const QString& text) {
    messageLabel->setText(text);
    messageLabel->setToolTip(text);
    messageTimer->start(messageMs);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        const QList<QAction*> own = findChildren<QAction*>(Qt::FindDirectChildrenOnly);
        // Left unaccepted, the key goes on to the shortcut.
        if (std::ranges::any_of(own, [&](const QAction* action) {
                return action->isEnabled() && action->shortcut() == pressed;
            })) {
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    writeSettings();
    sayWhatWasNotStored();
    QMainWindow::closeEvent(event);
}

// At quit, what the writer can still write is written; rows shown and never
// stored (a disk that stayed full, a hand-off that was full) are said in a
// box and on standard error rather than lost without a word.
void MainWindow::sayWhatWasNotStored() {
    if (!writer) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    writer->flush(std::chrono::seconds(3));
    QApplication::restoreOverrideCursor();
    const hostkit::WriterStatus status = writer->status();
    const std::uint64_t lost = handedToStore > status.stored ? handedToStore - status.stored : 0;
    if (lost == 0) {
        return;
    }
    const QString said =
        (lost == 1 ? tr("1 record shown in this window was not stored in %2: %3")
                   : tr("%1 records shown in this window were not stored in %2: %3").arg(lost))
            .arg(fromPath(writer->path()), notStoredReason(status));
    std::fprintf(stderr, "accesslogger-desktop: %s\n", qPrintable(said));
    QMessageBox box(QMessageBox::Warning, tr("Records not stored"), said, QMessageBox::Ok, this);
    box.setObjectName("notStoredBox");
    box.exec();
}

MainWindow::~MainWindow() {
    // A listener that shows the library's box holds its thread until the box
    // is dismissed: the join below waits for that.
    if (listenerRunning) {
        controller->setListening(false);
    }
    controller.reset();
}

void MainWindow::collect() {
    QScrollBar* bar = view->verticalScrollBar();
    // Follow new rows only while the user looks at the newest ones.
    following = following || bar->value() >= bar->maximum();
    QElapsedTimer timer;
    timer.start();
    controller->processMessages();
    std::vector<hostkit::DeliveredRecord> pending = ui->take();
    const int rows = static_cast<int>(pending.size());
    if (writer) {
        store(pending);
    } else {
        model->append(std::move(pending));
    }
    const qint64 spent = timer.nsecsElapsed();
    if (rows > 0) {
        delivered += static_cast<std::uint64_t>(rows);
        if (!countTimer->isActive()) {
            showDelivered();
        }
    }
    follow();
    emit passFinished(rows, spent);
}

// The pass goes to the store's writer thread, and the table shows what the
// store holds (this window's rows and other processes' alike) once written.
// While the store cannot take rows (a full disk), the rows still show: the
// table then shows those in memory, and goes back to the store once the
// writer has caught up.
void MainWindow::store(std::vector<hostkit::DeliveredRecord>& batch) {
    bool accepted = true;
    if (!batch.empty()) {
        std::vector<hostkit::StoredRecord> rows;
        rows.reserve(batch.size());
        for (const hostkit::DeliveredRecord& record : batch) {
            rows.push_back(hostkit::storedRecord(record, sessionUs));
        }
        handedToStore += rows.size();
        accepted = writer->append(std::move(rows));
        // Kept until written: the rows to show should the store stop
        // taking them before they are in it.
        if (accepted) {
            unwritten.insert(unwritten.end(), batch.begin(), batch.end());
        }
    }
    for (const std::string& notice : writer->takeNotices()) {
        std::fprintf(stderr, "accesslogger-desktop: %s\n", notice.c_str());
        showMessage(QString::fromStdString(notice));
    }
    const hostkit::WriterStatus status = writer->status();
    // The writer writes the rows in the order handed to it.
    for (; writtenSeen < status.stored && !unwritten.empty(); ++writtenSeen) {
        unwritten.pop_front();
    }
    writtenSeen = status.stored;
    const bool stuck = status.state != hostkit::WriterStatus::State::ok;
    if (stuck && !showingMemory) {
        showingMemory = true;
        model->clear();
        proxy->setFilterFixedString(filter->text());
        view->setModel(proxy);
        model->append({unwritten.begin(), unwritten.end()});
        if (accepted) {
            return;  // this pass's rows were among them
        }
    } else if (!stuck && showingMemory && status.waiting == 0) {
        showingMemory = false;
        view->setModel(storeRows);
        model->clear();
        requery();
        showStoreState();
        return;
    }
    if (showingMemory) {
        model->append(std::move(batch));
    } else {
        storeRows->catchUp();
    }
}

void MainWindow::follow() {
    // Scrolling repaints the whole table: under load, a few times a second
    // is what a reader can follow, and the event loop stays free between.
    if (following && (!lastFollow.isValid() || lastFollow.elapsed() >= followIntervalMs)) {
        scrollingToFollow = true;
        view->followNewRows();
        scrollingToFollow = false;
        following = false;
        lastFollow.start();
    }
}

// The query from the bar, the free text and Clear, answered by the store.
void MainWindow::requery() {
    if (storeRows == nullptr) {
        return;
    }
    hostkit::Query query = queryBar->query();
    query.text = filter->text().toStdString();
    if (clearedUs) {
        query.fromUs = std::max(query.fromUs.value_or(*clearedUs), *clearedUs);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    storeRows->setQuery(query);
    QApplication::restoreOverrideCursor();
    emit shownQueryChanged(query);
    // The newest rows at the bottom, followed from there.
    view->scrollToBottom();
    following = true;
    showStoreState();
}

std::filesystem::path MainWindow::storePath() const {
    return writer ? writer->path() : std::filesystem::path();
}

hostkit::Query MainWindow::shownQuery() const {
    return storeRows != nullptr ? storeRows->query() : hostkit::Query();
}

void MainWindow::setColumnFilter(hostkit::Column column, const QString& value) {
    std::vector<hostkit::ColumnFilter> kept;
    for (const hostkit::ColumnFilter& other : queryBar->filters()) {
        if (other.column != column) {
            kept.push_back(other);
        }
    }
    kept.push_back({column, hostkit::ColumnFilter::Match::equals, value.toStdString()});
    queryBar->setFilters(kept);
}

void MainWindow::showMatching() {
    if (storeRows != nullptr) {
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
        matchLabel->setText(!failed.isEmpty() ? tr("the query failed")
                            : matching == 1   ? tr("1 record matches")
                                              : tr("%1 records match").arg(matching));
    }
}

void MainWindow::showStoreState() {
    if (storeRows == nullptr) {
        return;
    }
    showMatching();
    hostkit::RecordReader& reader = storeRows->reader();
    const std::optional<std::int64_t> oldest = reader.oldestUs().value;
    QString text = tr("store: %1").arg(bytesText(reader.sizeOnDisk()));
    if (oldest) {
        text += tr(", since %1").arg(dateOf(*oldest));
    }
    if (writer && writer->status().state != hostkit::WriterStatus::State::ok) {
        text += tr(" (not storing: %1)").arg(QString::fromStdString(writer->status().message));
    }
    if (notStored > 0) {
        text += notStored == 1 ? tr(", 1 record shown and not stored")
                               : tr(", %1 records shown and not stored").arg(notStored);
    }
    storeLabel->setText(text);
}

// Every row handed to the writer is either committed a moment later or
// counted here: a difference that lasts from one look to the next (seconds,
// where a pass takes milliseconds to write) is shown in the status bar.
void MainWindow::lookAtStored() {
    if (!writer) {
        return;
    }
    const std::uint64_t stored = writer->status().stored;
    const std::uint64_t behind = handedToStore > stored ? handedToStore - stored : 0;
    notStored = stored < handedAtLastLook ? behind : 0;
    handedAtLastLook = handedToStore;
}

// Why rows handed to the writer are not in the store, in the writer's words.
QString MainWindow::notStoredReason(const hostkit::WriterStatus& status) {
    QStringList reasons;
    if (status.refused > 0) {
        reasons << (status.refused == 1
                        ? tr("the store fell behind and refused 1 record")
                        : tr("the store fell behind and refused %1 records").arg(status.refused));
    }
    if (!status.message.empty()) {
        reasons << QString::fromStdString(status.message);
    }
    return reasons.isEmpty() ? tr("the writer did not write them") : reasons.join("; ");
}

void MainWindow::setListening(bool on) {
    // After a listener that could not bind has ended, the status keeps saying
    // why while the switch is off again: switching on then starts anew.
    if (on ? listenerRunning : !state.has_value()) {
        return;
    }
    if (!on) {
        if (listenerRunning) {
            controller->setListening(false);
            listenerRunning = false;
        }
        state.reset();
        listenerInode = 0;
        showListenState();
        return;
    }
    viewer = false;
    watch.begin([this] { controller->setListening(true); });
    listenerRunning = true;
    state = Watched::starting;
    watchListener();
}

// Follows what the kernel says about the listener (see ListenerWatch). Once
// the port is taken the state stays so until listening is switched off or
// on again; an ended listener has nothing more to tell.
void MainWindow::watchListener() {
    if (listenerRunning && (state == Watched::starting || state == Watched::portTaken)) {
        const hostkit::ListenerWatch::Reading reading = watch.check();
        // Once the port was seen taken, that stays the reason, whatever the
        // listener does next (it fails, or waits on the library's box).
        if (state == Watched::starting ||
            (reading.state != Watched::starting && reading.state != Watched::failed)) {
            state = reading.state;
        }
        if (reading.state == Watched::listening) {
            listenerInode = reading.inode;
        }
        if (reading.listenerEnded && state != Watched::listening) {
            // The thread has ended: the join returns at once.
            controller->setListening(false);
            listenerRunning = false;
            const QSignalBlocker quiet(listenAction);
            listenAction->setChecked(false);
        }
    }
    showListenState();
}

QString MainWindow::listenText() const {
    if (!state) {
        return viewer ? tr("Not listening: UDP port %1 is taken by another program; showing the "
                           "records stored as they come")
                            .arg(portText)
                      : tr("Not listening");
    }
    switch (*state) {
        case Watched::starting:
            return tr("Starting to listen on UDP port %1…").arg(portText);
        case Watched::listening:
            return tr("Listening on UDP port %1").arg(portText);
        case Watched::unconfirmed:
            return tr("Listening on UDP port %1 (not confirmed: /proc is not readable)")
                .arg(portText);
        case Watched::portTaken:
            return tr("UDP port %1 is taken by another program: not listening").arg(portText);
        case Watched::failed:
            return tr("Cannot listen on UDP port %1 (see the Network Error)").arg(portText);
    }
    return {};
}

void MainWindow::showListenState() {
    listenLabel->setText(listenText());
    std::optional<std::uint64_t> drops;
    if (state == Watched::listening) {
        drops = hostkit::socketDrops(listenerInode);
    }
    dropLabel->setText(drops ? (*drops == 1 ? tr("1 datagram dropped by the kernel")
                                            : tr("%1 datagrams dropped by the kernel").arg(*drops))
                             : tr("drops: not known"));
}

// Shows the count now; a count that grows again within countIntervalMs is
// shown when that time is up.
void MainWindow::showDelivered() {
    if (delivered != deliveredShown || deliveredLabel->text().isEmpty()) {
        deliveredLabel->setText(delivered == 1 ? tr("1 record delivered")
                                               : tr("%1 records delivered").arg(delivered));
        deliveredShown = delivered;
        countTimer->start(countIntervalMs);
    }
    // The store's rows come a moment after delivery: the count that match
    // follows with the same rhythm.
    showMatching();
}

void MainWindow::applyPeerList(const QString& list) {
    peers->setText(list);
    applyPeers();
}

void MainWindow::applyPeers() {
    const QString text = peers->text();
    peersApplied = true;
    // Names are looked up here, on this thread: the window waits for them.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const hostkit::PeerSetup setup = hostkit::configurePeers(*controller, text.toStdString());
    QApplication::restoreOverrideCursor();
    if (!setup.configured) {
        peerLabel->setText(tr("Not every peer resolved: the list was cleared"));
    } else if (setup.destinations.empty()) {
        peerLabel->setText(tr("No peers: the list was cleared"));
    } else {
        // As the monitor says it: the destinations that the logger never
        // sends to, and why, rather than only failed sends later.
        QStringList said;
        if (const std::vector<std::string> reached = setup.reached(); !reached.empty()) {
            said << tr("Sending to %1").arg(joinedText(reached));
        }
        for (const hostkit::PeerSetup::Unsendable& peer : setup.unsendable) {
            said << tr("Not sent to %1: %2")
                        .arg(QString::fromStdString(peer.destination),
                             QString::fromStdString(peer.reason));
        }
        peerLabel->setText(said.join("; "));
    }
    peerLabel->setToolTip(peerLabel->text());
}

QString MainWindow::sendRecord(int kind, const Message& record) {
    const RecordKind& chosen = recordKinds.at(static_cast<std::size_t>(kind));
    const hostkit::SendOutcome outcome = hostkit::sendRecord(
        *kavro::log::LogManager::instance().getLogger(chosen.loggerName), record);
    QString said;
    if (outcome.destinations == 0) {
        said = tr("Not sent: no peers (apply a peer list first)");
    } else {
        // As the monitor says it: what the logger made of the record, from
        // its own counts.
        said = outcome.destinations == 1
                   ? tr("%1 record to 1 peer").arg(kindLabel(chosen))
                   : tr("%1 record to %2 peers").arg(kindLabel(chosen)).arg(outcome.destinations);
        if (!outcome.counts) {
            said += tr(" (the logger does not count its datagrams)");
        } else {
            const std::uint64_t sent = outcome.counts->datagrams;
            const std::uint64_t failed = outcome.counts->failed;
            said += tr(" (%1, %2)")
                        .arg(sent == 1 ? tr("1 datagram sent") : tr("%1 datagrams sent").arg(sent),
                             failed == 1 ? tr("1 send failed") : tr("%1 sends failed").arg(failed));
        }
    }
    showMessage(said);
    return said;
}

void MainWindow::openSendDialog() {
    auto* dialog = new SendDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this,
            [this, dialog] { sendRecord(dialog->kind(), dialog->record()); });
    dialog->open();
}

std::int64_t MainWindow::exportResult(const QString& path, ExportFormat format, QString* error,
                                      const Progress& progress) {
    const auto failed = [&](const QString& why) {
        if (error != nullptr) {
            *error = why;
        }
        return std::int64_t{-1};
    };
    // The export's temporary file is renamed over the target: over the store
    // itself (or its log), that would replace the live store's data.
    if (writer && hostkit::isStoreFile(writer->path(), QFile::encodeName(path).toStdString())) {
        return failed(tr("%1 is the record store: choose another file").arg(path));
    }
    ExportFile file(path);
    if (!file.open() || !file.write(exportHeader(format))) {
        return failed(file.errorString());
    }
    std::int64_t written = 0;
    bool cancelled = false;
    if (storeRows != nullptr && !showingMemory) {
        // A reader of its own: the table's reader keeps serving the view.
        std::string why;
        const std::unique_ptr<hostkit::RecordReader> reader =
            writer ? writer->openReader(why) : nullptr;
        if (!reader) {
            return failed(QString::fromStdString(why));
        }
        const hostkit::Query query = storeRows->query();
        const std::int64_t total = storeRows->rowCount();
        bool ok = true;
        const hostkit::ReadResult<bool> complete =
            reader->forEach(query, [&](const hostkit::StoredRecord& row) {
                ok = file.write(exportLine(format, hostkit::deliveredRecord(row)));
                ++written;
                if (ok && progress && written % exportStep == 0 && !progress(written, total)) {
                    cancelled = true;
                }
                return ok && !cancelled;
            });
        if (!ok) {
            return failed(file.errorString());
        }
        if (!complete.ok()) {
            return failed(QString::fromStdString(complete.error));
        }
    } else {
        const int shown = proxy->rowCount();
        for (int row = 0; row < shown && !cancelled; ++row) {
            const int source = proxy->mapToSource(proxy->index(row, 0)).row();
            if (!file.write(exportLine(format, model->record(source)))) {
                return failed(file.errorString());
            }
            ++written;
            cancelled = progress && written % exportStep == 0 && !progress(written, shown);
        }
    }
    if (cancelled) {
        return failed(tr("cancelled"));
    }
    if (!file.commit()) {
        return failed(file.errorString());
    }
    showMessage(written == 1 ? tr("1 row written to %1").arg(path)
                             : tr("%1 rows written to %2").arg(written).arg(path));
    return written;
}

void MainWindow::exportRows() {
    const QString csv = tr("CSV (*.csv)");
    const QString json = tr("JSON Lines (*.jsonl)");
    const QString tsv = tr("Tab-separated text (*.tsv *.txt)");
    QString chosen = csv;
    const QString path = QFileDialog::getSaveFileName(this, tr("Export the records that match"),
                                                      tr("access-records.csv"),
                                                      csv + ";;" + json + ";;" + tsv, &chosen);
    if (path.isEmpty()) {
        return;
    }
    const ExportFormat format = chosen == json  ? ExportFormat::jsonLines
                                : chosen == tsv ? ExportFormat::tsv
                                                : ExportFormat::csv;
    QProgressDialog dialog(tr("Exporting records…"), tr("Cancel"), 0, 100, this);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(500);
    QString error;
    const std::int64_t written =
        exportResult(path, format, &error, [&](std::int64_t done, std::int64_t total) {
            dialog.setValue(
                total > 0 ? static_cast<int>(std::min<std::int64_t>(99, done * 100 / total)) : 0);
            // The dialog's Cancel, and the window, stay answered meanwhile.
            QCoreApplication::processEvents();
            return !dialog.wasCanceled();
        });
    dialog.reset();
    if (written < 0 && !dialog.wasCanceled()) {
        QMessageBox::warning(this, tr("Export"), tr("Cannot write %1: %2").arg(path, error));
    } else if (written < 0) {
        showMessage(tr("Export cancelled: nothing was written"));
    }
}

// Without a store the rows go; with one they stay stored, and the table
// shows only what arrives from now on.
void MainWindow::clearRows() {
    model->clear();
    if (storeRows != nullptr) {
        clearedUs = hostkit::unixMicros(std::chrono::system_clock::now());
        requery();
    }
}

void MainWindow::fitColumn(int column, const QString& text) { view->widenColumn(column, text); }

}  // namespace kavro::accesslogger::desktop
