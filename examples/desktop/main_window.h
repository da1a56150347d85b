#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/message.h"
#include "listener_watch.h"
#include "record_view.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTimer;

namespace kavro::accesslogger::desktop {

class RecordModel;

/// What the status bar says about receiving: nothing while the Listen switch
/// is off, else what the listener watch read last.
using ListenState = std::optional<host::ListenerWatch::State>;

/// Sets the organisation and application names that QSettings files and the
/// desktop entry go by. Called once, before the first window.
void nameApplication();

/// The window "Access Logger": the host of one AccessLoggerController.
///
/// Tests and the benchmark reach its widgets by object name (findChild): the
/// table "records", its proxy "shownRows" and model "recordModel", the
/// fields "filter" and "peers", the button "applyPeers", the labels
/// "peerOutcome", "nameSource", "listenStatus", "deliveredStatus",
/// "dropStatus" and "message", and the actions "listen", "sendRecord",
/// "export", "clear", "focusFilter" and "quit".
class MainWindow final : public QMainWindow {
    Q_OBJECT

  public:
    /// Opens with listening switched on, unless `listen` is false.
    explicit MainWindow(bool listen = true, QWidget* parent = nullptr);
    ~MainWindow() override;

    /// Writes the rows shown (after the filter), one tab-separated line each
    /// as the monitor's --format tsv writes them; returns how many, or -1
    /// with `error` set.
    int exportShown(const QString& path, QString* error = nullptr);

    /// Sends `record` through the logger of `kind` (an index into
    /// recordKinds); returns what the window says about it: the peers, and
    /// the datagrams sent and the sends that failed.
    QString sendRecord(int kind, const Message& record);

    /// Puts `list` (names or addresses, comma-separated) in the peer field
    /// and installs it, as the Apply button does.
    void applyPeerList(const QString& list);

    ListenState listenState() const { return state; }

  signals:
    /// One collection pass has ended: `rows` inserted in `nanoseconds`
    /// (processMessages and the insert together).
    void passFinished(int rows, qint64 nanoseconds);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void createActions();
    void createToolBar();
    void createCentralWidget();
    void createStatusBar();
    void readSettings();
    void writeSettings() const;

    void showMessage(const QString& text);
    void collect();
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

    std::unique_ptr<AccessLoggerControllerInterface> controller;
    RecordModel* model;
    QSortFilterProxyModel* proxy;
    RecordView* view;
    QLineEdit* filter;
    QLineEdit* peers;
    QPushButton* apply;
    QLabel* peerLabel;
    QLabel* nameLabel;
    QLabel* listenLabel;
    QLabel* deliveredLabel;
    QLabel* dropLabel;
    QLabel* messageLabel;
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

    ListenState state;
    bool listenerRunning = false;  // the controller's listener thread has not ended
    host::ListenerWatch watch;
    std::uint64_t listenerInode = 0;
    std::uint64_t delivered = 0;
    std::uint64_t deliveredShown = 0;
    bool following = false;  // new rows arrived while the table showed the newest
    bool scrollingToFollow = false;
    QElapsedTimer lastFollow;
    bool peersConfigured = false;
    QString peerDestinations;
};

}  // namespace kavro::accesslogger::desktop
