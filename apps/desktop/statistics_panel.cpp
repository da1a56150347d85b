#include "statistics_panel.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QStackedBarSeries>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <set>
#include <utility>

#include "cell_text.h"

namespace kavro::accesslogger::desktop {

using hostkit::Bucket;
using hostkit::Column;
using hostkit::Query;

namespace {

constexpr std::int64_t secondUs = 1'000'000;
constexpr std::int64_t minuteUs = 60 * secondUs;
constexpr std::int64_t hourUs = 60 * minuteUs;
constexpr std::int64_t dayUs = 24 * hourUs;
// The widths a bar over time may have: round times, so that the bars start
// at times a reader expects (14:05:10, 14:10, 06:00, midnight).
constexpr std::array<std::int64_t, 20> roundWidths{
    secondUs,      2 * secondUs,  5 * secondUs, 10 * secondUs, 15 * secondUs,
    30 * secondUs, minuteUs,      2 * minuteUs, 5 * minuteUs,  10 * minuteUs,
    15 * minuteUs, 30 * minuteUs, hourUs,       2 * hourUs,    3 * hourUs,
    6 * hourUs,    12 * hourUs,   dayUs,        2 * dayUs,     7 * dayUs};
// While shown, the panel looks this often whether the store has changed.
constexpr int refreshMs = 1000;
// A panel lower than this shows its charts as tabs: two rows of charts need
// more, and the table above keeps its rows.
constexpr int compactBelow = 420;
// A screen lower than this opens the panel low (tabs): at 768 pixels the
// table keeps more than twelve rows beside it.
constexpr int lowScreen = 1000;

// Colours that tell the parts of a stack apart. The usual results have
// colours of their meaning; other values take the others, one each; the sum
// of the rest is grey.
constexpr QRgb restColour = 0xffbab0ac;
struct KnownColour {
    const char* value;
    QRgb rgb;
};
constexpr std::array<KnownColour, 3> knownColours{
    {{"ok", 0xff59a14f}, {"denied", 0xfff28e2b}, {"failed", 0xffe15759}}};
constexpr std::array<QRgb, 7> otherColours{0xff4e79a7, 0xff76b7b2, 0xffedc948, 0xffb07aa1,
                                           0xff9c755f, 0xffff9da7, 0xff2f4b7c};

// A long value with its middle left out: the two ends tell paths apart.
QString shortened(const QString& text, qsizetype longest = 24) {
    return text.size() <= longest
               ? text
               : text.left(longest / 2 - 1) + "…" + text.right(longest - longest / 2);
}

std::int64_t nowMicros() { return hostkit::unixMicros(std::chrono::system_clock::now()); }

// Rounded down to a multiple of `width` in local time (`offset` µs east of UTC).
std::int64_t roundDown(std::int64_t at, std::int64_t width, std::int64_t offset) {
    const std::int64_t shifted = at + offset;
    std::int64_t whole = shifted / width;
    if (shifted % width < 0) {
        --whole;
    }
    return whole * width - offset;
}

std::int64_t localOffsetUs(std::int64_t at) {
    return QDateTime::fromMSecsSinceEpoch(at / 1000).offsetFromUtc() * secondUs;
}

QDateTime localTime(std::int64_t at) { return QDateTime::fromMSecsSinceEpoch(at / 1000); }

// "second", "10 seconds", "5 minutes", "hour", "2 days": a bar's width.
QString widthText(std::int64_t width) {
    struct Unit {
        std::int64_t us;
        const char* one;
        const char* many;
    };
    static constexpr std::array<Unit, 4> units{{{dayUs, "day", "%1 days"},
                                                {hourUs, "hour", "%1 hours"},
                                                {minuteUs, "minute", "%1 minutes"},
                                                {secondUs, "second", "%1 seconds"}}};
    for (const Unit& unit : units) {
        if (width % unit.us == 0) {
            const std::int64_t n = width / unit.us;
            return n == 1 ? StatisticsPanel::tr(unit.one)
                          : StatisticsPanel::tr(unit.many).arg(static_cast<qlonglong>(n));
        }
    }
    return {};
}

// An axis of counts whose ticks are whole numbers: 0 to a round top, the
// step 1, 2 or 5 times a power of ten, at most five steps.
void countAxis(QValueAxis* axis, std::int64_t highest) {
    std::int64_t step = 1;
    for (std::int64_t power = 1; step * 5 < highest; power *= 10) {
        for (const std::int64_t each : {1, 2, 5}) {
            step = each * power;
            if (step * 5 >= highest) {
                break;
            }
        }
    }
    const std::int64_t top = std::max<std::int64_t>(1, (highest + step - 1) / step) * step;
    axis->setLabelFormat("%d");
    axis->setMinorTickCount(0);
    axis->setRange(0, static_cast<qreal>(top));
    axis->setTickCount(static_cast<int>(top / step) + 1);
}

QString countText(std::int64_t count) { return QLocale().toString(static_cast<qlonglong>(count)); }

QChartView* chartView(const char* name, const QString& title) {
    auto* chart = new QChart;
    chart->setTitle(title);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 4, 4));
    auto* view = new QChartView(chart);
    view->setObjectName(name);
    view->setProperty("title", title);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(240, 150);
    return view;
}

}  // namespace

Statistics countStatistics(hostkit::RecordSource& reader, const Query& query, std::int64_t nowUs,
                           Column stackBy) {
    Statistics statistics;
    statistics.stackBy = stackBy;
    const std::int64_t until = query.untilUs.value_or(nowUs);
    // Each count says its own error: the first one found is the panel's.
    const auto keep = [&statistics](auto&& result) {
        if (!result.ok() && statistics.error.empty()) {
            statistics.error = result.error;
        }
        return std::move(result.value);
    };
    const std::optional<std::int64_t> from = query.fromUs ? query.fromUs : keep(reader.oldestUs());
    // A range without a start over an empty store: the hour up to now.
    const std::int64_t start = std::min(from.value_or(until - hourUs), until - secondUs);
    const std::int64_t span = until - start;
    statistics.widthUs = roundWidths.back();
    for (const std::int64_t width : roundWidths) {
        if ((span + width - 1) / width <= statisticsMostBars) {
            statistics.widthUs = width;
            break;
        }
    }
    const std::int64_t width = statistics.widthUs;
    statistics.bucket = width < minuteUs ? Bucket::second
                        : width < hourUs ? Bucket::minute
                                         : Bucket::hour;
    statistics.firstUs = roundDown(start, width, width >= hourUs ? localOffsetUs(start) : 0);
    statistics.bars = static_cast<int>((until - 1 - statistics.firstUs) / width) + 1;
    statistics.activity =
        keep(reader.activity(query, statistics.bucket, statisticsStackedValues, stackBy));
    statistics.users = keep(reader.topValues(query, Column::item2, statisticsTopValues));
    statistics.paths = keep(reader.topValues(query, Column::item3, statisticsTopValues));
    statistics.workstations = keep(reader.topValues(query, Column::item4, statisticsTopValues));
    return statistics;
}

// Lives on the panel's thread: the reader is used there alone.
struct StatisticsPanel::Worker {
    hostkit::SourceOpener open;
    QObject context;  // moved to the thread: what the counts are queued on
    std::unique_ptr<hostkit::RecordSource> reader;
    std::int64_t version = -1;
    std::int64_t newest = -1;

    // The statistics, or nullopt when the store has not changed since the
    // last count and `force` is false.
    std::optional<Statistics> count(const Query& query, Column stackBy, bool force) {
        if (!reader) {
            std::string error;
            reader = open(error);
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
        return countStatistics(*reader, query, nowMicros(), stackBy);
    }
};

StatisticsPanel::StatisticsPanel(const std::filesystem::path& store, QWidget* parent)
    : StatisticsPanel(hostkit::storeOpener(store), parent) {}

StatisticsPanel::StatisticsPanel(hostkit::SourceOpener source, QWidget* parent)
    : QWidget(parent),
      worker(std::make_unique<Worker>()),
      thread(new QThread(this)),
      timer(new QTimer(this)),
      problem(new QLabel),
      updating(new QLabel(tr("Updating…"))),
      stackBox(new QComboBox),
      tabs(new QTabWidget),
      grid(new QWidget) {
    worker->open = std::move(source);
    worker->context.moveToThread(thread);
    thread->setObjectName("statistics");
    thread->start();

    problem->setObjectName("statisticsProblem");
    problem->setWordWrap(true);
    problem->hide();
    updating->setObjectName("statisticsUpdating");
    updating->setStyleSheet("font-weight: bold");
    updating->setToolTip(tr("The charts still show the previous query's counts"));
    updating->hide();
    stackBox->setObjectName("stackBy");
    for (const Column column : hostkit::allColumns) {
        if (column >= Column::sender) {
            stackBox->addItem(columnTitle(column), static_cast<int>(column));
        }
    }
    stackBox->setCurrentIndex(stackBox->findData(static_cast<int>(Column::item6)));
    stackBox->setToolTip(tr("The column whose values the bars over time are made of"));
    connect(stackBox, &QComboBox::currentIndexChanged, this, [this] {
        if (isVisible()) {
            start(true);
        } else {
            queryChanged = true;
        }
    });
    tabs->setObjectName("statisticsTabs");
    tabs->setDocumentMode(true);

    auto* options = new QHBoxLayout;
    options->addWidget(new QLabel(tr("Records over time by:")));
    options->addWidget(stackBox);
    options->addSpacing(12);
    options->addWidget(updating);
    options->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(options);
    layout->addWidget(problem);
    layout->addWidget(tabs, 1);
    layout->addWidget(grid, 1);
    auto* charts = new QGridLayout(grid);
    charts->setContentsMargins(0, 0, 0, 0);
    charts->setRowStretch(0, 1);
    charts->setRowStretch(1, 1);
    // Parented to the grid first; arrange() moves them into the tabs.
    charts->addWidget(chartView("activityChart", tr("Records over time")), 0, 0, 1, 3);
    // The most frequent values of fields 2 to 4 (users, paths and
    // workstations in the default layout), titled by the layout.
    const auto valuesTitle = [](Column column) {
        return tr("%1 (field %2)")
            .arg(columnTitle(column))
            .arg(static_cast<int>(column) - static_cast<int>(Column::item1) + 1);
    };
    charts->addWidget(chartView("usersChart", valuesTitle(Column::item2)), 1, 0);
    charts->addWidget(chartView("pathsChart", valuesTitle(Column::item3)), 1, 1);
    charts->addWidget(chartView("workstationsChart", valuesTitle(Column::item4)), 1, 2);
    compact = true;
    arrange(false);

    connect(timer, &QTimer::timeout, this, &StatisticsPanel::refresh);
    timer->setInterval(refreshMs);
}

StatisticsPanel::~StatisticsPanel() {
    // The count that runs ends first; what it would have shown is dropped
    // with this object.
    thread->quit();
    thread->wait();
}

QSize StatisticsPanel::sizeHint() const {
    const QScreen* shownOn = screen();
    const bool low = shownOn != nullptr && shownOn->availableGeometry().height() < lowScreen;
    return {900, low ? 250 : 440};
}

void StatisticsPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(height() < compactBelow);
    // The top charts' labels are cut to the width there is.
    showTops();
}

// Tabs, one chart each, in a low panel; else the chart over time above the
// three top charts.
void StatisticsPanel::arrange(bool low) {
    if (low == compact) {
        return;
    }
    compact = low;
    const std::array<QChartView*, 4> views{
        findChild<QChartView*>("activityChart"), findChild<QChartView*>("usersChart"),
        findChild<QChartView*>("pathsChart"), findChild<QChartView*>("workstationsChart")};
    auto* charts = qobject_cast<QGridLayout*>(grid->layout());
    for (std::size_t i = 0; i < views.size(); ++i) {
        QChartView* view = views[i];
        const QString title = view->property("title").toString();
        // A tab names its chart; a title inside would cost a tenth of the height.
        view->chart()->setTitle(low ? QString() : title);
        if (low) {
            tabs->addTab(view, title);
        } else {
            tabs->removeTab(tabs->indexOf(view));
            if (i == 0) {
                charts->addWidget(view, 0, 0, 1, 3);
            } else {
                charts->addWidget(view, 1, static_cast<int>(i) - 1);
            }
            view->show();
        }
    }
    tabs->setVisible(low);
    grid->setVisible(!low);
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
// it ends, with the query as it is then. A new query (force) says so until
// its counts are shown.
void StatisticsPanel::start(bool force) {
    if (force) {
        updating->show();
    }
    if (busy) {
        again = true;
        forced = forced || force;
        return;
    }
    busy = true;
    const auto stackBy = static_cast<Column>(stackBox->currentData().toInt());
    QMetaObject::invokeMethod(&worker->context, [this, query = current, stackBy, force] {
        std::optional<Statistics> counted = worker->count(query, stackBy, force);
        QMetaObject::invokeMethod(
            this, [this, counted = std::move(counted)]() mutable { display(std::move(counted)); },
            Qt::QueuedConnection);
    });
}

void StatisticsPanel::display(std::optional<Statistics> counted) {
    busy = false;
    if (counted) {
        statistics = std::move(*counted);
        problem->setVisible(!statistics.error.empty());
        problem->setText(tr("The statistics cannot be counted: %1")
                             .arg(QString::fromStdString(statistics.error)));
        showActivity();
        showTops();
    }
    if (again) {
        again = false;
        const bool force = std::exchange(forced, false);
        start(force);
    } else {
        updating->hide();
    }
    if (counted) {
        emit updated();
    }
}

QColor StatisticsPanel::colourOf(const hostkit::BucketCount& part) {
    if (part.rest) {
        return QColor::fromRgba(restColour);
    }
    for (const KnownColour& known : knownColours) {
        if (part.sender == known.value) {
            return QColor::fromRgba(known.rgb);
        }
    }
    const int index = seen[{statistics.stackBy, part.sender}].colour;
    return QColor::fromRgba(otherColours[static_cast<std::size_t>(index) % otherColours.size()]);
}

void StatisticsPanel::showActivity() {
    QChart* chart = findChild<QChartView*>("activityChart")->chart();
    const Statistics& counted = statistics;
    const std::int64_t width = std::max<std::int64_t>(counted.widthUs, secondUs);
    // The parts of the stacks, each with its records per bar; a bucket
    // counted after the range's end (a clock set ahead) widens it.
    int bars = std::max(counted.bars, 1);
    for (const hostkit::BucketCount& count : counted.activity) {
        bars = std::max(bars, static_cast<int>((count.startUs - counted.firstUs) / width) + 1);
    }
    struct Part {
        hostkit::BucketCount key;  // its value, or the rest
        std::int64_t total = 0;
        QList<qreal> perBar;
    };
    std::map<std::pair<bool, std::string>, Part> parts;
    std::vector<std::int64_t> stacks(static_cast<std::size_t>(bars));
    for (const hostkit::BucketCount& count : counted.activity) {
        const std::int64_t bar = (count.startUs - counted.firstUs) / width;
        if (bar < 0) {
            continue;  // before the range: not asked for
        }
        Part& part = parts[{count.rest, count.sender}];
        if (part.perBar.isEmpty()) {
            part.key = count;
            part.perBar.resize(bars);
        }
        part.perBar[bar] += static_cast<qreal>(count.count);
        part.total += count.count;
        stacks[static_cast<std::size_t>(bar)] += count.count;
    }
    // Values seen for the first time get their places after those seen
    // before, the most frequent first; a value keeps its place (and its
    // colour) from then on, so that the stacks and the legend stay put.
    std::vector<const Part*> fresh;
    for (const auto& [key, part] : parts) {
        if (!key.first && seen.count({counted.stackBy, key.second}) == 0) {
            fresh.push_back(&part);
        }
    }
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const Part* a, const Part* b) { return a->total > b->total; });
    int& seenSoFar = seenCount[static_cast<std::size_t>(counted.stackBy)];
    for (const Part* part : fresh) {
        seen[{counted.stackBy, part->key.sender}] = {seenSoFar, seenSoFar};
        ++seenSoFar;
    }
    std::vector<const Part*> ordered;
    ordered.reserve(parts.size());
    for (const auto& [key, part] : parts) {
        ordered.push_back(&part);
    }
    std::sort(ordered.begin(), ordered.end(), [this, &counted](const Part* a, const Part* b) {
        const auto place = [&](const Part* part) {
            return part->key.rest ? INT_MAX : seen[{counted.stackBy, part->key.sender}].place;
        };
        return place(a) < place(b);
    });

    // No two parts shown share a colour: a value that was out of the chart
    // may find its colour taken by one seen later, and takes a free one.
    std::set<int> taken;
    for (const Part* part : ordered) {
        const bool known =
            std::any_of(knownColours.begin(), knownColours.end(),
                        [&](const KnownColour& each) { return part->key.sender == each.value; });
        if (part->key.rest || known) {
            continue;
        }
        int& colour = seen[{counted.stackBy, part->key.sender}].colour;
        colour %= static_cast<int>(otherColours.size());
        while (taken.count(colour) != 0 && taken.size() < otherColours.size()) {
            colour = (colour + 1) % static_cast<int>(otherColours.size());
        }
        taken.insert(colour);
    }

    // The series and axes are kept and their sets refilled: a chart laid out
    // afresh costs several frames.
    auto* series = qobject_cast<QStackedBarSeries*>(chart->series().value(0));
    auto* time = qobject_cast<QCategoryAxis*>(chart->axes(Qt::Horizontal).value(0));
    auto* counts = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
    if (series == nullptr || time == nullptr || counts == nullptr) {
        series = new QStackedBarSeries;
        series->setBarWidth(0.9);
        chart->addSeries(series);
        time = new QCategoryAxis;
        time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        time->setGridLineVisible(false);
        counts = new QValueAxis;
        chart->addAxis(time, Qt::AlignBottom);
        chart->addAxis(counts, Qt::AlignLeft);
        series->attachAxis(time);
        series->attachAxis(counts);
        chart->legend()->setAlignment(Qt::AlignRight);
        // What a bar holds, whole: its time, its value and its records.
        connect(series, &QStackedBarSeries::hovered, this,
                [this](bool status, int index, QBarSet* set) {
                    if (!status) {
                        QToolTip::hideText();
                        return;
                    }
                    const std::int64_t from =
                        statistics.firstUs + static_cast<std::int64_t>(index) * statistics.widthUs;
                    const QString format =
                        statistics.widthUs < minuteUs ? "yyyy-MM-dd HH:mm:ss" : "yyyy-MM-dd HH:mm";
                    QToolTip::showText(
                        QCursor::pos(),
                        tr("%1 – %2\n%3: %4 records")
                            .arg(localTime(from).toString(format),
                                 localTime(from + statistics.widthUs).toString(format),
                                 set->property("value").toString(),
                                 countText(static_cast<std::int64_t>(set->at(index)))));
                });
    }
    QStringList wanted;
    for (const Part* part : ordered) {
        wanted << (part->key.rest ? QString("\n") : QString::fromStdString(part->key.sender));
    }
    QStringList have;
    for (const QBarSet* set : series->barSets()) {
        have << set->property("key").toString();
    }
    if (have != wanted) {
        series->clear();
        for (const Part* part : ordered) {
            const QString value =
                part->key.rest ? tr("Other values")
                               : QString::fromStdString(hostkit::escapeField(part->key.sender));
            auto* set = new QBarSet(shortened(value.isEmpty() ? tr("(empty)") : value, 32));
            set->setProperty(
                "key", part->key.rest ? QString("\n") : QString::fromStdString(part->key.sender));
            set->setProperty("value", value.isEmpty() ? tr("(empty)") : value);
            set->setColor(colourOf(part->key));
            set->setBorderColor(set->color());
            series->append(set);
        }
    }
    const QList<QBarSet*> sets = series->barSets();
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        QBarSet* set = sets[static_cast<qsizetype>(i)];
        set->setColor(colourOf(ordered[i]->key));
        set->setBorderColor(set->color());
        set->remove(0, set->count());
        set->append(ordered[i]->perBar);
    }

    // Labels at round times, as many as fit: every label's time a multiple
    // of a round interval, in local time.
    const QString format =
        width < minuteUs ? "HH:mm:ss"
        : width >= dayUs ? "d MMM"
        : localTime(counted.firstUs).date() != localTime(counted.firstUs + bars * width - 1).date()
            ? "d MMM HH:mm"
            : "HH:mm";
    const QFontMetrics metrics(time->labelsFont());
    const int labelWidth = metrics.horizontalAdvance(localTime(counted.firstUs).toString(format));
    const int room = std::max(2, static_cast<int>(chart->plotArea().width()) / (labelWidth + 24));
    std::int64_t interval = width;
    for (const std::int64_t each : roundWidths) {
        if (each >= width && each % width == 0 && bars * width / each < room) {
            interval = each;
            break;
        }
    }
    const std::int64_t offset = interval >= hourUs ? localOffsetUs(counted.firstUs) : 0;
    for (const QString& label : time->categoriesLabels()) {
        time->remove(label);
    }
    time->setStartValue(-0.5);
    for (int bar = 0; bar < bars; ++bar) {
        const std::int64_t at = counted.firstUs + bar * width;
        if (roundDown(at, interval, offset) == at) {
            time->append(localTime(at).toString(format), bar - 0.5);
        }
    }
    time->setRange(-0.5, bars - 0.5);
    time->setTitleText(tr("Records per %1").arg(widthText(width)));
    countAxis(counts, *std::max_element(stacks.begin(), stacks.end()));
    chart->legend()->setVisible(!parts.empty());
}

void StatisticsPanel::showTops() {
    struct Top {
        const char* chart;
        const std::vector<hostkit::ValueCount>& values;
        Column column;
    };
    for (const Top& top : {Top{"usersChart", statistics.users, Column::item2},
                           Top{"pathsChart", statistics.paths, Column::item3},
                           Top{"workstationsChart", statistics.workstations, Column::item4}}) {
        showTop(findChild<QChartView*>(top.chart)->chart(), top.values, top.column);
    }
}

void StatisticsPanel::showTop(QChart* chart, const std::vector<hostkit::ValueCount>& values,
                              Column column) {
    auto* series = qobject_cast<QHorizontalBarSeries*>(chart->series().value(0));
    auto* names = qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Vertical).value(0));
    auto* counts = qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal).value(0));
    if (series == nullptr || names == nullptr || counts == nullptr) {
        auto* set = new QBarSet(tr("Records"));
        series = new QHorizontalBarSeries;
        series->append(set);
        series->setLabelsVisible(true);
        series->setLabelsPosition(QAbstractBarSeries::LabelsInsideEnd);
        // Whole numbers, not "1e+06".
        series->setLabelsPrecision(15);
        chart->addSeries(series);
        names = new QBarCategoryAxis;
        // The labels are cut to fit below, not by the axis.
        names->setTruncateLabels(false);
        counts = new QValueAxis;
        chart->addAxis(names, Qt::AlignLeft);
        chart->addAxis(counts, Qt::AlignBottom);
        series->attachAxis(names);
        series->attachAxis(counts);
        // The value behind a bar is looked up when it is clicked or
        // hovered: the bars change with every count.
        connect(set, &QBarSet::clicked, this, [this, column](int index) {
            const std::vector<QString>& now = barValues[static_cast<std::size_t>(column)];
            if (index >= 0 && index < static_cast<int>(now.size())) {
                emit filterRequested(column, now[static_cast<std::size_t>(index)]);
            }
        });
        connect(set, &QBarSet::hovered, this, [this, column, set](bool status, int index) {
            const std::vector<QString>& now = barValues[static_cast<std::size_t>(column)];
            if (!status || index < 0 || index >= static_cast<int>(now.size())) {
                QToolTip::hideText();
                return;
            }
            const QString shown = QString::fromStdString(
                hostkit::escapeField(now[static_cast<std::size_t>(index)].toStdString()));
            QToolTip::showText(QCursor::pos(),
                               tr("%1\n%2 records (a click shows only these)")
                                   .arg(shown.isEmpty() ? tr("(empty)") : shown,
                                        countText(static_cast<std::int64_t>(set->at(index)))));
        });
    }
    // Most frequent at the top: a horizontal bar chart draws its first
    // category at the bottom. A label may take some two fifths of the chart's
    // width, its middle left out; the tooltip has the whole value.
    const QFontMetrics metrics(names->labelsFont());
    const int room = std::max(60, static_cast<int>(chart->size().width() * 0.4));
    QStringList categories;
    QList<qreal> bars;
    std::vector<QString>& stored = barValues[static_cast<std::size_t>(column)];
    stored.clear();
    std::int64_t highest = 0;
    for (auto value = values.rbegin(); value != values.rend(); ++value) {
        const QString shown = QString::fromStdString(hostkit::escapeField(value->value));
        const QString label =
            shown.isEmpty() ? tr("(empty)") : metrics.elidedText(shown, Qt::ElideMiddle, room);
        // Categories must differ: a cut value that another takes is shown
        // whole.
        categories << (categories.contains(label) ? shown : label);
        stored.push_back(QString::fromStdString(value->value));
        bars << static_cast<qreal>(value->count);
        highest = std::max(highest, value->count);
    }
    QBarSet* set = series->barSets().first();
    if (set->count() > 0) {
        set->remove(0, set->count());
    }
    set->append(bars);
    names->setCategories(categories);
    countAxis(counts, highest);
}

}  // namespace kavro::accesslogger::desktop
