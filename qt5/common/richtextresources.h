#ifndef RICHTEXTRESOURCES_H
#define RICHTEXTRESOURCES_H

#include <QString>
#include <QTextDocument>

// Rich text from a peer rebuilt so that it names no outside resource. Qt's
// text document loads what an image, a background, a style sheet or an
// import names, local files included, when it lays the text out; a name like
// /dev/zero would never finish loading. The text is read by a document that
// loads nothing and written anew with a few tags of its own: paragraphs and
// their alignment, line breaks, bold, italic, underline, strike-out, colour
// and size, links. Images and backgrounds are dropped, tables and lists
// become their paragraphs. A text without markup comes back as it is.
//
// Qt's reader takes time that grows with the square of the nesting depth
// (seconds for a few thousand levels): a text longer than
// MaxRichTextLength characters or that Qt's reader would nest deeper than
// MaxRichTextDepth elements (closing tags that close nothing close nothing
// there either) is not read as markup at all; its text without the tags (line
// breaks kept, common entities decoded), cut to MaxRichTextLength
// characters and an ellipsis, comes back escaped: laying out more would
// hold the window as long.
QString withoutResourceReferences(const QString &html);

// A text document that loads nothing the text names: an image, a style
// sheet or an import is refused while the text is read or laid out.
class NoResourceDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

const int MaxRichTextLength = 16 * 1024;
const int MaxRichTextDepth = 256;

#endif // RICHTEXTRESOURCES_H
