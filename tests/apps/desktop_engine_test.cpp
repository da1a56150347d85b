// What the window shows, without the window and without an X server: the
// engine's records go to the store and are counted, a store that cannot be
// opened leaves it in memory only and says why, and a store that cannot be
// written shows its rows from memory, counts them as not stored, and goes
// back to the store once they are written. Records are pushed into the
// engine's controller as its listener would push them: nothing listens.

#include <sqlite3.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <filesystem>
#include <string>

#include "engine.h"
#include "record_model.h"
#include "store_model.h"

using kavro::accesslogger::Message;
using kavro::accesslogger::desktop::Engine;
using kavro::accesslogger::desktop::WindowOptions;
namespace hostkit = kavro::accesslogger::hostkit;

namespace {

constexpr int waitMs = 20000;  // generous: the sanitizer builds are slow

Message record(const std::string& user) {
    Message message;
    message.item1 = "open";
    message.item2 = user;
    message.item3 = "/p";
    message.item4 = "ws";
    message.item5 = "t";
    message.item6 = "r";
    message.sourceIp = "192.0.2.7";
    message.sourceHost = "sender.test";
    return message;
}

WindowOptions storeAt(const std::filesystem::path& path) {
    WindowOptions options;
    options.listen = false;
    options.store = path;
    return options;
}

// Delivers one record through the engine's controller and collects it.
void deliver(Engine& engine, const std::string& user) {
    engine.controller().pushMessage(record(user));
    engine.collect();
}

// The user field of every row of `model`.
QStringList users(const QAbstractItemModel& model) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        out << model.index(row, 5).data().toString();
    }
    return out;
}

// Two looks at the store: a difference that lasts from one to the next.
std::uint64_t notStoredAfterTwoLooks(Engine& engine) {
    engine.lookAtStored();
    engine.lookAtStored();
    return engine.notStored();
}

// Holds the store's write lock from a connection of its own, as another
// writer would: the engine's writer then cannot write.
class WriteLock {
  public:
    explicit WriteLock(const std::filesystem::path& path) {
        held = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
               sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~WriteLock() { release(); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    void release() {
        if (db != nullptr) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            db = nullptr;
        }
    }

    bool held = false;

  private:
    sqlite3* db = nullptr;
};

}  // namespace

class EngineTest : public QObject {
    Q_OBJECT

  private slots:
    // Each record delivered is counted, handed to the store, written, and
    // then a row of the store's model; nothing is kept in memory.
    void deliveredRecordsAreStoredAndCounted() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path path = dir.filePath("records.sqlite3").toStdString();
        Engine engine(storeAt(path));
        QVERIFY(engine.storing());
        QCOMPARE(engine.storePath(), path);
        QVERIFY(engine.startNotices().isEmpty());
        QSignalSpy passes(&engine, &Engine::passFinished);
        for (const char* user : {"u1", "u2", "u3"}) {
            deliver(engine, user);
        }
        QCOMPARE(passes.count(), 3);
        QCOMPARE(passes.at(0).at(0).toInt(), 1);
        QCOMPARE(engine.delivered(), std::uint64_t{3});
        QCOMPARE(engine.handedToStore(), std::uint64_t{3});
        QTRY_COMPARE_WITH_TIMEOUT(engine.writerStatus().stored, std::uint64_t{3}, waitMs);
        engine.collect();  // follows the store
        QCOMPARE(users(*engine.storeModel()), (QStringList{"u1", "u2", "u3"}));
        QCOMPARE(engine.memoryModel().rowCount(), 0);
        QVERIFY(!engine.showingMemory());
        QCOMPARE(notStoredAfterTwoLooks(engine), std::uint64_t{0});
        QCOMPARE(engine.finishStoring(std::chrono::seconds(5)), QString());

        std::string error;
        const auto reader = hostkit::RecordReader::open(path, error);
        QVERIFY2(reader, error.c_str());
        QCOMPARE(reader->count({}).value, 3);
    }

    // A store that cannot be opened: the reason, after the settings' own
    // notices, names the file or its folder and says "memory only"; the records go to
    // memory and are counted, and nothing is said to be lost at quit.
    void storeThatCannotBeOpenedLeavesMemoryOnly_data() {
        QTest::addColumn<QString>("problem");
        QTest::newRow("folder others can write") << "folder";
        QTest::newRow("file that is not a store") << "file";
    }
    void storeThatCannotBeOpenedLeavesMemoryOnly() {
        QFETCH(QString, problem);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::filesystem::path path;
        if (problem == "folder") {
            const QString folder = dir.filePath("shared");
            QVERIFY(QDir().mkdir(folder));
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
            path = (folder + "/records.sqlite3").toStdString();
        } else {
            path = dir.filePath("records.sqlite3").toStdString();
            QFile notAStore(QString::fromStdString(path.string()));
            QVERIFY(notAStore.open(QIODevice::WriteOnly));
            notAStore.write(QByteArray(8192, 'x'));
        }
        WindowOptions options = storeAt(path);
        options.notices << "a setting refused";
        Engine engine(options);
        QVERIFY(!engine.storing());
        QVERIFY(engine.storeModel() == nullptr);
        QCOMPARE(engine.storePath(), std::filesystem::path());
        QVERIFY(engine.startNotices().size() >= 2);
        QCOMPARE(engine.startNotices().first(), QString("a setting refused"));
        const QString why = engine.startNotices().last();
        QVERIFY2(why.contains(QString::fromStdString(path.parent_path().string())) &&
                     why.contains("memory only"),
                 qPrintable(why));
        QVERIFY(!engine.storeProblem().isEmpty());

        deliver(engine, "u1");
        deliver(engine, "u2");
        QCOMPARE(users(engine.memoryModel()), (QStringList{"u1", "u2"}));
        QCOMPARE(engine.delivered(), std::uint64_t{2});
        QCOMPARE(engine.handedToStore(), std::uint64_t{0});
        QCOMPARE(engine.finishStoring(std::chrono::seconds(1)), QString());
    }

    // While another connection holds the write lock, the records handed to
    // the store and not written show from memory, in order, and count as
    // shown and not stored (at quit too, with the writer's reason); once the
    // lock goes they are written, and the rows shown are the store's again.
    void storeThatCannotWriteShowsFromMemoryUntilWritten() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path path = dir.filePath("records.sqlite3").toStdString();
        Engine engine(storeAt(path));
        QVERIFY(engine.storing());
        deliver(engine, "before");
        QTRY_COMPARE_WITH_TIMEOUT(engine.writerStatus().stored, std::uint64_t{1}, waitMs);

        QSignalSpy switched(&engine, &Engine::showingMemoryChanged);
        QSignalSpy notices(&engine, &Engine::notice);
        WriteLock lock(path);
        QVERIFY(lock.held);
        deliver(engine, "held1");
        // The engine's own timer collects meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(engine.showingMemory(), waitMs);
        QCOMPARE(switched.count(), 1);
        QCOMPARE(switched.at(0).at(0).toBool(), true);
        QVERIFY(engine.writerStatus().state != hostkit::WriterStatus::State::ok);
        QCOMPARE(users(engine.memoryModel()), QStringList{"held1"});
        deliver(engine, "held2");
        QCOMPARE(users(engine.memoryModel()), (QStringList{"held1", "held2"}));
        QTRY_VERIFY_WITH_TIMEOUT(!notices.isEmpty(), waitMs);
        QVERIFY2(notices.at(0).at(0).toString().contains(QString::fromStdString(path.string())),
                 qPrintable(notices.at(0).at(0).toString()));
        QCOMPARE(notStoredAfterTwoLooks(engine), std::uint64_t{2});
        QVERIFY2(engine.storeState().contains(" (not storing: ") &&
                     engine.storeState().endsWith(", 2 records shown and not stored"),
                 qPrintable(engine.storeState()));
        const QString lost = engine.finishStoring(std::chrono::milliseconds(100));
        QVERIFY2(lost.startsWith("2 records shown in this window were not stored in " +
                                 QString::fromStdString(path.string()) + ": ") &&
                     lost.contains(QString::fromStdString(engine.writerStatus().message)),
                 qPrintable(lost));

        lock.release();
        QTRY_VERIFY_WITH_TIMEOUT(!engine.showingMemory(), waitMs);
        QCOMPARE(switched.count(), 2);
        QCOMPARE(switched.at(1).at(0).toBool(), false);
        QCOMPARE(engine.memoryModel().rowCount(), 0);
        QCOMPARE(engine.writerStatus().stored, std::uint64_t{3});
        engine.collect();
        QCOMPARE(users(*engine.storeModel()), (QStringList{"before", "held1", "held2"}));
        QCOMPARE(notStoredAfterTwoLooks(engine), std::uint64_t{0});
        QVERIFY2(
            engine.storeState().startsWith("store: ") && !engine.storeState().contains("not stor"),
            qPrintable(engine.storeState()));
        QCOMPARE(engine.finishStoring(std::chrono::seconds(5)), QString());
    }

    // The count at quit is written as the status bar writes its counts.
    void recordsNotStoredAtQuitAreCountedWithGroupSeparators() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path path = dir.filePath("records.sqlite3").toStdString();
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const auto restore = qScopeGuard([&before] { QLocale::setDefault(before); });
        Engine engine(storeAt(path));
        QVERIFY(engine.storing());
        deliver(engine, "before");
        QTRY_COMPARE_WITH_TIMEOUT(engine.writerStatus().stored, std::uint64_t{1}, waitMs);
        WriteLock lock(path);
        QVERIFY(lock.held);
        for (int i = 0; i < 1234; ++i) {
            engine.controller().pushMessage(record("held" + std::to_string(i)));
        }
        engine.collect();
        const QString lost = engine.finishStoring(std::chrono::milliseconds(100));
        QVERIFY2(lost.startsWith("1,234 records shown in this window were not stored in "),
                 qPrintable(lost));
    }
};

QTEST_GUILESS_MAIN(EngineTest)
#include "desktop_engine_test.moc"
