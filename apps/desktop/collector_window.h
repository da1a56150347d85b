#pragma once

// A window over a site's collector: the records that the site's
// workstations sent to it, read-only, through the host kit's reader of the
// collector's database.

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>

#include "export_records.h"
#include "record_store.h"

class QLabel;
class QLineEdit;
class QTimer;

namespace kavro::accesslogger::desktop {

class QueryBar;
class RecordView;
class RowFollower;
class ShownQuery;
class StatisticsPanel;
class StoreModel;

/// Opens a connection of its own to the collector at `conninfo` for each
/// thread that asks; the first one asked for is `first` (already open), so
/// that the connection the dialog tried is the one the table uses.
hostkit::SourceOpener collectorOpener(const std::string& conninfo,
                                      std::unique_ptr<hostkit::RecordSource> first = nullptr);

/// "collectorWindow": the records of a site's collector, titled by the
/// database it shows (its name, role and server, never a password). The
/// query bar ("query"), the free text ("filter"), the time range, sorting by
/// time, the statistics ("statisticsPanel", in the dock "statisticsDock",
/// View → Statistics) and the export ("export", File menu) work as in the
/// window over the host's own store; it reads and never writes, and has no
/// listener: the records that this workstation receives stay in its own
/// window. New records of the collector come in every few seconds. The
/// table is "records" over the model "collectorRows"; "matchStatus",
/// "storeStatus" and "message" are its status bar; "queryProblem" takes the
/// table's place while the collector cannot be read.
class CollectorWindow final : public QMainWindow {
    Q_OBJECT

  public:
    /// Over the sources that `open` gives; `description` says which
    /// database they read (the title and the status bar).
    CollectorWindow(hostkit::SourceOpener open, const QString& description,
                    QWidget* parent = nullptr);
    ~CollectorWindow() override;

    /// Writes every record of the query shown to `path` in `format`, as the
    /// window over the store does; returns how many, or -1 with `error` set.
    std::int64_t exportResult(const QString& path, ExportFormat format, QString* error = nullptr,
                              const ExportProgress& progress = {});

    /// The records the table shows.
    hostkit::Query shownQuery() const;
    /// Shows only the records whose `column` equals `value`.
    void setColumnFilter(hostkit::Column column, const QString& value);

    StoreModel& rows() const { return *table; }

  private:
    void requery();
    void showState();
    void showMessage(const QString& text);

    hostkit::SourceOpener opener;
    StoreModel* table;
    RecordView* view;
    QueryBar* queryBar;
    QLineEdit* filter;
    ShownQuery* shown;
    RowFollower* follower;
    StatisticsPanel* statistics;
    QLabel* queryProblem;
    QLabel* matchLabel;
    QLabel* storeLabel;
    QLabel* messageLabel;
    QTimer* followTimer;
    QTimer* messageTimer;
    QString where;
};

/// File → "Open a site's collector…": asks for the collector's conninfo
/// ("collectorDialog", its field "collectorConninfo", the last one used at
/// first), connects, and opens a CollectorWindow over `parent` on success;
/// a conninfo that cannot be used (a password in it, no server, no records,
/// no right to read them) is said in the dialog ("collectorError"), which
/// stays open.
void openCollectorDialog(QWidget& parent);

}  // namespace kavro::accesslogger::desktop
