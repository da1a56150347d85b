// The desktop window sending one record through its dialog, as a user would:
// the peer list applied, Ctrl+N, the six fields typed, OK. Run under
// scripts/with-xvfb in a workstation of the collector's test, with the
// collector's address in COLLECTOR_PEER; the test then looks for the record
// in the collector.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "desktop_support.h"
#include "main_window.h"
#include "send_dialog.h"

using kavro::accesslogger::desktop::MainWindow;
using kavro::accesslogger::desktop::SendDialog;
using kavro::accesslogger::desktop::WindowOptions;
using kavro::accesslogger::desktop::test::sendThroughDialog;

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

        const QStringList typed{
            "close", "dana", "/home/dana/o'brien plan.txt", "ws-1", "2026-12-25 22:00:02", "ok"};
        sendThroughDialog(*window, typed, waitMs);
        if (QTest::currentTestFailed()) {
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<SendDialog*>() == nullptr, waitMs);
    }
};

QTEST_MAIN(DesktopSend)
#include "desktop_send.moc"
