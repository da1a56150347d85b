// The statistics panel over a real store (SQLite in a temporary folder) on a
// real X server: a set of records with known counts per time, per sender
// and per user, read back from the charts' series; the stacks' colours, the
// axes, the sign of a count under way, the dock on a low screen; a click on
// a user's bar.

#include <sqlite3.h>
#include <QAction>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedBarSeries>
#include <QTableView>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "desktop_support.h"
#include "main_window.h"
#include "query_bar.h"
#include "record_store.h"
#include "statistics_panel.h"

using kavro::accesslogger::desktop::MainWindow;
using kavro::accesslogger::desktop::QueryBar;
using kavro::accesslogger::desktop::StatisticsPanel;
using kavro::accesslogger::hostkit::Column;
using kavro::accesslogger::hostkit::Query;
using kavro::accesslogger::hostkit::StoredRecord;
using namespace kavro::accesslogger::desktop::test;

namespace {

constexpr int waitMs = 20000;  // generous: the sanitizer builds are slow
constexpr std::int64_t minuteUs = 60'000'000;
constexpr std::int64_t hourUs = 60 * minuteUs;

// One sender's records in one minute of the set, with the users in turn.
struct Burst {
    int minute;
    const char* sender;
    int records;
};
// Seven senders, one more than get a part of their own; nothing in minute 1.
constexpr Burst bursts[] = {
    {0, "192.0.2.1", 4}, {0, "192.0.2.2", 3}, {0, "192.0.2.3", 2}, {0, "192.0.2.4", 2},
    {0, "192.0.2.5", 1}, {0, "192.0.2.6", 1}, {0, "192.0.2.7", 1}, {2, "192.0.2.1", 2},
    {2, "192.0.2.2", 1}, {2, "192.0.2.6", 2}, {2, "192.0.2.7", 1},
};
const std::vector<std::string> users{"alice", "bob", "alice", "carol", "alice", "bob"};

using Line = std::map<qint64, int>;  // bar start (ms) -> records, bars without any left out

QChart* chartOf(StatisticsPanel& panel, const char* name) {
    auto* view = panel.findChild<QChartView*>(name);
    return view ? view->chart() : nullptr;
}

// The stacked bar sets over time: each value's (or the rest's) records per bar.
std::map<QString, Line> stacksOf(StatisticsPanel& panel) {
    std::map<QString, Line> stacks;
    auto* series =
        qobject_cast<QStackedBarSeries*>(chartOf(panel, "activityChart")->series().value(0));
    if (series == nullptr) {
        return stacks;
    }
    for (const QBarSet* set : series->barSets()) {
        for (int bar = 0; bar < set->count(); ++bar) {
            if (set->at(bar) != 0) {
                stacks[set->property("value").toString()]
                      [(panel.shown().firstUs + bar * panel.shown().widthUs) / 1000] =
                          static_cast<int>(set->at(bar));
            }
        }
    }
    return stacks;
}

// The sets' names and colours, bottom to top.
QList<std::pair<QString, QColor>> coloursOf(StatisticsPanel& panel) {
    QList<std::pair<QString, QColor>> colours;
    auto* series =
        qobject_cast<QStackedBarSeries*>(chartOf(panel, "activityChart")->series().value(0));
    for (QBarSet* set : series ? series->barSets() : QList<QBarSet*>{}) {
        colours.append({set->property("value").toString(), set->color()});
    }
    return colours;
}

// Whether an axis of counts has whole-number ticks from 0, above `highest`.
bool wholeTicks(const QValueAxis* axis, int highest) {
    if (axis == nullptr || axis->min() != 0 || axis->max() < highest || axis->tickCount() < 2) {
        return false;
    }
    const double step = axis->max() / (axis->tickCount() - 1);
    return step >= 1 && step == std::floor(step) && axis->labelFormat() == "%d";
}

// A bar chart's bars: category -> value.
std::map<QString, int> barsOf(StatisticsPanel& panel, const char* name) {
    QChart* chart = chartOf(panel, name);
    auto* series = qobject_cast<QHorizontalBarSeries*>(chart->series().value(0));
    auto* axis = qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Vertical).value(0));
    std::map<QString, int> bars;
    if (series == nullptr || axis == nullptr || series->barSets().isEmpty()) {
        return bars;
    }
    const QBarSet* set = series->barSets().first();
    for (int index = 0; index < set->count(); ++index) {
        bars[axis->at(index)] = static_cast<int>(set->at(index));
    }
    return bars;
}

// Clicks the middle of the bar of `category` in the bar chart `name`.
bool clickBar(StatisticsPanel& panel, const char* name, const QString& category) {
    auto* view = panel.findChild<QChartView*>(name);
    QChart* chart = view->chart();
    auto* series = qobject_cast<QHorizontalBarSeries*>(chart->series().value(0));
    auto* axis = qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Vertical).value(0));
    const int index = axis != nullptr ? static_cast<int>(axis->categories().indexOf(category)) : -1;
    if (series == nullptr || index < 0) {
        return false;
    }
    const QPointF middle =
        chart->mapToPosition(QPointF(series->barSets().first()->at(index) / 2, index), series);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->mapFromScene(chart->mapToScene(middle)));
    return true;
}

}  // namespace

class StatisticsTest final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void countsPerMinuteSenderAndUser();
    void countsPerHourOverMoreThanADay();
    void filtersOfTheQuery();
    void updatingShowsWhileANewQueryIsCounted();
    void dockLeavesTheTableItsRowsOnALowScreen();
    void clickOnABarAsksForItsFilter();
    void clickInTheWindowSetsTheUserFilter();
    void recordsStoredWhileShownAreCounted();
    void aFailedCountSaysSoUntilACountSucceeds();
    void resultsStackInColoursThatStay();

  private:
    // Shows the panel over `query` and waits for its first statistics.
    bool showOver(StatisticsPanel& panel, const Query& query);

    QTemporaryDir folder;
    QTemporaryDir configHome;
    std::filesystem::path store;
    std::int64_t firstUs = 0;
    // What the set holds, tallied here from the table above.
    std::map<std::string, int> perSender;
    std::map<std::string, int> perUser;
    int total = 0;
};

void StatisticsTest::initTestCase() {
    QVERIFY(folder.isValid());
    QVERIFY(configHome.isValid());
    store = useHomes(configHome, folder);
    // The hour before this one: well inside the retention, three minutes of
    // it used.
    const std::int64_t now =
        kavro::accesslogger::hostkit::unixMicros(std::chrono::system_clock::now());
    firstUs = now / hourUs * hourUs - hourUs;
    std::vector<StoredRecord> rows;
    std::size_t turn = 0;
    for (const Burst& burst : bursts) {
        for (int n = 0; n < burst.records; ++n) {
            StoredRecord row;
            row.receivedUs = firstUs + burst.minute * minuteUs + n * 1000;
            row.sender = burst.sender;
            const std::string& user = users[turn++ % users.size()];
            row.items = {"open", user, "/home/" + user + "/notes.txt", "ws-1", "", "ok"};
            rows.push_back(row);
            ++perSender[burst.sender];
            ++perUser[user];
            ++total;
        }
    }
    storeRecords(store, rows);
}

bool StatisticsTest::showOver(StatisticsPanel& panel, const Query& query) {
    QSignalSpy updated(&panel, &StatisticsPanel::updated);
    panel.setQuery(query);
    panel.resize(1000, 700);
    panel.show();
    return updated.wait(waitMs) || !updated.isEmpty();
}

void StatisticsTest::countsPerMinuteSenderAndUser() {
    StatisticsPanel panel(store);
    // Stacked by the sender: each of the six busiest (ties by address) a
    // part of its own, the others summed in one.
    auto* stackBy = panel.findChild<QComboBox*>("stackBy");
    QVERIFY(stackBy);
    stackBy->setCurrentIndex(stackBy->findText("Sender"));
    QVERIFY(showOver(panel, Query{firstUs, firstUs + 10 * minuteUs, {}, {}, {}, {}}));

    std::vector<std::pair<std::string, int>> ranked(perSender.begin(), perSender.end());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::map<QString, Line> expected;
    const qint64 firstMs = firstUs / 1000;
    for (const Burst& burst : bursts) {
        const auto place = std::find_if(ranked.begin(), ranked.end(), [&](const auto& each) {
            return each.first == burst.sender;
        });
        const QString name =
            place - ranked.begin() < 6 ? QString(burst.sender) : QString("Other values");
        expected[name][firstMs + burst.minute * 60'000] += burst.records;
    }
    QTRY_COMPARE_WITH_TIMEOUT(stacksOf(panel), expected, waitMs);
    // Ten minutes in bars of five seconds, labelled at round times.
    QCOMPARE(panel.shown().widthUs, 5'000'000);
    auto* time = qobject_cast<QCategoryAxis*>(
        chartOf(panel, "activityChart")->axes(Qt::Horizontal).value(0));
    QVERIFY(time);
    QCOMPARE(time->titleText(), QString("Records per 5 seconds"));
    QVERIFY(time->count() >= 2);
    QCOMPARE(time->categoriesLabels().first(),
             QDateTime::fromMSecsSinceEpoch(firstMs).toString("HH:mm:ss"));
    QVERIFY(wholeTicks(
        qobject_cast<QValueAxis*>(chartOf(panel, "activityChart")->axes(Qt::Vertical).value(0)),
        14));

    std::map<QString, int> users;
    for (const auto& [user, count] : perUser) {
        users[QString::fromStdString(user)] = count;
    }
    QCOMPARE(barsOf(panel, "usersChart"), users);
    QCOMPARE(barsOf(panel, "workstationsChart"), (std::map<QString, int>{{"ws-1", total}}));
}

void StatisticsTest::countsPerHourOverMoreThanADay() {
    StatisticsPanel panel(store);
    // Four days and an hour: 97 bars of an hour.
    QVERIFY(showOver(panel, Query{firstUs - 4 * 24 * hourUs, firstUs + hourUs, {}, {}, {}, {}}));
    // Every record is in the same hour, and every one is "ok" (the result,
    // which the bars are stacked by at first).
    QCOMPARE(stacksOf(panel), (std::map<QString, Line>{{"ok", {{firstUs / 1000, total}}}}));
    auto* time = qobject_cast<QCategoryAxis*>(
        chartOf(panel, "activityChart")->axes(Qt::Horizontal).value(0));
    QCOMPARE(time->titleText(), QString("Records per hour"));
}

// Last too: it adds to the set. A short span of results, counted in seconds: a part per result,
// each in its colour, kept through counts in which a value is missing; the axes of counts of one
// read 0 and 1.
void StatisticsTest::resultsStackInColoursThatStay() {
    const std::int64_t startUs = firstUs + 30 * minuteUs;
    std::vector<StoredRecord> rows;
    const char* results[] = {"ok", "failed", "denied", "ok", "ok", "failed"};
    for (int second = 0; second < 6; ++second) {
        StoredRecord row;
        row.receivedUs = startUs + second * 1'000'000 + 500'000;
        row.sender = "192.0.2.9";
        row.items = {"open", "ann", "/srv/" + std::to_string(second), "ws-9", "", results[second]};
        rows.push_back(row);
    }
    storeRecords(store, rows);
    if (QTest::currentTestFailed()) {
        return;
    }
    const qint64 startMs = startUs / 1000;
    StatisticsPanel panel(store);
    // Two minutes: 120 bars of a second.
    const Query all{startUs, startUs + 120'000'000, {}, {}, {}, {}};
    QVERIFY(showOver(panel, all));
    QCOMPARE(stacksOf(panel), (std::map<QString, Line>{
                                  {"ok", {{startMs, 1}, {startMs + 3000, 1}, {startMs + 4000, 1}}},
                                  {"failed", {{startMs + 1000, 1}, {startMs + 5000, 1}}},
                                  {"denied", {{startMs + 2000, 1}}}}));
    auto* time = qobject_cast<QCategoryAxis*>(
        chartOf(panel, "activityChart")->axes(Qt::Horizontal).value(0));
    QCOMPARE(time->titleText(), QString("Records per second"));
    const QStringList labels = time->categoriesLabels();
    QVERIFY(labels.size() >= 2);
    QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
    QVERIFY(wholeTicks(
        qobject_cast<QValueAxis*>(chartOf(panel, "activityChart")->axes(Qt::Vertical).value(0)),
        1));
    QCOMPARE(qobject_cast<QValueAxis*>(chartOf(panel, "activityChart")->axes(Qt::Vertical).value(0))
                 ->tickCount(),
             2);
    QVERIFY(wholeTicks(
        qobject_cast<QValueAxis*>(chartOf(panel, "pathsChart")->axes(Qt::Horizontal).value(0)), 1));

    const QList<std::pair<QString, QColor>> first = coloursOf(panel);
    QCOMPARE(first.size(), 3);
    QSet<QRgb> distinct;
    for (const auto& [value, colour] : first) {
        distinct.insert(colour.rgba());
    }
    QCOMPARE(distinct.size(), 3);
    // Without "denied" (the first two seconds), then all again: the same
    // order and colours.
    QSignalSpy updated(&panel, &StatisticsPanel::updated);
    panel.setQuery(Query{startUs, startUs + 2'000'000, {}, {}, {}, {}});
    QVERIFY(updated.wait(waitMs));
    QList<std::pair<QString, QColor>> without = first;
    without.removeIf([](const auto& each) { return each.first == "denied"; });
    QCOMPARE(coloursOf(panel), without);
    panel.setQuery(all);
    QVERIFY(updated.wait(waitMs));
    QCOMPARE(coloursOf(panel), first);
}

// A new query says that the charts wait for its counts until they come.
void StatisticsTest::updatingShowsWhileANewQueryIsCounted() {
    StatisticsPanel panel(store);
    QVERIFY(showOver(panel, Query{firstUs, firstUs + 10 * minuteUs, {}, {}, {}, {}}));
    auto* updating = panel.findChild<QLabel*>("statisticsUpdating");
    QVERIFY(updating);
    QVERIFY(!updating->isVisible());
    QSignalSpy updated(&panel, &StatisticsPanel::updated);
    panel.setQuery(Query{firstUs, firstUs + 5 * minuteUs, {}, {}, {}, {}});
    QVERIFY(updating->isVisible());
    QVERIFY(updated.wait(waitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!updating->isVisible(), waitMs);
}

// On a screen of 768 pixels the dock leaves the table a dozen rows or more:
// the charts are tabs. A table that showed the newest rows still does.
void StatisticsTest::dockLeavesTheTableItsRowsOnALowScreen() {
    QTemporaryDir own;
    QVERIFY(own.isValid());
    const std::filesystem::path many = std::filesystem::path(own.path().toStdString()) / "many.db";
    std::vector<StoredRecord> rows(200);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].receivedUs = firstUs + static_cast<std::int64_t>(i) * 1000;
        rows[i].items = {"open", "ann", "/srv/a", "ws-9", "", "ok"};
    }
    storeRecords(many, rows);
    if (QTest::currentTestFailed()) {
        return;
    }
    MainWindow window(overStore(many));
    window.resize(1366, 768);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* table = window.findChild<QTableView*>("records");
    QScrollBar* bar = table->verticalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->value() == bar->maximum(), waitMs);
    QVERIFY(window.screen()->availableGeometry().height() <= 800);
    window.findChild<QAction*>("statistics")->trigger();
    auto* panel = window.findChild<StatisticsPanel*>("statisticsPanel");
    QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), waitMs);
    auto* tabs = panel->findChild<QWidget*>("statisticsTabs");
    QTRY_VERIFY_WITH_TIMEOUT(tabs->isVisible(), waitMs);
    const int rowHeight = table->verticalHeader()->defaultSectionSize();
    QTRY_VERIFY_WITH_TIMEOUT(table->viewport()->height() >= 12 * rowHeight, waitMs);
    QCOMPARE(bar->value(), bar->maximum());
}

void StatisticsTest::filtersOfTheQuery() {
    StatisticsPanel panel(store);
    Query alice{firstUs, firstUs + 10 * minuteUs, {}, {}, {}, {}};
    alice.filters.push_back(
        {Column::item2, kavro::accesslogger::hostkit::ColumnFilter::Match::equals, "alice"});
    QVERIFY(showOver(panel, alice));
    QCOMPARE(barsOf(panel, "usersChart"), (std::map<QString, int>{{"alice", perUser.at("alice")}}));
    QCOMPARE(barsOf(panel, "pathsChart"),
             (std::map<QString, int>{{"/home/alice/notes.txt", perUser.at("alice")}}));
}

void StatisticsTest::clickOnABarAsksForItsFilter() {
    StatisticsPanel panel(store);
    QVERIFY(showOver(panel, Query{firstUs, firstUs + 10 * minuteUs, {}, {}, {}, {}}));
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    std::vector<std::pair<Column, QString>> asked;
    connect(&panel, &StatisticsPanel::filterRequested, this,
            [&](Column column, const QString& value) { asked.emplace_back(column, value); });

    QVERIFY(clickBar(panel, "usersChart", "bob"));
    QTRY_COMPARE_WITH_TIMEOUT(asked.size(), std::size_t{1}, waitMs);
    QCOMPARE(asked.front().first, Column::item2);
    QCOMPARE(asked.front().second, QString("bob"));
}

// The window over the set: its statistics dock counts what the table
// shows, and a click on a user's bar makes that user the user filter, of the
// table and of the charts.
void StatisticsTest::clickInTheWindowSetsTheUserFilter() {
    MainWindow window(overStore(store));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* panel = window.findChild<StatisticsPanel*>("statisticsPanel");
    QVERIFY(panel);
    QSignalSpy updated(panel, &StatisticsPanel::updated);
    window.findChild<QAction*>("statistics")->trigger();  // the dock follows triggered, not toggled
    QVERIFY(updated.wait(waitMs));
    QCOMPARE(barsOf(*panel, "usersChart").size(), perUser.size());

    // A filter of the user column typed in the query bar: the charts follow.
    auto* bar = window.findChild<QueryBar*>("query");
    bar->addFilter(
        {Column::item2, kavro::accesslogger::hostkit::ColumnFilter::Match::contains, "o"});
    QTRY_COMPARE_WITH_TIMEOUT(
        barsOf(*panel, "usersChart"),
        (std::map<QString, int>{{"bob", perUser.at("bob")}, {"carol", perUser.at("carol")}}),
        waitMs);

    // bob's bar: "user is bob" takes the place of the user filter there was.
    QVERIFY(clickBar(*panel, "usersChart", "bob"));
    QTRY_COMPARE_WITH_TIMEOUT(bar->filters().size(), std::size_t{1}, waitMs);
    QCOMPARE(bar->filters()[0].column, Column::item2);
    QCOMPARE(bar->filters()[0].match, kavro::accesslogger::hostkit::ColumnFilter::Match::equals);
    QCOMPARE(bar->filters()[0].value, std::string("bob"));
    const QAbstractItemModel* rows = window.findChild<QTableView*>("records")->model();
    QTRY_COMPARE_WITH_TIMEOUT(rows->rowCount(), perUser.at("bob"), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(barsOf(*panel, "usersChart"),
                              (std::map<QString, int>{{"bob", perUser.at("bob")}}), waitMs);
}

// Last: it adds to the set. The panel counts again on its own once the store
// has changed, and keeps its charts (the same series objects) meanwhile.
void StatisticsTest::recordsStoredWhileShownAreCounted() {
    StatisticsPanel panel(store);
    QVERIFY(showOver(panel, Query{firstUs, firstUs + 10 * minuteUs, {}, {}, {}, {}}));
    QAbstractSeries* line = chartOf(panel, "activityChart")->series().value(0);
    QVERIFY(line);
    std::vector<StoredRecord> rows(3);
    for (StoredRecord& row : rows) {
        row.receivedUs = firstUs + minuteUs;
        row.sender = "192.0.2.1";
        row.items = {"open", "zoe", "/home/zoe/plan.txt", "ws-2", "", "ok"};
    }
    storeRecords(store, rows);
    if (QTest::currentTestFailed()) {
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(barsOf(panel, "usersChart").count("zoe") == 1, waitMs);
    QCOMPARE(barsOf(panel, "usersChart").at("zoe"), 3);
    QCOMPARE(stacksOf(panel).at("ok").at((firstUs + minuteUs) / 1000), 3);
    QCOMPARE(chartOf(panel, "activityChart")->series().value(0), line);
}

// A count that fails shows its error; the next count that succeeds clears
// it (each count has its own error, none is kept from an earlier one).
void StatisticsTest::aFailedCountSaysSoUntilACountSucceeds() {
    const auto change = [this](const char* sql) {
        sqlite3* db = nullptr;
        const bool done = sqlite3_open(store.c_str(), &db) == SQLITE_OK &&
                          sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return done;
    };
    StatisticsPanel panel(store);
    const Query all{firstUs, firstUs + 10 * minuteUs, {}, {}, {}, {}};
    QVERIFY(showOver(panel, all));
    auto* problem = panel.findChild<QLabel*>("statisticsProblem");
    QVERIFY(problem);
    QVERIFY(problem->isHidden());

    QVERIFY(change("ALTER TABLE record_data RENAME TO kept"));
    QVERIFY(showOver(panel, all));
    QTRY_VERIFY_WITH_TIMEOUT(!problem->isHidden(), waitMs);
    QVERIFY2(problem->text().contains("no such table"), qPrintable(problem->text()));

    QVERIFY(change("ALTER TABLE kept RENAME TO record_data"));
    QVERIFY(showOver(panel, all));
    QTRY_VERIFY_WITH_TIMEOUT(problem->isHidden(), waitMs);
}

QTEST_MAIN(StatisticsTest)
#include "desktop_statistics_test.moc"
