/*
 * Writes records to a file as CSV, JSON Lines or tab-separated text, and runs the dialogs around
 * that. exportWithDialog settles path and form and passes them to exportWithProgress, which calls
 * the caller's ExportTo with a progress callback. exportShown picks the rows, from the store or
 * from memory, and writeExport pulls them one by one through an ExportRows: a total for the
 * progress and a function that visits records until the visitor returns false. A failure travels
 * back as -1 with its text in `error`.
 */
#include "export_records.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <algorithm>

#include "engine.h"
#include "export_file.h"
#include "record_model.h"
#include "settings.h"
#include "store_model.h"

namespace kavro::accesslogger::desktop {

namespace {

// Rows per step of an export between looks at the progress.
constexpr std::int64_t exportStep = 500;

QString tr(const char* text) { return QCoreApplication::translate("MainWindow", text); }

}  // namespace

// The result refers to `reader`, which must outlive it, but holds its own copy of `query`. `total`
// serves the progress only and does not limit the rows read.
ExportRows storedRows(hostkit::RecordSource& reader, const hostkit::Query& query,
                      std::int64_t total) {
    return {total, [&reader, query](const auto& visit) {
                const hostkit::ReadResult<bool> complete =
                    reader.forEach(query, [&](const hostkit::StoredRecord& row) {
                        return visit(hostkit::deliveredRecord(row));
                    });
                return complete.error;
            }};
}

// Walks the proxy's rows, so the file has the view's filter and order. `records` must be the
// proxy's direct source model, since the mapped row number indexes it.
ExportRows shownRows(const QSortFilterProxyModel& shown, const RecordModel& records) {
    return {shown.rowCount(), [&shown, &records](const auto& visit) {
                const int count = shown.rowCount();
                for (int row = 0; row < count; ++row) {
                    if (!visit(records.record(shown.mapToSource(shown.index(row, 0)).row()))) {
                        break;
                    }
                }
                // An empty string means no read error, also when the visitor stopped the walk
                // early.
                return std::string();
            }};
}

std::int64_t writeExport(const QString& path, ExportFormat format, const ExportRows& rows,
                         const std::filesystem::path& store, QString* error,
                         const ExportProgress& progress) {
    const auto failed = [&](const QString& why) {
        if (error != nullptr) {
            *error = why;
        }
        // Not 0, which is a successful export without records.
        return std::int64_t{-1};
    };
    // The export's temporary file is renamed over the target: over the store
    // itself (or its log), that would replace the live store's data.
    if (!store.empty() && hostkit::isStoreFile(store, QFile::encodeName(path).toStdString())) {
        return failed(tr("%1 is the record store: choose another file").arg(path));
    }
    ExportFile file(path);
    // The header is empty for the forms that have none. From here on, a return before commit()
    // leaves an existing target as it was: the destructor of `file` removes the temporary file.
    if (!file.open() || !file.write(exportHeader(format))) {
        return failed(file.errorString());
    }
    std::int64_t written = 0;
    bool ok = true;
    bool cancelled = false;
    const std::string unread = rows.forEach([&](const hostkit::DeliveredRecord& record) {
        ok = file.write(exportLine(format, record));
        ++written;
        // Progress is reported at 500, 1000 and so on: 1200 records give two calls, and fewer than
        // 500 give none, so such an export offers no chance to cancel.
        if (ok && progress && written % exportStep == 0 && !progress(written, rows.total)) {
            cancelled = true;
        }
        return ok && !cancelled;
    });
    if (!ok) {
        return failed(file.errorString());
    }
    // A read that broke off leaves the file incomplete, so it must not reach commit().
    if (!unread.empty()) {
        return failed(QString::fromStdString(unread));
    }
    if (cancelled) {
        return failed(tr("cancelled"));
    }
    // ExportFile buffers up to a mebibyte, so a small export first meets a full disk here.
    if (!file.commit()) {
        return failed(file.errorString());
    }
    return written;
}

std::int64_t exportShown(const Engine& engine, const QSortFilterProxyModel& shown,
                         const QString& path, ExportFormat format, QString* error,
                         const ExportProgress& progress) {
    // Memory holds every record when there is no store, and only those not yet written while the
    // store is stuck. The store's path goes along even then, so that its file is still refused as
    // a target.
    if (!engine.storing() || engine.showingMemory()) {
        return writeExport(path, format, shownRows(shown, engine.memoryModel()), engine.storePath(),
                           error, progress);
    }
    // A reader of its own: the table's reader keeps serving the view.
    std::string why;
    const std::unique_ptr<hostkit::RecordReader> reader = engine.openReader(why);
    if (!reader) {
        if (error != nullptr) {
            *error = QString::fromStdString(why);
        }
        return -1;
    }
    const StoreModel& table = *engine.storeModel();
    // The table's own query makes the file match what the view is filtered to.
    return writeExport(path, format, storedRows(*reader, table.query(), table.rowCount()),
                       engine.storePath(), error, progress);
}

ExportFormat formatOfName(const QString& path, ExportFormat chosen) {
    // Only the last extension counts, in any case: "week.CSV" is CSV, while "week.log" keeps
    // `chosen`.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == "csv") {
        return ExportFormat::csv;
    }
    if (extension == "jsonl" || extension == "json") {
        return ExportFormat::jsonLines;
    }
    if (extension == "tsv" || extension == "txt") {
        return ExportFormat::tsv;
    }
    return chosen;
}

QString withExtension(const QString& path, ExportFormat format) {
    // An empty path stays empty, and any extension is kept, known or not: "week.log" stays, "week"
    // becomes "week.csv" for CSV.
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty()) {
        return path;
    }
    switch (format) {
        case ExportFormat::csv:
            return path + ".csv";
        case ExportFormat::jsonLines:
            return path + ".jsonl";
        case ExportFormat::tsv:
            break;
    }
    return path + ".tsv";
}

QString exportProgressText(std::int64_t done, std::int64_t total) {
    const QLocale locale;
    return tr("%1 of %2 records")
        .arg(locale.toString(static_cast<qlonglong>(done)),
             locale.toString(static_cast<qlonglong>(total)));
}

void exportWithDialog(QWidget& parent, const ExportTo& exportTo,
                      const std::function<void(const QString&)>& say) {
    const QString csv = tr("CSV (*.csv)");
    const QString json = tr("JSON Lines (*.jsonl *.json)");
    const QString tsv = tr("Tab-separated text (*.tsv *.txt)");
    // Matches the extension of the suggested name below; the dialog replaces it with the filter
    // the user picks.
    QString chosen = csv;
    QSettings settings;
    const QString folder = setting::exportFolder.value(settings);
    // A remembered folder that no longer exists gives way to the home folder.
    const QString start =
        QDir(folder.isEmpty() || !QDir(folder).exists() ? QDir::homePath() : folder)
            .filePath(tr("access-records.csv"));
    const QString typed =
        QFileDialog::getSaveFileName(&parent, tr("Export the records that match"), start,
                                     csv + ";;" + json + ";;" + tsv, &chosen);
    if (typed.isEmpty()) {
        return;
    }
    // The name says the form where it has an extension: "week.jsonl" is JSON
    // Lines whatever type the list shows; a bare name takes the type's.
    const ExportFormat listed = chosen == json  ? ExportFormat::jsonLines
                                : chosen == tsv ? ExportFormat::tsv
                                                : ExportFormat::csv;
    const QString path = withExtension(typed, listed);
    // Remembered before the export runs, so a failed or cancelled one keeps the folder too.
    setting::exportFolder.setValue(settings, QFileInfo(path).absolutePath());
    exportWithProgress(parent, path, formatOfName(path, listed), exportTo, say);
}

bool exportWithProgress(QWidget& parent, const QString& path, ExportFormat format,
                        const ExportTo& exportTo, const std::function<void(const QString&)>& say) {
    QProgressDialog dialog(tr("Exporting records…"), tr("Cancel"), 0, 100, &parent);
    dialog.setObjectName("exportProgress");
    dialog.setWindowModality(Qt::WindowModal);
    // An export expected to finish within half a second shows no dialog.
    dialog.setMinimumDuration(500);
    QString error;
    // Read before reset(), which clears the dialog's own flag.
    bool cancelled = false;
    const std::int64_t written =
        exportTo(path, format, &error, [&](std::int64_t done, std::int64_t total) {
            dialog.setLabelText(exportProgressText(done, total));
            // Held at 99 because reaching the maximum of 100 would reset and hide the dialog while
            // the file still has to be committed. 1000 of 4000 gives 25; a total of 0 skips the
            // division.
            dialog.setValue(
                total > 0 ? static_cast<int>(std::min<std::int64_t>(99, done * 100 / total)) : 0);
            // The dialog's Cancel, and the window, stay answered meanwhile.
            QCoreApplication::processEvents();
            cancelled = dialog.wasCanceled();
            // False stops the row visit in writeExport, which then gives up the temporary file.
            return !cancelled;
        });
    dialog.reset();
    if (written >= 0) {
        return true;
    }
    // The user's own cancel gets a quiet message instead of a warning box.
    if (cancelled) {
        say(tr("Export cancelled"));
    } else {
        QMessageBox::warning(&parent, tr("Export"), tr("Cannot write %1: %2").arg(path, error));
    }
    return false;
}

}  // namespace kavro::accesslogger::desktop
