#include "forms/htmldelegate.h"

#include "common/richtextresources.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QTextDocument>

namespace {

// More texts than a news list holds: the documents of earlier lists go.
const int MaxKeptDocuments = 256;

} // namespace

HtmlDelegate::HtmlDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

QTextDocument *HtmlDelegate::document(const QString &html, int width) const
{
    QTextDocument *document = m_documents.value(html);
    if (!document) {
        if (m_documents.size() >= MaxKeptDocuments) {
            qDeleteAll(m_documents);
            m_documents.clear();
        }
        // The model has read its peer's parts (within their bounds) without
        // what would load a resource; the document loads nothing either.
        document = new NoResourceDocument(const_cast<HtmlDelegate *>(this));
        document->setHtml(html);
        m_documents.insert(html, document);
    }
    document->setTextWidth(width);
    return document;
}

void HtmlDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);

    painter->save();

    QTextDocument *text = document(item.text, item.rect.width());

    // Background, selection, focus and icon by the style; the text is ours.
    item.text = QString();
    QStyle *style = item.widget ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

    const int iconWidth = item.icon.actualSize(item.rect.size()).width();
    painter->translate(item.rect.left() + iconWidth, item.rect.top());
    const QRect clip(0, 0, item.rect.width() + iconWidth, item.rect.height());
    painter->setClipRect(clip);

    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    text->documentLayout()->draw(painter, context);

    painter->restore();
}

QSize HtmlDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);

    const QTextDocument *text = document(item.text, item.rect.width());
    return QSize(int(text->idealWidth()), int(text->size().height()));
}
