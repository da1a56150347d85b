// The desktop window over a site's collector, opened as a user opens it
// (File → "Open a site's collector…", the conninfo typed, Open). Run under
// scripts/with-xvfb beside the collector of the collector's test, with
// COLLECTOR_CONNINFO naming its database and COLLECTOR_OUT a folder: the
// rows the window shows, its export and its statistics are written there,
// and the test compares them with what --history --collector prints.
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QtTest>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "collector_window.h"
#include "main_window.h"
#include "record_format.h"
#include "statistics_panel.h"
#include "store_model.h"

using kavro::accesslogger::desktop::CollectorWindow;
using kavro::accesslogger::desktop::MainWindow;
using kavro::accesslogger::desktop::StoreModel;
using kavro::accesslogger::desktop::WindowOptions;
namespace hostkit = kavro::accesslogger::hostkit;

namespace {

constexpr int waitMs = 30000;

// Every row of the table, top to bottom, as the monitor's tsv lines.
void writeRows(const StoreModel& rows, const QString& path) {
    std::ofstream out(path.toStdString(), std::ios::binary);
    for (int row = 0; row < rows.rowCount(); ++row) {
        const hostkit::DeliveredRecord* record = rows.record(row);
        QVERIFY2(record != nullptr, qPrintable(QString("row %1 is blank").arg(row)));
        out << hostkit::tsvLine(*record) << '\n';
    }
    QVERIFY(out.good());
}

}  // namespace

class DesktopCollector : public QObject {
    Q_OBJECT

    QString conninfo = qEnvironmentVariable("COLLECTOR_CONNINFO");
    QString out = qEnvironmentVariable("COLLECTOR_OUT");
    std::unique_ptr<MainWindow> window;

    // Types `given` into the dialog of File → "Open a site's collector…" and
    // presses Open.
    QDialog* openWith(const QString& given) {
        window->findChild<QAction*>("openCollector")->trigger();
        QDialog* dialog = nullptr;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(
                (dialog = window->findChild<QDialog*>("collectorDialog")) != nullptr, waitMs);
        }();
        if (dialog == nullptr) {
            return nullptr;
        }
        dialog->findChild<QLineEdit*>("collectorConninfo")->setText(given);
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open),
                          Qt::LeftButton);
        return dialog;
    }

  private slots:
    void initTestCase() {
        QVERIFY2(!conninfo.isEmpty(), "COLLECTOR_CONNINFO names the collector");
        QVERIFY2(!out.isEmpty(), "COLLECTOR_OUT names a folder");
        WindowOptions options;
        options.listen = false;
        window = std::make_unique<MainWindow>(options);
        window->show();
    }

    // What cannot be opened is said in the dialog, which stays open; no
    // message shows the password.
    void aConninfoThatCannotBeOpenedIsSaid_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("said");
        QTest::newRow("password") << conninfo + " password=hunter2"
                                  << "password";
        QTest::newRow("no_server") << "host=/nonexistent dbname=accesslog"
                                   << "/nonexistent";
        // A database that holds no collector's records.
        QString other = conninfo;
        other.replace("dbname=accesslog", "dbname=alc_other");
        QTest::newRow("no_records") << other << "";
    }
    void aConninfoThatCannotBeOpenedIsSaid() {
        QFETCH(QString, given);
        QFETCH(QString, said);
        QDialog* dialog = openWith(given);
        QVERIFY(dialog);
        auto* problem = dialog->findChild<QLabel*>("collectorError");
        QTRY_VERIFY_WITH_TIMEOUT(!problem->isHidden(), waitMs);
        QVERIFY2(problem->text().contains(said), qPrintable(problem->text()));
        QVERIFY2(!problem->text().contains("hunter2"), qPrintable(problem->text()));
        QVERIFY(dialog->isVisible());
        QVERIFY(window->findChild<CollectorWindow*>() == nullptr);
        dialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QDialog*>("collectorDialog") == nullptr, waitMs);
    }

    // The window over the collector: every record, in the order of the
    // history, then newest first, and its statistics; under a column filter,
    // its rows and its export.
    void theWindowShowsTheCollectorsRecords() {
        QVERIFY(openWith(conninfo));
        CollectorWindow* shown = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((shown = window->findChild<CollectorWindow*>()) != nullptr,
                                 waitMs);
        QVERIFY2(shown->windowTitle().contains("accesslog"), qPrintable(shown->windowTitle()));
        QVERIFY(!shown->windowTitle().contains("password"));
        StoreModel& rows = shown->rows();
        QTRY_VERIFY_WITH_TIMEOUT(!rows.counting(), waitMs);
        QVERIFY2(rows.error().empty(), rows.error().c_str());
        QVERIFY(rows.rowCount() > 0);
        writeRows(rows, out + "/window-all.tsv");

        // A click on the time column's header: newest first.
        auto* view = shown->findChild<QTableView*>("records");
        QVERIFY(view);
        const int time = static_cast<int>(hostkit::Column::time);
        const int at = view->horizontalHeader()->sectionViewportPosition(time) + 4;
        QTest::mouseClick(view->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(at, view->horizontalHeader()->height() / 2));
        QTRY_VERIFY_WITH_TIMEOUT(rows.newestFirst(), waitMs);
        writeRows(rows, out + "/window-newest.tsv");

        rows.setNewestFirst(false);

        // The statistics over every record.
        auto* panel =
            shown->findChild<kavro::accesslogger::desktop::StatisticsPanel*>("statisticsPanel");
        QVERIFY(panel);
        QSignalSpy updated(panel, &kavro::accesslogger::desktop::StatisticsPanel::updated);
        shown->findChild<QAction*>("statistics")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!updated.isEmpty(), waitMs);
        QVERIFY2(panel->shown().error.empty(), panel->shown().error.c_str());
        std::ofstream counts((out + "/users.counts").toStdString());
        for (const hostkit::ValueCount& value : panel->shown().users) {
            counts << value.count << '\n';
        }
        QVERIFY(counts.good());

        shown->setColumnFilter(hostkit::Column::item2, "a");
        QTRY_VERIFY_WITH_TIMEOUT(!rows.counting() && !rows.query().filters.empty(), waitMs);
        QVERIFY(rows.rowCount() > 0);
        writeRows(rows, out + "/window-filtered.tsv");
        QString error;
        const std::int64_t written = shown->exportResult(
            out + "/export.tsv", kavro::accesslogger::desktop::ExportFormat::tsv, &error);
        QVERIFY2(written == rows.rowCount(), qPrintable(error));
        shown->close();
    }

    void cleanupTestCase() { window.reset(); }
};

QTEST_MAIN(DesktopCollector)
#include "desktop_window.moc"
