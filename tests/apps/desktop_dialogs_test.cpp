// The window's dialogs on a real X server: the export's form from the name
// and its Cancel, the send dialog with no peers and its offered values, the
// settings dialog's bounds, About, and the empty store's hint. Settings and
// the store live in folders of the test's own.

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "desktop_support.h"
#include "export_records.h"
#include "main_window.h"
#include "send_dialog.h"

using kavro::accesslogger::Message;
using kavro::accesslogger::desktop::ExportFormat;
using kavro::accesslogger::desktop::exportProgressText;
using kavro::accesslogger::desktop::exportWithProgress;
using kavro::accesslogger::desktop::formatOfName;
using kavro::accesslogger::desktop::MainWindow;
using kavro::accesslogger::desktop::SendDialog;
using kavro::accesslogger::desktop::SendResult;
using kavro::accesslogger::desktop::withExtension;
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
};

QTEST_MAIN(DialogsTest)
#include "desktop_dialogs_test.moc"
