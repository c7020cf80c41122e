#include "requests/urlitem.h"

#include "records/xmlhelpers.h"

#include <QDebug>
#include <QUrl>
#include <QVector>
#include <QXmlStreamReader>

namespace {

// A listing may hold anything: a skipped entry is logged up to this length,
// and only so many of them one by one.
const int MaxLoggedUrl = 300;
const int MaxLoggedEntries = 10;

bool isHttpUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

} // namespace

UrlItems readUrlListing(const QString &listing, bool *isListing)
{
    UrlItems items;
    bool shaped = true;
    bool rootSeen = false;
    int depth = 0;
    int skipped = 0;
    QXmlStreamReader reader(listing);
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isEndElement()) {
            --depth;
            continue;
        }
        if (reader.isCharacters() && depth == 1 && !reader.isWhitespace())
            shaped = false;
        if (!reader.isStartElement())
            continue;
        if (depth == 0) {
            shaped = shaped && !rootSeen && reader.name() == QLatin1String("A");
            rootSeen = true;
        }
        if (reader.name() != QLatin1String("url")) {
            ++depth;
            continue;
        }
        UrlItem item;
        const QXmlStreamAttributes attributes = reader.attributes();
        item.insert(QStringLiteral("guid"),
                    attributes.hasAttribute(QLatin1String("replyId"))
                        ? attributes.value(QLatin1String("replyId")).toString()
                        : QStringLiteral(""));
        // readText leaves the reader on the url's end element.
        const QString url = readText(reader);
        // A url cut short by a broken listing could name another document.
        if (reader.hasError())
            break;
        // One odd entry (no text, a space in its URL) names no document to
        // fetch or delete; the others are listed all the same.
        if (!isHttpUrl(url)) {
            if (++skipped <= MaxLoggedEntries)
                qWarning().noquote() << QStringLiteral("Запись списка документов УТМ пропущена: "
                                                       "\"%1\" не адрес документа")
                                            .arg(url.left(MaxLoggedUrl));
            continue;
        }
        shaped = shaped && depth > 0;
        item.insert(QStringLiteral("url"), url);
        items.append(item);
    }
    if (skipped > MaxLoggedEntries)
        qWarning().noquote()
            << QStringLiteral("Записей списка документов УТМ пропущено всего: %1").arg(skipped);
    if (isListing)
        *isListing = shaped && rootSeen && !reader.hasError();
    return items;
}

QString urlDocumentType(const QString &url)
{
    // The path must outlive the references into it.
    const QString path = QUrl(url).path();
    const QVector<QStringRef> segments = path.splitRef(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i + 2 < segments.size(); ++i) {
        if (segments.at(i) == QLatin1String("opt")
            && (segments.at(i + 1) == QLatin1String("out")
                || segments.at(i + 1) == QLatin1String("in")))
            return segments.at(i + 2).toString();
    }
    return QString();
}
