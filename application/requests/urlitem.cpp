#include "requests/urlitem.h"

#include "records/xmlhelpers.h"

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
