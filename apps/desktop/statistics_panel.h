#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record_store.h"

class QChart;
class QColor;
class QComboBox;
class QLabel;
class QTabWidget;
class QThread;
class QTimer;

namespace kavro::accesslogger::desktop {

/// What the panel shows, as the store's SQL counted it.
struct Statistics {
    hostkit::Bucket bucket = hostkit::Bucket::minute;  ///< what the reader counted in
    hostkit::Column stackBy = hostkit::Column::item6;  ///< the column the bars are stacked by
    std::int64_t firstUs = 0;  ///< the start of the first bar (the range's start, rounded down)
    std::int64_t widthUs = 0;  ///< the time that one bar covers (a whole number of buckets)
    int bars = 0;              ///< bars from firstUs to the range's end
    std::vector<hostkit::BucketCount> activity;
    std::vector<hostkit::ValueCount> users;         ///< field 2
    std::vector<hostkit::ValueCount> paths;         ///< field 3
    std::vector<hostkit::ValueCount> workstations;  ///< field 4
    std::string error;                              ///< the reader's, when a query failed
};

/// How many values of the stacking column get a part of their own (the
/// others are summed in one), and how many bars a top chart has.
inline constexpr std::size_t statisticsStackedValues = 6;
inline constexpr std::size_t statisticsTopValues = 6;
/// Bars over time, at the most: the bar's width is the smallest of a few
/// round widths (1 s ... 7 days) that keeps their number to this.
inline constexpr int statisticsMostBars = 120;

/// Counts the statistics of the records that `query` selects, over time
/// stacked by `stackBy`: the range (open ends taken from the oldest record
/// and `nowUs`) in bars of a round width, counted per second, minute or hour
/// as the width allows.
Statistics countStatistics(hostkit::RecordSource& reader, const hostkit::Query& query,
                           std::int64_t nowUs, hostkit::Column stackBy = hostkit::Column::item6);

/// "Statistics": records over time as bars stacked by a column's values
/// (field 6, the result, at first; "stackBy" chooses), and bar charts of the
/// most frequent users, paths and workstations, over the query the window
/// shows. A value keeps its colour and its place in the stack for as long as
/// the panel lives. The counting runs on a thread of the panel's own with a
/// reader of its own, so the window goes on collecting and painting
/// meanwhile; "statisticsUpdating" shows while the charts wait for a new
/// query's counts; while the panel is shown it counts again when the store
/// has changed. A click on a bar asks for that value as the column's filter;
/// every bar has a tooltip with its whole value. Low (a small screen) the
/// charts are tabs ("statisticsTabs"), else side by side.
///
/// The chart views have object names for tests: "activityChart",
/// "usersChart", "pathsChart", "workstationsChart".
class StatisticsPanel final : public QWidget {
    Q_OBJECT

  public:
    /// Reads the store at `store` (a reader is opened when first needed, so
    /// the store may be made after the panel).
    explicit StatisticsPanel(const std::filesystem::path& store, QWidget* parent = nullptr);
    /// Reads the records of the sources that `source` opens (one, on the
    /// panel's thread, when first needed): a site's collector, for example.
    explicit StatisticsPanel(hostkit::SourceOpener source, QWidget* parent = nullptr);
    ~StatisticsPanel() override;

    /// Counts anew over `query` (the window's time range and filters).
    void setQuery(const hostkit::Query& query);
    /// Counts anew if the store has changed (the panel's own timer calls it
    /// while the panel is shown).
    void refresh();

    /// What the charts show now.
    const Statistics& shown() const { return statistics; }

    QSize sizeHint() const override;

  signals:
    /// A bar was clicked: `value` (as stored) for `column`.
    void filterRequested(kavro::accesslogger::hostkit::Column column, const QString& value);
    /// New statistics are on the charts.
    void updated();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Worker;
    void start(bool force);
    void display(std::optional<Statistics> counted);
    void showActivity();
    void showTop(QChart* chart, const std::vector<hostkit::ValueCount>& values,
                 hostkit::Column column);
    void showTops();
    void arrange(bool compact);
    QColor colourOf(const hostkit::BucketCount& part);

    std::unique_ptr<Worker> worker;
    QThread* thread;
    QTimer* timer;
    QLabel* problem;
    QLabel* updating;
    QComboBox* stackBox;
    QTabWidget* tabs;
    QWidget* grid;
    bool compact = false;
    Statistics statistics;
    // The values behind the bars of each column, as stored, for a click.
    std::array<std::vector<QString>, hostkit::columnCount> barValues;
    // Per stacking column, its values as first shown: the place of each in
    // the stack, and its colour (an index into the panel's colours).
    struct Seen {
        int place = 0;
        int colour = 0;
    };
    std::map<std::pair<hostkit::Column, std::string>, Seen> seen;
    std::array<int, hostkit::columnCount> seenCount{};
    hostkit::Query current;
    bool queryChanged = false;  // while hidden
    bool busy = false;
    bool again = false;   // a count was asked for while one ran
    bool forced = false;  // ... and the query changed meanwhile
};

}  // namespace kavro::accesslogger::desktop
