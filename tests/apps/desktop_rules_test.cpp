// Highlight rules: the matching of one rule (a table of cases), the rules
// kept in a settings file (entries that cannot be read left out), and the
// window on a real X server, where a rule added through its dialog colours
// exactly the matching rows and is there again after a restart. Settings
// live in a folder of the test's own (XDG_CONFIG_HOME).

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <filesystem>
#include <memory>

#include "desktop_support.h"
#include "highlight_rules.h"
#include "main_window.h"
#include "record_store.h"
#include "rules_dialog.h"

using kavro::accesslogger::desktop::HighlightModel;
using kavro::accesslogger::desktop::HighlightRule;
using kavro::accesslogger::desktop::HighlightRules;
using kavro::accesslogger::desktop::MainWindow;
using kavro::accesslogger::desktop::RulesDialog;
using kavro::accesslogger::hostkit::StoredRecord;
using Match = HighlightRule::Match;
using namespace kavro::accesslogger::desktop::test;

namespace {

constexpr int field2 = 5;  // the user
constexpr int field6 = 9;  // the outcome

struct Row {
    const char* user;
    const char* outcome;
};
constexpr Row rows[] = {{"alice", "ok"},   {"bob", "ok"},   {"carol", "denied"},
                        {"bob", "denied"}, {"Bobby", "ok"}, {"dave", ""}};

// A window with listening off over `store`, which holds the rows above,
// once it shows them all.
std::unique_ptr<MainWindow> windowOver(const std::filesystem::path& store) {
    auto window = std::make_unique<MainWindow>(overStore(store));
    window->show();
    const QAbstractItemModel* shown = window->findChild<QTableView*>("records")->model();
    if (!QTest::qWaitFor([&] { return shown->rowCount() == static_cast<int>(std::size(rows)); },
                         20000)) {
        return nullptr;
    }
    return window;
}

// The colour of each shown row, or an invalid colour for none.
QList<QColor> rowColours(const MainWindow& window) {
    const QAbstractItemModel* shown = window.findChild<QTableView*>("records")->model();
    QList<QColor> colours;
    for (int row = 0; row < shown->rowCount(); ++row) {
        const QVariant background = shown->index(row, 0).data(Qt::BackgroundRole);
        colours << (background.isValid() ? background.value<QBrush>().color() : QColor());
    }
    return colours;
}

}  // namespace

class RulesTest final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void matching_data();
    void matching();
    void settingsKeepTheRulesAndLeaveOutWhatCannotBeRead();
    void ruleAddedInTheDialogColoursItsRowsAndOutlivesARestart();
    void rulesAreChangedWhereTheyStandAndEnterAddsWithoutClosing();

  private:
    QTemporaryDir configHome;
    QTemporaryDir dataHome;
    std::filesystem::path store;
};

void RulesTest::initTestCase() {
    QVERIFY(configHome.isValid());
    QVERIFY(dataHome.isValid());
    store = useHomes(configHome, dataHome);
    // The rows, stored as the window would have stored them, in order.
    std::vector<StoredRecord> stored;
    const std::int64_t now =
        kavro::accesslogger::hostkit::unixMicros(std::chrono::system_clock::now());
    std::uint32_t number = 0;
    for (const Row& row : rows) {
        StoredRecord record;
        record.receivedUs = now - 60'000'000 + number;
        record.number = ++number;
        record.sender = "192.0.2.7";
        record.items = {"open", row.user, "/srv/report.odt", "ws-1", "", row.outcome};
        stored.push_back(record);
    }
    storeRecords(store, stored);
}

void RulesTest::matching_data() {
    QTest::addColumn<int>("match");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<bool>("matches");
    const auto row = [](const char* name, Match match, const char* text, const char* cell,
                        bool matches) {
        QTest::newRow(name) << static_cast<int>(match) << QString(text) << QString(cell) << matches;
    };
    row("contains", Match::contains, "den", "denied", true);
    row("contains, any case", Match::contains, "DEN", "denied", true);
    row("contains not", Match::contains, "ok", "denied", false);
    row("contains the empty text", Match::contains, "", "", true);
    row("does not contain", Match::doesNotContain, "ok", "denied", true);
    row("does not contain, but does", Match::doesNotContain, "o", "ok", false);
    row("equals", Match::equals, "ok", "ok", true);
    row("equals, any case", Match::equals, "ok", "OK", true);
    row("equals a part only", Match::equals, "ok", "okay", false);
    row("does not equal", Match::doesNotEqual, "ok", "okay", true);
    row("does not equal, but does", Match::doesNotEqual, "ok", "Ok", false);
    row("does not equal, empty", Match::doesNotEqual, "ok", "", true);
}

void RulesTest::matching() {
    QFETCH(int, match);
    QFETCH(QString, text);
    QFETCH(QString, cell);
    QFETCH(bool, matches);
    const HighlightRule rule{field6, static_cast<Match>(match), text, Qt::red};
    QCOMPARE(rule.matches(cell), matches);
}

void RulesTest::settingsKeepTheRulesAndLeaveOutWhatCannotBeRead() {
    const QString path = configHome.filePath("rules-test.conf");
    {
        QSettings fresh(path, QSettings::IniFormat);
        // Never written: the example rule, field 6 other than "ok".
        QCOMPARE(HighlightRules::read(fresh).rules,
                 std::vector<HighlightRule>{HighlightRules::example()});
        HighlightRules none;
        none.write(fresh);
    }
    {
        QSettings emptied(path, QSettings::IniFormat);
        // Deleted by the user: none, and the example does not come back.
        QVERIFY(HighlightRules::read(emptied).rules.empty());
        HighlightRules two;
        two.rules = {{field2, Match::equals, "bob", QColor("#f4a6a6")},
                     {3, Match::contains, "ws|x", QColor("#b8d8f8")}};
        two.write(emptied);
        QCOMPARE(HighlightRules::read(emptied), two);
    }
    {
        // Entries spoiled by hand: an unknown column, an unknown match, a
        // colour that is none. The good entry stays.
        QSettings spoiled(path, QSettings::IniFormat);
        spoiled.setValue("highlightRules/size", 4);
        spoiled.setValue("highlightRules/3/column", "field7");
        spoiled.setValue("highlightRules/3/match", "equals");
        spoiled.setValue("highlightRules/3/colour", "#ffffff");
        spoiled.setValue("highlightRules/4/column", "field1");
        spoiled.setValue("highlightRules/4/match", "sounds like");
        spoiled.setValue("highlightRules/4/colour", "#ffffff");
        spoiled.setValue("highlightRules/2/colour", "not a colour");
        const HighlightRules read = HighlightRules::read(spoiled);
        QCOMPARE(read.rules.size(), std::size_t{1});
        QCOMPARE(read.rules[0].text, QString("bob"));
    }
}

void RulesTest::ruleAddedInTheDialogColoursItsRowsAndOutlivesARestart() {
    const QColor none;
    const QColor warning = HighlightRules::example().colour;
    const QColor red("#f4a6a6");
    {
        // A new settings file: the example colours the rows whose field 6 is
        // not "ok", the empty one too.
        auto window = windowOver(store);
        QVERIFY(window);
        QCOMPARE(rowColours(*window), (QList<QColor>{none, none, warning, warning, none, warning}));

        // Through the dialog: the example removed, "User is bob" in red
        // added.
        window->findChild<QAction*>("highlightRules")->trigger();
        auto* dialog = window->findChild<RulesDialog*>("rulesDialog");
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto* list = dialog->findChild<QListWidget*>("rules");
        QCOMPARE(list->count(), 1);
        list->setCurrentRow(0);
        QTest::mouseClick(dialog->findChild<QPushButton*>("removeRule"), Qt::LeftButton);
        QCOMPARE(list->count(), 0);
        dialog->findChild<QComboBox*>("ruleColumn")->setCurrentIndex(field2);
        auto* match = dialog->findChild<QComboBox*>("ruleMatch");
        match->setCurrentIndex(match->findText("is"));
        QTest::keyClicks(dialog->findChild<QLineEdit*>("ruleText"), "bob");
        auto* colour = dialog->findChild<QComboBox*>("ruleColour");
        colour->setCurrentIndex(colour->findData(red));
        QTest::mouseClick(dialog->findChild<QPushButton*>("addRule"), Qt::LeftButton);
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QString("User is “bob”"));
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();

        // Exactly bob's rows: not "Bobby", which only contains the text.
        QCOMPARE(rowColours(*window), (QList<QColor>{none, red, none, red, none, none}));
        window->close();
    }
    // Started again over the same settings: the rule is there and colours
    // the same rows.
    auto window = windowOver(store);
    QVERIFY(window);
    const HighlightRules& rules = window->findChild<HighlightModel*>()->rules();
    QCOMPARE(rules.rules.size(), std::size_t{1});
    QCOMPARE(rules.rules[0], (HighlightRule{field2, Match::equals, "bob", red}));
    QCOMPARE(rowColours(*window), (QList<QColor>{none, red, none, red, none, none}));
}

// The dialog on its own: it says that the first match wins; Enter in the
// new rule's text adds the rule and leaves the dialog open; each rule's row
// changes that rule, in its place.
void RulesTest::rulesAreChangedWhereTheyStandAndEnterAddsWithoutClosing() {
    HighlightRules start;
    start.rules = {HighlightRules::example()};
    QStringList titles;
    for (int column = 0; column <= field6; ++column) {
        titles << QString("Column %1").arg(column);
    }
    RulesDialog dialog(start, titles);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.findChild<QLabel*>("rulesOrder")
                ->text()
                .contains("the first rule that matches colours the row"));
    auto* list = dialog.findChild<QListWidget*>("rules");

    // "Column 5 is bob", Enter: added after the example, the dialog open.
    dialog.findChild<QComboBox*>("ruleColumn")->setCurrentIndex(field2);
    auto* match = dialog.findChild<QComboBox*>("ruleMatch");
    match->setCurrentIndex(match->findText("is"));
    auto* text = dialog.findChild<QLineEdit*>("ruleText");
    text->setFocus();
    QTest::keyClicks(text, "bob");
    QTest::keyClick(text, Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), 0);
    QCOMPARE(list->count(), 2);
    QCOMPARE(dialog.rules().rules[1].text, QString("bob"));
    QVERIFY(text->text().isEmpty());

    // The second rule, changed in its row: its text and its match; Enter
    // there closes nothing either.
    QWidget* row = list->itemWidget(list->item(1));
    QVERIFY(row);
    auto* rowText = row->findChild<QLineEdit*>("editText");
    rowText->setFocus();
    QCOMPARE(list->currentRow(), 1);
    rowText->selectAll();
    QTest::keyClicks(rowText, "carol");
    QTest::keyClick(rowText, Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    auto* rowMatch = row->findChild<QComboBox*>("editMatch");
    rowMatch->setCurrentIndex(rowMatch->findText("contains"));
    // The first one's colour, in its row.
    auto* firstColour = list->itemWidget(list->item(0))->findChild<QComboBox*>("editColour");
    const QColor red("#f4a6a6");
    firstColour->setCurrentIndex(firstColour->findData(red));

    HighlightRule example = HighlightRules::example();
    example.colour = red;
    const std::vector<HighlightRule> expected{
        example, HighlightRule{field2, Match::contains, "carol", HighlightRules::example().colour}};
    QCOMPARE(dialog.rules().rules, expected);
    QCOMPARE(list->item(1)->text(), QString("Column 5 contains “carol”"));

    // Moved up, it is the first rule, and still the one its row changes.
    QTest::mouseClick(dialog.findChild<QPushButton*>("ruleUp"), Qt::LeftButton);
    QCOMPARE(dialog.rules().rules[0].text, QString("carol"));
    auto* movedText = list->itemWidget(list->item(0))->findChild<QLineEdit*>("editText");
    QCOMPARE(movedText->text(), QString("carol"));
    movedText->setText("dave");
    QCOMPARE(dialog.rules().rules[0].text, QString("dave"));
    QCOMPARE(dialog.rules().rules[1], example);
}

QTEST_MAIN(RulesTest)
#include "desktop_rules_test.moc"
