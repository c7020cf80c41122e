#include "common/richtextresources.h"

#include "common/htmltokenizer.h"

#include <QColor>
#include <QHash>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVector>

#include <initializer_list>

QVariant NoResourceDocument::loadResource(int, const QUrl &)
{
    return QVariant();
}

namespace {

// What the filter and the markup rule looked at in this thread
// (richTextCharactersRead).
thread_local qint64 charactersRead = 0;

bool isAsciiDigit(QChar c, int base)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return true;
    const QChar lower = c.toLower();
    return base == 16 && lower >= QLatin1Char('a') && lower <= QLatin1Char('f');
}

// A character reference at a "&" of the text: its length (0 when it is
// none), and the character it stands for when that is known here.
struct Reference
{
    int length = 0;
    bool numeric = false;
    QString character;
};

Reference referenceAt(const QString &text, int at, int end)
{
    static const QHash<QString, QChar> named{
        {QStringLiteral("amp"), QLatin1Char('&')},   {QStringLiteral("lt"), QLatin1Char('<')},
        {QStringLiteral("gt"), QLatin1Char('>')},    {QStringLiteral("quot"), QLatin1Char('"')},
        {QStringLiteral("apos"), QLatin1Char('\'')}, {QStringLiteral("nbsp"), QLatin1Char(' ')}};
    Reference reference;
    int pos = at + 1;
    if (pos < end && text.at(pos) == QLatin1Char('#')) {
        ++pos;
        int base = 10;
        if (pos < end && text.at(pos).toLower() == QLatin1Char('x')) {
            base = 16;
            ++pos;
        }
        // A reference is short: its ";" is looked for within its reach
        // only, or a text of many "&#" is read once for each.
        const int digits = pos;
        while (pos < end && pos - digits < 8 && isAsciiDigit(text.at(pos), base))
            ++pos;
        if (pos == digits || pos >= end || text.at(pos) != QLatin1Char(';'))
            return reference;
        bool ok = false;
        const uint code = text.midRef(digits, pos - digits).toUInt(&ok, base);
        reference.length = pos + 1 - at;
        reference.numeric = true;
        // Qt's reader ends the text at a U+0000; what names no character
        // becomes the replacement character, as in browsers.
        const bool valid = ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        reference.character
            = valid ? QString::fromUcs4(&code, 1) : QString(QChar(QChar::ReplacementCharacter));
        return reference;
    }
    const int name = pos;
    while (pos < end && pos - name <= 32
           && (HtmlTokenizer::isAsciiLetter(text.at(pos)) || isAsciiDigit(text.at(pos), 10)))
        ++pos;
    if (pos == name || !HtmlTokenizer::isAsciiLetter(text.at(name)) || pos >= end
        || text.at(pos) != QLatin1Char(';'))
        return reference;
    reference.length = pos + 1 - at;
    const QChar known = named.value(text.mid(name, pos - name));
    if (!known.isNull())
        reference.character = known;
    return reference;
}

// The run with the references known here replaced by their characters;
// others stay as written. Only the run is searched: a body of many runs is
// read once, not once for each run.
QString decoded(const QStringRef &run)
{
    QString result;
    result.reserve(run.size());
    const int end = run.size();
    for (int at = 0; at < end;) {
        const int amp = run.indexOf(QLatin1Char('&'), at);
        const int stop = amp < 0 ? end : amp;
        charactersRead += (amp < 0 ? end : amp + 1) - at;
        result += run.mid(at, stop - at);
        at = stop;
        if (at == end)
            break;
        const Reference reference
            = referenceAt(*run.string(), run.position() + at, run.position() + end);
        if (reference.length > 0 && !reference.character.isNull()) {
            result += reference.character;
            at += reference.length;
        } else {
            result += QLatin1Char('&');
            ++at;
        }
    }
    return result;
}

QString decoded(const QString &text)
{
    return decoded(QStringRef(&text));
}

void appendEscaped(QString *out, QChar c, bool inAttribute)
{
    switch (c.unicode()) {
    case '<':
        *out += QLatin1String("&lt;");
        break;
    case '>':
        *out += QLatin1String("&gt;");
        break;
    case '&':
        *out += QLatin1String("&amp;");
        break;
    case '"':
        if (inAttribute)
            *out += QLatin1String("&#34;");
        else
            *out += c;
        break;
    case 0:
        *out += QChar(QChar::ReplacementCharacter);
        break;
    default:
        *out += c;
    }
}

QString escapedAttribute(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value)
        appendEscaped(&escaped, c, true);
    return escaped;
}

// A colour as "#rrggbb": a name or number QColor knows, or rgb(r, g, b).
QString colorOf(QString value)
{
    value = value.trimmed().toLower();
    if ((value.startsWith(QLatin1String("rgb(")) || value.startsWith(QLatin1String("rgba(")))
        && value.endsWith(QLatin1Char(')'))) {
        const int open = value.indexOf(QLatin1Char('('));
        const QVector<QStringRef> parts
            = value.midRef(open + 1, value.size() - open - 2).split(QLatin1Char(','));
        if (parts.size() < 3 || parts.size() > 4)
            return QString();
        int rgb[3];
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            rgb[i] = qBound(0, parts.at(i).trimmed().toInt(&ok), 255);
            if (!ok)
                return QString();
        }
        return QColor(rgb[0], rgb[1], rgb[2]).name();
    }
    if (value.size() > 32 || value == QLatin1String("transparent") || !QColor::isValidColor(value))
        return QString();
    return QColor(value).name();
}

QString alignmentOf(const QString &value)
{
    static const QStringList known
        = QStringLiteral("left right center justify").split(QLatin1Char(' '));
    const QString align = value.trimmed().toLower();
    return known.contains(align) ? align : QString();
}

// The part of a style attribute that is written again: text colour, size,
// weight, slant and lines, and a paragraph's alignment; each value read
// and written anew, so that nothing else (no url(), no escapes) passes.
struct Style
{
    QString color;
    QString fontSize;
    QString fontWeight;
    QString fontStyle;
    QString decoration;
    QString align;

    explicit Style(const QString &declarations);
    QString css() const;
};

Style::Style(const QString &declarations)
{
    const QVector<QStringRef> parts = declarations.splitRef(QLatin1Char(';'));
    for (const QStringRef &part : parts) {
        const int colon = part.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString property = part.left(colon).trimmed().toString().toLower();
        QString value = part.mid(colon + 1).trimmed().toString().toLower();
        if (value.endsWith(QLatin1String("!important")))
            value = value.chopped(10).trimmed();
        if (property == QLatin1String("color")) {
            color = colorOf(value);
        } else if (property == QLatin1String("font-size")) {
            // Qt's layout never ends a document taller than about 2^23
            // pixels: a size is written up to one that keeps a text of the
            // length bound, one word a line, well within it.
            const QString unit = value.right(2);
            bool ok = false;
            const double size = value.chopped(qMin(2, value.size())).trimmed().toDouble(&ok);
            if (ok && size > 0 && unit == QLatin1String("pt"))
                fontSize = QString::number(qMin(size, 72.0)) + unit;
            else if (ok && size > 0 && unit == QLatin1String("px"))
                fontSize = QString::number(qRound(qMin(size, 96.0))) + unit;
        } else if (property == QLatin1String("font-weight")) {
            bool ok = false;
            const int weight = value.toInt(&ok);
            if (value == QLatin1String("bold") || value == QLatin1String("bolder"))
                fontWeight = QStringLiteral("bold");
            else if (value == QLatin1String("normal") || value == QLatin1String("lighter"))
                fontWeight = QStringLiteral("normal");
            else if (ok && weight >= 100 && weight <= 900)
                fontWeight = QString::number(weight);
        } else if (property == QLatin1String("font-style")) {
            if (value == QLatin1String("italic") || value == QLatin1String("oblique"))
                fontStyle = QStringLiteral("italic");
            else if (value == QLatin1String("normal"))
                fontStyle = value;
        } else if (property == QLatin1String("text-decoration")) {
            QStringList lines;
            for (const QString &line :
                 {QStringLiteral("none"), QStringLiteral("underline"), QStringLiteral("overline"),
                  QStringLiteral("line-through")}) {
                if (value.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(line))
                    lines << line;
            }
            decoration = lines.join(QLatin1Char(' '));
        } else if (property == QLatin1String("text-align")) {
            align = alignmentOf(value);
        }
    }
}

QString Style::css() const
{
    QStringList css;
    if (!color.isEmpty())
        css << QStringLiteral("color:") + color;
    if (!fontSize.isEmpty())
        css << QStringLiteral("font-size:") + fontSize;
    if (!fontWeight.isEmpty())
        css << QStringLiteral("font-weight:") + fontWeight;
    if (!fontStyle.isEmpty())
        css << QStringLiteral("font-style:") + fontStyle;
    if (!decoration.isEmpty())
        css << QStringLiteral("text-decoration:") + decoration;
    return css.join(QLatin1Char(';'));
}

// The size attribute of a font: 1 to 7, or a step up or down from the
// normal size.
QString fontSizeOf(const QString &value)
{
    const QString size = value.trimmed();
    bool ok = false;
    const int number = size.toInt(&ok);
    if (!ok)
        return QString();
    if (size.startsWith(QLatin1Char('+')) || size.startsWith(QLatin1Char('-')))
        return (number < 0 ? QStringLiteral("-") : QStringLiteral("+"))
            + QString::number(qMin(qAbs(number), 6));
    return QString::number(qBound(1, number, 7));
}

enum class Role {
    Inline, // text formatting: written when it is one of ours
    Block, // a paragraph, or what holds paragraphs
    Void, // holds nothing
    RawText, // holds what is not text to show: a style sheet, a script
    // Holds text shown with its "<" as written, as browsers show it: xmp
    // (its references too, in a preformatted block), textarea (its
    // references read).
    LiteralText,
    EscapableText,
    Frame, // html, head, body: the document itself
};

struct Element
{
    Role role = Role::Inline;
    QLatin1String written; // the tag written for it; none when empty
};

const QHash<QString, Element> &elements()
{
    static const QHash<QString, Element> elements = [] {
        QHash<QString, Element> elements;
        const auto add = [&elements](const char *names, Role role, const char *written) {
            for (const QString &name : QString::fromLatin1(names).split(QLatin1Char(' ')))
                elements.insert(name, {role, QLatin1String(written)});
        };
        add("b strong", Role::Inline, "b");
        add("i em cite dfn var", Role::Inline, "i");
        add("u ins", Role::Inline, "u");
        add("s strike del", Role::Inline, "s");
        add("big", Role::Inline, "big");
        add("small", Role::Inline, "small");
        add("sub", Role::Inline, "sub");
        add("sup", Role::Inline, "sup");
        add("code tt kbd samp", Role::Inline, "code");
        add("a", Role::Inline, "a");
        add("span", Role::Inline, "span");
        add("font", Role::Inline, "font");
        add("p", Role::Block, "p");
        add("h1", Role::Block, "h1");
        add("h2", Role::Block, "h2");
        add("h3", Role::Block, "h3");
        add("h4", Role::Block, "h4");
        add("h5", Role::Block, "h5");
        add("h6", Role::Block, "h6");
        add("pre", Role::Block, "pre");
        // Tables and lists become their paragraphs: each item and cell a
        // paragraph of its own, the lists, tables and rows around them not
        // written (they would only nest deeper). A quotation keeps no
        // indent, which nesting would pile up past the width of the text.
        add("div center blockquote address hr li dt dd caption td th", Role::Block, "div");
        add("ul ol dl table thead tbody tfoot tr", Role::Block, "");
        add("br img input meta link col colgroup area base basefont embed param source track wbr "
            "image keygen bgsound",
            Role::Void, "");
        // Qt knows nobr (not written: it only keeps lines from breaking) and
        // qt (the document, as html).
        add("nobr", Role::Inline, "");
        // Elements of HTML that Qt does not know: a body of them is markup
        // all the same. Sections become paragraphs; the others only their
        // text.
        add("article aside details dialog dir fieldset figcaption figure footer form header "
            "hgroup legend main menu nav search section summary",
            Role::Block, "div");
        add("listing", Role::Block, "pre");
        add("abbr acronym applet audio bdi bdo blink button canvas data datalist label map mark "
            "marquee math meter noscript object optgroup option output picture progress q rb rp "
            "rt rtc ruby select slot svg time video",
            Role::Inline, "");
        add("style script title iframe noembed noframes template", Role::RawText, "");
        add("xmp", Role::LiteralText, "pre");
        add("textarea", Role::EscapableText, "");
        add("html head body qt", Role::Frame, "");
        return elements;
    }();
    return elements;
}

Element elementOf(const QString &name)
{
    return elements().value(name);
}

// The text of an element whose "<" shows as written, read up to its end tag.
struct ShownText
{
    int from = 0;
    int to = 0;
    bool references = false; // its references read, not shown as written
};

// The one place that tells how such text shows: xmp's as written, its
// references too; textarea's with its references read.
ShownText shownText(HtmlTokenizer &tokens, const QString &name, Role role)
{
    const HtmlToken content = tokens.rawText(name);
    return {content.from, content.to, role == Role::EscapableText};
}

// An element open while the body is read, with the innermost elements of a
// few kinds open at or below it: the places an implied end tag closes to.
struct Open
{
    QString name;
    Role role = Role::Inline;
    QLatin1String written; // the tag written for it; none when empty
    bool breaks = false; // a paragraph past the depth bound: line breaks stand for it
    int block = -1;
    int writtenBlock = -1;
    int list = -1; // ul or ol
    int item = -1; // li, dt or dd inside the innermost list
    int section = -1; // thead, tbody or tfoot inside the innermost table
    int row = -1; // tr inside the innermost table
    int cell = -1; // td or th inside the innermost row
    int items = 0; // a numbered list's items so far
    int wrapper = -1; // its place among the elements that open the text
};

// One of the elements that open what is written, each inside the one
// before: where its start tag ends and its end tag lies.
struct Wrapper
{
    bool bare = false; // a p or div without attributes
    int openEnd = 0;
    int closeStart = -1;
    int closeEnd = -1;
};

// Reads the body and writes what Qt is to read: only the elements and
// attributes above, each value written anew, every element closed where the
// body closed it or where HTML closes it by implication (a paragraph, list
// item, row or cell by the next one), never more than the bound
// deep. Qt's reader then nests exactly what was written: no element is
// left where Qt would insert or move one. Each tag read becomes at most one
// tag written and one end tag, each character at most a reference of five.
class MarkupWriter
{
public:
    MarkupWriter(const QString &html, int maxDepth)
        : m_html(html)
        , m_tokens(html)
        , m_maxDepth(maxDepth)
    {
        m_out.reserve(html.size() + html.size() / 2);
    }

    QString written()
    {
        while (!m_tokens.atEnd()) {
            const HtmlToken token = m_tokens.next();
            if (token.kind == HtmlToken::Text)
                text(token.from, token.to);
            else if (token.kind == HtmlToken::StartTag)
                start(token);
            else if (token.kind == HtmlToken::EndTag)
                end(token.name);
        }
        closeTo(0);
        charactersRead += m_tokens.position();
        return withoutWrappers();
    }

private:
    void start(const HtmlToken &token)
    {
        const QString &name = token.name;
        const Element element = elementOf(name);
        switch (element.role) {
        case Role::Frame:
            return;
        case Role::RawText:
            m_tokens.skipRawText(name);
            return;
        case Role::LiteralText:
        case Role::EscapableText: {
            const ShownText content = shownText(m_tokens, name, element.role);
            const int index = m_open.size();
            if (!element.written.isEmpty())
                open(token, {Role::Block, element.written});
            text(content.from, content.to, content.references);
            closeTo(index);
            return;
        }
        case Role::Void:
            if (name == QLatin1String("br")) {
                flushBreak();
                m_out += QLatin1String("<br>");
                m_lineHasText = false;
            }
            return;
        case Role::Inline:
        case Role::Block:
            break;
        }
        if (!m_open.isEmpty()) {
            const Open &top = m_open.last();
            const bool item = name == QLatin1String("li") || name == QLatin1String("dt")
                || name == QLatin1String("dd");
            if (name == QLatin1String("p") && top.block >= 0
                && m_open.at(top.block).name == QLatin1String("p"))
                closeTo(top.block);
            else if (item && top.item >= 0)
                closeTo(top.item);
            else if ((name == QLatin1String("td") || name == QLatin1String("th")) && top.cell >= 0)
                closeTo(top.cell);
            else if (name == QLatin1String("tr") && top.row >= 0)
                closeTo(top.row);
            else if (isSection(name) && qMax(top.section, qMax(top.row, top.cell)) >= 0)
                closeTo(firstOpen({top.section, top.row, top.cell}));
        }
        open(token, element);
        if (token.selfClosing || name == QLatin1String("hr"))
            closeTo(m_open.size() - 1);
    }

    static bool isSection(const QString &name)
    {
        return name == QLatin1String("thead") || name == QLatin1String("tbody")
            || name == QLatin1String("tfoot");
    }

    static int firstOpen(std::initializer_list<int> indexes)
    {
        for (const int index : indexes) {
            if (index >= 0)
                return index;
        }
        return -1;
    }

    void open(const HtmlToken &token, const Element &element)
    {
        const int index = m_open.size();
        Open entry;
        if (index > 0)
            entry = m_open.last();
        entry.name = token.name;
        entry.role = element.role;
        entry.written = QLatin1String();
        entry.breaks = false;
        entry.items = 0;
        entry.wrapper = -1;
        const QString &name = token.name;
        if (element.role == Role::Block)
            entry.block = index;
        if (name == QLatin1String("ul") || name == QLatin1String("ol")
            || name == QLatin1String("dl")) {
            entry.list = index;
            entry.item = -1;
        } else if (name == QLatin1String("li") || name == QLatin1String("dt")
                   || name == QLatin1String("dd")) {
            entry.item = index;
        } else if (name == QLatin1String("table")) {
            entry.section = entry.row = entry.cell = -1;
        } else if (isSection(name)) {
            entry.section = index;
            entry.row = entry.cell = -1;
        } else if (name == QLatin1String("tr")) {
            entry.row = index;
            entry.cell = -1;
        } else if (name == QLatin1String("td") || name == QLatin1String("th")) {
            entry.cell = index;
        }

        QLatin1String tag = element.written;
        // Qt moves a paragraph out of the paragraph it is written in.
        if (tag == QLatin1String("p") && entry.writtenBlock >= 0
            && m_open.at(entry.writtenBlock).written == QLatin1String("p"))
            tag = QLatin1String("div");
        QString attributes;
        if (!tag.isEmpty()) {
            attributes = attributesOf(token, tag, element.role);
            // A span or font that sets nothing, a link to nowhere: not
            // written.
            const bool needsAttributes = tag == QLatin1String("span")
                || tag == QLatin1String("font") || tag == QLatin1String("a");
            if (needsAttributes && attributes.isEmpty())
                tag = QLatin1String();
        }
        if (!tag.isEmpty()) {
            if (m_depth >= m_maxDepth) {
                if (element.role == Role::Block) {
                    entry.breaks = true;
                    lineBreak();
                }
            } else {
                const bool opensText
                    = m_out.size() == (m_wrappers.isEmpty() ? 0 : m_wrappers.last().openEnd)
                    && (m_wrappers.isEmpty() || m_wrappers.last().closeStart < 0);
                m_out += QLatin1Char('<');
                m_out += tag;
                m_out += attributes;
                m_out += QLatin1Char('>');
                if (opensText) {
                    entry.wrapper = m_wrappers.size();
                    Wrapper wrapper;
                    wrapper.bare = attributes.isEmpty()
                        && (tag == QLatin1String("p") || tag == QLatin1String("div"));
                    wrapper.openEnd = m_out.size();
                    m_wrappers << wrapper;
                }
                ++m_depth;
                entry.written = tag;
                if (element.role == Role::Block) {
                    entry.writtenBlock = index;
                    m_lineHasText = m_breakDue = false;
                }
            }
        }
        m_open << entry;
        ++m_openByName[name];

        if (name == QLatin1String("li")) {
            QString marker = QStringLiteral("• ");
            if (entry.list >= 0 && m_open.at(entry.list).name == QLatin1String("ol"))
                marker = QString::number(++m_open[entry.list].items) + QStringLiteral(". ");
            flushBreak();
            m_out += marker;
            m_lineHasText = true;
        }
    }

    QString attributesOf(const HtmlToken &token, QLatin1String tag, Role role) const
    {
        Style style(decoded(token.attribute(QLatin1String("style"))));
        // Qt shows an address in italics (a header cell's bold would take
        // more than a cell's few characters can grow to).
        if (token.name == QLatin1String("address") && style.fontStyle.isEmpty())
            style.fontStyle = QStringLiteral("italic");
        QString attributes;
        if (role == Role::Block) {
            QString align = style.align;
            if (align.isEmpty())
                align = alignmentOf(token.attribute(QLatin1String("align")));
            if (align.isEmpty() && token.name == QLatin1String("center"))
                align = QStringLiteral("center");
            if (!align.isEmpty())
                attributes += QStringLiteral(" align=\"%1\"").arg(align);
        }
        if (tag == QLatin1String("a")) {
            // A link is followed only when clicked; its target never loads
            // here.
            const QString href = decoded(token.attribute(QLatin1String("href")));
            if (href.isEmpty())
                return QString();
            attributes += QStringLiteral(" href=\"%1\"").arg(escapedAttribute(href));
        }
        if (tag == QLatin1String("font")) {
            const QString size = fontSizeOf(token.attribute(QLatin1String("size")));
            if (!size.isEmpty())
                attributes += QStringLiteral(" size=\"%1\"").arg(size);
            const QString color = colorOf(decoded(token.attribute(QLatin1String("color"))));
            if (!color.isEmpty())
                attributes += QStringLiteral(" color=\"%1\"").arg(color);
        }
        const QString css = style.css();
        if (!css.isEmpty())
            attributes += QStringLiteral(" style=\"%1\"").arg(css);
        return attributes;
    }

    void end(const QString &name)
    {
        if (m_openByName.value(name) == 0)
            return;
        int at = m_open.size() - 1;
        while (m_open.at(at).name != name)
            --at;
        closeTo(at);
    }

    // Closes the elements open from the index up.
    void closeTo(int index)
    {
        while (m_open.size() > index) {
            const Open entry = m_open.takeLast();
            if (!entry.written.isEmpty()) {
                if (entry.wrapper >= 0)
                    m_wrappers[entry.wrapper].closeStart = m_out.size();
                m_out += QLatin1String("</");
                m_out += entry.written;
                m_out += QLatin1Char('>');
                if (entry.wrapper >= 0)
                    m_wrappers[entry.wrapper].closeEnd = m_out.size();
                --m_depth;
                if (entry.role == Role::Block)
                    m_lineHasText = m_breakDue = false;
            } else if (entry.breaks) {
                lineBreak();
            }
            if (--m_openByName[entry.name] == 0)
                m_openByName.remove(entry.name);
        }
    }

    // A text of one paragraph comes back as the paragraph's content: the
    // news tab puts it after a line break, which a paragraph would follow
    // with an empty line.
    QString withoutWrappers() const
    {
        int bare = 0;
        int end = m_out.size();
        for (const Wrapper &wrapper : m_wrappers) {
            if (!wrapper.bare || wrapper.closeEnd != end)
                break;
            end = wrapper.closeStart;
            ++bare;
        }
        if (bare == 0)
            return m_out;
        const Wrapper &inner = m_wrappers.at(bare - 1);
        return m_out.mid(inner.openEnd, inner.closeStart - inner.openEnd);
    }

    // A paragraph past the depth bound ends the line, once text follows.
    void lineBreak()
    {
        m_breakDue = m_breakDue || m_lineHasText;
        m_lineHasText = false;
    }

    void flushBreak()
    {
        if (m_breakDue)
            m_out += QLatin1String("<br>");
        m_breakDue = false;
    }

    // The text from the body; its references read when it has any.
    void text(int from, int to, bool references = true)
    {
        for (int at = from; at < to; ++at) {
            const QChar c = m_html.at(at);
            if (references && c == QLatin1Char('&')) {
                const Reference reference = referenceAt(m_html, at, to);
                if (reference.length > 0) {
                    flushBreak();
                    // A name is Qt's reader's to know; a number is read here,
                    // since some name no character.
                    if (reference.numeric) {
                        for (const QChar decodedChar : reference.character)
                            appendEscaped(&m_out, decodedChar, false);
                    } else {
                        m_out += m_html.midRef(at, reference.length);
                    }
                    at += reference.length - 1;
                    m_lineHasText = true;
                    continue;
                }
            }
            if (!c.isSpace()) {
                flushBreak();
                m_lineHasText = true;
            }
            appendEscaped(&m_out, c, false);
        }
    }

    const QString &m_html;
    HtmlTokenizer m_tokens;
    QString m_out;
    QVector<Open> m_open;
    QHash<QString, int> m_openByName;
    QVector<Wrapper> m_wrappers;
    const int m_maxDepth;
    int m_depth = 0;
    bool m_lineHasText = false;
    bool m_breakDue = false;
};

// The text without its tags, read in one pass up to the bound: breaks and
// paragraphs become line breaks, the common references their characters,
// style sheets and scripts go, the text of xmp and textarea stays as
// browsers show it.
QString textWithoutTags(const QString &html, int bound)
{
    QString text;
    HtmlTokenizer tokens(html);
    while (!tokens.atEnd() && text.size() <= bound) {
        const HtmlToken token = tokens.next();
        if (token.kind == HtmlToken::Text) {
            text += decoded(html.midRef(token.from, token.to - token.from));
        } else if (token.kind == HtmlToken::StartTag) {
            const Role role = elementOf(token.name).role;
            const bool block = role == Role::Block || role == Role::LiteralText;
            if (!text.isEmpty()
                && (token.name == QLatin1String("br")
                    || (block && !text.endsWith(QLatin1Char('\n'))))) {
                text += QLatin1Char('\n');
            }
            if (role == Role::RawText) {
                tokens.skipRawText(token.name);
            } else if (role == Role::LiteralText || role == Role::EscapableText) {
                const ShownText content = shownText(tokens, token.name, role);
                const QStringRef raw = html.midRef(content.from, content.to - content.from);
                text += content.references ? decoded(raw) : raw.toString();
            }
        }
    }
    charactersRead += tokens.position();
    return text;
}

} // namespace

qint64 richTextCharactersRead()
{
    return charactersRead;
}

bool isMarkup(const QString &text)
{
    HtmlTokenizer tokens(text);
    // Nothing but blanks, comments and declarations read so far.
    bool opening = true;
    bool markup = false;
    while (!markup && !tokens.atEnd()) {
        const int at = tokens.position();
        const HtmlToken token = tokens.next();
        if (token.kind == HtmlToken::StartTag || token.kind == HtmlToken::EndTag) {
            markup = elements().contains(token.name);
            opening = false;
        } else if (token.kind == HtmlToken::Text) {
            const QStringRef run = text.midRef(token.from, token.to - token.from);
            // A "<" written so that it shows, as Qt takes it.
            markup = run.contains(QLatin1String("&lt;"));
            opening = opening && run.trimmed().isEmpty();
        } else {
            markup = opening
                && text.midRef(at, 9).compare(QLatin1String("<!doctype"), Qt::CaseInsensitive) == 0;
        }
    }
    charactersRead += tokens.position();
    return markup;
}

QString withoutResourceReferences(const QString &html, int maxDepth)
{
    // Plain text: nothing to read as markup, only its length to bound.
    if (!html.contains(QLatin1Char('<')) && !html.contains(QLatin1Char('&')))
        return cutToRichTextLength(html);
    if (html.size() > MaxRichTextLength) {
        const QString text = cutToRichTextLength(textWithoutTags(html, MaxRichTextLength));
        QString plain;
        plain.reserve(text.size() + text.size() / 8);
        for (const QChar c : qAsConst(text)) {
            if (c == QLatin1Char('\n'))
                plain += QLatin1String("<br>");
            else
                appendEscaped(&plain, c, false);
        }
        return plain;
    }
    return MarkupWriter(html, maxDepth).written();
}

QString cutToRichTextLength(const QString &text)
{
    return text.size() > MaxRichTextLength ? text.left(MaxRichTextLength) + QChar(0x2026) : text;
}
