#include "cell_delegate.h"

#include <QPainter>

namespace kavro::accesslogger::desktop {

void CellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    // The cell's text margin, as the style leaves it.
    constexpr int margin = 4;
    // The view has drawn the row's background (the alternate colour) already.
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QPalette::ColorGroup group =
        option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    // A highlighted row's colour, from the rules; the selection still shows
    // over it. Text on a dark colour is drawn light.
    const QVariant background = index.data(Qt::BackgroundRole);
    QColor textColour =
        option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    if (selected) {
        painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    } else if (background.canConvert<QBrush>()) {
        const QBrush brush = background.value<QBrush>();
        painter->fillRect(option.rect, brush);
        textColour = brush.color().lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) {
        return;
    }
    // Drawn at a point on the base line, not laid out in a rectangle: one
    // line needs no line breaking, and the layout cost a quarter of the time.
    const QFontMetrics& metrics = option.fontMetrics;
    const QRect box = option.rect.adjusted(margin, 0, -margin, 0);
    const int baseline = box.top() + (box.height() - metrics.height()) / 2 + metrics.ascent();
    const QVariant alignment = index.data(Qt::TextAlignmentRole);
    // Alignment follows the layout direction, as a laid-out text's does.
    const bool right = (alignment.isValid() && (alignment.toInt() & Qt::AlignRight) != 0) !=
                       (option.direction == Qt::RightToLeft);
    const int x = right ? box.right() + 1 - metrics.horizontalAdvance(text) : box.left();
    painter->save();
    painter->setClipRect(option.rect);
    painter->setFont(option.font);
    painter->setPen(textColour);
    painter->drawText(QPoint(x, baseline), text);
    painter->restore();
}

}  // namespace kavro::accesslogger::desktop
