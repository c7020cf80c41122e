#include "requests/urlitem.h"

#include "records/xmlhelpers.h"

#include <QUrl>
#include <QVector>
#include <QXmlStreamReader>

UrlItems readUrlListing(const QString &listing)
{
    UrlItems items;
    QXmlStreamReader reader(listing);
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != QLatin1String("url"))
            continue;
        UrlItem item;
        const QXmlStreamAttributes attributes = reader.attributes();
        item.insert(QStringLiteral("guid"),
                    attributes.hasAttribute(QLatin1String("replyId"))
                        ? attributes.value(QLatin1String("replyId")).toString()
                        : QStringLiteral(""));
        item.insert(QStringLiteral("url"), readText(reader));
        // A url cut short by a broken listing could name another document.
        if (reader.hasError())
            break;
        items.append(item);
    }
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
