// The window's dialogs on a real X server: the export's form from the name
// and its Cancel, the send dialog with no peers and its offered values, the
// settings dialog's bounds, About, and the empty store's hint. Settings and
// the store live in folders of the test's own.

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "desktop_support.h"
#include "export_records.h"
#include "main_window.h"
#include "send_dialog.h"
#include "settings.h"
#include "settings_dialog.h"

using kavro::accesslogger::Message;
using kavro::accesslogger::desktop::ExportFormat;
using kavro::accesslogger::desktop::exportProgressText;
using kavro::accesslogger::desktop::exportWithProgress;
using kavro::accesslogger::desktop::formatOfName;
using kavro::accesslogger::desktop::MainWindow;
using kavro::accesslogger::desktop::SendDialog;
using kavro::accesslogger::desktop::SendResult;
using kavro::accesslogger::desktop::SettingsDialog;
using kavro::accesslogger::desktop::withExtension;
using kavro::accesslogger::desktop::test::overStore;
using kavro::accesslogger::desktop::test::storeRecords;
using kavro::accesslogger::desktop::test::useHomes;

namespace {

constexpr int waitMs = 10000;

// Closes every message box that opens while it lives, keeping their texts:
// a box that should not have come cannot hang the test.
class BoxWatch {
  public:
    BoxWatch() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    texts << box->text();
                    box->done(QMessageBox::Ok);
                }
            }
        });
        timer.start(20);
    }
    QStringList texts;

  private:
    QTimer timer;
};

}  // namespace

class DialogsTest : public QObject {
    Q_OBJECT

    QTemporaryDir configHome;
    QTemporaryDir dataHome;

  private slots:
    void initTestCase() {
        QVERIFY(configHome.isValid());
        QVERIFY(dataHome.isValid());
        useHomes(configHome, dataHome);
    }

    void exportFormatFollowsTheName_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("format");
        const int csv = static_cast<int>(ExportFormat::csv);
        const int json = static_cast<int>(ExportFormat::jsonLines);
        const int tsv = static_cast<int>(ExportFormat::tsv);
        QTest::newRow("jsonl over CSV") << "/d/week.jsonl" << csv << "/d/week.jsonl" << json;
        QTest::newRow("json") << "/d/week.JSON" << tsv << "/d/week.JSON" << json;
        QTest::newRow("txt") << "/d/week.txt" << csv << "/d/week.txt" << tsv;
        QTest::newRow("csv over TSV") << "/d/week.csv" << tsv << "/d/week.csv" << csv;
        QTest::newRow("bare, JSON chosen") << "/d/week" << json << "/d/week.jsonl" << json;
        QTest::newRow("bare, TSV chosen") << "/d.x/week" << tsv << "/d.x/week.tsv" << tsv;
        QTest::newRow("other extension") << "/d/week.log" << csv << "/d/week.log" << csv;
    }
    void exportFormatFollowsTheName() {
        QFETCH(QString, typed);
        QFETCH(int, chosen);
        QFETCH(QString, path);
        QFETCH(int, format);
        const QString named = withExtension(typed, static_cast<ExportFormat>(chosen));
        QCOMPARE(named, path);
        QCOMPARE(static_cast<int>(formatOfName(named, static_cast<ExportFormat>(chosen))), format);
    }

    void exportProgressCountsRecords() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(exportProgressText(12345, 1000000), QString("12,345 of 1,000,000 records"));
        QLocale::setDefault(QLocale::c());
    }

    // Cancel ends the export with a word in the status bar and no box; a
    // real failure still says itself in a box.
    void exportCancelIsNoError() {
        QWidget parent;
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent, waitMs));
        BoxWatch boxes;
        QStringList said;
        const auto say = [&](const QString& text) { said << text; };
        const auto cancelling = [&](const QString&, ExportFormat, QString* error,
                                    const kavro::accesslogger::desktop::ExportProgress& progress) {
            for (std::int64_t done = 500; done <= 100000; done += 500) {
                if (done == 1000) {
                    auto* dialog = parent.findChild<QProgressDialog*>("exportProgress");
                    if (dialog == nullptr) {
                        break;
                    }
                    dialog->cancel();
                }
                if (!progress(done, 100000)) {
                    *error = "cancelled";
                    return std::int64_t{-1};
                }
            }
            return std::int64_t{100000};
        };
        QVERIFY(!exportWithProgress(parent, "/tmp/x.csv", ExportFormat::csv, cancelling, say));
        QCOMPARE(said, QStringList{"Export cancelled"});
        QTest::qWait(100);  // a box would have come by now: the export has returned
        QCOMPARE(boxes.texts, QStringList{});

        const auto failing = [](const QString&, ExportFormat, QString* error,
                                const kavro::accesslogger::desktop::ExportProgress&) {
            *error = "No space left on device";
            return std::int64_t{-1};
        };
        QVERIFY(!exportWithProgress(parent, "/tmp/y.csv", ExportFormat::csv, failing, say));
        QCOMPARE(boxes.texts, QStringList{"Cannot write /tmp/y.csv: No space left on device"});
        QCOMPARE(said.size(), 1);
    }

    // With no peers Send says so and the dialog stays with the record typed;
    // once something is sent it closes.
    void sendDialogKeepsTheRecordWithoutPeers() {
        bool peers = false;
        QList<Message> sent;
        auto* dialog = new SendDialog([&](int, const Message& record) {
            if (!peers) {
                return SendResult{false, "Not sent: no peers (apply a peer list first)"};
            }
            sent << record;
            return SendResult{true, "sent"};
        });
        const std::unique_ptr<SendDialog> owner(dialog);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog, waitMs));
        const QStringList typed{"close", "dave", "/home/dave/plan.txt", "ws-9", "t9", "ok"};
        for (int i = 0; i < typed.size(); ++i) {
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QString("field%1").arg(i + 1)),
                             typed[i]);
        }
        QPushButton* send = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QTest::mouseClick(send, Qt::LeftButton);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->findChild<QLabel*>("sendProblem")->text().contains("no peers"));
        for (int i = 0; i < typed.size(); ++i) {
            QCOMPARE(dialog->findChild<QLineEdit*>(QString("field%1").arg(i + 1))->text(),
                     typed[i]);
        }
        peers = true;
        QTest::mouseClick(send, Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(sent.size(), 1);
        QCOMPARE(QString::fromStdString(sent[0].item2), QString("dave"));
        QCOMPARE(QString::fromStdString(sent[0].item6), QString("ok"));
    }

    // The offered values go in their fields only when their button is pressed.
    void sendDialogOffersNowThisUserAndThisHost() {
        SendDialog dialog([](int, const Message&) { return SendResult{true, {}}; });
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, waitMs));
        auto* user = dialog.findChild<QLineEdit*>("field2");
        auto* host = dialog.findChild<QLineEdit*>("field4");
        auto* time = dialog.findChild<QLineEdit*>("field5");
        QCOMPARE(user->text(), QString());
        QVERIFY(!user->placeholderText().isEmpty());
        QTest::mouseClick(dialog.findChild<QPushButton*>("userButton"), Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QPushButton*>("hostButton"), Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QPushButton*>("nowButton"), Qt::LeftButton);
        QCOMPARE(user->text(), kavro::accesslogger::desktop::thisUser());
        QVERIFY(!user->text().isEmpty());
        QCOMPARE(host->text(), QSysInfo::machineHostName());
        // The records' form: 2027-01-03T06:53:05.123+0000.
        static const QRegularExpression stamp(
            R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4}$)");
        QVERIFY2(stamp.match(time->text()).hasMatch(), qPrintable(time->text()));
        QVERIFY(dialog.isVisible());
    }

    // Each value out of the settings' bounds (or a store that is no absolute
    // path) is refused with its reason and leaves the file as it was.
    void settingsDialogRefusesWhatIsOutOfBounds_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("reason");
        QTest::newRow("days over") << "retentionDays"
                                   << "36501"
                                   << "from 0 to 36500";
        QTest::newRow("days negative") << "retentionDays"
                                       << "-1"
                                       << "from 0 to 36500";
        QTest::newRow("days no number") << "retentionDays"
                                        << "a week"
                                        << "from 0 to 36500";
        QTest::newRow("size too small") << "retentionBytes"
                                        << "1000"
                                        << "0 (no limit)";
        QTest::newRow("relative store") << "storePath"
                                        << "records.sqlite3"
                                        << "absolute path";
    }
    void settingsDialogRefusesWhatIsOutOfBounds() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, reason);
        QSettings().clear();
        SettingsDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, waitMs));
        auto* edit = dialog.findChild<QLineEdit*>(field);
        QVERIFY(edit);
        edit->setText(typed);
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        const QString said = dialog.findChild<QLabel*>("settingsProblem")->text();
        QVERIFY2(said.contains(reason), qPrintable(said));
        QVERIFY(!QSettings().contains(kavro::accesslogger::desktop::setting::retentionDays.key()));
    }

    // Values in bounds are written for the next start, which reads them.
    void settingsDialogWritesWhatTheNextStartReads() {
        QSettings().clear();
        SettingsDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, waitMs));
        QVERIFY(!dialog.findChild<QLabel*>("settingsNameSource")->text().isEmpty());
        const QString elsewhere = dataHome.filePath("elsewhere/records.sqlite3");
        dialog.findChild<QLineEdit*>("storePath")->setText(elsewhere);
        dialog.findChild<QLineEdit*>("retentionDays")->setText("30");
        dialog.findChild<QLineEdit*>("retentionBytes")->setText("0");
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        const auto options = kavro::accesslogger::desktop::storeSettings();
        QCOMPARE(options.notices, QStringList{});
        QCOMPARE(options.retention.days, 30);
        QCOMPARE(options.retention.maxBytes, std::uint64_t{0});
        QCOMPARE(QString::fromStdString(options.store.string()), elsewhere);
        QSettings().clear();
    }

    // About says the version, the store and the libraries' versions; a new
    // store shows what to do in the table's place, a store with records not.
    void aboutAndTheEmptyStoresHint() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const std::filesystem::path empty = folder.filePath("empty.sqlite3").toStdString();
        {
            MainWindow window(overStore(empty));
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window, waitMs));
            auto* hint = window.findChild<QLabel*>("emptyHint");
            QVERIFY(hint);
            QTRY_VERIFY_WITH_TIMEOUT(hint->isVisible(), waitMs);
            QVERIFY(hint->text().contains("UDP port 8080"));

            window.findChild<QAction*>("about")->trigger();
            QMessageBox* box = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((box = window.findChild<QMessageBox*>("aboutBox")) != nullptr,
                                     waitMs);
            const QString text = box->text();
            QVERIFY2(text.startsWith(QString("Access Logger ") + ACCESSLOGGER_VERSION + "\n"),
                     qPrintable(text));
            QVERIFY(text.contains(QString::fromStdString(empty.string())));
            QVERIFY(text.contains("Qt " + QString::fromLatin1(qVersion())));
            QVERIFY(text.contains("SQLite 3."));
            box->accept();
        }
        const std::filesystem::path filled = folder.filePath("filled.sqlite3").toStdString();
        kavro::accesslogger::hostkit::StoredRecord record;
        record.receivedUs = QDateTime::currentMSecsSinceEpoch() * 1000;  // kept by retention
        record.items[0] = "open";
        storeRecords(filled, {record});
        MainWindow window(overStore(filled));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, waitMs));
        QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QTableView*>("records")->model()->rowCount(), 1,
                                  waitMs);
        QVERIFY(!window.findChild<QLabel*>("emptyHint")->isVisible());
    }
};

QTEST_MAIN(DialogsTest)
#include "desktop_dialogs_test.moc"
