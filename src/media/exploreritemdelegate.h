#pragma once

#include <QStyledItemDelegate>

// Paints selected and hovered explorer items on a rounded background, then the item itself.
class ExplorerItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QColor selectedColor() { return QColor(32, 46, 60, 180); }
    static QColor hoverColor() { return QColor(110, 200, 215, 190); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
