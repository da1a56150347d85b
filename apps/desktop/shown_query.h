#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

#include "record_store.h"

class QLineEdit;
class QTimer;

namespace kavro::accesslogger::desktop {

class QueryBar;

/// The records that the table over the store shows: the query bar's time
/// range and column filters, the free text of the filter field, and Clear
/// (what arrived before it is hidden). A change of the bar counts at once,
/// one of the free text once typing pauses (each would ask the store).
class ShownQuery final : public QObject {
    Q_OBJECT

  public:
    ShownQuery(QueryBar& bar, QLineEdit& filter, QObject* parent = nullptr);

    hostkit::Query query() const;

    /// Hides the records stored up to the id `throughId` (Clear): they stay
    /// stored, and come back with undoClear.
    void hideThrough(std::int64_t throughId);
    /// Shows again what hideThrough hid.
    void undoClear();
    bool hiding() const { return hiddenThrough.has_value(); }
    /// Only the records whose `column` equals `value`, in place of any
    /// filter on that column.
    void setColumnFilter(hostkit::Column column, const QString& value);
    /// The free text counts as it stands, without waiting for a pause.
    void settle();

  signals:
    void changed();

  private:
    QueryBar& bar;
    QLineEdit& filter;
    QTimer* pause;
    std::optional<std::int64_t> hiddenThrough;
};

}  // namespace kavro::accesslogger::desktop
