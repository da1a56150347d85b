// The desktop window sending one record through its dialog, as a user would:
// the peer list applied, Ctrl+N, the six fields typed, OK. Run under
// scripts/with-xvfb in a workstation of the collector's test, with the
// collector's address in COLLECTOR_PEER; the test then looks for the record
// in the collector.
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "main_window.h"
#include "send_dialog.h"

using kavro::accesslogger::desktop::MainWindow;
using kavro::accesslogger::desktop::SendDialog;
using kavro::accesslogger::desktop::WindowOptions;

namespace {

constexpr int waitMs = 20000;

}  // namespace

class DesktopSend : public QObject {
    Q_OBJECT

  private slots:
    void dialogSendsOneRecordToTheCollector() {
        const QString peer = qEnvironmentVariable("COLLECTOR_PEER");
        QVERIFY2(!peer.isEmpty(), "COLLECTOR_PEER names the collector");
        // Not listening: the workstation only sends.
        WindowOptions options;
        options.listen = false;  // the workstation only sends, and keeps no store
        auto window = std::make_unique<MainWindow>(options);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), waitMs));

        auto* peers = window->findChild<QLineEdit*>("peers");
        auto* apply = window->findChild<QPushButton*>("applyPeers");
        auto* outcome = window->findChild<QLabel*>("peerOutcome");
        QVERIFY(peers && apply && outcome);
        peers->setText(peer);
        QTest::mouseClick(apply, Qt::LeftButton);
        QCOMPARE(outcome->text(), QString("Sending to %1").arg(peer));

        QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
        SendDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = window->findChild<SendDialog*>()) != nullptr, waitMs);
        QVERIFY(QTest::qWaitForWindowExposed(dialog, waitMs));
        dialog->setKind(0);  // Close
        const QStringList typed{
            "close", "dana", "/home/dana/o'brien plan.txt", "ws-1", "2026-12-25 22:00:02", "ok"};
        for (int i = 0; i < typed.size(); ++i) {
            auto* field = dialog->findChild<QLineEdit*>(QString("field%1").arg(i + 1));
            QVERIFY(field);
            QTest::keyClicks(field, typed[i]);
        }
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<SendDialog*>() == nullptr, waitMs);
    }
};

QTEST_MAIN(DesktopSend)
#include "desktop_send.moc"
