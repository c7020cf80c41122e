#ifndef HTMLDELEGATE_H
#define HTMLDELEGATE_H

#include <QStyledItemDelegate>

// Paints an item's display text as rich text beside its icon, and sizes the
// item by that text. The text comes from outside (the maker's server):
// whatever in it would load an image, a style sheet or a file is dropped
// before it is laid out.
class HtmlDelegate : public QStyledItemDelegate
{
public:
    explicit HtmlDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

#endif // HTMLDELEGATE_H
