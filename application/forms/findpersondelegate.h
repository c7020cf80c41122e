#ifndef FINDPERSONDELEGATE_H
#define FINDPERSONDELEGATE_H

#include <QItemDelegate>

// The editor of an organisation cell of the product directory: the
// counterparty chooser, opened as a window over the cell. Only an accepted
// choice is written ("Выбрать", a double click, or "Очистить" where clearing
// is allowed, which writes 0); a cancelled or closed chooser leaves the cell
// as it was. The list is read again after a write, so that the cell shows
// the organisation's name.
class FindPersonDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit FindPersonDelegate(bool allowClear, QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    // The chooser opens with its own list, not with the cell's value.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

    static const int EditorWidth = 600;
    static const int EditorHeight = 400;

private:
    bool m_allowClear;
};

#endif // FINDPERSONDELEGATE_H
