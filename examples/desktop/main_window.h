#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/message.h"
#include "listener_watch.h"
#include "record_view.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QTimer;

namespace kavro::accesslogger::desktop {

class RecordModel;
class SendDialog;

/// What the status bar says about receiving.
enum class ListenState {
    off,          ///< the Listen switch is off
    starting,     ///< switched on; the listener has not bound the port yet
    listening,    ///< the listener holds UDP port 8080
    unconfirmed,  ///< switched on, but the kernel's UDP table cannot be read
    portTaken,    ///< another program holds the port: the listener cannot bind it
    failed,       ///< the listener ended without binding (see the library's box)
};

/// The window "Access Logger": the host of one AccessLoggerController.
class MainWindow final : public QMainWindow {
    Q_OBJECT

  public:
    /// Opens with listening switched on, unless `listen` is false.
    explicit MainWindow(bool listen = true, QWidget* parent = nullptr);
    ~MainWindow() override;

    /// Writes the rows shown (after the filter), one tab-separated line each
    /// as the monitor's --format tsv writes them; returns how many, or -1
    /// with `error` set.
    int exportShown(const QString& path, QString* error = nullptr) const;

    /// Sends `record` through the logger of `kind` (an index into
    /// recordKinds); returns what the status bar says about it.
    QString sendRecord(int kind, const Message& record);

    ListenState listenState() const { return state; }

    // What tests and the benchmark drive.
    QTableView* table() const { return view; }
    QSortFilterProxyModel* shownRows() const { return proxy; }
    RecordModel* records() const { return model; }
    QLineEdit* filterField() const { return filter; }
    QLineEdit* peerField() const { return peers; }
    QPushButton* applyButton() const { return apply; }
    QLabel* peerOutcome() const { return peerLabel; }
    QLabel* nameSource() const { return nameLabel; }
    QLabel* listenStatus() const { return listenLabel; }
    QLabel* deliveredStatus() const { return deliveredLabel; }
    QLabel* dropStatus() const { return dropLabel; }
    QAction* listenSwitch() const { return listenAction; }
    QAction* sendAction() const { return sendRecordAction; }
    QAction* exportAction() const { return exportRowsAction; }
    QAction* clearAction() const { return clearRowsAction; }

  signals:
    /// One collection pass has ended: `rows` inserted in `nanoseconds`
    /// (processMessages and the insert together).
    void passFinished(int rows, qint64 nanoseconds);

  private:
    void collect();
    void setListening(bool on);
    void watchListener();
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
    QAction* listenAction;
    QAction* sendRecordAction;
    QAction* exportRowsAction;
    QAction* clearRowsAction;
    QTimer* collectTimer;
    QTimer* statusTimer;
    QTimer* countTimer;

    ListenState state = ListenState::off;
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
