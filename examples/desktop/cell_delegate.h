#pragma once

#include <QStyledItemDelegate>

namespace kavro::accesslogger::desktop {

/// Draws a cell of the record table as one line of plain text, clipped to
/// the cell. The style's own item drawing lays each text out three times
/// (size, elision, drawing); with a screenful of cells repainted once a
/// frame under load that was most of the window's time.
class CellDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace kavro::accesslogger::desktop
