/*
 * Fills selected or hovered items with a rounded background, then lets the standard delegate paint
 * the item over it.
 */
#include "exploreritemdelegate.h"

#include <QPainter>

void ExplorerItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    if (selected || hovered) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(selected ? selectedColor() : hoverColor());
        // Inset by one pixel on each side so neighbouring rounded fills stay apart; corners have a
        // radius of six.
        painter->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 6, 6);
        painter->restore();
    }
    QStyledItemDelegate::paint(painter, option, index);
}
