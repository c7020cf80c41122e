#include "common/richtextresources.h"

#include <QColor>
#include <QHash>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QUrl>
#include <QVariant>

QVariant NoResourceDocument::loadResource(int, const QUrl &)
{
    return QVariant();
}

namespace {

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

// How deep Qt's reader will nest the elements, read as it reads them:
// every "<" opens a tag; a word (a name or a value) is quoted only when it
// begins with a quote and otherwise runs to a blank, ">", "/>", "<" or "=";
// a closing tag closes the nearest open element of its name with all inside
// it, and one that closes nothing is passed over; a "/" after the attributes
// closes the tag itself; img, hr, br and meta hold nothing. One pass, each
// element opened and closed once, stopping at the first level past the
// bound.
class QtNesting
{
public:
    explicit QtNesting(const QString &html)
        : m_html(html)
        , m_size(html.size())
    {
    }

    bool deeperThan(int bound)
    {
        for (m_pos = m_html.indexOf(QLatin1Char('<')); m_pos >= 0;
             m_pos = m_html.indexOf(QLatin1Char('<'), m_pos)) {
            ++m_pos;
            if (readTag() && m_open.size() > bound)
                return true;
        }
        return false;
    }

private:
    bool isAt(QLatin1Char c) const { return m_pos < m_size && m_html.at(m_pos) == c; }

    void eatSpace()
    {
        while (m_pos < m_size && m_html.at(m_pos).isSpace())
            ++m_pos;
    }

    void skipPast(QLatin1Char c)
    {
        const int at = m_html.indexOf(c, m_pos);
        m_pos = at < 0 ? m_size : at + 1;
    }

    QString word()
    {
        if (isAt(QLatin1Char('"')) || isAt(QLatin1Char('\''))) {
            const QChar quote = m_html.at(m_pos);
            const int start = m_pos + 1;
            const int end = m_html.indexOf(quote, start);
            m_pos = end < 0 ? m_size : end + 1;
            return m_html.mid(start, (end < 0 ? m_size : end) - start);
        }
        const int start = m_pos;
        for (; m_pos < m_size; ++m_pos) {
            const QChar c = m_html.at(m_pos);
            if (c == QLatin1Char('>') || c == QLatin1Char('<') || c == QLatin1Char('=')
                || c.isSpace()
                || (c == QLatin1Char('/') && m_pos + 1 < m_size
                    && m_html.at(m_pos + 1) == QLatin1Char('>')))
                break;
        }
        return m_html.mid(start, m_pos - start);
    }

    // The tag after a "<"; true when it opened an element that holds others.
    bool readTag()
    {
        eatSpace();
        if (isAt(QLatin1Char('!'))) {
            ++m_pos;
            if (m_html.midRef(m_pos, 2) == QLatin1String("--")) {
                const int end = m_html.indexOf(QLatin1String("-->"), m_pos + 2);
                m_pos = end < 0 ? m_size : end + 3;
            } else {
                skipPast(QLatin1Char('>'));
            }
            return false;
        }
        if (isAt(QLatin1Char('/'))) {
            ++m_pos;
            close(word().toLower().trimmed());
            skipPast(QLatin1Char('>'));
            return false;
        }
        const QString name = word().toLower();
        if (m_pos < m_size && m_html.at(m_pos).isSpace())
            skipAttributes();
        bool closed = false;
        for (; m_pos < m_size && m_html.at(m_pos) != QLatin1Char('>'); ++m_pos)
            closed = closed || m_html.at(m_pos) == QLatin1Char('/');
        ++m_pos;
        static const QStringList empty = QStringLiteral("img hr br meta").split(QLatin1Char(' '));
        // A tag without a name holds nothing that follows it.
        if (closed || name.isEmpty() || empty.contains(name))
            return false;
        m_open << name;
        ++m_openByName[name];
        return true;
    }

    void skipAttributes()
    {
        while (m_pos < m_size) {
            eatSpace();
            if (isAt(QLatin1Char('>')) || isAt(QLatin1Char('/')) || word().isEmpty())
                return;
            eatSpace();
            if (isAt(QLatin1Char('='))) {
                ++m_pos;
                eatSpace();
                word();
            }
        }
    }

    void close(const QString &name)
    {
        if (m_openByName.value(name) == 0)
            return;
        for (QString last; last != name;) {
            last = m_open.takeLast();
            --m_openByName[last];
        }
    }

    const QString &m_html;
    const int m_size;
    int m_pos = 0;
    QStringList m_open;
    QHash<QString, int> m_openByName;
};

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
            // An entity is short: the ";" is looked for within its reach
            // only, or a text of many "&" is read once for each.
            const int semicolon = html.midRef(at + 1, 10).indexOf(QLatin1Char(';')) + at + 1;
            if (semicolon > at + 1) {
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
    if (html.size() > MaxRichTextLength || QtNesting(html).deeperThan(MaxRichTextDepth)) {
        QString text = textWithoutTags(html);
        if (text.size() > MaxRichTextLength)
            text = text.left(MaxRichTextLength) + QChar(0x2026);
        QString plain = text.toHtmlEscaped();
        plain.replace(QLatin1Char('\n'), QLatin1String("<br>"));
        return plain;
    }

    NoResourceDocument document;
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
