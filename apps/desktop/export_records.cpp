#include "export_records.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSortFilterProxyModel>
#include <algorithm>

#include "engine.h"
#include "export_file.h"
#include "record_model.h"
#include "store_model.h"

namespace kavro::accesslogger::desktop {

namespace {

// Rows per step of an export between looks at the progress.
constexpr std::int64_t exportStep = 500;

QString tr(const char* text) { return QCoreApplication::translate("MainWindow", text); }

}  // namespace

ExportRows storedRows(hostkit::RecordReader& reader, const hostkit::Query& query,
                      std::int64_t total) {
    return {total, [&reader, query](const auto& visit) {
                const hostkit::ReadResult<bool> complete =
                    reader.forEach(query, [&](const hostkit::StoredRecord& row) {
                        return visit(hostkit::deliveredRecord(row));
                    });
                return complete.error;
            }};
}

ExportRows shownRows(const QSortFilterProxyModel& shown, const RecordModel& records) {
    return {shown.rowCount(), [&shown, &records](const auto& visit) {
                const int count = shown.rowCount();
                for (int row = 0; row < count; ++row) {
                    if (!visit(records.record(shown.mapToSource(shown.index(row, 0)).row()))) {
                        break;
                    }
                }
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
        return std::int64_t{-1};
    };
    // The export's temporary file is renamed over the target: over the store
    // itself (or its log), that would replace the live store's data.
    if (!store.empty() && hostkit::isStoreFile(store, QFile::encodeName(path).toStdString())) {
        return failed(tr("%1 is the record store: choose another file").arg(path));
    }
    ExportFile file(path);
    if (!file.open() || !file.write(exportHeader(format))) {
        return failed(file.errorString());
    }
    std::int64_t written = 0;
    bool ok = true;
    bool cancelled = false;
    const std::string unread = rows.forEach([&](const hostkit::DeliveredRecord& record) {
        ok = file.write(exportLine(format, record));
        ++written;
        if (ok && progress && written % exportStep == 0 && !progress(written, rows.total)) {
            cancelled = true;
        }
        return ok && !cancelled;
    });
    if (!ok) {
        return failed(file.errorString());
    }
    if (!unread.empty()) {
        return failed(QString::fromStdString(unread));
    }
    if (cancelled) {
        return failed(tr("cancelled"));
    }
    if (!file.commit()) {
        return failed(file.errorString());
    }
    return written;
}

std::int64_t exportShown(const Engine& engine, const QSortFilterProxyModel& shown,
                         const QString& path, ExportFormat format, QString* error,
                         const ExportProgress& progress) {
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
    return writeExport(path, format, storedRows(*reader, table.query(), table.rowCount()),
                       engine.storePath(), error, progress);
}

void exportWithDialog(QWidget& parent, const ExportTo& exportTo,
                      const std::function<void(const QString&)>& say) {
    const QString csv = tr("CSV (*.csv)");
    const QString json = tr("JSON Lines (*.jsonl)");
    const QString tsv = tr("Tab-separated text (*.tsv *.txt)");
    QString chosen = csv;
    const QString path = QFileDialog::getSaveFileName(&parent, tr("Export the records that match"),
                                                      tr("access-records.csv"),
                                                      csv + ";;" + json + ";;" + tsv, &chosen);
    if (path.isEmpty()) {
        return;
    }
    const ExportFormat format = chosen == json  ? ExportFormat::jsonLines
                                : chosen == tsv ? ExportFormat::tsv
                                                : ExportFormat::csv;
    QProgressDialog dialog(tr("Exporting records…"), tr("Cancel"), 0, 100, &parent);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(500);
    QString error;
    const std::int64_t written =
        exportTo(path, format, &error, [&](std::int64_t done, std::int64_t total) {
            dialog.setValue(
                total > 0 ? static_cast<int>(std::min<std::int64_t>(99, done * 100 / total)) : 0);
            // The dialog's Cancel, and the window, stay answered meanwhile.
            QCoreApplication::processEvents();
            return !dialog.wasCanceled();
        });
    dialog.reset();
    if (written < 0 && !dialog.wasCanceled()) {
        QMessageBox::warning(&parent, tr("Export"), tr("Cannot write %1: %2").arg(path, error));
    } else if (written < 0) {
        say(tr("Export cancelled: nothing was written"));
    }
}

}  // namespace kavro::accesslogger::desktop
