/*
 * Paints each cell directly from the style option and the index's display and alignment roles,
 * background first and text over it, bypassing the base class's paint.
 */
#include "cell_delegate.h"

#include <QPainter>

namespace kavro::accesslogger::desktop {

void CellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    // The cell's text margin, as the style leaves it.
    constexpr int margin = 4;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QPalette::ColorGroup group =
        option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    // Selection wins over the alternate band; a plain row gets no fill, so what is already behind
    // it shows.
    if (selected) {
        painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    } else if (option.features.testFlag(QStyleOptionViewItem::Alternate)) {
        painter->fillRect(option.rect, option.palette.brush(group, QPalette::AlternateBase));
    }
    const QVariant alignment = index.data(Qt::TextAlignmentRole);
    // Without an alignment from the model, text sits left and vertically centred.
    const int flags = Qt::TextSingleLine |
                      (alignment.isValid() ? alignment.toInt() : Qt::AlignLeft | Qt::AlignVCenter);
    // The clip and pen set below must not carry over to whatever this painter draws next.
    painter->save();
    painter->setClipRect(option.rect);
    painter->setPen(
        option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    // A cell 100 wide leaves 92 for text.
    painter->drawText(option.rect.adjusted(margin, 0, -margin, 0), flags,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

}  // namespace kavro::accesslogger::desktop
