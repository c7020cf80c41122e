#ifndef CAPACITYEDITDELEGATE_H
#define CAPACITYEDITDELEGATE_H

#include <QItemDelegate>

// The editor of a capacity cell: litres with up to three decimals, "." or
// "," ("0.5", "0,700", "1"), written as millilitres. A text that is not such
// a number is not written.
class CapacityEditDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit CapacityEditDelegate(QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    // The cell's text as shown ("0.500").
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
};

#endif // CAPACITYEDITDELEGATE_H
