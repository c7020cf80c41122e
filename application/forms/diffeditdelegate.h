#ifndef DIFFEDITDELEGATE_H
#define DIFFEDITDELEGATE_H

#include <QItemDelegate>

// Edits a received quantity as a whole number from 0 up to the number shown
// in another cell of the same row: by default the cell to the left, or the
// column the table names (the waybill quantity in the act dialog). A bound
// cell that is empty or no number allows only 0.
class DiffEditDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    DiffEditDelegate();

    // The column whose number bounds the editor; -1 for the column to the
    // left of the edited one.
    void setBoundColumn(int column) { m_boundColumn = column; }
    int boundColumn() const { return m_boundColumn; }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

    // The largest value the editor of that cell accepts.
    int upperBound(const QModelIndex &index) const;

private:
    int m_boundColumn = -1;
};

#endif // DIFFEDITDELEGATE_H
