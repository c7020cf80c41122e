#include "common/richtextresources.h"

#include <QColor>
#include <QHash>
#include <QStringList>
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

// One tag of the text, read without Qt's reader.
struct Tag
{
    int end = 0; // just past the tag
    QString name; // lower case; empty for a comment or a declaration
    bool closing = false;
    bool selfClosing = false;
};

// The tag at from (a '<'); a '<' that opens none gives end == from.
Tag readTag(const QString &html, int from)
{
    Tag tag;
    tag.end = from;
    const int size = html.size();
    int at = from + 1;
    if (html.midRef(at, 3) == QLatin1String("!--")) {
        const int close = html.indexOf(QLatin1String("-->"), at + 3);
        tag.end = close < 0 ? size : close + 3;
        return tag;
    }
    if (at < size && html.at(at) == QLatin1Char('/')) {
        tag.closing = true;
        ++at;
    }
    const int nameStart = at;
    while (at < size && (html.at(at).isLetterOrNumber()))
        ++at;
    const bool declaration
        = !tag.closing && nameStart < size && html.at(nameStart) == QLatin1Char('!');
    if (at == nameStart && !declaration)
        return tag;
    tag.name = html.mid(nameStart, at - nameStart).toLower();
    // The rest up to the '>' outside quotes.
    QChar quote;
    for (; at < size; ++at) {
        const QChar c = html.at(at);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            tag.selfClosing = html.at(at - 1) == QLatin1Char('/');
            tag.end = at + 1;
            return tag;
        }
    }
    tag.end = size;
    return tag;
}

// Elements that never hold others.
bool isVoid(const QString &name)
{
    static const QStringList names
        = QStringLiteral("area base br col embed hr img input link meta param "
                         "source track wbr")
              .split(QLatin1Char(' '));
    return names.contains(name);
}

// Whether the elements nest deeper than the bound; one pass over the text,
// stopping at the first level past it.
bool nestsTooDeep(const QString &html)
{
    int depth = 0;
    int at = html.indexOf(QLatin1Char('<'));
    while (at >= 0) {
        const Tag tag = readTag(html, at);
        if (tag.end > at && !tag.name.isEmpty() && !isVoid(tag.name) && !tag.selfClosing) {
            if (tag.closing)
                depth = qMax(0, depth - 1);
            else if (++depth > MaxRichTextDepth)
                return true;
        }
        at = html.indexOf(QLatin1Char('<'), qMax(tag.end, at + 1));
    }
    return false;
}

QChar entityChar(const QString &name)
{
    static const QHash<QString, QChar> named{
        {QStringLiteral("amp"), QLatin1Char('&')},   {QStringLiteral("lt"), QLatin1Char('<')},
        {QStringLiteral("gt"), QLatin1Char('>')},    {QStringLiteral("quot"), QLatin1Char('"')},
        {QStringLiteral("apos"), QLatin1Char('\'')}, {QStringLiteral("nbsp"), QLatin1Char(' ')}};
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)
            ? name.midRef(2).toUInt(&ok, 16)
            : name.midRef(1).toUInt(&ok, 10);
        return ok && code > 0 && code <= 0xFFFF ? QChar(ushort(code)) : QChar();
    }
    return named.value(name);
}

// The text without its tags, read in one pass: breaks and the starts of
// paragraphs, rows and items become line breaks, the common entities their
// characters; anything else stays as written.
QString textWithoutTags(const QString &html)
{
    static const QStringList breaking
        = QStringLiteral("br p div tr li table").split(QLatin1Char(' '));
    QString text;
    text.reserve(html.size());
    const int size = html.size();
    for (int at = 0; at < size;) {
        const QChar c = html.at(at);
        if (c == QLatin1Char('<')) {
            const Tag tag = readTag(html, at);
            if (tag.end > at) {
                if (!tag.closing && breaking.contains(tag.name) && !text.isEmpty()
                    && (tag.name == QLatin1String("br") || !text.endsWith(QLatin1Char('\n'))))
                    text += QLatin1Char('\n');
                at = tag.end;
                continue;
            }
        } else if (c == QLatin1Char('&')) {
            const int semicolon = html.indexOf(QLatin1Char(';'), at + 1);
            if (semicolon > at + 1 && semicolon - at <= 10) {
                const QChar decoded = entityChar(html.mid(at + 1, semicolon - at - 1));
                if (!decoded.isNull()) {
                    text += decoded;
                    at = semicolon + 1;
                    continue;
                }
            }
        }
        text += c;
        ++at;
    }
    return text;
}

} // namespace

QString withoutResourceReferences(const QString &html)
{
    // Plain text: nothing to read as markup.
    if (!html.contains(QLatin1Char('<')) && !html.contains(QLatin1Char('&')))
        return html;
    if (html.size() > MaxRichTextLength || nestsTooDeep(html)) {
        QString text = textWithoutTags(html);
        if (text.size() > MaxRichTextLength)
            text = text.left(MaxRichTextLength) + QChar(0x2026);
        QString plain = text.toHtmlEscaped();
        plain.replace(QLatin1Char('\n'), QLatin1String("<br>"));
        return plain;
    }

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
