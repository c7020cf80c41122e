#include "common/richtextresources.h"

#include <QRegularExpression>

namespace {

const QRegularExpression::PatternOptions RichTextOptions
    = QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;

// The parts of rich text that make a text document load something.
const QRegularExpression &resourcePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(
            // <img ...>, <link ...> (a style sheet), a whole <style> block.
            R"(<\s*(img|link)\b[^>]*>?)"
            R"(|<\s*style\b.*?(<\s*/\s*style\s*>|$))"
            // background="..." of a table, a cell or the body.
            R"(|\bbackground\s*=\s*("[^"]*"|'[^']*'|[^\s>]*))"
            // url(...) in a style attribute (background-image and the like).
            R"(|\burl\s*\([^)]*\)?)"
            // A style attribute may import a sheet.
            R"(|@import\b[^;"'>]*)"),
        RichTextOptions);
    return pattern;
}

} // namespace

QString withoutResourceReferences(const QString &html)
{
    QString text = html;
    // Taking out one reference may join the pieces of another around it.
    for (;;) {
        QString cleaned = text;
        cleaned.remove(resourcePattern());
        if (cleaned == text)
            return text;
        text = cleaned;
    }
}
