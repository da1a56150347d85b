#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record_store.h"

class QChart;
class QLabel;
class QThread;
class QTimer;

namespace kavro::accesslogger::desktop {

/// What the panel shows, as the store's SQL counted it.
struct Statistics {
    hostkit::Bucket bucket = hostkit::Bucket::minute;
    std::vector<hostkit::BucketCount> activity;
    std::vector<hostkit::ValueCount> users;         ///< field 2
    std::vector<hostkit::ValueCount> paths;         ///< field 3
    std::vector<hostkit::ValueCount> workstations;  ///< field 4
    std::string error;                              ///< the reader's, when a query failed
};

/// How many senders get a line of their own, and how many bars a chart has.
inline constexpr std::size_t statisticsTopSenders = 5;
inline constexpr std::size_t statisticsTopValues = 6;

/// Counts the statistics of the records that `query` selects: per minute,
/// or per hour when the range (open ends taken from the oldest record and
/// `nowUs`) is longer than a day.
Statistics countStatistics(hostkit::RecordReader& reader, const hostkit::Query& query,
                           std::int64_t nowUs);

/// "Statistics": records over time, one line per busiest sender and one for
/// the others, and bar charts of the most frequent users, paths and
/// workstations, over the query the window shows. The counting runs on a
/// thread of the panel's own with a reader of its own, so the window goes on
/// collecting and painting meanwhile; while the panel is shown it counts
/// again when the store has changed. A click on a bar asks for that value
/// as the column's filter.
///
/// The chart views have object names for tests: "activityChart",
/// "usersChart", "pathsChart", "workstationsChart".
class StatisticsPanel final : public QWidget {
    Q_OBJECT

  public:
    /// Reads the store at `store` (a reader is opened when first needed, so
    /// the store may be made after the panel).
    explicit StatisticsPanel(std::filesystem::path store, QWidget* parent = nullptr);
    ~StatisticsPanel() override;

    /// Counts anew over `query` (the window's time range and filters).
    void setQuery(const hostkit::Query& query);
    /// Counts anew if the store has changed (the panel's own timer calls it
    /// while the panel is shown).
    void refresh();

  signals:
    /// A bar was clicked: `value` (as stored) for `column`.
    void filterRequested(kavro::accesslogger::hostkit::Column column, const QString& value);
    /// New statistics are on the charts.
    void updated();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    struct Worker;
    void start(bool force);
    void display(std::optional<Statistics> statistics);
    void showActivity(const Statistics& statistics);
    void showTop(QChart* chart, const std::vector<hostkit::ValueCount>& values,
                 hostkit::Column column);

    std::unique_ptr<Worker> worker;
    QThread* thread;
    QTimer* timer;
    QLabel* problem;
    // The values behind the bars of each column, as stored, for a click.
    std::array<std::vector<QString>, hostkit::columnCount> barValues;
    hostkit::Query current;
    bool queryChanged = false;  // while hidden
    bool busy = false;
    bool again = false;   // a count was asked for while one ran
    bool forced = false;  // ... and the query changed meanwhile
};

}  // namespace kavro::accesslogger::desktop
