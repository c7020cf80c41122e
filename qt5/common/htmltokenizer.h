#ifndef HTMLTOKENIZER_H
#define HTMLTOKENIZER_H

#include <QString>
#include <QVector>

// One piece of HTML as a browser's tokenizer cuts it: a run of text, a
// start tag with its attributes, or an end tag. Comments, declarations and
// processing instructions come back as Nothing.
struct HtmlToken
{
    enum Kind { Nothing, Text, StartTag, EndTag };

    struct Attribute
    {
        QString name; // lower case
        QString value; // as written, entities not decoded
    };

    Kind kind = Nothing;
    int from = 0; // a text's characters: [from, to) of the source
    int to = 0;
    QString name; // a tag's name, lower case
    // A start tag's, in their order: the first HtmlTokenizer::MaxAttributes.
    QVector<Attribute> attributes;
    bool selfClosing = false; // a start tag ending in "/>"

    // The value of the first attribute of that name; empty when there is
    // none.
    QString attribute(QLatin1String name) const;
};

// Reads HTML one token at a time, each character once: a "<" opens a tag
// only before a letter, "/", "!" or "?"; a tag ends at the first ">" outside
// a quoted value; a tag that the text ends inside is dropped, as browsers do.
class HtmlTokenizer
{
public:
    // The attributes of a tag kept, the first ones: far more than any tag
    // the program reads needs, while a tag of a long text may hold millions,
    // each kept one costing tens of bytes for a few characters.
    static const int MaxAttributes = 64;

    explicit HtmlTokenizer(const QString &html);

    // A letter of a tag or entity name: ASCII only, whatever the locale.
    static bool isAsciiLetter(QChar c);

    bool atEnd() const { return m_pos >= m_size; }
    // Where the next token starts: every character before it was read once.
    int position() const { return m_pos; }
    HtmlToken next();
    // Passes over the content of an element whose content is not markup
    // (a style sheet, a script): up to its end tag, or to the end.
    void skipRawText(const QString &name);
    // The same content, as a text token.
    HtmlToken rawText(const QString &name);

private:
    bool opensMarkup(int at) const;
    bool isAt(QLatin1Char c) const { return m_pos < m_size && m_html.at(m_pos) == c; }
    void skipPast(QLatin1Char c);
    void skipSpace();
    QString name();
    bool readAttributes(HtmlToken *token);

    const QString &m_html;
    const int m_size;
    int m_pos = 0;
};

#endif // HTMLTOKENIZER_H
