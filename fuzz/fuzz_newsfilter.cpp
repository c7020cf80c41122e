// News bodies from the maker's server, rebuilt before a label or the news
// tab shows them: whatever the body, what comes out names no resource,
// closes every element it opens, nests no deeper than the bound and is at
// most a few times as long as the body, and the filter looks at each
// character of the body at most twice (the markup rule once). Each input is read as a body, and
// repeated past the length bound as a body read for its text alone.

#include "fuzzsupport.h"

#include "common/richtextresources.h"
#include "fixtures/countingtextdocument.h"
#include "fixtures/markupnesting.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextDocument>
#include <QTextFormat>
#include <QVector>

#include <cstdlib>

namespace {

// Text documents need the GUI application (a link takes the palette's
// colour); the shared start-up made a core one, which gives way to it.
void useGuiApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static const bool made = [] {
        delete QCoreApplication::instance();
        new QGuiApplication(argc, argv);
        return true;
    }();
    Q_UNUSED(made)
}

// What the filter makes of the body, and what it costs; shown in a text
// document when `shown`.
void check(const QString &body, bool shown)
{
    qint64 before = richTextCharactersRead();
    (void)isMarkup(body);
    if (richTextCharactersRead() - before > body.size())
        std::abort();
    before = richTextCharactersRead();
    const QString filtered = withoutResourceReferences(body);
    if (richTextCharactersRead() - before > 2 * qint64(body.size()))
        std::abort();
    if (filtered.size() > MaxRichTextGrowth * body.size())
        std::abort();
    const int depth = markupDepth(filtered);
    if (depth < 0 || depth > MaxRichTextDepth)
        std::abort();
    if (!shown)
        return;
    CountingTextDocument document;
    document.setHtml(filtered);
    if (document.requests != 0)
        std::abort();
    // Images and backgrounds are loaded when the text is laid out: none may
    // be left to load.
    const QVector<QTextFormat> formats = document.allFormats();
    for (const QTextFormat &format : formats) {
        if (format.isImageFormat() || format.hasProperty(QTextFormat::BackgroundImageUrl))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    useGuiApplication();
    const QString body = QString::fromUtf8(Fuzz::bytes(data, size));
    check(body, true);
    // Past the bound the filter writes plain text: only its reading is
    // checked, which a document would take far longer to show.
    if (!body.isEmpty())
        check(body.repeated(MaxRichTextLength / body.size() + 1), false);
    return 0;
}
