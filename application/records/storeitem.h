#ifndef STOREITEM_H
#define STOREITEM_H

#include "records/productitem.h"
#include "records/serversynceditem.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QXmlStreamReader>

// One stock position as EGAIS reports it in a rests reply: a product, its
// quantity and the form-A and form-B registrations it is held under, in the
// warehouse or in the trading hall.
class StoreItem : public ServerSyncedItem
{
public:
    // A fixed type: a number read from elsewhere may name no kind.
    enum StoreKind : int {
        Stock = 0, // the warehouse, element StockPosition
        Shop = 1, // the trading hall, element ShopPosition
        None = 2
    };

    StoreItem();

    bool operator==(const StoreItem &other) const;
    bool operator!=(const StoreItem &other) const { return !(*this == other); }

    // Read from inside a StockPosition or ShopPosition element up to its end
    // tag, with the element names of the first or the second EGAIS version.
    // storeKind stays Stock; the caller knows the kind.
    static StoreItem fromXml(QXmlStreamReader &reader);
    static StoreItem fromXml_v2(QXmlStreamReader &reader);

    QVariantMap toVariantMap() const;

    qint32 localId; // the store row; -1 while not stored
    // 1/10000 units for an unpacked product, whole units for a packed one.
    qint32 quantity;
    QString formARegId;
    QString formBRegId;
    ProductItem product;
    int storeKind; // a StoreKind
    QStringList marks;

private:
    static StoreItem read(QXmlStreamReader &reader, bool secondVersion);
};

Q_DECLARE_METATYPE(StoreItem::StoreKind)

#endif // STOREITEM_H
