#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

#include "accesslogger/message.h"
#include "engine.h"
#include "export_records.h"
#include "listen_switch.h"
#include "record_store.h"
#include "record_view.h"
#include "settings.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QSortFilterProxyModel;
class QTimer;

namespace kavro::accesslogger::desktop {

class EmptyHint;
class PeerBar;
class QueryBar;
class RowFollower;
class ShownQuery;

/// Sets the organisation and application names that QSettings files and the
/// desktop entry go by. Called once, before the first window.
void nameApplication();

/// The window "Access Logger": a view over an Engine (the records of its
/// store, or, without one, those delivered since it started), with the
/// actions over it, its peer bar, its filters and its status bar.
///
/// Tests and the benchmark reach its widgets by object name (findChild): the
/// table "records" (its model is "storeRows" with a store, else the proxy
/// "shownRows" over "recordModel"), the fields "filter" and "peers", the
/// button "applyPeers", the query bar "query", the labels "peerOutcome",
/// "nameSource", "listenStatus", "matchStatus", "storeStatus",
/// "deliveredStatus", "dropStatus" and "message", the menus "fileMenu" and
/// "recordsMenu", the actions "listen", "sendRecord", "export", "clear", "undoClear",
/// "focusFilter", "openCollector" (File → "Open a site's collector…", see
/// openCollectorDialog), "jumpToNewestAction", "goToTime" (its dialog
/// "goToTimeDialog" with the field "goToTimeEdit"), "quit", "settings" (Edit menu) and "about"
/// (Help menu), the bar "newRowsBar" (the label "newRowsText", the button "jumpToNewest") under the
/// table while it does not follow, the bar "clearedBar" (the label "clearedText", the button
/// "undoClearButton") while Clear hides records, the hint "emptyHint" over a table with no records
/// at all, and the box "notStoredBox" that closing shows when records shown were not stored.
class MainWindow final : public QMainWindow {
    Q_OBJECT

  public:
    /// A window over `engine`, which outlives it.
    explicit MainWindow(Engine& engine, QWidget* parent = nullptr);
    /// A window over an engine of its own, made from `options`.
    explicit MainWindow(const WindowOptions& options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    using Progress = ExportProgress;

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

    ListenState listenState() const { return engine.listenSwitch().state(); }

    /// True while the records go to a store (false: memory only).
    bool storing() const { return engine.storing(); }

    /// The store's file; empty without a store.
    std::filesystem::path storePath() const { return engine.storePath(); }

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

  private:
    void createActions();
    void createMenus();
    void createSettingsAndHelp();
    void createEmptyHint();
    void createToolBar();
    void createCentralWidget();
    QWidget* createNewRowsBar();
    QWidget* createClearedBar();
    void chainFocus();
    void openGoToTime();
    void goToTime(const QDateTime& when);
    void showTimeRow(int row, const QDateTime& when);
    std::optional<std::chrono::system_clock::time_point> rowTime(int row) const;
    void createStatusBar();
    void followEngine();
    void readSettings();
    void writeSettings() const;

    void showMessage(const QString& text);
    /// `text` in the status bar, `whole` in its tooltip.
    void showMessage(const QString& text, const QString& whole);
    void showStoreState();
    void sayWhatWasNotStored();
    void showMatching();
    void showRows(bool memory);
    void requery();
    void showListenState();
    void showDelivered();
    void openSendDialog();
    void clearRows();
    void undoClear();
    void fitColumn(int column, const QString& text);

    Engine& engine;
    // Why the settings' field names were refused. Read before any widget
    // below is made: they show the names from the start.
    QStringList layoutNotices;
    QSortFilterProxyModel* proxy;
    RecordView* view;
    QueryBar* queryBar;
    QLineEdit* filter;
    PeerBar* peerBar;
    QLabel* nameLabel;
    QLabel* listenLabel;
    QLabel* matchLabel;
    QLabel* storeLabel;
    QLabel* deliveredLabel;
    QLabel* dropLabel;
    QLabel* messageLabel;
    QLabel* queryProblem = nullptr;  // in the table's place while a query fails
    QMenu* fileMenu = nullptr;
    QMenu* recordsMenu = nullptr;
    QAction* listenAction = nullptr;
    QAction* sendRecordAction = nullptr;
    QAction* exportRowsAction = nullptr;
    QAction* clearRowsAction = nullptr;
    QAction* undoClearAction = nullptr;
    QWidget* clearedBar = nullptr;  // what Clear hides, and its Undo
    QLabel* clearedText = nullptr;
    std::deque<hostkit::DeliveredRecord> clearedRows;  // without a store: what Clear took
    QAction* filterAction = nullptr;
    QAction* openCollectorAction = nullptr;
    QAction* quitAction = nullptr;
    QAction* jumpToNewestAction = nullptr;
    QAction* goToTimeAction = nullptr;
    QAction* settingsAction = nullptr;
    QAction* aboutAction = nullptr;
    EmptyHint* emptyHint = nullptr;
    QTimer* countTimer;
    QTimer* messageTimer;
    ShownQuery* shown;

    RowFollower* follower;
    std::uint64_t deliveredShown = 0;
    QDateTime goingTo;  // the time asked for while its row is looked for
};

}  // namespace kavro::accesslogger::desktop
