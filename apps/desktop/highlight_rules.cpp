#include "highlight_rules.h"

#include <QBrush>
#include <QCoreApplication>
#include <QSettings>
#include <array>
#include <string_view>
#include <utility>

#include "columns.h"

namespace kavro::accesslogger::desktop {

namespace {

// The settings name the columns (hostkit::columnTable's setting words) and
// the matches by word, not by number, so that a file stays readable and a
// column added later does not shift the rules.
//
// Each match with its word in the settings and its phrase in a rule's
// description.
struct MatchNames {
    HighlightRule::Match match;
    const char* key;
    const char* phrase;
};
constexpr std::array<MatchNames, 4> matchNames{{
    {HighlightRule::Match::contains, "contains",
     QT_TRANSLATE_NOOP("HighlightRule", "%1 contains “%2”")},
    {HighlightRule::Match::doesNotContain, "doesNotContain",
     QT_TRANSLATE_NOOP("HighlightRule", "%1 does not contain “%2”")},
    {HighlightRule::Match::equals, "equals", QT_TRANSLATE_NOOP("HighlightRule", "%1 is “%2”")},
    {HighlightRule::Match::doesNotEqual, "doesNotEqual",
     QT_TRANSLATE_NOOP("HighlightRule", "%1 is not “%2”")},
}};

constexpr auto group = "highlightRules";

QLatin1String latin1(std::string_view text) {
    return {text.data(), static_cast<qsizetype>(text.size())};
}

int columnOfKey(const QString& key) {
    for (const hostkit::ColumnNames& names : hostkit::columnTable) {
        if (key == latin1(names.setting)) {
            return static_cast<int>(names.column);
        }
    }
    return -1;
}

std::optional<HighlightRule::Match> matchOfKey(const QString& key) {
    for (const MatchNames& names : matchNames) {
        if (key == QLatin1String(names.key)) {
            return names.match;
        }
    }
    return std::nullopt;
}

const MatchNames& namesOf(HighlightRule::Match match) {
    for (const MatchNames& names : matchNames) {
        if (names.match == match) {
            return names;
        }
    }
    return matchNames[0];
}

}  // namespace

bool HighlightRule::matches(const QString& cell) const {
    switch (match) {
        case Match::contains:
            return cell.contains(text, Qt::CaseInsensitive);
        case Match::doesNotContain:
            return !cell.contains(text, Qt::CaseInsensitive);
        case Match::equals:
            return cell.compare(text, Qt::CaseInsensitive) == 0;
        case Match::doesNotEqual:
            return cell.compare(text, Qt::CaseInsensitive) != 0;
    }
    return false;
}

QString HighlightRule::describe(const std::function<QString(int)>& columnTitle) const {
    return QCoreApplication::translate("HighlightRule", namesOf(match).phrase)
        .arg(columnTitle(column), text);
}

std::optional<QColor> HighlightRules::colourFor(const std::function<QString(int)>& cell) const {
    for (const HighlightRule& rule : rules) {
        if (rule.matches(cell(rule.column))) {
            return rule.colour;
        }
    }
    return std::nullopt;
}

HighlightRule HighlightRules::example() {
    // Field 6 is the access's outcome: anything but "ok" deserves a look.
    return {9, HighlightRule::Match::doesNotEqual, QStringLiteral("ok"), QColor(0xff, 0xd8, 0x8a)};
}

HighlightRules HighlightRules::read(const QSettings& settings) {
    HighlightRules read;
    if (!settings.contains(QStringLiteral("%1/size").arg(QLatin1String(group)))) {
        read.rules.push_back(example());
        return read;
    }
    // QSettings::beginReadArray is not const; the keys it reads are these.
    const int size = settings.value(QStringLiteral("%1/size").arg(QLatin1String(group))).toInt();
    for (int entry = 1; entry <= size; ++entry) {
        const QString prefix = QStringLiteral("%1/%2/").arg(QLatin1String(group)).arg(entry);
        const int column = columnOfKey(settings.value(prefix + "column").toString());
        const auto match = matchOfKey(settings.value(prefix + "match").toString());
        const QColor colour(settings.value(prefix + "colour").toString());
        if (column < 0 || !match || !colour.isValid()) {
            continue;
        }
        read.rules.push_back({column, *match, settings.value(prefix + "text").toString(), colour});
    }
    return read;
}

void HighlightRules::write(QSettings& settings) const {
    settings.remove(QLatin1String(group));
    settings.beginWriteArray(QLatin1String(group), static_cast<int>(rules.size()));
    for (int entry = 0; entry < static_cast<int>(rules.size()); ++entry) {
        const HighlightRule& rule = rules[static_cast<std::size_t>(entry)];
        settings.setArrayIndex(entry);
        settings.setValue(
            "column", latin1(hostkit::namesOf(static_cast<hostkit::Column>(rule.column)).setting));
        settings.setValue("match", QLatin1String(namesOf(rule.match).key));
        settings.setValue("text", rule.text);
        settings.setValue("colour", rule.colour.name());
    }
    settings.endArray();
}

HighlightModel::HighlightModel(QObject* parent) : QIdentityProxyModel(parent) {}

void HighlightModel::setRules(HighlightRules rules) {
    current = std::move(rules);
    if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::BackgroundRole});
    }
}

QVariant HighlightModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::BackgroundRole || !index.isValid() || current.rules.empty()) {
        return QIdentityProxyModel::data(index, role);
    }
    // The rules read only the cells that they name, as the table shows them.
    // A row that is not read yet (blank until its page comes) has no text to
    // judge: "is not ok" would colour every blank row.
    const QModelIndex source = mapToSource(index);
    if (!sourceModel()->index(source.row(), 0).data(Qt::DisplayRole).isValid()) {
        return QIdentityProxyModel::data(index, role);
    }
    const auto colour = current.colourFor([&](int column) {
        return sourceModel()->index(source.row(), column).data(Qt::DisplayRole).toString();
    });
    return colour ? QVariant(QBrush(*colour)) : QIdentityProxyModel::data(index, role);
}

}  // namespace kavro::accesslogger::desktop
