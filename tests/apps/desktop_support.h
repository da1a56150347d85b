#pragma once

// What the desktop window's tests share: private homes for the settings and
// the store, a store written as the window would have written it, a window
// with listening off over a store, and a record sent through the dialog as a
// user sends one. The helpers that check report through QtTest: after one,
// a caller that goes on returns when QTest::currentTestFailed().

#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <vector>

#include "main_window.h"
#include "record_store.h"
#include "send_dialog.h"

namespace kavro::accesslogger::desktop::test {

/// Points the settings (XDG_CONFIG_HOME) and the data (XDG_DATA_HOME) at
/// private folders and names the application as the window names it. The
/// answer is where the window keeps its store in that data folder.
inline std::filesystem::path useHomes(const QTemporaryDir& config, const QTemporaryDir& data) {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    nameApplication();
    return std::filesystem::path(data.path().toStdString()) / "records.sqlite3";
}

/// Adds `records` to the store at `path` and writes them out.
inline void storeRecords(const std::filesystem::path& path,
                         const std::vector<hostkit::StoredRecord>& records) {
    auto opened = hostkit::RecordStore::open(path);
    QVERIFY2(opened.store, opened.error.c_str());
    QVERIFY(opened.store->append(records));
    QVERIFY(opened.store->flush());
}

/// A window's options with listening off, over the store at `path`.
inline WindowOptions overStore(const std::filesystem::path& path) {
    WindowOptions options;
    options.listen = false;
    options.store = path;
    return options;
}

/// Opens the send dialog with Ctrl+N, chooses a Close record, types `typed`
/// into its six fields and presses OK.
inline void sendThroughDialog(MainWindow& window, const QStringList& typed, int waitMs) {
    QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
    SendDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = window.findChild<SendDialog*>()) != nullptr, waitMs);
    QVERIFY(QTest::qWaitForWindowExposed(dialog, waitMs));
    dialog->setKind(0);  // Close
    for (int i = 0; i < typed.size(); ++i) {
        auto* field = dialog->findChild<QLineEdit*>(QString("field%1").arg(i + 1));
        QVERIFY(field);
        QTest::keyClicks(field, typed[i]);
    }
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

}  // namespace kavro::accesslogger::desktop::test
