#ifndef ACTSYNCSTATEPAINTDELEGATE_H
#define ACTSYNCSTATEPAINTDELEGATE_H

#include <QStyledItemDelegate>

// Paints a state icon in the middle of its cell; the rest as the standard
// delegate does.
class ActSyncStatePaintDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ActSyncStatePaintDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};

#endif // ACTSYNCSTATEPAINTDELEGATE_H
