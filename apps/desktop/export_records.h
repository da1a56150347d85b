#pragma once

// "Export…": the rows that the filters select, written to a file in one of
// the export forms, as a whole or not at all.

#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "export_format.h"
#include "record_store.h"

class QSortFilterProxyModel;
class QWidget;

namespace kavro::accesslogger::desktop {

class Engine;
class RecordModel;

/// Called with the rows written so far and the rows to write; returns false
/// to cancel.
using ExportProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

/// The rows an export writes, in their order.
struct ExportRows {
    std::int64_t total = 0;  ///< what the progress counts up to
    /// Visits the rows until `visit` returns false; returns why the rows
    /// could not be read, empty when they could.
    std::function<std::string(const std::function<bool(const hostkit::DeliveredRecord&)>& visit)>
        forEach;
};

/// The whole result of `query` in the store or collector of `reader` (which
/// outlives the export; a source of its own, so that the table's keeps
/// serving the view),
/// `total` rows as counted.
ExportRows storedRows(hostkit::RecordSource& reader, const hostkit::Query& query,
                      std::int64_t total);
/// The rows that `shown` shows of `records` (the records in memory).
ExportRows shownRows(const QSortFilterProxyModel& shown, const RecordModel& records);

/// Writes `rows` to `path` in `format`; returns how many, or -1 with `error`
/// set. The file appears only when complete; a cancelled or failed export
/// leaves nothing. `store`, the live record store (empty: none), is refused
/// as the target: the export's file is renamed over it.
std::int64_t writeExport(const QString& path, ExportFormat format, const ExportRows& rows,
                         const std::filesystem::path& store, QString* error = nullptr,
                         const ExportProgress& progress = {});

/// The rows that the window shows, written as writeExport writes them: with
/// a store (and while it takes rows), the whole result of the table's query,
/// through a reader of its own; else the records in memory that `shown`
/// shows.
std::int64_t exportShown(const Engine& engine, const QSortFilterProxyModel& shown,
                         const QString& path, ExportFormat format, QString* error = nullptr,
                         const ExportProgress& progress = {});

/// The form that `path` names by its extension (.csv; .jsonl or .json;
/// .tsv or .txt, in any case); `chosen` for a name without one of these.
ExportFormat formatOfName(const QString& path, ExportFormat chosen);

/// `path` with the extension of `format` added when its name has none.
QString withExtension(const QString& path, ExportFormat format);

/// "12,345 of 1,000,000 records", in the user's locale.
QString exportProgressText(std::int64_t done, std::int64_t total);

/// Writes the export of `path` in `format` (as writeExport does).
using ExportTo = std::function<std::int64_t(const QString& path, ExportFormat format,
                                            QString* error, const ExportProgress& progress)>;

/// Asks for a file (in the folder of the last export) and its form (the
/// name's extension, else the chosen type), and writes it as
/// exportWithProgress does.
void exportWithDialog(QWidget& parent, const ExportTo& exportTo,
                      const std::function<void(const QString&)>& say);

/// Writes `path` with `exportTo` under a progress dialog "exportProgress"
/// that counts the records and can cancel it; says a failure in a box over
/// `parent`, and a cancel ("Export cancelled") through `say`. True when the
/// file was written.
bool exportWithProgress(QWidget& parent, const QString& path, ExportFormat format,
                        const ExportTo& exportTo, const std::function<void(const QString&)>& say);

}  // namespace kavro::accesslogger::desktop
