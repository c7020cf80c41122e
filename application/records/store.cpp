/*
 * Pulls a rests reply token by token out of a caller's reader, then hands its positions out in
 * packets. The public readers differ only in the format version and callback they pass to read,
 * which leaves the inside of each position to StoreItem and keeps the order of the document.
 * takeFirst later shortens that same list from the front.
 */
#include "records/store.h"

#include "records/xmlhelpers.h"

Store::Store()
    : kind(AllKinds)
{
}

bool Store::operator==(const Store &other) const
{
    return restsDate == other.restsDate && positions == other.positions && kind == other.kind;
}

Store Store::fromXml(QXmlStreamReader &reader)
{
    return read(reader, false, nullptr);
}

Store Store::fromXml_v2(QXmlStreamReader &reader)
{
    return read(reader, true, nullptr);
}

Store Store::fromXml_v2WithPauses(QXmlStreamReader &reader,
                                  const std::function<void()> &betweenPositions)
{
    return read(reader, true, betweenPositions);
}

Store Store::read(QXmlStreamReader &reader, bool secondVersion,
                  const std::function<void()> &betweenPositions)
{
    Store store;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("RestsDate")) {
                store.restsDate = QDateTime::fromString(readText(reader), Qt::ISODate);
            } else if (name == QLatin1String("StockPosition")
                       || name == QLatin1String("ShopPosition")) {
                // Settled before the position is read: `name` points into the reader's own
                // storage, which is no longer valid once the reader moves on.
                const int kind
                    = name == QLatin1String("ShopPosition") ? StoreItem::Shop : StoreItem::Stock;
                StoreItem item
                    = secondVersion ? StoreItem::fromXml_v2(reader) : StoreItem::fromXml(reader);
                // A position cut short by a fault would go to the stock table
                // with a wrong or missing quantity.
                if (reader.hasError())
                    break;
                item.storeKind = kind;
                store.positions.append(item);
                if (betweenPositions)
                    betweenPositions();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("Products")) {
            break;
        }
    }
    logXmlError(reader, "остатков");
    return store;
}

QList<StoreItem> Store::takeFirst(quint16 n)
{
    const int size = positions.size();
    // With 5 positions, n = 2 gives k = 2 and leaves 3; n = 0 or n = 9 gives k = 5 and leaves
    // none. An empty store gives k = 0 and an empty list.
    const int k = (n == 0 || n >= size) ? size : n;
    const QList<StoreItem> taken = positions.mid(0, k);
    positions.erase(positions.begin(), positions.begin() + k);
    return taken;
}
