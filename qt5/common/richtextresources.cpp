#include "common/richtextresources.h"

#include <QColor>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QUrl>
#include <QVariant>

namespace {

// Reads the markup without loading anything it names: an image, a style
// sheet or an import is refused while it is read.
class RefusingDocument : public QTextDocument
{
protected:
    QVariant loadResource(int, const QUrl &) override { return QVariant(); }
};

QString escapedText(const QString &text)
{
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QChar::LineSeparator, QLatin1String("<br>"));
    return escaped;
}

// The character format of a fragment as allowed tags around its text:
// emphasis, colour and size as numbers, a link target as escaped text.
QString fragmentHtml(const QTextFragment &fragment)
{
    const QTextCharFormat format = fragment.charFormat();
    QString html = escapedText(fragment.text());
    if (format.fontStrikeOut())
        html = QStringLiteral("<s>%1</s>").arg(html);
    if (format.fontUnderline())
        html = QStringLiteral("<u>%1</u>").arg(html);
    if (format.fontItalic())
        html = QStringLiteral("<i>%1</i>").arg(html);
    if (format.fontWeight() > QFont::Normal)
        html = QStringLiteral("<b>%1</b>").arg(html);

    QStringList style;
    if (format.hasProperty(QTextFormat::ForegroundBrush))
        style << QStringLiteral("color:%1").arg(format.foreground().color().name());
    if (format.hasProperty(QTextFormat::FontPointSize))
        style << QStringLiteral("font-size:%1pt").arg(format.fontPointSize());
    else if (format.hasProperty(QTextFormat::FontPixelSize))
        style
            << QStringLiteral("font-size:%1px").arg(format.intProperty(QTextFormat::FontPixelSize));
    if (!style.isEmpty())
        html = QStringLiteral("<span style=\"%1\">%2</span>")
                   .arg(style.join(QLatin1Char(';')), html);
    if (format.hasProperty(QTextFormat::FontSizeAdjustment)) {
        const int size = qBound(1, format.intProperty(QTextFormat::FontSizeAdjustment) + 3, 7);
        html = QStringLiteral("<font size=\"%1\">%2</font>").arg(size).arg(html);
    }

    // A link is followed only when clicked; its target never loads here.
    if (format.isAnchor() && !format.anchorHref().isEmpty())
        html = QStringLiteral("<a href=\"%1\">%2</a>")
                   .arg(format.anchorHref().toHtmlEscaped(), html);
    return html;
}

QString blockHtml(const QTextBlock &block)
{
    QString html;
    if (const QTextList *list = block.textList())
        html = escapedText(list->itemText(block)) + QLatin1Char(' ');
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        // Images and other objects are what would be loaded: they go.
        if (fragment.isValid() && fragment.charFormat().objectType() == QTextFormat::NoObject)
            html += fragmentHtml(fragment);
    }
    return html;
}

QString alignment(const QTextBlock &block)
{
    const Qt::Alignment align = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
    if (align & Qt::AlignHCenter)
        return QStringLiteral(" align=\"center\"");
    if (align & Qt::AlignRight)
        return QStringLiteral(" align=\"right\"");
    if (align & Qt::AlignJustify)
        return QStringLiteral(" align=\"justify\"");
    return QString();
}

} // namespace

QString withoutResourceReferences(const QString &html)
{
    // Plain text: nothing to read as markup.
    if (!html.contains(QLatin1Char('<')) && !html.contains(QLatin1Char('&')))
        return html;

    RefusingDocument document;
    document.setHtml(html);
    // Built anew from what was read, with only the tags above: no spelling
    // of the original (entities, escapes, letter case, broken tags) reaches
    // the output, and none of the tags written can name a resource. Tables
    // and lists become their paragraphs.
    QStringList blocks;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        blocks << blockHtml(block);
    if (document.blockCount() == 1 && alignment(document.begin()).isEmpty())
        return blocks.first();
    QString rebuilt;
    QTextBlock block = document.begin();
    for (const QString &text : qAsConst(blocks)) {
        rebuilt += QStringLiteral("<p%1>%2</p>").arg(alignment(block), text);
        block = block.next();
    }
    return rebuilt;
}
