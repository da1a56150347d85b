#pragma once

#include <QColor>
#include <QIdentityProxyModel>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QSettings;

namespace kavro::accesslogger::desktop {

/// One highlighting rule: "column <match> text → colour". Text is compared
/// as the table shows it (escaped), without regard to case, as the filter
/// compares it.
struct HighlightRule {
    enum class Match { contains, doesNotContain, equals, doesNotEqual };

    int column = 0;  ///< a column of the record table
    Match match = Match::contains;
    QString text;
    QColor colour;

    bool matches(const QString& cell) const;
    /// "Result is not “ok”", for the rules dialog (the titles of the record
    /// layout).
    QString describe(const std::function<QString(int)>& columnTitle) const;

    bool operator==(const HighlightRule&) const = default;
};

/// The rules in order: the first that matches a row gives its colour.
class HighlightRules {
  public:
    std::vector<HighlightRule> rules;

    /// The colour of a row whose cells `cell(column)` gives, or none.
    std::optional<QColor> colourFor(const std::function<QString(int)>& cell) const;

    /// The rules kept in `settings`. Settings that never held rules give the
    /// example rule (field 6 other than "ok", in the warning colour); an
    /// entry that cannot be read (an unknown column or match, no colour) is
    /// left out.
    static HighlightRules read(const QSettings& settings);
    void write(QSettings& settings) const;

    /// The example a new settings file starts with.
    static HighlightRule example();

    bool operator==(const HighlightRules&) const = default;
};

/// The record table as it is, with each row's background (BackgroundRole)
/// from the rules. It sits between the records and the filter, so that rows
/// and columns stay those of the records.
class HighlightModel final : public QIdentityProxyModel {
    Q_OBJECT

  public:
    explicit HighlightModel(QObject* parent = nullptr);

    const HighlightRules& rules() const { return current; }
    /// Takes new rules and repaints every row.
    void setRules(HighlightRules rules);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    HighlightRules current;
};

}  // namespace kavro::accesslogger::desktop
