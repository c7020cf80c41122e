/*
 * Centres a cell's icon and leaves all painting to QStyledItemDelegate.
 */
#include "forms/actsyncstatepaintdelegate.h"

ActSyncStatePaintDelegate::ActSyncStatePaintDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void ActSyncStatePaintDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    // The option is const, so the alignment is changed in a copy.
    QStyleOptionViewItem centred(option);
    centred.decorationAlignment = Qt::AlignHCenter;
    QStyledItemDelegate::paint(painter, centred, index);
}
