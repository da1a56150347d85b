#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "accesslogger/access_logger_controller.h"
#include "listen_switch.h"
#include "peers.h"
#include "quiet_ui.h"
#include "record_store.h"

class QTimer;

namespace kavro::accesslogger::desktop {

class RecordModel;
class StoreModel;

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

/// What the window shows, without the window: the one AccessLoggerController
/// of the process and its Listen switch, the collection of what it delivers
/// once a frame, and where the records go: to the record store (a writer
/// thread, read back by storeModel) or, without one, into memoryModel.
///
/// A record shown is a record stored, or the engine says so: it counts the
/// records delivered, those handed to the store and those the store wrote,
/// and while the store cannot take rows (a full disk) the rows handed and
/// not yet written show from memory (showingMemory) until the writer has
/// caught up.
///
/// Made before the window and outliving it; the window, its dialogs and its
/// docks use its getters and follow its signals.
class Engine final : public QObject {
    Q_OBJECT

  public:
    /// Opens the store of `options` (a store that cannot be opened leaves
    /// the engine in memory only, and startNotices says why) and starts
    /// collecting. `controller`: the library's own when none is given.
    explicit Engine(const WindowOptions& options = {},
                    std::unique_ptr<AccessLoggerControllerInterface> controller = nullptr,
                    QObject* parent = nullptr);
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    AccessLoggerControllerInterface& controller() const { return *logger; }
    ListenSwitch& listenSwitch() const { return *listen; }

    /// Whether to switch listening on at start (see ListenSwitch::startsOn).
    bool listensAtStart();

    /// Points the loggers at the comma-separated `hosts` (names are looked
    /// up on this thread) and says what that came to.
    hostkit::PeerSetup configurePeers(const std::string& hosts);

    /// What to say at start: the settings refused, the store's notices and,
    /// without the store that was asked for, why.
    const QStringList& startNotices() const { return said; }
    /// Why the store asked for is not used; empty with a store or without one asked.
    const QString& storeProblem() const { return problem; }

    /// True while the records go to a store (false: memory only).
    bool storing() const { return storeRows != nullptr; }
    /// The store's file; empty without a store.
    std::filesystem::path storePath() const;
    /// A reader of its own of the store (for an export beside the view);
    /// nullptr with `error` set, or without a store.
    std::unique_ptr<hostkit::RecordReader> openReader(std::string& error) const;
    /// The writer's state; its defaults without a store.
    hostkit::WriterStatus writerStatus() const;

    /// The store's records (nullptr without a store).
    StoreModel* storeModel() const { return storeRows; }
    /// The records in memory: without a store every record delivered; with
    /// one, while showingMemory, those the store has not written.
    RecordModel& memoryModel() const { return *memoryRows; }
    /// With a store: the store cannot take rows, and the rows to show are
    /// memoryModel's.
    bool showingMemory() const { return memory; }

    /// Records delivered since the engine started.
    std::uint64_t delivered() const { return deliveredRows; }
    /// Records handed to the store, those it refused too.
    std::uint64_t handedToStore() const { return handed; }
    /// Records handed to the store and still not written one look at it
    /// later (lookAtStored): a difference that lasts.
    std::uint64_t notStored() const { return lasting; }

    /// The store's state in the status bar's words: its size, its oldest
    /// record, whether the writer is storing, and the records shown and not
    /// stored; empty without a store.
    QString storeState() const;

    /// At quit: waits at most `limit` until the writer has written what it
    /// can, and says what was shown and not stored (how many, in which
    /// store and why); empty when every record handed to it is stored.
    QString finishStoring(std::chrono::milliseconds limit);

  public slots:
    /// One collection pass: what the controller delivers goes to the store
    /// or to memory (run once a frame on the engine's timer).
    void collect();
    /// Compares what was handed to the store with what it wrote (every
    /// couple of seconds on the engine's timer): see notStored.
    void lookAtStored();

  signals:
    /// A pass begins: nothing of it is in the models yet.
    void passStarted();
    /// One collection pass has ended: `rows` delivered in `nanoseconds`
    /// (processMessages, the hand-off to the store and the insert together).
    void passFinished(int rows, qint64 nanoseconds);
    /// The rows to show went from the store to memory (true) or back.
    void showingMemoryChanged(bool memory);
    /// The store said something to tell the user (also on standard error).
    void notice(const QString& text);
    /// lookAtStored has looked: the store's state is worth showing again.
    void storeLooked();

  private:
    void openStore(const WindowOptions& options);
    void store(std::vector<hostkit::DeliveredRecord>& batch);

    std::unique_ptr<AccessLoggerControllerInterface> logger;
    // Copies each record out on the GUI thread inside processMessages; the
    // rows are added after the pass, unlocked.
    std::shared_ptr<hostkit::CollectingUi> ui = std::make_shared<hostkit::CollectingUi>();
    std::unique_ptr<ListenSwitch> listen;
    bool listenWanted;
    std::unique_ptr<hostkit::RecordStore> writer;
    std::deque<hostkit::DeliveredRecord> unwritten;  // handed to the writer, not yet written
    std::uint64_t writtenSeen = 0;                   // the writer's count of rows written
    std::uint64_t handed = 0;                        // rows given to the writer, refused ones too
    std::uint64_t handedAtLastLook = 0;              // handed at the last lookAtStored
    std::uint64_t lasting = 0;                       // rows handed and not written since a look ago
    std::uint64_t deliveredRows = 0;
    std::int64_t sessionUs = 0;
    StoreModel* storeRows = nullptr;  // with a store
    RecordModel* memoryRows;          // without one, or while the store cannot take rows
    bool memory = false;              // with a store: the rows shown are the memory's
    QStringList said;
    QString problem;
    QTimer* collectTimer;
    QTimer* storeTimer;
};

}  // namespace kavro::accesslogger::desktop
