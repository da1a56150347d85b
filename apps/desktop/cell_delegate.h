#pragma once

#include <QStyledItemDelegate>

namespace kavro::accesslogger::desktop {

/// Draws a cell of the record table as one line of plain text from a point
/// on its base line, clipped to the cell. The style's own item drawing lays
/// each text out three times (size, elision, drawing); with a screenful of
/// new cells repainted each time the table follows new rows, text was most
/// of the window's time.
class CellDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace kavro::accesslogger::desktop
