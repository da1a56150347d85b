#include "shown_query.h"

#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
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
    if (clearedUs) {
        query.fromUs = std::max(query.fromUs.value_or(*clearedUs), *clearedUs);
    }
    return query;
}

void ShownQuery::clearToNow() {
    clearedUs = hostkit::unixMicros(std::chrono::system_clock::now());
    emit changed();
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
