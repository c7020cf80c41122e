#include "forms/htmldelegate.h"

#include "common/richtextresources.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QTextDocument>

namespace {

void setSafeHtml(QTextDocument &document, const QString &html)
{
    document.setHtml(withoutResourceReferences(html));
}

} // namespace

HtmlDelegate::HtmlDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void HtmlDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);

    painter->save();

    QTextDocument document;
    setSafeHtml(document, item.text);

    // Background, selection, focus and icon by the style; the text is ours.
    item.text = QString();
    QStyle *style = item.widget ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

    const int iconWidth = item.icon.actualSize(item.rect.size()).width();
    painter->translate(item.rect.left() + iconWidth, item.rect.top());
    const QRect clip(0, 0, item.rect.width() + iconWidth, item.rect.height());
    painter->setClipRect(clip);

    document.setTextWidth(item.rect.width());
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    document.documentLayout()->draw(painter, context);

    painter->restore();
}

QSize HtmlDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);

    QTextDocument document;
    setSafeHtml(document, item.text);
    document.setTextWidth(item.rect.width());
    return QSize(int(document.idealWidth()), int(document.size().height()));
}
