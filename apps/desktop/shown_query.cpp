#include "shown_query.h"

#include <QLineEdit>
#include <QTimer>
#include <vector>

#include "query_bar.h"

namespace kavro::accesslogger::desktop {

namespace {

// The free text asks the store once typing pauses this long.
constexpr int filterPauseMs = 250;

}  // namespace

ShownQuery::ShownQuery(QueryBar& queryBar, QLineEdit& text, QObject* parent)
    : QObject(parent), bar(queryBar), filter(text), pause(new QTimer(this)) {
    pause->setSingleShot(true);
    pause->setInterval(filterPauseMs);
    connect(pause, &QTimer::timeout, this, &ShownQuery::changed);
    connect(&filter, &QLineEdit::textChanged, pause, qOverload<>(&QTimer::start));
    connect(&bar, &QueryBar::changed, this, &ShownQuery::changed);
}

hostkit::Query ShownQuery::query() const {
    hostkit::Query query = bar.query();
    query.text = filter.text().toStdString();
    // By id, not by time: a record that comes later with an earlier time
    // (another host's clock) is new to the table all the same.
    query.afterId = hiddenThrough;
    return query;
}

void ShownQuery::hideThrough(std::int64_t throughId) {
    hiddenThrough = throughId;
    emit changed();
}

void ShownQuery::undoClear() {
    if (hiddenThrough) {
        hiddenThrough.reset();
        emit changed();
    }
}

void ShownQuery::setColumnFilter(hostkit::Column column, const QString& value) {
    std::vector<hostkit::ColumnFilter> kept;
    for (const hostkit::ColumnFilter& other : bar.filters()) {
        if (other.column != column) {
            kept.push_back(other);
        }
    }
    kept.push_back({column, hostkit::ColumnFilter::Match::equals, value.toStdString()});
    bar.setFilters(kept);
}

void ShownQuery::settle() { pause->stop(); }

}  // namespace kavro::accesslogger::desktop
