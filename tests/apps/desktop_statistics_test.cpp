// The statistics panel over a real store (SQLite in a temporary folder) on a
// real X server: a set of records with known counts per minute, per sender
// and per user, read back from the charts' series; a click on a user's bar.

#include <sqlite3.h>
#include <QAction>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QFile>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineSeries>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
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
// Seven senders, two more than get a line of their own; nothing in minute 1.
constexpr Burst bursts[] = {
    {0, "192.0.2.1", 4}, {0, "192.0.2.2", 3}, {0, "192.0.2.3", 2}, {0, "192.0.2.4", 2},
    {0, "192.0.2.5", 1}, {0, "192.0.2.6", 1}, {0, "192.0.2.7", 1}, {2, "192.0.2.1", 2},
    {2, "192.0.2.2", 1}, {2, "192.0.2.6", 2}, {2, "192.0.2.7", 1},
};
const std::vector<std::string> users{"alice", "bob", "alice", "carol", "alice", "bob"};

using Line = std::map<qint64, int>;  // bucket start (ms) -> records

QChart* chartOf(StatisticsPanel& panel, const char* name) {
    auto* view = panel.findChild<QChartView*>(name);
    return view ? view->chart() : nullptr;
}

// The activity chart's lines by name, each as its points.
std::map<QString, Line> linesOf(StatisticsPanel& panel) {
    std::map<QString, Line> lines;
    for (QAbstractSeries* series : chartOf(panel, "activityChart")->series()) {
        auto* line = qobject_cast<QLineSeries*>(series);
        for (const QPointF& point : line->points()) {
            lines[line->name()][static_cast<qint64>(point.x())] = static_cast<int>(point.y());
        }
    }
    return lines;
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
    void clickOnABarAsksForItsFilter();
    void clickInTheWindowSetsTheUserFilter();
    void recordsStoredWhileShownAreCounted();
    void aFailedCountSaysSoUntilACountSucceeds();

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
    QVERIFY(showOver(panel, Query{firstUs, firstUs + 10 * minuteUs, {}, {}, {}, {}}));

    // The five busiest senders (ties by address) have lines; the others are
    // summed in one; minute 1, without records, is a point at zero.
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
            place - ranked.begin() < 5 ? QString(burst.sender) : QString("Other senders");
        for (int minute = 0; minute <= 2; ++minute) {
            expected[name][firstMs + minute * 60'000] += minute == burst.minute ? burst.records : 0;
        }
    }
    QCOMPARE(linesOf(panel), expected);
    auto* time = qobject_cast<QDateTimeAxis*>(
        chartOf(panel, "activityChart")->axes(Qt::Horizontal).value(0));
    QVERIFY(time);
    QCOMPARE(time->titleText(), QString("Records per minute"));

    std::map<QString, int> users;
    for (const auto& [user, count] : perUser) {
        users[QString::fromStdString(user)] = count;
    }
    QCOMPARE(barsOf(panel, "usersChart"), users);
    QCOMPARE(barsOf(panel, "workstationsChart"), (std::map<QString, int>{{"ws-1", total}}));
}

void StatisticsTest::countsPerHourOverMoreThanADay() {
    StatisticsPanel panel(store);
    QVERIFY(showOver(panel, Query{firstUs - 2 * 24 * hourUs, firstUs + hourUs, {}, {}, {}, {}}));
    // Every record is in the same hour: one point per line, the sender's total.
    std::map<QString, Line> lines = linesOf(panel);
    int sum = 0;
    for (const auto& [name, points] : lines) {
        QCOMPARE(points.size(), std::size_t{1});
        QCOMPARE(points.begin()->first, firstUs / 1000);
        sum += points.begin()->second;
    }
    QCOMPARE(sum, total);
    QCOMPARE(lines.at("192.0.2.1").begin()->second, perSender.at("192.0.2.1"));
    auto* time = qobject_cast<QDateTimeAxis*>(
        chartOf(panel, "activityChart")->axes(Qt::Horizontal).value(0));
    QCOMPARE(time->titleText(), QString("Records per hour"));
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
    QCOMPARE(linesOf(panel).at("192.0.2.1").at((firstUs + minuteUs) / 1000), 3);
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

    QVERIFY(change("ALTER TABLE records RENAME TO kept"));
    QVERIFY(showOver(panel, all));
    QTRY_VERIFY_WITH_TIMEOUT(!problem->isHidden(), waitMs);
    QVERIFY2(problem->text().contains("no such table"), qPrintable(problem->text()));

    QVERIFY(change("ALTER TABLE kept RENAME TO records"));
    QVERIFY(showOver(panel, all));
    QTRY_VERIFY_WITH_TIMEOUT(problem->isHidden(), waitMs);
}

QTEST_MAIN(StatisticsTest)
#include "desktop_statistics_test.moc"
