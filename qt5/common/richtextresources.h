#ifndef RICHTEXTRESOURCES_H
#define RICHTEXTRESOURCES_H

#include <QString>
#include <QTextDocument>

const int MaxRichTextLength = 16 * 1024;
const int MaxRichTextDepth = 64;
const int MaxRichTextGrowth = 5;

// Rich text from a peer written anew, so that it names no outside resource
// and nests no deeper than the bound. Qt's text document loads what an
// image, a background, a style sheet or an import names, local files
// included, when it lays the text out; a name like /dev/zero would never
// finish loading. Qt never reads the peer's text: the text is read here, as
// a browser cuts HTML into tags, and written with a few tags of its own:
// paragraphs and headings with their alignment, line breaks, bold, italic,
// underline, strike-out, colour and size (up to a size Qt's layout can
// count for a text of the length bound), bigger and smaller, sub- and
// superscript, monospace, links. The text of xmp and textarea is kept as
// browsers show it, its "<" as written. Images, backgrounds, style
// sheets and scripts go; tables, lists and the sections Qt does not know
// (section, article and the like) become their paragraphs (a list item
// with its number or a bullet). Every element written is closed where
// the text closed it, or where HTML closes it by implication (a paragraph,
// list item, row or cell by the next one), so Qt's reader nests what was
// written and nothing more. A text that is one paragraph without
// alignment comes back as the paragraph's content.
//
// Qt's reader takes time that grows with the nesting depth: an element
// that would be written deeper than maxDepth (smaller for a text the caller
// puts inside elements of its own) is not written (its text is, a
// paragraph's on lines of its own). What comes back is at most
// MaxRichTextGrowth times as long as the text, whatever its shape. A text
// longer than MaxRichTextLength characters is not read as markup at all:
// its text without the tags (line breaks kept, common entities decoded),
// cut to MaxRichTextLength characters and an ellipsis, comes back escaped;
// laying out more would hold the window as long. A text without markup
// comes back as it is, cut in the same way.
QString withoutResourceReferences(const QString &html, int maxDepth = MaxRichTextDepth);

// Whether a text from a peer is written as markup, to be shown rendered
// rather than as written: it holds, anywhere, a tag of an element HTML or
// Qt knows, or a "&lt;", or it opens with a document type. A "<" that
// opens no such tag ("5 < 6", "<Enter>") leaves a text plain. Each
// character is read once.
bool isMarkup(const QString &text);

// The characters of texts that the filter and the markup rule have looked
// at in this thread so far, each search counted to where it stopped: a
// bounded number of looks at each character of a text, whatever its shape
// or length. For the tests and the fuzz target that hold the filter to it.
qint64 richTextCharactersRead();

// The text cut to MaxRichTextLength characters and an ellipsis when it is
// longer: what a text past the bound shows of itself.
QString cutToRichTextLength(const QString &text);

// A text document that loads nothing the text names: an image, a style
// sheet or an import is refused while the text is read or laid out.
class NoResourceDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

#endif // RICHTEXTRESOURCES_H
