#include "engine.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTimer>
#include <cstdio>
#include <utility>

#include "record_model.h"
#include "store_model.h"
#include "store_notices.h"

namespace kavro::accesslogger::desktop {

namespace {

// How often the engine collects what has arrived: once a frame.
constexpr int collectIntervalMs = 16;
// How often the engine compares what it handed to the store with what the
// store wrote (and the status bar reads the store's size).
constexpr int storeIntervalMs = 2000;

void sayOnStandardError(const QString& line) {
    std::fprintf(stderr, "accesslogger-desktop: %s\n", qPrintable(line));
}

// Why rows handed to the writer are not in the store, in the writer's words.
QString notStoredReason(const hostkit::WriterStatus& status) {
    QStringList reasons;
    if (status.refused > 0) {
        reasons << (status.refused == 1 ? Engine::tr("the store fell behind and refused 1 record")
                                        : Engine::tr("the store fell behind and refused %1 records")
                                              .arg(status.refused));
    }
    if (!status.message.empty()) {
        reasons << QString::fromStdString(status.message);
    }
    return reasons.isEmpty() ? Engine::tr("the writer did not write them") : reasons.join("; ");
}

QString dateOf(std::int64_t micros) {
    return QDateTime::fromMSecsSinceEpoch(micros / 1000).toString("yyyy-MM-dd HH:mm");
}

QString bytesText(std::uint64_t bytes) {
    return QLocale::system().formattedDataSize(static_cast<qint64>(bytes), 1,
                                               QLocale::DataSizeTraditionalFormat);
}

}  // namespace

Engine::Engine(const WindowOptions& options,
               std::unique_ptr<AccessLoggerControllerInterface> controller, QObject* parent)
    : QObject(parent),
      logger(controller ? std::move(controller) : std::make_unique<AccessLoggerController>()),
      listen(std::make_unique<ListenSwitch>(*logger)),
      listenWanted(options.listen),
      memoryRows(new RecordModel(this)),
      collectTimer(new QTimer(this)),
      storeTimer(new QTimer(this)) {
    logger->setUi(ui);
    memoryRows->setObjectName("recordModel");
    openStore(options);
    connect(collectTimer, &QTimer::timeout, this, &Engine::collect);
    collectTimer->start(collectIntervalMs);
}

Engine::~Engine() {
    // A listener that shows the library's box holds its thread until the box
    // is dismissed: the join waits for that.
    listen.reset();
    logger.reset();
}

// Without a store that opens, the engine runs as it did before there was
// one: the records in memory, and a notice that says why.
void Engine::openStore(const WindowOptions& options) {
    said = options.notices;
    for (const QString& line : options.notices) {
        sayOnStandardError(line);
    }
    if (options.store.empty()) {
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
        problem = QString::fromStdString(error);
        said << (problem.contains("memory only")
                     ? problem
                     : tr("%1: the records are kept in memory only").arg(problem));
        for (const QString& line : said.mid(settingsNotices)) {
            sayOnStandardError(line);
        }
        return;
    }
    writer = std::move(opened.store);
    sessionUs = hostkit::unixMicros(std::chrono::system_clock::now());
    // The table opens readers of its own: one for its pages, one for its counts.
    reader.reset();
    storeRows = new StoreModel(hostkit::storeOpener(writer->path()), this);
    storeRows->setObjectName("storeRows");
    connect(storeTimer, &QTimer::timeout, this, &Engine::lookAtStored);
    storeTimer->start(storeIntervalMs);
}

bool Engine::listensAtStart() { return listen->startsOn(listenWanted, storing()); }

hostkit::PeerSetup Engine::configurePeers(const std::string& hosts) {
    return hostkit::configurePeers(*logger, hosts);
}

std::filesystem::path Engine::storePath() const {
    return writer ? writer->path() : std::filesystem::path();
}

std::unique_ptr<hostkit::RecordReader> Engine::openReader(std::string& error) const {
    return writer ? writer->openReader(error) : nullptr;
}

hostkit::WriterStatus Engine::writerStatus() const {
    return writer ? writer->status() : hostkit::WriterStatus{};
}

void Engine::collect() {
    emit passStarted();
    QElapsedTimer timer;
    timer.start();
    logger->processMessages();
    std::vector<hostkit::DeliveredRecord> pending = ui->take();
    const int rows = static_cast<int>(pending.size());
    if (writer) {
        store(pending);
    } else {
        memoryRows->append(std::move(pending));
    }
    const qint64 spent = timer.nsecsElapsed();
    deliveredRows += static_cast<std::uint64_t>(rows);
    emit passFinished(rows, spent);
}

// The pass goes to the store's writer thread, and the view shows what the
// store holds (this host's rows and other processes' alike) once written.
// While the store cannot take rows (a full disk), the rows still show: the
// rows to show are then those in memory, and the store's again once the
// writer has caught up.
void Engine::store(std::vector<hostkit::DeliveredRecord>& batch) {
    bool accepted = true;
    if (!batch.empty()) {
        std::vector<hostkit::StoredRecord> rows;
        rows.reserve(batch.size());
        for (const hostkit::DeliveredRecord& record : batch) {
            rows.push_back(hostkit::storedRecord(record, sessionUs));
        }
        handed += rows.size();
        accepted = writer->append(std::move(rows));
        // Kept until written: the rows to show should the store stop
        // taking them before they are in it.
        if (accepted) {
            unwritten.insert(unwritten.end(), batch.begin(), batch.end());
        }
    }
    hostkit::relayNotices(*writer, [this](const std::string& text) {
        const QString line = QString::fromStdString(text);
        sayOnStandardError(line);
        emit notice(line);
    });
    const hostkit::WriterStatus status = writer->status();
    // The writer writes the rows in the order handed to it.
    for (; writtenSeen < status.stored && !unwritten.empty(); ++writtenSeen) {
        unwritten.pop_front();
    }
    writtenSeen = status.stored;
    const bool stuck = status.state != hostkit::WriterStatus::State::ok;
    if (stuck && !memory) {
        memory = true;
        memoryRows->clear();
        emit showingMemoryChanged(true);
        memoryRows->append({unwritten.begin(), unwritten.end()});
        if (accepted) {
            return;  // this pass's rows were among them
        }
    } else if (!stuck && memory && status.waiting == 0) {
        memory = false;
        memoryRows->clear();
        emit showingMemoryChanged(false);
        return;
    }
    if (memory) {
        memoryRows->append(std::move(batch));
    } else {
        storeRows->catchUp();
    }
}

// Every row handed to the writer is either committed a moment later or
// counted here: a difference that lasts from one look to the next (seconds,
// where a pass takes milliseconds to write) is what the status bar shows.
void Engine::lookAtStored() {
    if (!writer) {
        return;
    }
    const std::uint64_t stored = writer->status().stored;
    const std::uint64_t behind = handed > stored ? handed - stored : 0;
    lasting = stored < handedAtLastLook ? behind : 0;
    handedAtLastLook = handed;
    emit storeLooked();
}

QString Engine::storeState() const {
    if (storeRows == nullptr) {
        return {};
    }
    hostkit::RecordSource& reader = storeRows->source();
    const std::optional<std::int64_t> oldest = reader.oldestUs().value;
    QString text = tr("store: %1").arg(bytesText(reader.sizeOnDisk()));
    if (oldest) {
        text += tr(", since %1").arg(dateOf(*oldest));
    }
    if (const hostkit::WriterStatus status = writer->status();
        status.state != hostkit::WriterStatus::State::ok) {
        text += tr(" (not storing: %1)").arg(QString::fromStdString(status.message));
    }
    if (lasting > 0) {
        text += lasting == 1 ? tr(", 1 record shown and not stored")
                             : tr(", %1 records shown and not stored")
                                   .arg(QLocale().toString(static_cast<qulonglong>(lasting)));
    }
    return text;
}

// At quit, what the writer can still write is written; rows shown and never
// stored (a disk that stayed full, a hand-off that was full) are said rather
// than lost without a word.
QString Engine::finishStoring(std::chrono::milliseconds limit) {
    if (!writer) {
        return {};
    }
    writer->flush(limit);
    const hostkit::WriterStatus status = writer->status();
    const std::uint64_t lost = handed > status.stored ? handed - status.stored : 0;
    if (lost == 0) {
        return {};
    }
    QString text = (lost == 1 ? tr("1 record shown in this window was not stored in %2: %3")
                              : tr("%1 records shown in this window were not stored in %2: %3")
                                    .arg(QLocale().toString(static_cast<qulonglong>(lost))))
                       .arg(QFile::decodeName(writer->path().c_str()), notStoredReason(status));
    sayOnStandardError(text);
    return text;
}

}  // namespace kavro::accesslogger::desktop
