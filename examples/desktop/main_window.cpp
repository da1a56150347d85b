#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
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
#include <limits>
#include <string>

#include "accesslogger/network_listener.h"
#include "cell_delegate.h"
#include "export_file.h"
#include "kavro/log/log_manager.h"
#include "kavro/log/udp_logger.h"
#include "listener_watch.h"
#include "name_source.h"
#include "quiet_ui.h"
#include "record_format.h"
#include "record_model.h"
#include "send_dialog.h"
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

using Watched = host::ListenerWatch::State;

// The host's user-interface object. onMessage runs inside processMessages,
// on the GUI thread, with the controller's queue locked: the listener thread
// waits for that lock to queue the next record. So it only copies the record
// into the model's pending list, and it never calls back into the controller
// (pushMessage or processMessages would deadlock on the lock, which is not
// recursive; switching listening off would join a listener that may be
// waiting for the lock). The rows are inserted after the pass, unlocked.
class WindowUi final : public host::QuietUi {
  public:
    explicit WindowUi(RecordModel* records) : model(records) {}

    void onMessage(const Message& message, std::uint32_t number) override {
        model->append(message, number);
    }

  private:
    RecordModel* model;
};

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Settings keys.
const QString geometryKey = QStringLiteral("window/geometry");
const QString stateKey = QStringLiteral("window/state");

}  // namespace

void nameApplication() {
    QCoreApplication::setOrganizationName(QStringLiteral("kavro"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("kavro.org"));
    QCoreApplication::setApplicationName(QStringLiteral("AccessLogger"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kavro.AccessLogger"));
}

MainWindow::MainWindow(bool listen, QWidget* parent)
    : QMainWindow(parent),
      controller(std::make_unique<AccessLoggerController>()),
      model(new RecordModel(this)),
      proxy(new QSortFilterProxyModel(this)),
      view(new RecordView),
      filter(new QLineEdit),
      peers(new QLineEdit),
      apply(new QPushButton(tr("&Apply"))),
      peerLabel(new QLabel),
      nameLabel(new QLabel),
      listenLabel(new QLabel),
      deliveredLabel(new QLabel),
      dropLabel(new QLabel),
      messageLabel(new QLabel),
      collectTimer(new QTimer(this)),
      statusTimer(new QTimer(this)),
      countTimer(new QTimer(this)),
      messageTimer(new QTimer(this)) {
    setWindowTitle(tr("Access Logger"));
    controller->setUi(std::make_shared<WindowUi>(model));
    // Called by setPeerHosts, on this thread, only when the list was
    // installed: the destinations are what the loggers now hold.
    controller->setPeerHostsChangedCallback([this](const std::string&) {
        peersConfigured = true;
        QStringList destinations;
        for (const std::string& address : kavro::log::LogManager::instance()
                                              .getLogger(recordKinds[0].loggerName)
                                              ->destinations()) {
            destinations << fromUtf8(address);
        }
        peerDestinations = destinations.join(", ");
    });

    createActions();
    createToolBar();
    createCentralWidget();
    createStatusBar();
    addHighlightRules(*this, *proxy);
    readSettings();

    connect(collectTimer, &QTimer::timeout, this, &MainWindow::collect);
    collectTimer->start(collectIntervalMs);
    connect(statusTimer, &QTimer::timeout, this, &MainWindow::watchListener);
    statusTimer->start(statusIntervalMs);
    showListenState();
    showDelivered();
    listenAction->setChecked(listen);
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
    fileMenu->addAction(exportRowsAction);
    fileMenu->addSeparator();
    fileMenu->addAction(quitAction);
    QMenu* recordsMenu = menuBar()->addMenu(tr("&Records"));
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
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view->horizontalHeader()->setHighlightSections(false);
    view->horizontalHeader()->setStretchLastSection(true);
    // Scrolling away from the newest rows, by any means but our own
    // following, stops the following; the next pass looks again whether the
    // table was left at the bottom.
    connect(view->verticalScrollBar(), &QAbstractSlider::valueChanged, this, [this](int value) {
        if (!scrollingToFollow && value < view->verticalScrollBar()->maximum()) {
            following = false;
        }
    });
    for (int column = 0; column < model->columnCount(); ++column) {
        fitColumn(column, model->headerData(column, Qt::Horizontal).toString());
    }
    connect(model, &RecordModel::longestTextGrew, this, &MainWindow::fitColumn);

    filter->setPlaceholderText(tr("Filter: text in any column (Ctrl+F)"));
    filter->setClearButtonEnabled(true);
    filter->setObjectName("filter");
    connect(filter, &QLineEdit::textChanged, proxy, &QSortFilterProxyModel::setFilterFixedString);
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
    nameLabel->setText(fromUtf8(host::nameSourceLine()));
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
    layout->addWidget(nameLabel);
    layout->addWidget(view);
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
    deliveredLabel->setObjectName("deliveredStatus");
    dropLabel->setObjectName("dropStatus");
    statusBar()->addPermanentWidget(listenLabel);
    statusBar()->addPermanentWidget(deliveredLabel);
    statusBar()->addPermanentWidget(dropLabel);
    countTimer->setSingleShot(true);
    connect(countTimer, &QTimer::timeout, this, &MainWindow::showDelivered);
}

// A setting that cannot be read leaves its default: restoreGeometry and
// restoreState refuse what they do not recognise and change nothing.
void MainWindow::readSettings() {
    const QSettings settings;
    if (!restoreGeometry(settings.value(geometryKey).toByteArray())) {
        resize(1180, 560);
    }
    restoreState(settings.value(stateKey).toByteArray());
}

void MainWindow::writeSettings() const {
    QSettings settings;
    settings.setValue(geometryKey, saveGeometry());
    settings.setValue(stateKey, saveState());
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
    QMainWindow::closeEvent(event);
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
    const int rows = model->commitPending();
    const qint64 spent = timer.nsecsElapsed();
    if (rows > 0) {
        delivered += static_cast<std::uint64_t>(rows);
        if (!countTimer->isActive()) {
            showDelivered();
        }
    }
    // Scrolling repaints the whole table: under load, a few times a second
    // is what a reader can follow, and the event loop stays free between.
    if (following && (!lastFollow.isValid() || lastFollow.elapsed() >= followIntervalMs)) {
        scrollingToFollow = true;
        view->followNewRows();
        scrollingToFollow = false;
        following = false;
        lastFollow.start();
    }
    emit passFinished(rows, spent);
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
        const host::ListenerWatch::Reading reading = watch.check();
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
        return tr("Not listening");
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
        drops = host::socketDrops(listenerInode);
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
}

void MainWindow::applyPeerList(const QString& list) {
    peers->setText(list);
    applyPeers();
}

void MainWindow::applyPeers() {
    const QString text = peers->text();
    peersConfigured = false;
    peerDestinations.clear();
    // Names are looked up here, on this thread: the window waits for them.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    controller->setPeerHosts(true, text.toStdString());
    QApplication::restoreOverrideCursor();
    if (!peersConfigured) {
        peerLabel->setText(tr("Not every peer resolved: the list was cleared"));
    } else if (peerDestinations.isEmpty()) {
        peerLabel->setText(tr("No peers: the list was cleared"));
    } else {
        peerLabel->setText(tr("Sending to %1").arg(peerDestinations));
    }
    peerLabel->setToolTip(peerLabel->text());
}

QString MainWindow::sendRecord(int kind, const Message& record) {
    const RecordKind& chosen = recordKinds.at(static_cast<std::size_t>(kind));
    const std::shared_ptr<kavro::log::LoggerInterface> logger =
        kavro::log::LogManager::instance().getLogger(chosen.loggerName);
    const std::size_t destinations = logger->destinations().size();
    QString said;
    if (destinations == 0) {
        said = tr("Not sent: no peers (apply a peer list first)");
    } else {
        // As the monitor says it: what the logger made of the record, from
        // its own counts (only the logging library's UdpLogger counts).
        const auto* counting = dynamic_cast<const kavro::log::UdpLogger*>(logger.get());
        const std::uint64_t sentBefore = counting ? counting->sentDatagrams() : 0;
        const std::uint64_t failedBefore = counting ? counting->failedSends() : 0;
        logger->write(host::wireText(record));
        said = destinations == 1
                   ? tr("%1 record to 1 peer").arg(kindLabel(chosen))
                   : tr("%1 record to %2 peers").arg(kindLabel(chosen)).arg(destinations);
        if (counting == nullptr) {
            said += tr(" (the logger does not count its datagrams)");
        } else {
            const std::uint64_t sent = counting->sentDatagrams() - sentBefore;
            const std::uint64_t failed = counting->failedSends() - failedBefore;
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

int MainWindow::exportShown(const QString& path, QString* error) {
    ExportFile file(path);
    bool written = file.open();
    const int shown = proxy->rowCount();
    for (int row = 0; written && row < shown; ++row) {
        const int source = proxy->mapToSource(proxy->index(row, 0)).row();
        written = file.write(host::tsvLine(model->record(source))) && file.write("\n");
    }
    if (!written || !file.commit()) {
        if (error != nullptr) {
            *error = file.errorString();
        }
        return -1;
    }
    showMessage(shown == 1 ? tr("1 row written to %1").arg(path)
                           : tr("%1 rows written to %2").arg(shown).arg(path));
    return shown;
}

void MainWindow::exportRows() {
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Export the rows shown"), tr("access-records.tsv"),
                                     tr("Tab-separated text (*.tsv *.txt)"));
    if (path.isEmpty()) {
        return;
    }
    QString error;
    if (exportShown(path, &error) < 0) {
        QMessageBox::warning(this, tr("Export"), tr("Cannot write %1: %2").arg(path, error));
    }
}

void MainWindow::clearRows() { model->clear(); }

void MainWindow::fitColumn(int column, const QString& text) {
    // The cell's margins and focus frame, as the view's own size hint adds.
    const int wanted = std::min(view->fontMetrics().horizontalAdvance(text) + 16, widestColumn);
    if (wanted > view->columnWidth(column)) {
        view->setColumnWidth(column, wanted);
    }
}

}  // namespace kavro::accesslogger::desktop
