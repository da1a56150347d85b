// Steering the window by keyboard and by what it does by itself, on a real X
// server: the table over a store that follows rows arriving fast while
// retention removes the oldest, the Tab chain, the toolbar's shortcuts, and
// Clear with its Undo. Stores and settings live in folders of the test's own.

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop_support.h"
#include "engine.h"
#include "main_window.h"
#include "record_store.h"
#include "record_view.h"
#include "records_table.h"
#include "store_model.h"

using kavro::accesslogger::Message;
using kavro::accesslogger::desktop::Engine;
using kavro::accesslogger::desktop::MainWindow;
using kavro::accesslogger::desktop::RecordView;
using kavro::accesslogger::desktop::RowFollower;
using kavro::accesslogger::desktop::StoreModel;
using kavro::accesslogger::desktop::WindowOptions;
using kavro::accesslogger::hostkit::StoredRecord;
using namespace kavro::accesslogger::desktop::test;
namespace hostkit = kavro::accesslogger::hostkit;

namespace {

constexpr int waitMs = 20000;

StoredRecord recordAt(std::int64_t receivedUs, int n) {
    StoredRecord record;
    record.receivedUs = receivedUs;
    record.sender = "192.0.2.7";
    record.name = "sender.test";
    record.items = {"open",
                    "u" + std::to_string(n),
                    "/srv/share/file" + std::to_string(n % 97),
                    "ws-" + std::to_string(n % 40),
                    "t",
                    n % 3 == 0 ? "ok" : "denied"};
    return record;
}

std::int64_t nowUs() { return hostkit::unixMicros(std::chrono::system_clock::now()); }

// `count` records a second apart, the last a minute ago.
std::vector<StoredRecord> minuteOld(int count, int first = 0) {
    std::vector<StoredRecord> records;
    const std::int64_t start = nowUs() - 60'000'000 - std::int64_t{count} * 1'000'000;
    for (int i = first; i < first + count; ++i) {
        records.push_back(recordAt(start + std::int64_t{i - first} * 1'000'000, i));
    }
    return records;
}

// A window over a store of `records`, active, once it shows them.
std::unique_ptr<MainWindow> activeWindowOver(const std::filesystem::path& path,
                                             const std::vector<StoredRecord>& records) {
    storeRecords(path, records);
    const auto count = static_cast<int>(records.size());
    auto window = std::make_unique<MainWindow>(overStore(path));
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get(), waitMs) ||
        !QTest::qWaitFor(
            [&] { return window->findChild<QTableView*>("records")->model()->rowCount() == count; },
            waitMs)) {
        return nullptr;
    }
    return window;
}

// `count` records a millisecond apart from now on, after every record of
// the calls before: a batch made within the last one's span would come in
// late, among the rows already shown.
std::vector<StoredRecord> fromNow(int count, int first) {
    static std::int64_t after = 0;
    std::vector<StoredRecord> records;
    const std::int64_t start = std::max(nowUs(), after + 1000);
    after = start + std::int64_t{count - 1} * 1000;
    for (int i = first; i < first + count; ++i) {
        records.push_back(recordAt(start + std::int64_t{i - first} * 1000, i));
    }
    return records;
}

int shownRows(const MainWindow& window) {
    return window.findChild<QTableView*>("records")->model()->rowCount();
}

}  // namespace

class SteeringTest : public QObject {
    Q_OBJECT

    QTemporaryDir configHome;
    QTemporaryDir dataHome;

  private slots:
    void initTestCase() {
        QVERIFY(configHome.isValid() && dataHome.isValid());
        useHomes(configHome, dataHome);
    }

    void init() {
        QSettings settings;
        settings.clear();
        settings.sync();
    }

    // 21,000 records at some 3,000 a second into a store whose retention
    // keeps a few thousand: after every pass the table still follows (no
    // rows counted below, the newest shown once it has scrolled), whether
    // or not the table has the keyboard focus. Only the user's act stops it.
    void tableFollowsFastRowsWhileRetentionRemovesTheOldest_data() {
        QTest::addColumn<bool>("focused");
        QTest::newRow("untouched") << false;
        QTest::newRow("focused_by_tab") << true;
    }

    void tableFollowsFastRowsWhileRetentionRemovesTheOldest() {
        QFETCH(bool, focused);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path path = dir.filePath("records.sqlite3").toStdString();
        hostkit::StoreOptions options;
        options.retention = {0, 1024 * 1024};  // a MB: a few thousand rows
        auto opened = hostkit::RecordStore::open(path, options);
        QVERIFY2(opened.store, opened.error.c_str());
        hostkit::RecordStore& writer = *opened.store;

        // The window opens over rows stored before.
        const std::int64_t start = nowUs() - 60'000'000;
        int written = 0;
        std::vector<StoredRecord> earlier;
        for (; written < 1200; ++written) {
            earlier.push_back(recordAt(start + written * 333, written));
        }
        QVERIFY(writer.append(std::move(earlier)) && writer.flush());

        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* before = new QLineEdit;  // where the focus comes from
        layout->addWidget(before);
        auto* view = new RecordView;
        layout->addWidget(view);
        kavro::accesslogger::desktop::setUpRecordTable(*view);
        StoreModel model(hostkit::storeOpener(path));
        view->setModel(&model);
        model.setQuery({});
        QTRY_VERIFY_WITH_TIMEOUT(!model.counting() && model.rowCount() == 1200, waitMs);
        RowFollower follower(*view);
        window.resize(900, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, waitMs));
        follower.fromBottom();
        if (focused) {
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window, waitMs));
            before->setFocus();
            QTest::keyClick(before, Qt::Key_Tab);
            QTRY_VERIFY_WITH_TIMEOUT(view->hasFocus(), waitMs);
        }

        QScrollBar* bar = view->verticalScrollBar();
        constexpr int rowsPerPass = 60;  // passes of 20 ms at 3,000 a second
        constexpr int passes = 350;
        QElapsedTimer clock;
        clock.start();
        // Retention's removals come in between passes (counted off the
        // window's thread).
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        for (int pass = 0; pass < passes; ++pass) {
            std::vector<StoredRecord> rows;
            for (int i = 0; i < rowsPerPass; ++i, ++written) {
                rows.push_back(recordAt(start + written * 333, written));
            }
            QVERIFY(writer.append(std::move(rows)) && writer.flush());
            if (pass % 7 == 0) {
                writer.applyRetentionNow();
                QVERIFY(writer.flush());
            }
            follower.beforePass();
            model.catchUp();
            follower.afterPass();
            // The event loop runs between passes as the window's does: the
            // posted layouts, the scroll bar's deferred range, the paints.
            const qint64 due = static_cast<qint64>(pass + 1) * 20;
            QVERIFY(QTest::qWaitFor([&] { return clock.elapsed() >= due; }, waitMs));
            QVERIFY2(follower.rowsBehind() == 0,
                     qPrintable(QString("pass %1: stopped following, %2 rows below")
                                    .arg(pass)
                                    .arg(follower.rowsBehind())));
        }
        QVERIFY2(!removals.isEmpty(), "retention removed no rows");
        // A pass that scrolls (they do at most ten times a second) shows
        // the newest row.
        const auto passShowsTheNewest = [&] {
            follower.beforePass();
            model.catchUp();
            follower.afterPass();
            return bar->value() == bar->maximum() &&
                   view->rowAt(view->viewport()->height() - 1) == model.rowCount() - 1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(passShowsTheNewest(), waitMs);
    }

    // Selecting a row stops following where the table is, at the bottom
    // too: what arrives is counted below. Jump to newest follows again, and
    // so does the user's own scroll to the bottom.
    void selectingARowStopsFollowingUntilTheUserGoesBack() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path path = dir.filePath("records.sqlite3").toStdString();
        auto window = activeWindowOver(path, minuteOld(300));
        QVERIFY(window);
        auto* view = window->findChild<QTableView*>("records");
        QScrollBar* bar = view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->value() == bar->maximum(), waitMs);
        auto* newRows = window->findChild<QLabel*>("newRowsText");
        int stored = 300;
        std::int64_t newestUs = 0;
        const auto store = [&](int count) {
            const std::vector<StoredRecord> records = fromNow(count, stored);
            storeRecords(path, records);
            stored += count;
            newestUs = records.back().receivedUs;
        };
        for (const bool byJump : {true, false}) {
            const QModelIndex bottom =
                view->model()->index(view->rowAt(view->viewport()->height() - 1), 0);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                              view->visualRect(bottom).center());
            QVERIFY(view->selectionModel()->isRowSelected(bottom.row(), {}));
            const int kept = bar->value();
            store(50);
            QTRY_COMPARE_WITH_TIMEOUT(newRows->text(), QString("50 new records below"), waitMs);
            QCOMPARE(bar->value(), kept);
            if (byJump) {
                QTest::keyClick(window.get(), Qt::Key_End, Qt::ControlModifier);
            } else {
                bar->triggerAction(QAbstractSlider::SliderToMaximum);
            }
            QCOMPARE(bar->value(), bar->maximum());
            QVERIFY(!newRows->isVisible());
            const int range = bar->maximum();
            store(25);
            QTRY_COMPARE_WITH_TIMEOUT(shownRows(*window), stored, waitMs);
            QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > range && bar->value() == bar->maximum(),
                                     waitMs);
            QVERIFY(!newRows->isVisible());
        }
        // Rows late by their time that come in below the last row in sight
        // are new below too, though the newest stays last.
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() < bar->maximum(), waitMs);
        std::vector<StoredRecord> late = fromNow(10, stored);
        for (std::size_t i = 0; i < late.size(); ++i) {
            late[i].receivedUs = newestUs - 500 + static_cast<std::int64_t>(i);
        }
        storeRecords(path, late);
        stored += 10;
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(*window), stored, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(newRows->text(), QString("10 new records below"), waitMs);
    }

    // Go to time holds the table at the row found, in the last screenful
    // too, where the table is at the bottom: what arrives is counted below.
    void goToTimeHoldsTheTableThere() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path path = dir.filePath("records.sqlite3").toStdString();
        const std::vector<StoredRecord> earlier = minuteOld(400);
        auto window = activeWindowOver(path, earlier);
        QVERIFY(window);
        auto* view = window->findChild<QTableView*>("records");
        QScrollBar* bar = view->verticalScrollBar();
        // The first whole second after row 390's time: row 391.
        const std::int64_t atUs = (earlier[390].receivedUs / 1'000'000 + 1) * 1'000'000;
        window->findChild<QAction*>("goToTime")->trigger();
        QDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = window->findChild<QDialog*>("goToTimeDialog")) != nullptr, waitMs);
        dialog->findChild<QDateTimeEdit*>("goToTimeEdit")
            ->setDateTime(QDateTime::fromMSecsSinceEpoch(atUs / 1000));
        dialog->accept();
        QTRY_COMPARE_WITH_TIMEOUT(view->currentIndex().row(), 391, waitMs);
        QCOMPARE(bar->value(), bar->maximum());
        storeRecords(path, fromNow(10, 400));
        QTRY_COMPARE_WITH_TIMEOUT(window->findChild<QLabel*>("newRowsText")->text(),
                                  QString("10 new records below"), waitMs);
        // The row found stays in sight (the bar that appears takes a row's
        // room), the new ones below it do not show.
        const int bottom = view->rowAt(view->viewport()->height() - 1);
        QVERIFY2(view->rowAt(0) <= 391 && 391 <= bottom,
                 qPrintable(QString("rows %1 to %2 shown").arg(view->rowAt(0)).arg(bottom)));
        QVERIFY(bottom < 400);
    }

    // Every action on the toolbar has a shortcut of its own among all the
    // window's actions, and its tooltip says it.
    void everyToolbarActionHasAUniqueShortcut() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        MainWindow window(overStore(dir.filePath("records.sqlite3").toStdString()));
        const QList<QToolBar*> bars = window.findChildren<QToolBar*>();
        QVERIFY(!bars.isEmpty());
        const QList<QAction*> all = window.findChildren<QAction*>();
        int onBars = 0;
        for (const QToolBar* bar : bars) {
            for (const QAction* action : bar->actions()) {
                if (action->isSeparator()) {
                    continue;
                }
                ++onBars;
                const QString name = action->objectName();
                QVERIFY2(!action->shortcut().isEmpty(), qPrintable(name + " has no shortcut"));
                for (const QAction* other : all) {
                    QVERIFY2(other == action || other->shortcut() != action->shortcut(),
                             qPrintable(name + " shares its shortcut with " + other->objectName()));
                }
                QVERIFY2(action->toolTip().contains(
                             action->shortcut().toString(QKeySequence::NativeText)),
                         qPrintable(name + ": " + action->toolTip()));
            }
        }
        QVERIFY(onBars >= 4);
    }

    // Tab goes from the free text through the filters and the time range to
    // the table and on; into the table it keeps the row shown current (not
    // the oldest) and the table where it was; Tab and Shift+Tab leave it.
    void tabWalksTheWindowAndLeavesTheTable() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto window =
            activeWindowOver(dir.filePath("records.sqlite3").toStdString(), minuteOld(400));
        QVERIFY(window);
        auto* view = window->findChild<QTableView*>("records");
        QScrollBar* bar = view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->value() == bar->maximum(), waitMs);
        window->findChild<QLineEdit*>("filter")->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != nullptr, waitMs);
        const QStringList expected{"filter",      "filterColumn", "filterMatch",
                                   "filterValue", "addFilter",    "timeRange",
                                   "records",     "peers",        "applyPeers"};
        QStringList visited{QApplication::focusWidget()->objectName()};
        for (int i = 1; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
            if (visited.last() == "records") {
                QCOMPARE(view->currentIndex().row(), view->rowAt(view->viewport()->height() - 1));
                QVERIFY(view->currentIndex().row() > 0);
                QCOMPARE(bar->value(), bar->maximum());
            }
        }
        QCOMPARE(visited, expected);
        // Back into the table from the peers, and out by Shift+Tab.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), view);
        QTest::keyClick(view, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("timeRange"));

        // With the statistics shown, Tab goes from the table through them to
        // the peers.
        window->findChild<QAction*>("statistics")->trigger();
        auto* panel = window->findChild<QWidget*>("statisticsPanel");
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), waitMs);
        view->setFocus(Qt::TabFocusReason);
        QTest::keyClick(view, Qt::Key_Tab);
        QVERIFY2(panel->isAncestorOf(QApplication::focusWidget()),
                 qPrintable(QApplication::focusWidget()->objectName()));
        for (int i = 0; i < 20 && panel->isAncestorOf(QApplication::focusWidget()); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("peers"));
    }

    // Clear (Ctrl+K) over a store hides what it holds, says how many, and
    // keeps showing what comes after; Undo (Ctrl+Z, or the bar's button)
    // shows everything again. Nothing leaves the store.
    void clearHidesTheStoredRecordsUntilUndo() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path path = dir.filePath("records.sqlite3").toStdString();
        auto window = activeWindowOver(path, minuteOld(300));
        QVERIFY(window);
        auto* bar = window->findChild<QWidget*>("clearedBar");
        QVERIFY(bar && !bar->isVisible());
        for (const bool byButton : {false, true}) {
            QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
            QTRY_COMPARE_WITH_TIMEOUT(shownRows(*window), 0, waitMs);
            QVERIFY(bar->isVisible());
            const QString said = window->findChild<QLabel*>("clearedText")->text();
            QVERIFY2(QRegularExpression("^Hiding 300 records received before \\d\\d:\\d\\d:\\d\\d$")
                         .match(said)
                         .hasMatch(),
                     qPrintable(said));
            if (byButton) {
                QTest::mouseClick(window->findChild<QPushButton*>("undoClearButton"),
                                  Qt::LeftButton);
            } else {
                QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
            }
            QTRY_COMPARE_WITH_TIMEOUT(shownRows(*window), 300, waitMs);
            QVERIFY(!bar->isVisible());
        }
        // Records stored after the clear show (an older time too: hidden by
        // id, not by time); Undo brings back the rest.
        QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(*window), 0, waitMs);
        storeRecords(path, minuteOld(2, 300));
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(*window), 2, waitMs);
        QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(*window), 302, waitMs);
        QVERIFY(!window->findChild<QAction*>("undoClear")->isEnabled());
        std::string error;
        const auto reader = hostkit::RecordReader::open(path, error);
        QVERIFY2(reader, error.c_str());
        QCOMPARE(reader->count({}).value, 302);
    }

    // Without a store, Clear takes the rows out of the table and keeps them
    // for Undo: a second Clear adds to the first, Undo brings back both in
    // front of what came since.
    void clearWithoutAStoreIsUndoneToo() {
        WindowOptions options;
        options.listen = false;
        Engine engine(options);
        QVERIFY(!engine.storing());
        MainWindow window(engine);
        window.show();
        int sent = 0;
        const auto deliver = [&](int count) {
            for (int i = 0; i < count; ++i, ++sent) {
                Message message;
                message.item1 = "open";
                message.item2 = "u" + std::to_string(sent);
                message.item3 = "/p";
                message.item4 = "ws";
                message.item5 = "t";
                message.item6 = "ok";
                message.sourceIp = "192.0.2.7";
                engine.controller().pushMessage(message);
            }
            engine.collect();
        };
        auto* clear = window.findChild<QAction*>("clear");
        auto* text = window.findChild<QLabel*>("clearedText");
        deliver(3);
        QCOMPARE(shownRows(window), 3);
        clear->trigger();
        QCOMPARE(shownRows(window), 0);
        QVERIFY2(text->text().startsWith("Cleared 3 records received before "),
                 qPrintable(text->text()));
        deliver(1);
        clear->trigger();
        QVERIFY2(text->text().startsWith("Cleared 4 records received before "),
                 qPrintable(text->text()));
        deliver(1);
        window.findChild<QAction*>("undoClear")->trigger();
        QVERIFY(!window.findChild<QWidget*>("clearedBar")->isVisible());
        const QAbstractItemModel* rows = window.findChild<QTableView*>("records")->model();
        QStringList users;
        for (int row = 0; row < rows->rowCount(); ++row) {
            users << rows->index(row, 5).data().toString();
        }
        QCOMPARE(users, (QStringList{"u0", "u1", "u2", "u3", "u4"}));
    }

    // The menu entry's StartupWMClass is the class that the window's X
    // windows carry (Qt's xcb platform names it after the application), so
    // that a dock groups the window under its entry.
    void theMenuEntryNamesTheWindowsClass() {
        QFile entry(QStringLiteral(QT_TESTCASE_SOURCEDIR) +
                    "/../apps/desktop/data/accesslogger-desktop.desktop.in");
        QVERIFY2(entry.open(QIODevice::ReadOnly), qPrintable(entry.fileName()));
        const QRegularExpressionMatch named =
            QRegularExpression("^StartupWMClass=(.*)$", QRegularExpression::MultilineOption)
                .match(QString::fromUtf8(entry.readAll()));
        QVERIFY(named.hasMatch());
        QCOMPARE(named.captured(1), QCoreApplication::applicationName());
    }
};

QTEST_MAIN(SteeringTest)
#include "desktop_steering_test.moc"
