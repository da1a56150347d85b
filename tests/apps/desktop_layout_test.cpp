// The record layout in the window, on a real X server: the fields' names in
// the table's headers, the filter list, the rules dialog, the charts and the
// send dialog; the
// names of a settings file instead of the default; a names setting that is
// not six distinct names keeps the default and says so. And "#": a stored
// row shows its store id, not the running number that restarts with the
// window. Settings live in a folder of the test's own (XDG_CONFIG_HOME).

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <filesystem>
#include <memory>

#include "desktop_support.h"
#include "main_window.h"
#include "record_model.h"
#include "record_store.h"
#include "rules_dialog.h"
#include "send_dialog.h"

using kavro::accesslogger::desktop::MainWindow;
using kavro::accesslogger::desktop::RecordModel;
using kavro::accesslogger::desktop::RulesDialog;
using kavro::accesslogger::desktop::SendDialog;
using kavro::accesslogger::hostkit::StoredRecord;
using namespace kavro::accesslogger::desktop::test;

namespace {

const QStringList defaultNames{"Kind", "User", "Path", "Workstation", "Time", "Result"};
// The running numbers of two sessions: the second window's first record is
// 0 again.
constexpr std::uint32_t numbers[] = {77815, 0};

// The window over `store` once it shows both rows.
std::unique_ptr<MainWindow> windowOver(const std::filesystem::path& store) {
    auto window = std::make_unique<MainWindow>(overStore(store));
    window->show();
    const QAbstractItemModel* shown = window->findChild<QTableView*>("records")->model();
    if (!QTest::qWaitFor([&] { return shown->rowCount() == 2; }, 20000)) {
        return nullptr;
    }
    return window;
}

QStringList headers(const MainWindow& window) {
    const QAbstractItemModel* shown = window.findChild<QTableView*>("records")->model();
    QStringList titles;
    for (int column = 0; column < shown->columnCount(); ++column) {
        titles << shown->headerData(column, Qt::Horizontal).toString();
    }
    return titles;
}

QStringList items(const QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) {
        texts << box->itemText(i);
    }
    return texts;
}

// The names that `window` shows for the six fields wherever it names them:
// empty, and a failure, where two places differ.
QStringList fieldNamesShown(MainWindow& window) {
    const QStringList table = headers(window).mid(4);
    // The filter list and the rules' column list: sender, name, then the fields.
    const QStringList filters = items(window.findChild<QComboBox*>("filterColumn")).mid(2);
    window.findChild<QAction*>("highlightRules")->trigger();
    auto* dialog = window.findChild<RulesDialog*>("rulesDialog");
    if (dialog == nullptr) {
        return {};
    }
    const QStringList rules = items(dialog->findChild<QComboBox*>("ruleColumn")).mid(4);
    dialog->reject();
    const QString users = window.findChild<QChartView*>("usersChart")->chart()->title();
    // The send dialog's label of the first field (the second's row holds a
    // button too).
    SendDialog send([](int, const kavro::accesslogger::Message&) {
        return kavro::accesslogger::desktop::SendResult{true, {}};
    });
    const auto* label = qobject_cast<QLabel*>(
        send.findChild<QFormLayout*>()->labelForField(send.findChild<QLineEdit*>("field1")));
    const QString sendLabel = label != nullptr ? label->text() : QString();
    if (filters != table || rules != table || users != table.value(1) + " (field 2)" ||
        sendLabel != table.value(0) + " (field &1)") {
        qWarning() << "table" << table << "filters" << filters << "rules" << rules << "chart"
                   << users << "send" << sendLabel;
        return {};
    }
    return table;
}

}  // namespace

class LayoutTest final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void defaultNamesEverywhereAndStoredRowsShowTheirIds();
    void namesFromTheSettingsFile();
    void badNamesKeepTheDefaultAndSaySo_data();
    void badNamesKeepTheDefaultAndSaySo();
    void memoryRowsSayWhatTheirNumberIs();

  private:
    QTemporaryDir configHome;
    QTemporaryDir dataHome;
    std::filesystem::path store;
};

void LayoutTest::initTestCase() {
    QVERIFY(configHome.isValid());
    QVERIFY(dataHome.isValid());
    store = useHomes(configHome, dataHome);
    std::vector<StoredRecord> stored;
    const std::int64_t now =
        kavro::accesslogger::hostkit::unixMicros(std::chrono::system_clock::now());
    for (const std::uint32_t number : numbers) {
        StoredRecord record;
        record.receivedUs = now - 60'000'000 + static_cast<std::int64_t>(stored.size());
        record.number = number;
        record.sender = "192.0.2.7";
        record.items = {"r", "alice", "/srv/a", "ws-1", "12:00", "ok"};
        stored.push_back(record);
    }
    storeRecords(store, stored);
}

// Each case starts from a settings file without names.
void LayoutTest::init() { QSettings().remove("layout/fieldNames"); }

void LayoutTest::defaultNamesEverywhereAndStoredRowsShowTheirIds() {
    auto window = windowOver(store);
    QVERIFY(window);
    QCOMPARE(headers(*window).mid(0, 4), (QStringList{"#", "Received", "Sender", "Name"}));
    QCOMPARE(fieldNamesShown(*window), defaultNames);

    // The store's ids, 1 and 2, not the running numbers 77815 and 0.
    const QAbstractItemModel* shown = window->findChild<QTableView*>("records")->model();
    QCOMPARE(shown->index(0, 0).data().toString(), QString("1"));
    QCOMPARE(shown->index(1, 0).data().toString(), QString("2"));
    QCOMPARE(shown->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QString("The record's id in the store"));

    // Closed, the window writes the default where the file can change it.
    window->close();
    QCOMPARE(QSettings().value("layout/fieldNames").toString(),
             QString("Kind,User,Path,Workstation,Time,Result"));
}

void LayoutTest::namesFromTheSettingsFile() {
    QSettings().setValue("layout/fieldNames", " Action,Account , File,Host,When,Outcome");
    auto window = windowOver(store);
    QVERIFY(window);
    QCOMPARE(fieldNamesShown(*window),
             (QStringList{"Action", "Account", "File", "Host", "When", "Outcome"}));
    QVERIFY(window->findChild<QLabel*>("message")->text().isEmpty());
    window->close();
    // Kept as the file says.
    QCOMPARE(QSettings().value("layout/fieldNames").toString(),
             QString(" Action,Account , File,Host,When,Outcome"));
}

void LayoutTest::badNamesKeepTheDefaultAndSaySo_data() {
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("why");
    QTest::newRow("five") << "a,b,c,d,e"
                          << "fewer than six names";
    QTest::newRow("seven") << "a,b,c,d,e,f,g"
                           << "more than six names";
    QTest::newRow("empty_name") << "a,b, ,d,e,f"
                                << "name 3 is empty";
    QTest::newRow("twice") << "a,b,c,d,e,A"
                           << "\"A\" is given twice";
    QTest::newRow("another_column") << "a,b,c,d,e,Sender"
                                    << "\"Sender\" is given twice";
}

void LayoutTest::badNamesKeepTheDefaultAndSaySo() {
    QFETCH(QString, names);
    QFETCH(QString, why);
    QSettings().setValue("layout/fieldNames", names);
    auto window = windowOver(store);
    QVERIFY(window);
    QCOMPARE(fieldNamesShown(*window), defaultNames);
    const QString said = window->findChild<QLabel*>("message")->text();
    QVERIFY2(said.contains("layout/fieldNames=" + names) && said.contains(why) &&
                 said.contains("keeping Kind,User,Path,Workstation,Time,Result"),
             qPrintable(said));
}

void LayoutTest::memoryRowsSayWhatTheirNumberIs() {
    const RecordModel rows;
    QCOMPARE(rows.headerData(0, Qt::Horizontal).toString(), QString("#"));
    QCOMPARE(rows.headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QString("Running number since the window started"));
}

QTEST_MAIN(LayoutTest)
#include "desktop_layout_test.moc"
