#include "statistics_panel.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGridLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineSeries>
#include <QThread>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace kavro::accesslogger::desktop {

using hostkit::Bucket;
using hostkit::Column;
using hostkit::Query;
using hostkit::RecordReader;

namespace {

constexpr std::int64_t minuteUs = 60'000'000;
constexpr std::int64_t hourUs = 60 * minuteUs;
constexpr std::int64_t dayUs = 24 * hourUs;
// While shown, the panel looks this often whether the store has changed.
constexpr int refreshMs = 1000;

// A long value with its middle left out: the two ends tell paths apart.
QString shortened(const QString& text) {
    constexpr qsizetype longest = 24;
    return text.size() <= longest ? text : text.left(9) + "…" + text.right(longest - 10);
}

std::int64_t nowMicros() { return hostkit::unixMicros(std::chrono::system_clock::now()); }

QChartView* chartView(const char* name, const QString& title) {
    auto* chart = new QChart;
    chart->setTitle(title);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 4, 4));
    auto* view = new QChartView(chart);
    view->setObjectName(name);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(240, 190);
    return view;
}

}  // namespace

Statistics countStatistics(RecordReader& reader, const Query& query, std::int64_t nowUs) {
    Statistics statistics;
    const std::int64_t until = query.untilUs.value_or(nowUs);
    // Each count says its own error: the first one found is the panel's.
    const auto keep = [&statistics](auto&& result) {
        if (!result.ok() && statistics.error.empty()) {
            statistics.error = result.error;
        }
        return std::move(result.value);
    };
    const std::optional<std::int64_t> from = query.fromUs ? query.fromUs : keep(reader.oldestUs());
    statistics.bucket = from && until - *from > dayUs ? Bucket::hour : Bucket::minute;
    statistics.activity = keep(reader.activity(query, statistics.bucket, statisticsTopSenders));
    statistics.users = keep(reader.topValues(query, Column::item2, statisticsTopValues));
    statistics.paths = keep(reader.topValues(query, Column::item3, statisticsTopValues));
    statistics.workstations = keep(reader.topValues(query, Column::item4, statisticsTopValues));
    return statistics;
}

// Lives on the panel's thread: the reader is used there alone.
struct StatisticsPanel::Worker {
    std::filesystem::path path;
    QObject context;  // moved to the thread: what the counts are queued on
    std::unique_ptr<RecordReader> reader;
    std::int64_t version = -1;
    std::int64_t newest = -1;

    // The statistics, or nullopt when the store has not changed since the
    // last count and `force` is false.
    std::optional<Statistics> count(const Query& query, bool force) {
        if (!reader) {
            std::string error;
            reader = RecordReader::open(path, error);
            if (!reader) {
                Statistics failed;
                failed.error = error;
                return failed;
            }
        }
        const std::int64_t nowVersion = reader->dataVersion().value;
        const std::int64_t nowNewest = reader->newestId().value;
        if (!force && nowVersion == version && nowNewest == newest) {
            return std::nullopt;
        }
        version = nowVersion;
        newest = nowNewest;
        return countStatistics(*reader, query, nowMicros());
    }
};

StatisticsPanel::StatisticsPanel(std::filesystem::path store, QWidget* parent)
    : QWidget(parent),
      worker(std::make_unique<Worker>()),
      thread(new QThread(this)),
      timer(new QTimer(this)),
      problem(new QLabel) {
    worker->path = std::move(store);
    worker->context.moveToThread(thread);
    thread->setObjectName("statistics");
    thread->start();

    problem->setObjectName("statisticsProblem");
    problem->setWordWrap(true);
    problem->hide();
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(problem, 0, 0, 1, 3);
    layout->addWidget(chartView("activityChart", tr("Records over time")), 1, 0, 1, 3);
    layout->addWidget(chartView("usersChart", tr("Users (field 2)")), 2, 0);
    layout->addWidget(chartView("pathsChart", tr("Paths (field 3)")), 2, 1);
    layout->addWidget(chartView("workstationsChart", tr("Workstations (field 4)")), 2, 2);
    layout->setRowStretch(1, 1);
    layout->setRowStretch(2, 1);

    connect(timer, &QTimer::timeout, this, &StatisticsPanel::refresh);
    timer->setInterval(refreshMs);
}

StatisticsPanel::~StatisticsPanel() {
    // The count that runs ends first; what it would have shown is dropped
    // with this object.
    thread->quit();
    thread->wait();
}

void StatisticsPanel::setQuery(const Query& query) {
    current = query;
    // Hidden, it counts when it is shown next.
    if (isVisible()) {
        start(true);
    } else {
        queryChanged = true;
    }
}

void StatisticsPanel::refresh() { start(false); }

void StatisticsPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer->start();
    start(std::exchange(queryChanged, false));
}

void StatisticsPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer->stop();
}

// One count at a time: a request while one runs is remembered and made when
// it ends, with the query as it is then.
void StatisticsPanel::start(bool force) {
    if (busy) {
        again = true;
        forced = forced || force;
        return;
    }
    busy = true;
    QMetaObject::invokeMethod(&worker->context, [this, query = current, force] {
        std::optional<Statistics> counted = worker->count(query, force);
        QMetaObject::invokeMethod(
            this, [this, counted = std::move(counted)]() mutable { display(std::move(counted)); },
            Qt::QueuedConnection);
    });
}

void StatisticsPanel::display(std::optional<Statistics> statistics) {
    busy = false;
    if (statistics) {
        problem->setVisible(!statistics->error.empty());
        problem->setText(tr("The statistics cannot be counted: %1")
                             .arg(QString::fromStdString(statistics->error)));
        showActivity(*statistics);
        struct Top {
            const char* chart;
            const std::vector<hostkit::ValueCount>& values;
            Column column;
        };
        for (const Top& top : {Top{"usersChart", statistics->users, Column::item2},
                               Top{"pathsChart", statistics->paths, Column::item3},
                               Top{"workstationsChart", statistics->workstations, Column::item4}}) {
            showTop(findChild<QChartView*>(top.chart)->chart(), top.values, top.column);
        }
        emit updated();
    }
    if (again) {
        again = false;
        const bool force = std::exchange(forced, false);
        start(force);
    }
}

void StatisticsPanel::showActivity(const Statistics& statistics) {
    QChart* chart = findChild<QChartView*>("activityChart")->chart();
    const std::int64_t step = statistics.bucket == Bucket::hour ? hourUs : minuteUs;
    // One line per sender, every bucket from the first to the last with a
    // point, buckets without records at zero.
    std::map<std::pair<bool, std::string>, std::map<std::int64_t, std::int64_t>> lines;
    std::int64_t first = INT64_MAX;
    std::int64_t last = INT64_MIN;
    for (const hostkit::BucketCount& count : statistics.activity) {
        lines[{count.rest, count.sender}][count.startUs] += count.count;
        first = std::min(first, count.startUs);
        last = std::max(last, count.startUs);
    }
    if (lines.empty()) {
        first = last = nowMicros() / step * step;
    }
    // The axes and the lines of senders still shown are kept and their
    // points replaced: a chart laid out afresh costs several frames.
    auto* time = qobject_cast<QDateTimeAxis*>(chart->axes(Qt::Horizontal).value(0));
    auto* counts = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
    if (time == nullptr || counts == nullptr) {
        time = new QDateTimeAxis;
        counts = new QValueAxis;
        counts->setLabelFormat("%d");
        chart->addAxis(time, Qt::AlignBottom);
        chart->addAxis(counts, Qt::AlignLeft);
        chart->legend()->setAlignment(Qt::AlignRight);
    }
    time->setFormat(statistics.bucket == Bucket::hour ? "d MMM HH:00" : "HH:mm");
    time->setTitleText(statistics.bucket == Bucket::hour ? tr("Records per hour")
                                                         : tr("Records per minute"));
    std::map<QString, QLineSeries*> before;
    for (QAbstractSeries* series : chart->series()) {
        before[series->name()] = qobject_cast<QLineSeries*>(series);
    }
    std::int64_t highest = 0;
    for (const auto& [who, points] : lines) {
        const QString name = who.first ? tr("Other senders") : QString::fromStdString(who.second);
        QList<QPointF> line;
        for (std::int64_t at = first; at <= last; at += step) {
            const auto found = points.find(at);
            const std::int64_t n = found == points.end() ? 0 : found->second;
            highest = std::max(highest, n);
            const std::int64_t atMs = at / 1000;  // the axis counts whole milliseconds
            line.append(QPointF(static_cast<qreal>(atMs), static_cast<qreal>(n)));
        }
        QLineSeries* series = before.count(name) != 0 ? before[name] : nullptr;
        before.erase(name);
        if (series == nullptr) {
            series = new QLineSeries;
            series->setName(name);
            // The theme has five colours and would give a sixth line the
            // first again: the line of the other senders is grey.
            if (who.first) {
                series->setColor(QColor(0x80, 0x80, 0x80));
            }
            chart->addSeries(series);
            series->attachAxis(time);
            series->attachAxis(counts);
        }
        series->replace(line);
    }
    for (const auto& [name, series] : before) {
        chart->removeSeries(series);
        delete series;
    }
    time->setRange(QDateTime::fromMSecsSinceEpoch(first / 1000),
                   QDateTime::fromMSecsSinceEpoch(std::max(last, first + step) / 1000));
    counts->setRange(0, static_cast<qreal>(std::max<std::int64_t>(highest, 1)));
    counts->applyNiceNumbers();
    chart->legend()->setVisible(!lines.empty());
}

void StatisticsPanel::showTop(QChart* chart, const std::vector<hostkit::ValueCount>& values,
                              Column column) {
    // Most frequent at the top: a horizontal bar chart draws its first
    // category at the bottom.
    QStringList categories;
    QList<qreal> bars;
    std::vector<QString>& stored = barValues[static_cast<std::size_t>(column)];
    stored.clear();
    std::int64_t highest = 0;
    for (auto value = values.rbegin(); value != values.rend(); ++value) {
        const QString shown = QString::fromStdString(hostkit::escapeField(value->value));
        // Categories must differ: a shortened value that another takes is
        // shown whole. An empty value is shown as such.
        const QString label = shown.isEmpty() ? tr("(empty)") : shortened(shown);
        categories << (categories.contains(label) ? shown : label);
        stored.push_back(QString::fromStdString(value->value));
        bars << static_cast<qreal>(value->count);
        highest = std::max(highest, value->count);
    }
    auto* series = qobject_cast<QHorizontalBarSeries*>(chart->series().value(0));
    auto* names = qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Vertical).value(0));
    auto* counts = qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal).value(0));
    if (series == nullptr || names == nullptr || counts == nullptr) {
        auto* set = new QBarSet(tr("Records"));
        series = new QHorizontalBarSeries;
        series->append(set);
        series->setLabelsVisible(true);
        series->setLabelsPosition(QAbstractBarSeries::LabelsInsideEnd);
        chart->addSeries(series);
        names = new QBarCategoryAxis;
        // Labels as long as they are (shortened above), not "...".
        names->setTruncateLabels(false);
        counts = new QValueAxis;
        counts->setLabelFormat("%d");
        chart->addAxis(names, Qt::AlignLeft);
        chart->addAxis(counts, Qt::AlignBottom);
        series->attachAxis(names);
        series->attachAxis(counts);
        // The value behind a bar is looked up when it is clicked: the bars
        // change with every count.
        connect(set, &QBarSet::clicked, this, [this, column](int index) {
            const std::vector<QString>& now = barValues[static_cast<std::size_t>(column)];
            if (index >= 0 && index < static_cast<int>(now.size())) {
                emit filterRequested(column, now[static_cast<std::size_t>(index)]);
            }
        });
    }
    QBarSet* set = series->barSets().first();
    if (set->count() > 0) {
        set->remove(0, set->count());
    }
    set->append(bars);
    names->setCategories(categories);
    counts->setRange(0, static_cast<qreal>(std::max<std::int64_t>(highest, 1)));
    counts->applyNiceNumbers();
}

}  // namespace kavro::accesslogger::desktop
