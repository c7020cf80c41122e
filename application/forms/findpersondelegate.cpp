#include "forms/findpersondelegate.h"

#include "db/editproductsmodel.h"
#include "forms/findpersondialog.h"

#include <QAbstractProxyModel>

FindPersonDelegate::FindPersonDelegate(bool allowClear, QObject *parent)
    : QItemDelegate(parent)
    , m_allowClear(allowClear)
{
}

QWidget *FindPersonDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                          const QModelIndex &) const
{
    return new FindPersonDialog(parent, m_allowClear);
}

void FindPersonDelegate::setEditorData(QWidget *, const QModelIndex &) const { }

void FindPersonDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                      const QModelIndex &index) const
{
    // The view commits the chooser whenever it closes; closing it without a
    // choice would otherwise write 0 and so remove the importer.
    const auto *chooser = qobject_cast<FindPersonDialog *>(editor);
    if (!chooser || chooser->result() != QDialog::Accepted)
        return;

    QModelIndex source = index;
    while (const auto *proxy = qobject_cast<const QAbstractProxyModel *>(model)) {
        source = proxy->mapToSource(source);
        model = proxy->sourceModel();
    }
    auto *products = qobject_cast<EditProductsModel *>(model);
    if (!products)
        return;
    products->setData(source, uint(chooser->personId()), Qt::EditRole);
    products->select();
}

void FindPersonDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                              const QModelIndex &) const
{
    // The chooser is a window of its own: the cell's corner on the screen.
    const QWidget *parent = editor->parentWidget();
    const QPoint corner
        = parent ? parent->mapToGlobal(option.rect.topLeft()) : option.rect.topLeft();
    editor->setGeometry(QRect(corner, QSize(EditorWidth, EditorHeight)));
}
