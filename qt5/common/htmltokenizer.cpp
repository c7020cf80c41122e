/*
 * Cuts HTML into tokens in one forward pass, with m_pos as the only state that changes. next()
 * chooses between text, comment, declaration and tag by the characters at m_pos; for a tag, name()
 * and then readAttributes() move on past the closing ">". A caller loops until atEnd(), and after
 * the start tag of an element with raw content calls rawText() or skipRawText() before it asks for
 * the next token.
 */
#include "common/htmltokenizer.h"

namespace {

bool isSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
        || c == QLatin1Char('\r') || c == QLatin1Char('\f');
}

} // namespace

bool HtmlTokenizer::isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// Names are stored in lower case and compared exactly, so the wanted name must be lower case too.
// Of repeated attributes the first wins. One written without a value gives an empty string, just
// as a missing one does.
QString HtmlToken::attribute(QLatin1String wanted) const
{
    for (const Attribute &attribute : attributes) {
        if (attribute.name == wanted)
            return attribute.value;
    }
    return QString();
}

// The string is held by reference and its size is taken once, so it must outlive the tokenizer and
// stay unchanged.
HtmlTokenizer::HtmlTokenizer(const QString &html)
    : m_html(html)
    , m_size(html.size())
{
}

// Expects the index of a "<". One that ends the text, or stands before a blank or digit as in "1 <
// 2", is plain text.
bool HtmlTokenizer::opensMarkup(int at) const
{
    if (at + 1 >= m_size)
        return false;
    const QChar c = m_html.at(at + 1);
    return isAsciiLetter(c) || c == QLatin1Char('/') || c == QLatin1Char('!')
        || c == QLatin1Char('?');
}

void HtmlTokenizer::skipPast(QLatin1Char c)
{
    const int at = m_html.indexOf(c, m_pos);
    m_pos = at < 0 ? m_size : at + 1;
}

void HtmlTokenizer::skipSpace()
{
    while (m_pos < m_size && isSpace(m_html.at(m_pos)))
        ++m_pos;
}

QString HtmlTokenizer::name()
{
    const int start = m_pos;
    while (m_pos < m_size) {
        const QChar c = m_html.at(m_pos);
        if (isSpace(c) || c == QLatin1Char('/') || c == QLatin1Char('>'))
            break;
        ++m_pos;
    }
    return m_html.mid(start, m_pos - start).toLower();
}

// Nothing is returned at the end but also for comments and dropped tags, so a loop must test
// atEnd(), not the kind. Before the end, each call moves m_pos on by at least one character.
HtmlToken HtmlTokenizer::next()
{
    HtmlToken token;
    if (atEnd())
        return token;
    if (m_html.at(m_pos) != QLatin1Char('<') || !opensMarkup(m_pos)) {
        // Text up to the next "<" that opens markup.
        token.kind = HtmlToken::Text;
        token.from = m_pos;
        // The character at m_pos is already known to be text, so the search starts behind it. In
        // "1 < 2<b>" the "<" at 2 is passed over and the one at 5 ends the text, giving [0, 5).
        int at = m_pos + 1;
        while ((at = m_html.indexOf(QLatin1Char('<'), at)) >= 0 && !opensMarkup(at))
            ++at;
        m_pos = at < 0 ? m_size : at;
        token.to = m_pos;
        return token;
    }

    const QChar second = m_html.at(m_pos + 1);
    if (second == QLatin1Char('!')) {
        if (m_html.midRef(m_pos + 2, 2) == QLatin1String("--")) {
            // "<!-->" is a whole comment too.
            const int close = m_html.indexOf(QLatin1String("-->"), m_pos + 2);
            // The search began at the opening dashes, so for "<!-->" at 0 close is 2 and m_pos
            // becomes 5. An unclosed comment takes the rest of the text.
            m_pos = close < 0 ? m_size : close + 3;
        } else {
            skipPast(QLatin1Char('>'));
        }
        return token;
    }
    if (second == QLatin1Char('?')) {
        skipPast(QLatin1Char('>'));
        return token;
    }
    if (second == QLatin1Char('/')) {
        m_pos += 2;
        // "</" without a letter after it, as in "</>", is dropped up to the next ">".
        if (m_pos >= m_size || !isAsciiLetter(m_html.at(m_pos))) {
            skipPast(QLatin1Char('>'));
            return token;
        }
        token.name = name();
        // An end tag's attributes mean nothing, but their quotes still hide
        // a ">".
        if (readAttributes(&token))
            token.kind = HtmlToken::EndTag;
        token.attributes.clear();
        token.selfClosing = false;
        return token;
    }
    ++m_pos;
    token.name = name();
    // When the text ends inside the tag the kind stays Nothing although name and attributes may be
    // filled, so callers must look at the kind first.
    if (readAttributes(&token))
        token.kind = HtmlToken::StartTag;
    return token;
}

// Returns true once the closing ">" is consumed, false when the text ends first; m_pos is then at
// the end.
bool HtmlTokenizer::readAttributes(HtmlToken *token)
{
    for (;;) {
        while (m_pos < m_size && (isSpace(m_html.at(m_pos)) || isAt(QLatin1Char('/')))) {
            if (isAt(QLatin1Char('/')) && m_pos + 1 < m_size
                && m_html.at(m_pos + 1) == QLatin1Char('>'))
                token->selfClosing = true;
            ++m_pos;
        }
        if (m_pos >= m_size)
            return false;
        if (isAt(QLatin1Char('>'))) {
            ++m_pos;
            return true;
        }
        token->selfClosing = false;
        // A name runs to a blank, "/", ">" or "=" (one "=" may begin it).
        const int start = m_pos++;
        // The first character was taken unexamined, which guarantees progress even on a stray "=".
        while (m_pos < m_size) {
            const QChar c = m_html.at(m_pos);
            if (isSpace(c) || c == QLatin1Char('/') || c == QLatin1Char('>')
                || c == QLatin1Char('='))
                break;
            ++m_pos;
        }
        const int nameEnd = m_pos;
        // Equal bounds give an empty value when no "=" follows the name.
        int valueStart = m_pos;
        int valueEnd = m_pos;
        skipSpace();
        if (isAt(QLatin1Char('='))) {
            ++m_pos;
            skipSpace();
            if (m_pos >= m_size)
                return false;
            const QChar quote = m_html.at(m_pos);
            if (quote == QLatin1Char('"') || quote == QLatin1Char('\'')) {
                const int close = m_html.indexOf(quote, m_pos + 1);
                if (close < 0) {
                    m_pos = m_size;
                    return false;
                }
                valueStart = m_pos + 1;
                valueEnd = close;
                m_pos = close + 1;
            } else {
                valueStart = m_pos;
                // An unquoted value may contain "/": in "<a href=x/>" it is "x/", and the tag does
                // not count as self-closing.
                while (m_pos < m_size && !isSpace(m_html.at(m_pos)) && !isAt(QLatin1Char('>')))
                    ++m_pos;
                valueEnd = m_pos;
            }
        }
        // Attributes beyond the limit are still read, because a ">" in their quoted values must
        // not end the tag.
        if (token->attributes.size() < MaxAttributes) {
            HtmlToken::Attribute attribute;
            attribute.name = m_html.mid(start, nameEnd - start).toLower();
            attribute.value = m_html.mid(valueStart, valueEnd - valueStart);
            token->attributes << attribute;
        }
    }
}

void HtmlTokenizer::skipRawText(const QString &name)
{
    const QString end = QLatin1String("</") + name;
    for (int at = m_pos;; at += end.size()) {
        at = m_html.indexOf(end, at, Qt::CaseInsensitive);
        if (at < 0) {
            m_pos = m_size;
            return;
        }
        // The name must end here, so that "</styles>" does not close "style". In "p{}</STYLE>" the
        // match is at 3 and after is 10, the ">".
        const int after = at + end.size();
        if (after >= m_size || isSpace(m_html.at(after)) || m_html.at(after) == QLatin1Char('/')
            || m_html.at(after) == QLatin1Char('>')) {
            // Left on the "<", so that next() then reads the end tag itself.
            m_pos = at;
            return;
        }
    }
}

// Unlike the text tokens of next(), this one may be empty, when the end tag follows at once.
HtmlToken HtmlTokenizer::rawText(const QString &name)
{
    HtmlToken token;
    token.kind = HtmlToken::Text;
    token.from = m_pos;
    skipRawText(name);
    token.to = m_pos;
    return token;
}
