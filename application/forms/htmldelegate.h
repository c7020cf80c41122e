#ifndef HTMLDELEGATE_H
#define HTMLDELEGATE_H

#include <QHash>
#include <QStyledItemDelegate>

class QTextDocument;

// Paints an item's display text as rich text beside its icon, and sizes the
// item by that text. The model has read what came from outside (the maker's
// server) within the bounds of what is read as markup; the document loads
// no image, style sheet or file the text names. Each text is read once and
// its document kept for every later paint and size.
class HtmlDelegate : public QStyledItemDelegate
{
public:
    explicit HtmlDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // The document of that text laid out to the width, read on first use;
    // a child of the delegate.
    QTextDocument *document(const QString &html, int width) const;

    mutable QHash<QString, QTextDocument *> m_documents;
};

#endif // HTMLDELEGATE_H
