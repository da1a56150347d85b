/*
 * Turns the time range and column filters chosen in the bar into a hostkit::Query, and saves and
 * restores them through QSettings. The range lives in its controls, the filters in columnFilters;
 * the row of filter buttons is only a picture of that vector, so code that changes the vector
 * calls showFilters afterwards. Edits by the user and the setters lead to the changed signal, and
 * query then reads the state afresh. Restoring settings is silent, so the caller has to query for
 * itself afterwards.
 */
#include "query_bar.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <array>
#include <optional>
#include <utility>

#include "cell_text.h"

namespace kavro::accesslogger::desktop {

using hostkit::Column;
using hostkit::ColumnFilter;

namespace {

// Each match of a column filter: its key in the settings and its words in
// the box and on the filter's button, in the box's order.
struct MatchName {
    ColumnFilter::Match match;
    const char* key;
    const char* words;
};
constexpr std::array<MatchName, 4> matchNames{{
    {ColumnFilter::Match::contains, "contains", QT_TRANSLATE_NOOP("QueryBar", "contains")},
    {ColumnFilter::Match::equals, "equals", QT_TRANSLATE_NOOP("QueryBar", "equals")},
    {ColumnFilter::Match::notContains, "notContains",
     QT_TRANSLATE_NOOP("QueryBar", "does not contain")},
    {ColumnFilter::Match::notEquals, "notEquals", QT_TRANSLATE_NOOP("QueryBar", "is not")},
}};

// A match without an entry gets the first one, so the caller has a valid reference in every case.
// It points into a static array and outlives the call.
const MatchName& nameOf(ColumnFilter::Match match) {
    for (const MatchName& name : matchNames) {
        if (name.match == match) {
            return name;
        }
    }
    return matchNames[0];
}

// Unlike nameOf this has no fallback: an unknown key gives nullopt, so that a saved filter is
// dropped rather than turned into a different match.
std::optional<ColumnFilter::Match> matchOfKey(const QString& key) {
    for (const MatchName& name : matchNames) {
        if (key == QLatin1String(name.key)) {
            return name.match;
        }
    }
    return std::nullopt;
}

// Compared with >= below, so the order of the Column enumerators decides which columns the box
// offers.
constexpr Column firstFilterColumn = Column::sender;

std::int64_t micros(const QDateTime& when) { return when.toMSecsSinceEpoch() * 1000; }

// The edits show hours and minutes: what they hold is cut to the minute, so
// that the range queried is the range shown (a time taken from the clock, or
// saved with its seconds, would otherwise leave out the first seconds).
QDateTime wholeMinute(const QDateTime& when) {
    // At 10:42:37.250 this takes off 37,250 ms and leaves 10:42:00.000.
    const QTime time = when.time();
    return when.addMSecs(-(time.second() * 1000 + time.msec()));
}

}  // namespace

QueryBar::QueryBar(QWidget* parent)
    : QWidget(parent),
      rangeBox(new QComboBox),
      from(new QDateTimeEdit),
      until(new QDateTimeEdit),
      columnBox(new QComboBox),
      matchBox(new QComboBox),
      valueEdit(new QLineEdit),
      addButton(new QPushButton(tr("Add &filter"))),
      filterButtons(new QHBoxLayout) {
    rangeBox->setObjectName("timeRange");
    // The items stand in the order of Range, since the index is cast to it and also saved in the
    // settings. A new range needs the same place in both.
    rangeBox->addItems({tr("All time"), tr("Last hour"), tr("Today"), tr("Yesterday"),
                        tr("Last 7 days"), tr("From–until…")});
    rangeBox->setToolTip(tr("The time of delivery of the records shown"));
    const QDateTime now = wholeMinute(QDateTime::currentDateTime());
    for (QDateTimeEdit* edit : {from, until}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat("yyyy-MM-dd HH:mm");
        edit->setDateTime(now);
        edit->setVisible(false);
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, &QueryBar::changed);
        // A click (or the focus) selects the part under the cursor, so that
        // typing replaces it: a full part would otherwise take no digit.
        edit->installEventFilter(this);
        // The edit's inner line edit gets the mouse events itself, so a filter on the outer widget
        // alone would miss the clicks.
        edit->findChild<QLineEdit*>()->installEventFilter(this);
    }
    from->setObjectName("rangeFrom");
    until->setObjectName("rangeUntil");
    // The custom range thus starts out as the day up to the current minute.
    from->setDateTime(now.addDays(-1));
    connect(rangeBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        const bool custom = static_cast<Range>(index) == Range::custom;
        from->setVisible(custom);
        until->setVisible(custom);
        emit changed();
    });

    columnBox->setObjectName("filterColumn");
    for (const Column column : hostkit::allColumns) {
        if (column >= firstFilterColumn) {
            // The enumerator travels as item data, so addTypedFilter does not depend on the
            // positions in the box, which leaves out the first columns.
            columnBox->addItem(columnTitle(column), static_cast<int>(column));
        }
    }
    matchBox->setObjectName("filterMatch");
    for (const MatchName& name : matchNames) {
        matchBox->addItem(tr(name.words), static_cast<int>(name.match));
    }
    valueEdit->setObjectName("filterValue");
    valueEdit->setPlaceholderText(tr("value, then Enter"));
    valueEdit->setMaxLength(4096);
    connect(valueEdit, &QLineEdit::returnPressed, this, &QueryBar::addTypedFilter);
    addButton->setObjectName("addFilter");
    connect(addButton, &QPushButton::clicked, this, &QueryBar::addTypedFilter);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(tr("Time:")));
    layout->addWidget(rangeBox);
    layout->addWidget(from);
    layout->addWidget(until);
    layout->addSpacing(12);
    layout->addWidget(columnBox);
    layout->addWidget(matchBox);
    layout->addWidget(valueEdit, 1);
    layout->addWidget(addButton);
    layout->addLayout(filterButtons, 2);
}

QList<QWidget*> QueryBar::focusOrder() const {
    return {columnBox, matchBox, valueEdit, addButton, rangeBox, from, until};
}

hostkit::Query QueryBar::query(const QDateTime& now) const {
    hostkit::Query query;
    // Local midnight of the day of `now`. Ranges that set no untilUs below stay open at the end.
    const QDateTime midnight(now.date(), QTime(0, 0));
    switch (static_cast<Range>(rangeBox->currentIndex())) {
        case Range::all:
            break;
        case Range::lastHour:
            query.fromUs = micros(now.addSecs(-3600));
            break;
        case Range::today:
            query.fromUs = micros(midnight);
            break;
        case Range::yesterday:
            // addDays steps by calendar day, so a day of 23 or 25 hours at a clock change is still
            // covered whole. The end is the same instant at which today begins.
            query.fromUs = micros(midnight.addDays(-1));
            query.untilUs = micros(midnight);
            break;
        case Range::lastWeek:
            query.fromUs = micros(now.addDays(-7));
            break;
        case Range::custom:
            query.fromUs = micros(wholeMinute(from->dateTime()));
            query.untilUs = micros(wholeMinute(until->dateTime()));
            break;
    }
    query.filters = columnFilters;
    return query;
}

// The combo box signals only a change of index, so setting the range already chosen emits no
// changed.
void QueryBar::setRange(Range range) { rangeBox->setCurrentIndex(static_cast<int>(range)); }

bool QueryBar::eventFilter(QObject* watched, QEvent* event) {
    // Focus that comes by Tab or Backtab is left out, as Qt itself then selects the first or last
    // part.
    const bool selects = event->type() == QEvent::MouseButtonRelease ||
                         (event->type() == QEvent::FocusIn &&
                          static_cast<QFocusEvent*>(event)->reason() != Qt::TabFocusReason &&
                          static_cast<QFocusEvent*>(event)->reason() != Qt::BacktabFocusReason);
    if (selects) {
        for (QDateTimeEdit* edit : {from, until}) {
            if (watched == edit || watched->parent() == edit) {
                // After the edit has placed its cursor for this event.
                QTimer::singleShot(0, edit,
                                   [edit] { edit->setSelectedSection(edit->currentSection()); });
            }
        }
    }
    // The event is only observed here and still reaches the edit.
    return QWidget::eventFilter(watched, event);
}

void QueryBar::addTypedFilter() {
    if (valueEdit->text().isEmpty()) {
        return;
    }
    ColumnFilter filter;
    filter.column = static_cast<Column>(columnBox->currentData().toInt());
    filter.match = static_cast<ColumnFilter::Match>(matchBox->currentData().toInt());
    filter.value = valueEdit->text().toStdString();
    // The filter holds its own copy of the text, and the field is already empty when addFilter
    // emits changed.
    valueEdit->clear();
    addFilter(filter);
}

void QueryBar::addFilter(const ColumnFilter& filter) {
    columnFilters.push_back(filter);
    showFilters();
    emit changed();
}

void QueryBar::clearFilters() { setFilters({}); }

void QueryBar::setFilters(std::vector<ColumnFilter> filters) {
    columnFilters = std::move(filters);
    showFilters();
    emit changed();
}

// Rebuilds the whole row from columnFilters. The stretch at its end is an item without a widget,
// for which the first delete gets null and does nothing.
void QueryBar::showFilters() {
    while (QLayoutItem* item = filterButtons->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* previous = addButton;
    for (std::size_t i = 0; i < columnFilters.size(); ++i) {
        const ColumnFilter& filter = columnFilters[i];
        auto* button = new QToolButton;
        button->setObjectName("columnFilter");
        // One arg call with three texts replaces all places in a single pass, so a value that
        // itself contains "%1" is shown as it is.
        const QString text = tr("%1 %2 \"%3\" ✕")
                                 .arg(columnTitle(filter.column), tr(nameOf(filter.match).words),
                                      QString::fromStdString(hostkit::escapeField(filter.value)));
        button->setText(text);
        button->setToolTip(tr("Remove this filter"));
        // The captured index is right only as long as each change to columnFilters is followed by
        // a rebuild: after filter 0 of three goes, the former filter 1 needs a button that holds
        // 0.
        connect(button, &QToolButton::clicked, this, [this, i] {
            columnFilters.erase(columnFilters.begin() + static_cast<std::ptrdiff_t>(i));
            showFilters();
            emit changed();
        });
        // The layout makes the button a child of the bar, which setTabOrder needs: both widgets
        // must be in the same window.
        filterButtons->addWidget(button);
        // Tab goes from the filter's fields through the filters shown.
        setTabOrder(previous, button);
        previous = button;
    }
    filterButtons->addStretch(1);
}

void QueryBar::readSettings(const QSettings& settings) {
    // Blocks the signals of the bar, not those of its children: the range box still runs its
    // handler, which shows or hides the two edits.
    const QSignalBlocker quiet(this);
    bool ok = false;
    const int range = settings.value("filters/range").toInt(&ok);
    if (ok && range >= 0 && range < rangeBox->count()) {
        rangeBox->setCurrentIndex(range);
    }
    const QDateTime savedFrom = settings.value("filters/from").toDateTime();
    const QDateTime savedUntil = settings.value("filters/until").toDateTime();
    // Both ends or neither: with one missing, the edits keep the times they have.
    if (savedFrom.isValid() && savedUntil.isValid()) {
        from->setDateTime(wholeMinute(savedFrom));
        until->setDateTime(wholeMinute(savedUntil));
    }
    columnFilters.clear();
    // One filter a string: "column<TAB>match<TAB>value", as writeSettings
    // writes it; anything else is left out.
    for (const QString& saved : settings.value("filters/columns").toStringList()) {
        // The last section takes all the rest, so a value may contain tabs: in
        // "c<TAB>equals<TAB>a<TAB>b" it is "a<TAB>b".
        const QStringList parts{saved.section('\t', 0, 0), saved.section('\t', 1, 1),
                                saved.section('\t', 2)};
        if (saved.count('\t') < 2) {
            continue;
        }
        const std::optional<Column> column = hostkit::columnFromName(parts[0].toStdString());
        const std::optional<ColumnFilter::Match> match = matchOfKey(parts[1]);
        if (!column || !match) {
            continue;
        }
        columnFilters.push_back({*column, *match, parts[2].toStdString()});
    }
    showFilters();
}

// Filters are saved by column name and untranslated key, so they survive a change of language; the
// range is saved as its bare index.
void QueryBar::writeSettings(QSettings& settings) const {
    settings.setValue("filters/range", rangeBox->currentIndex());
    settings.setValue("filters/from", wholeMinute(from->dateTime()));
    settings.setValue("filters/until", wholeMinute(until->dateTime()));
    QStringList saved;
    for (const ColumnFilter& filter : columnFilters) {
        saved << QString::fromStdString(std::string(hostkit::columnName(filter.column))) + '\t' +
                     QLatin1String(nameOf(filter.match).key) + '\t' +
                     QString::fromStdString(filter.value);
    }
    settings.setValue("filters/columns", saved);
}

}  // namespace kavro::accesslogger::desktop
