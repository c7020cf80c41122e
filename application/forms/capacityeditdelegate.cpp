/*
 * Edits a capacity as litres in a line edit and hands the model millilitres. The view calls
 * createEditor(), then setEditorData() to fill the field, and setModelData() when the edit is
 * committed.
 */
#include "forms/capacityeditdelegate.h"

#include "records/conversions.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>

CapacityEditDelegate::CapacityEditDelegate(QObject *parent)
    : QItemDelegate(parent)
{
}

QWidget *CapacityEditDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                            const QModelIndex &) const
{
    // The line edit belongs to the parent widget and the validator to the line edit, so neither is
    // deleted here.
    auto *editor = new QLineEdit(parent);
    // What litresFromString reads; letters and a fourth decimal cannot be
    // typed.
    editor->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^\\d+([.,]\\d{0,3})?$")), editor));
    return editor;
}

void CapacityEditDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        line->setText(index.data(Qt::DisplayRole).toString());
}

void CapacityEditDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                        const QModelIndex &index) const
{
    const auto *line = qobject_cast<QLineEdit *>(editor);
    if (!line)
        return;
    const qint64 millilitres = litresFromString(line->text());
    // A negative result means the text was not read as a number; the cell then keeps its old
    // value. "0,7" arrives as 700.
    if (millilitres < 0)
        return;
    model->setData(index, millilitres, Qt::EditRole);
}
