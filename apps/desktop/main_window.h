#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/message.h"
#include "export_format.h"
#include "listener_watch.h"
#include "quiet_ui.h"
#include "record_store.h"
#include "record_view.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTimer;

namespace kavro::accesslogger::desktop {

class QueryBar;
class RecordModel;
class StoreModel;

/// What the status bar says about receiving: nothing while the Listen switch
/// is off, else what the listener watch read last.
using ListenState = std::optional<hostkit::ListenerWatch::State>;

/// Sets the organisation and application names that QSettings files and the
/// desktop entry go by. Called once, before the first window.
void nameApplication();

/// How a window starts.
struct WindowOptions {
    bool listen = true;
    /// The record store; empty: the records are kept in memory only, and
    /// gone when the window closes.
    std::filesystem::path store;
    hostkit::Retention retention;
    /// Said at start, in the status bar and on standard error: the settings
    /// that were refused (a retention out of bounds) and the defaults kept.
    QStringList notices;
};

/// The store's settings (location, whether it is used, retention), each its
/// default where the settings do not say or cannot be read; a retention out
/// of bounds (days 0 to 36,500; bytes 0 or 1 MiB to 1 PiB) keeps its default
/// and adds a notice.
WindowOptions storeSettings();

/// The window "Access Logger": the host of one AccessLoggerController, and a
/// view over the record store (or, without one, over the records delivered
/// since it opened).
///
/// Tests and the benchmark reach its widgets by object name (findChild): the
/// table "records" (its model is "storeRows" with a store, else the proxy
/// "shownRows" over "recordModel"), the fields "filter" and "peers", the
/// button "applyPeers", the query bar "query", the labels "peerOutcome",
/// "nameSource", "listenStatus", "matchStatus", "storeStatus",
/// "deliveredStatus", "dropStatus" and "message", the actions "listen",
/// "sendRecord", "export", "clear", "focusFilter" and "quit", and the box
/// "notStoredBox" that closing shows when records shown were not stored.
class MainWindow final : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(const WindowOptions& options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    /// Called with the rows written so far and the rows to write; returns
    /// false to cancel.
    using Progress = std::function<bool(std::int64_t done, std::int64_t total)>;

    /// Writes every row that the filters select (with a store: the whole
    /// result of the query, not only the rows fetched) to `path` in
    /// `format`; returns how many, or -1 with `error` set. The file appears
    /// only when complete; a cancelled or failed export leaves nothing.
    std::int64_t exportResult(const QString& path, ExportFormat format, QString* error = nullptr,
                              const Progress& progress = {});

    /// Sends `record` through the logger of `kind` (an index into
    /// recordKinds); returns what the window says about it: the peers, and
    /// the datagrams sent and the sends that failed.
    QString sendRecord(int kind, const Message& record);

    /// Puts `list` (names or addresses, comma-separated) in the peer field
    /// and installs it, as the Apply button does.
    void applyPeerList(const QString& list);

    ListenState listenState() const { return state; }

    /// True while the records go to a store (false: memory only).
    bool storing() const { return storeRows != nullptr; }

    /// The store's file; empty without a store.
    std::filesystem::path storePath() const;

    /// The records that the table shows: the time range, the column filters
    /// and the free text (with a store; empty without one).
    hostkit::Query shownQuery() const;

    /// Shows only the records whose `column` (from hostkit::Column::sender on)
    /// equals `value`, in place of any filter on that column.
    void setColumnFilter(hostkit::Column column, const QString& value);

  signals:
    /// One collection pass has ended: `rows` delivered in `nanoseconds`
    /// (processMessages, the hand-off to the store and the insert together).
    void passFinished(int rows, qint64 nanoseconds);

    /// The table shows another query's records (see shownQuery).
    void shownQueryChanged(const hostkit::Query& query);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void openStore(const WindowOptions& options);
    void createActions();
    void createToolBar();
    void createCentralWidget();
    void createStatusBar();
    void readSettings();
    void writeSettings() const;

    void showMessage(const QString& text);
    void collect();
    void store(std::vector<hostkit::DeliveredRecord>& batch);
    void showStoreState();
    void lookAtStored();
    static QString notStoredReason(const hostkit::WriterStatus& status);
    void sayWhatWasNotStored();
    void showMatching();
    void requery();
    void setListening(bool on);
    void watchListener();
    QString listenText() const;
    void showListenState();
    void showDelivered();
    void applyPeers();
    void openSendDialog();
    void exportRows();
    void clearRows();
    void fitColumn(int column, const QString& text);
    void follow();

    std::unique_ptr<AccessLoggerControllerInterface> controller;
    // Copies each record out on the GUI thread inside processMessages; the
    // rows are added after the pass, unlocked.
    std::shared_ptr<hostkit::CollectingUi> ui = std::make_shared<hostkit::CollectingUi>();
    std::unique_ptr<hostkit::RecordStore> writer;
    std::deque<hostkit::DeliveredRecord> unwritten;  // handed to the writer, not yet written
    std::uint64_t writtenSeen = 0;                   // the writer's count of rows written
    std::uint64_t handedToStore = 0;                 // rows given to the writer, refused ones too
    std::uint64_t handedAtLastLook = 0;              // handedToStore at the last lookAtStored
    std::uint64_t notStored = 0;                     // rows handed and not written since a look ago
    std::int64_t sessionUs = 0;
    StoreModel* storeRows = nullptr;  // with a store
    RecordModel* model;               // without one, or while the store cannot take rows
    QSortFilterProxyModel* proxy;
    RecordView* view;
    QueryBar* queryBar;
    QLineEdit* filter;
    QLineEdit* peers;
    QPushButton* apply;
    QLabel* peerLabel;
    QLabel* nameLabel;
    QLabel* listenLabel;
    QLabel* matchLabel;
    QLabel* storeLabel;
    QLabel* deliveredLabel;
    QLabel* dropLabel;
    QLabel* messageLabel;
    QLabel* queryProblem = nullptr;  // in the table's place while a query fails
    QAction* listenAction = nullptr;
    QAction* sendRecordAction = nullptr;
    QAction* exportRowsAction = nullptr;
    QAction* clearRowsAction = nullptr;
    QAction* filterAction = nullptr;
    QAction* quitAction = nullptr;
    QTimer* collectTimer;
    QTimer* statusTimer;
    QTimer* countTimer;
    QTimer* messageTimer;
    QTimer* storeTimer;
    QTimer* filterTimer;

    ListenState state;
    bool listenerRunning = false;  // the controller's listener thread has not ended
    hostkit::ListenerWatch watch;
    std::uint64_t listenerInode = 0;
    std::uint64_t delivered = 0;
    std::uint64_t deliveredShown = 0;
    bool following = false;  // new rows arrived while the table showed the newest
    bool scrollingToFollow = false;
    QElapsedTimer lastFollow;
    bool peersApplied = false;
    bool viewer = false;                    // opened on a store while another program held the port
    bool showingMemory = false;             // with a store: the rows shown are the memory's
    std::optional<std::int64_t> clearedUs;  // with a store: Clear hides what came before
};

}  // namespace kavro::accesslogger::desktop
