#ifndef QUANTITYEDITDELEGATE_H
#define QUANTITYEDITDELEGATE_H

#include <QItemDelegate>

// Edits the quantity of a document line as the user counts it: whole
// pieces for a packed product, litres with up to three decimals for an
// unpacked one (capacity 0), written back as pieces or millilitres with the
// edit role. The model gives the line's capacity in CapacityRole; the
// displayed text may carry the unit (" л."), which the editor leaves out.
class QuantityEditDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    static const int CapacityRole = Qt::UserRole;

    explicit QuantityEditDelegate(QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    // A text that is no quantity (half typed, empty) leaves the model as it
    // was.
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;

    // The count a typed text stands for: pieces, or millilitres of litres
    // for an unpacked line; -1 when the text is no such quantity.
    static qint64 quantityFromText(const QString &text, bool unpacked);
    // A line's quantity as shown: pieces, or for an unpacked line (kept in
    // millilitres) litres with three decimals and the unit, "%1 л.".
    static QString quantityText(qint64 quantity, bool unpacked);
};

#endif // QUANTITYEDITDELEGATE_H
