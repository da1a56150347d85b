// What the window builds on and needs no X server: the store's settings as
// the window reads them, and the table over the store (StoreModel) while
// rows are stored, removed by retention and stored late, counted off the
// GUI thread, oldest or newest first.

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "highlight_rules.h"
#include "main_window.h"
#include "record_store.h"
#include "store_model.h"

using kavro::accesslogger::desktop::StoreModel;
using kavro::accesslogger::desktop::storeSettings;
using kavro::accesslogger::desktop::WindowOptions;
namespace hostkit = kavro::accesslogger::hostkit;

namespace {

constexpr std::int64_t dayUs = 86'400'000'000;
// What a count off the GUI thread takes at the most, on a machine under load.
constexpr int waitMs = 30000;

std::int64_t nowUs() { return hostkit::unixMicros(std::chrono::system_clock::now()); }

// Row `n`, received at `receivedUs`: its user field names it, and every
// third one's result is "ok".
hostkit::StoredRecord row(int n, std::int64_t receivedUs) {
    hostkit::StoredRecord record;
    record.receivedUs = receivedUs;
    record.sender = "192.0.2.7";
    record.name = "sender.test";
    record.items = {"open", "u" + std::to_string(n), "/p", "ws", "t", n % 3 == 0 ? "ok" : "denied"};
    record.number = static_cast<std::uint32_t>(n);
    return record;
}

// A writer with retention off, for rows of any age.
std::unique_ptr<hostkit::RecordStore> openWriter(const std::filesystem::path& path,
                                                 hostkit::Retention retention = {0, 0}) {
    hostkit::StoreOptions options;
    options.retention = retention;
    auto opened = hostkit::RecordStore::open(path, options);
    if (!opened.store) {
        qWarning("%s", opened.error.c_str());
    }
    return std::move(opened.store);
}

bool write(hostkit::RecordStore& store, std::vector<hostkit::StoredRecord> rows) {
    return store.append(std::move(rows)) && store.flush();
}

// The rows of the model are the store's rows of its query, in the store's
// order, none blank and none twice. They are read from the newest back, then
// from the first on, then every 97th: held pages and the keys between them
// are what the later pages are fetched from.
void checkMatchesStore(const StoreModel& model, hostkit::RecordReader& reader) {
    std::vector<std::string> expected;
    const auto read = reader.forEach(model.query(), [&](const hostkit::StoredRecord& stored) {
        expected.push_back(stored.items[1]);
        return true;
    });
    QVERIFY2(read.ok(), read.error.c_str());
    if (model.newestFirst()) {
        std::reverse(expected.begin(), expected.end());
    }
    QCOMPARE(model.rowCount(), static_cast<int>(expected.size()));
    std::vector<int> order;
    for (int at = model.rowCount() - 1; at >= 0; at -= 300) {
        order.push_back(at);
    }
    for (int at = 0; at < model.rowCount(); ++at) {
        order.push_back(at);
    }
    for (int at = 0; at < model.rowCount(); at += 97) {
        order.push_back(at);
    }
    for (const int at : order) {
        const hostkit::DeliveredRecord* shown = model.record(at);
        QVERIFY2(shown != nullptr, qPrintable(QString("row %1 is blank").arg(at)));
        QVERIFY2(
            shown->message.item2 == expected[static_cast<std::size_t>(at)],
            qPrintable(QString("row %1 shows %2, the store %3")
                           .arg(at)
                           .arg(QString::fromStdString(shown->message.item2),
                                QString::fromStdString(expected[static_cast<std::size_t>(at)]))));
    }
}

// A store in a folder of its own with a writer, a reader to check with, and
// the table over the store, its pages read once all over.
struct Table {
    QTemporaryDir dir;
    std::filesystem::path path;
    std::unique_ptr<hostkit::RecordStore> writer;
    std::unique_ptr<hostkit::RecordReader> check;
    std::unique_ptr<StoreModel> model;
};

// Waits until the model has shown what it counted.
void waitForCount(const StoreModel& model) { QTRY_VERIFY_WITH_TIMEOUT(!model.counting(), waitMs); }

void openTable(Table& table, const std::vector<hostkit::StoredRecord>& rows,
               const hostkit::Query& query, bool newestFirst = false) {
    QVERIFY(table.dir.isValid());
    table.path = table.dir.filePath("records.sqlite3").toStdString();
    table.writer = openWriter(table.path);
    QVERIFY(table.writer);
    QVERIFY(write(*table.writer, rows));
    std::string error;
    table.check = table.writer->openReader(error);
    QVERIFY2(table.check, error.c_str());
    table.model = std::make_unique<StoreModel>(hostkit::storeOpener(table.path));
    table.model->setNewestFirst(newestFirst);
    table.model->setQuery(query);
    waitForCount(*table.model);
    checkMatchesStore(*table.model, *table.check);
}

// A store's reader whose counts of the query with the free text `held` wait
// until the test lets them go (a count that takes long), or whose counts
// fail with `failure`.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    std::string held;
    bool open = false;
    int waiting = 0;
    std::string failure;

    void release() {
        const std::lock_guard locked(lock);
        open = true;
        opened.notify_all();
    }
    int waitingCounts() {
        const std::lock_guard locked(lock);
        return waiting;
    }
};

class GatedSource final : public hostkit::RecordSource {
  public:
    GatedSource(std::unique_ptr<hostkit::RecordReader> reader, std::shared_ptr<Gate> shared)
        : inner(std::move(reader)), gate(std::move(shared)) {}
    hostkit::ReadResult<std::int64_t> count(const hostkit::Query& query) override {
        {
            std::unique_lock locked(gate->lock);
            if (!gate->failure.empty()) {
                return {0, gate->failure};
            }
            if (!gate->held.empty() && query.text == gate->held) {
                ++gate->waiting;
                gate->opened.wait_for(locked, std::chrono::seconds(30),
                                      [this] { return gate->open; });
                --gate->waiting;
            }
        }
        return inner->count(query);
    }
    hostkit::ReadResult<Rows> pageAfter(const hostkit::Query& query, hostkit::RowKey after,
                                        std::size_t limit) override {
        return inner->pageAfter(query, after, limit);
    }
    hostkit::ReadResult<Rows> pageBefore(const hostkit::Query& query, hostkit::RowKey before,
                                         std::size_t limit) override {
        return inner->pageBefore(query, before, limit);
    }
    hostkit::ReadResult<Rows> pageAfter(const hostkit::Query& query, hostkit::RowKey after,
                                        std::size_t skip, std::size_t limit) override {
        return inner->pageAfter(query, after, skip, limit);
    }
    hostkit::ReadResult<Rows> pageBefore(const hostkit::Query& query, hostkit::RowKey before,
                                         std::size_t skip, std::size_t limit) override {
        return inner->pageBefore(query, before, skip, limit);
    }
    hostkit::ReadResult<bool> forEach(
        const hostkit::Query& query,
        const std::function<bool(const hostkit::StoredRecord&)>& visit) override {
        return inner->forEach(query, visit);
    }
    hostkit::ReadResult<std::int64_t> newestId() override { return inner->newestId(); }
    hostkit::ReadResult<std::int64_t> dataVersion() override { return inner->dataVersion(); }
    hostkit::ReadResult<std::vector<hostkit::BucketCount>> activity(
        const hostkit::Query& query, hostkit::Bucket bucket, std::size_t top,
        hostkit::Column column) override {
        return inner->activity(query, bucket, top, column);
    }
    hostkit::ReadResult<std::vector<hostkit::ValueCount>> topValues(const hostkit::Query& query,
                                                                    hostkit::Column column,
                                                                    std::size_t limit) override {
        return inner->topValues(query, column, limit);
    }
    std::uint64_t sizeOnDisk() override { return inner->sizeOnDisk(); }
    hostkit::ReadResult<std::optional<std::int64_t>> oldestUs() override {
        return inner->oldestUs();
    }

  private:
    std::unique_ptr<hostkit::RecordReader> inner;
    std::shared_ptr<Gate> gate;
};

hostkit::SourceOpener gatedOpener(const std::filesystem::path& path, std::shared_ptr<Gate> gate) {
    return [path, gate](std::string& error) -> std::unique_ptr<hostkit::RecordSource> {
        auto reader = hostkit::RecordReader::open(path, error);
        if (!reader) {
            return nullptr;
        }
        return std::make_unique<GatedSource>(std::move(reader), gate);
    };
}

}  // namespace

Q_DECLARE_METATYPE(hostkit::Query)

class DesktopModelTest : public QObject {
    Q_OBJECT

    QTemporaryDir configHome;

    // The queries the table is tried with: every row, a column filter, and a
    // free text.
    // Each oldest first and newest first.
    static void addQueries() {
        QTest::addColumn<hostkit::Query>("query");
        QTest::addColumn<bool>("newestFirst");
        hostkit::Query ok;
        ok.filters.push_back({hostkit::Column::item6, hostkit::ColumnFilter::Match::equals, "ok"});
        hostkit::Query text;
        text.text = "U20";
        for (const bool newestFirst : {false, true}) {
            const char* order = newestFirst ? "/newest_first" : "/oldest_first";
            QTest::newRow(qPrintable(QString("every_row") + order))
                << hostkit::Query{} << newestFirst;
            QTest::newRow(qPrintable(QString("result_ok") + order)) << ok << newestFirst;
            QTest::newRow(qPrintable(QString("text_u20") + order)) << text << newestFirst;
        }
    }

  private slots:
    void initTestCase() {
        QVERIFY(configHome.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
        kavro::accesslogger::desktop::nameApplication();
    }

    void init() {
        QSettings settings;
        settings.clear();
        settings.sync();
    }

    // Each retention setting within its bounds is taken; one outside them
    // keeps the default and says which setting, what it held and what is
    // kept.
    void retentionSettingsAreChecked_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("taken");
        QTest::newRow("days_none") << "store/retentionDays"
                                   << "0" << true;
        QTest::newRow("days_a_century") << "store/retentionDays"
                                        << "36500" << true;
        QTest::newRow("days_past_a_century") << "store/retentionDays"
                                             << "36501" << false;
        QTest::newRow("days_a_billion") << "store/retentionDays"
                                        << "1000000000" << false;
        QTest::newRow("days_negative") << "store/retentionDays"
                                       << "-1" << false;
        QTest::newRow("days_a_word") << "store/retentionDays"
                                     << "forever" << false;
        QTest::newRow("bytes_no_limit") << "store/maxBytes"
                                        << "0" << true;
        QTest::newRow("bytes_one_mib") << "store/maxBytes"
                                       << "1048576" << true;
        QTest::newRow("bytes_below_a_mib") << "store/maxBytes"
                                           << "1048575" << false;
        QTest::newRow("bytes_a_few") << "store/maxBytes"
                                     << "12" << false;
        QTest::newRow("bytes_a_pib") << "store/maxBytes"
                                     << "1125899906842624" << true;
        QTest::newRow("bytes_past_a_pib") << "store/maxBytes"
                                          << "1125899906842625" << false;
        QTest::newRow("bytes_overflowing") << "store/maxBytes"
                                           << "99999999999999999999" << false;
        QTest::newRow("bytes_negative") << "store/maxBytes"
                                        << "-5" << false;
    }

    void retentionSettingsAreChecked() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, taken);
        {
            QSettings settings;
            settings.setValue(key, value);
        }
        const WindowOptions options = storeSettings();
        const hostkit::Retention defaults;
        const bool days = key.endsWith("Days");
        const auto expected = taken ? value.toULongLong()
                                    : (days ? static_cast<qulonglong>(defaults.days)
                                            : static_cast<qulonglong>(defaults.maxBytes));
        QCOMPARE(days ? static_cast<qulonglong>(options.retention.days)
                      : static_cast<qulonglong>(options.retention.maxBytes),
                 expected);
        // The other limit keeps its default.
        QCOMPARE(
            days ? options.retention.maxBytes : static_cast<std::uint64_t>(options.retention.days),
            days ? defaults.maxBytes : static_cast<std::uint64_t>(defaults.days));
        if (taken) {
            QVERIFY2(options.notices.isEmpty(), qPrintable(options.notices.join("\n")));
        } else {
            QCOMPARE(options.notices.size(), 1);
            const QString& notice = options.notices.front();
            QVERIFY2(notice.contains(key + "=" + value), qPrintable(notice));
            QVERIFY2(notice.contains(QSettings().fileName()), qPrintable(notice));
            QVERIFY2(notice.contains(QString("keeping %1").arg(expected)), qPrintable(notice));
        }
    }

    // The default rule ("field 6 is not ok") colours a row that says
    // otherwise, and leaves a row that is not read yet (no text) blank.
    void highlightLeavesUnreadRowsBlank() {
        QStandardItemModel rows(2, static_cast<int>(hostkit::columnCount));
        for (int column = 0; column < static_cast<int>(hostkit::columnCount); ++column) {
            rows.setData(rows.index(0, column), QString("x"));
        }
        rows.setData(rows.index(0, static_cast<int>(hostkit::Column::item6)), QString("denied"));
        kavro::accesslogger::desktop::HighlightModel highlight;
        highlight.setSourceModel(&rows);
        kavro::accesslogger::desktop::HighlightRules rules;
        rules.rules.push_back(kavro::accesslogger::desktop::HighlightRules::example());
        highlight.setRules(rules);
        QVERIFY(highlight.index(0, 3).data(Qt::BackgroundRole).isValid());
        QVERIFY(!highlight.index(1, 3).data(Qt::BackgroundRole).isValid());
    }

    // Retention removes the oldest rows under a table that holds pages
    // beyond them: the table loses those rows from its front and shows the
    // rest, each once; rows stored later follow at the end.
    void retentionRemovesRowsFromTheFront_data() { addQueries(); }
    void retentionRemovesRowsFromTheFront() {
        QFETCH(hostkit::Query, query);
        QFETCH(bool, newestFirst);
        const std::int64_t old = nowUs() - 10 * dayUs;
        const std::int64_t recent = nowUs() - dayUs;
        std::vector<hostkit::StoredRecord> rows;
        for (int n = 0; n < 3000; ++n) {
            rows.push_back(row(n, n < 2000 ? old + n : recent + n));
        }
        Table table;
        openTable(table, rows, query, newestFirst);
        if (QTest::currentTestFailed()) {
            return;
        }
        auto& [dir, path, writer, check, model] = table;
        const int before = model->rowCount();

        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
        {
            const auto keeping = openWriter(path, {5, 0});  // five days
            QVERIFY(keeping);
            keeping->applyRetentionNow();
        }
        // The rows left are counted off this thread: the table keeps the
        // others until then.
        model->catchUp();
        QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 1, waitMs);
        checkMatchesStore(*model, *check);
        QVERIFY(model->rowCount() < before);
        QCOMPARE(removed.size(), 1);
        // The oldest rows: at the top, or newest first at the bottom.
        QCOMPARE(removed.front().at(1).toInt(), newestFirst ? model->rowCount() : 0);
        QCOMPARE(removed.front().at(2).toInt(), before - 1 - (newestFirst ? 0 : model->rowCount()));

        rows.clear();
        for (int n = 3000; n < 3600; ++n) {
            rows.push_back(row(n, recent + n));
        }
        QVERIFY(write(*writer, rows));
        model->catchUp();
        checkMatchesStore(*model, *check);
    }

    // Rows stored after the table's newest whose time is earlier (a clock
    // stepped back, a host whose clock is late) come in at their place in
    // the time order, as do the rows with later times, each once.
    void lateRowsComeInAtTheirPlace_data() { addQueries(); }
    void lateRowsComeInAtTheirPlace() {
        QFETCH(hostkit::Query, query);
        QFETCH(bool, newestFirst);
        const std::int64_t start = nowUs() - dayUs;
        std::vector<hostkit::StoredRecord> rows;
        for (int n = 0; n < 2000; ++n) {
            rows.push_back(row(n, start + n * 1000));
        }
        Table table;
        openTable(table, rows, query, newestFirst);
        if (QTest::currentTestFailed()) {
            return;
        }
        auto& [dir, path, writer, check, model] = table;
        const int before = model->rowCount();

        // Late: in the middle, before the first row, at the newest row's
        // own microsecond; and a few after the newest.
        rows = {row(2000, start + 700 * 1000 + 1), row(2001, start - 5),
                row(2002, start + 1999 * 1000), row(2003, start + 1500 * 1000 - 1)};
        for (int n = 2004; n < 2010; ++n) {
            rows.push_back(row(n, start + n * 1000));
        }
        QVERIFY(write(*writer, rows));
        model->catchUp();
        checkMatchesStore(*model, *check);
        QVERIFY(model->rowCount() > before);
        // And once more, one late row alone: the table shows it.
        QVERIFY(write(*writer, {row(2010, start + 3 * 1000)}));
        model->catchUp();
        checkMatchesStore(*model, *check);
    }

    // A query's rows come in once counted, off this thread: until then the
    // table is empty and says it counts. A newer query set while the older
    // one is still counted supersedes it: the older count never shows.
    void newerQuerySupersedesACount() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path path = dir.filePath("records.sqlite3").toStdString();
        const auto writer = openWriter(path);
        QVERIFY(writer);
        std::vector<hostkit::StoredRecord> rows;
        for (int n = 0; n < 500; ++n) {
            rows.push_back(row(n, nowUs() - dayUs + n));
        }
        QVERIFY(write(*writer, rows));
        std::string error;
        const auto check = writer->openReader(error);
        QVERIFY2(check, error.c_str());
        auto gate = std::make_shared<Gate>();
        gate->held = "u1";  // 111 rows
        StoreModel model(gatedOpener(path, gate));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy counted(&model, &StoreModel::counted);

        hostkit::Query slow;
        slow.text = "u1";
        model.setQuery(slow);
        QTRY_COMPARE_WITH_TIMEOUT(gate->waitingCounts(), 1, waitMs);
        QVERIFY(model.counting());
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.catchUp(), 0);

        hostkit::Query quick;
        quick.text = "u49";  // 11 rows
        model.setQuery(quick);
        gate->release();
        waitForCount(model);
        QCOMPARE(counted.size(), 1);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(model.rowCount(), 11);
        QVERIFY(model.error().empty());
        checkMatchesStore(model, *check);
        // Rows stored since follow as before.
        QVERIFY(write(*writer, {row(4900, nowUs())}));
        QCOMPARE(model.catchUp(), 1);
        checkMatchesStore(model, *check);
    }

    // A count that fails, or a source that cannot be opened, shows no rows
    // and says why; once the source reads again, the next pass shows them.
    void countErrorIsShown_data() {
        QTest::addColumn<bool>("openFails");
        QTest::newRow("count_fails") << false;
        QTest::newRow("open_fails") << true;
    }
    void countErrorIsShown() {
        QFETCH(bool, openFails);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path path = dir.filePath("records.sqlite3").toStdString();
        const auto writer = openWriter(path);
        QVERIFY(writer);
        QVERIFY(write(*writer, {row(1, nowUs() - 2), row(2, nowUs() - 1)}));
        auto gate = std::make_shared<Gate>();
        auto refuse = std::make_shared<std::atomic<bool>>(openFails);
        if (!openFails) {
            gate->failure = "the disk went away";
        }
        const hostkit::SourceOpener gated = gatedOpener(path, gate);
        StoreModel model([gated, refuse](std::string& error) {
            if (refuse->load()) {
                error = "the collector refused the connection";
                return std::unique_ptr<hostkit::RecordSource>();
            }
            return gated(error);
        });
        model.setQuery({});
        waitForCount(model);
        QCOMPARE(model.rowCount(), 0);
        const std::string said =
            openFails ? "the collector refused the connection" : "the disk went away";
        QCOMPARE(model.error(), said);

        refuse->store(false);
        {
            const std::lock_guard locked(gate->lock);
            gate->failure.clear();
        }
        model.catchUp();
        waitForCount(model);
        QVERIFY2(model.error().empty(), model.error().c_str());
        QCOMPARE(model.rowCount(), 2);
    }

    // Go to time counts the rows before that time off this thread, and
    // names the row of the first record at or after it in either order;
    // past the newest, the row after the last.
    void firstRowFromIsFound_data() {
        QTest::addColumn<bool>("newestFirst");
        QTest::newRow("oldest_first") << false;
        QTest::newRow("newest_first") << true;
    }
    void firstRowFromIsFound() {
        QFETCH(bool, newestFirst);
        const std::int64_t start = nowUs() - dayUs;
        std::vector<hostkit::StoredRecord> rows;
        for (int n = 0; n < 500; ++n) {
            rows.push_back(row(n, start + n * 1000));
        }
        Table table;
        openTable(table, rows, {}, newestFirst);
        if (QTest::currentTestFailed()) {
            return;
        }
        StoreModel& model = *table.model;
        QSignalSpy found(&model, &StoreModel::firstRowFound);
        model.findFirstRowFrom(start + 200 * 1000 - 1);
        QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, waitMs);
        const int at = found.front().at(0).toInt();
        QCOMPARE(at, newestFirst ? 299 : 200);
        QCOMPARE(model.record(at)->message.item2, std::string("u200"));
        model.findFirstRowFrom(start + dayUs);
        QTRY_COMPARE_WITH_TIMEOUT(found.size(), 2, waitMs);
        QCOMPARE(found.back().at(0).toInt(), model.rowCount());
        QVERIFY(found.back().at(1).toString().isEmpty());
    }
};

QTEST_GUILESS_MAIN(DesktopModelTest)
#include "desktop_model_test.moc"
