// What the window builds on and needs no X server: the store's settings as
// the window reads them, and the table over the store (StoreModel) while
// rows are stored, removed by retention and stored late.

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "main_window.h"
#include "record_store.h"

using kavro::accesslogger::desktop::storeSettings;
using kavro::accesslogger::desktop::WindowOptions;
namespace hostkit = kavro::accesslogger::hostkit;

class DesktopModelTest : public QObject {
    Q_OBJECT

    QTemporaryDir configHome;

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
};

QTEST_GUILESS_MAIN(DesktopModelTest)
#include "desktop_model_test.moc"
