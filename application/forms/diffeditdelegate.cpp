#include "forms/diffeditdelegate.h"

#include <QIntValidator>
#include <QLineEdit>

DiffEditDelegate::DiffEditDelegate()
    : QItemDelegate(nullptr)
{
}

QWidget *DiffEditDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                        const QModelIndex &index) const
{
    auto *editor = new QLineEdit(parent);
    editor->setValidator(new QIntValidator(0, upperBound(index), editor));
    return editor;
}

int DiffEditDelegate::upperBound(const QModelIndex &index) const
{
    if (!index.isValid())
        return 0;
    const int column = m_boundColumn >= 0 ? m_boundColumn : index.column() - 1;
    bool ok = false;
    const int bound
        = index.sibling(index.row(), column).data(Qt::DisplayRole).toString().toInt(&ok, 10);
    return ok && bound > 0 ? bound : 0;
}
