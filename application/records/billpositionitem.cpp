/*
 * Fills a cheque position from one of three sources: a register's report, a Bottle element or a
 * map. Each route starts from the default constructor, so row ids stay -1 until something else
 * sets them. The map form carries neither the row ids nor sum, so a position read back counts as
 * not stored and has a sum of 0.
 */
#include "records/billpositionitem.h"

#include "records/conversions.h"

BillPositionItem::BillPositionItem()
    : id(-1)
    , idBill(-1)
    , pos(0)
    , operation(Sale)
    , crCode(0)
    , ean(QLatin1String(""))
    , pdf(QLatin1String(""))
    , quantity(0)
    , price(0)
    , sum(0)
    , productName(QLatin1String(""))
    , section(0)
{
}

BillPositionItem::BillPositionItem(const RegisterPosition &position)
    : BillPositionItem()
{
    pos = position.position;
    operation = position.operation;
    crCode = position.productCode;
    quantity = position.quantity;
    price = position.price;
    sum = position.sum;
    // A null name becomes an empty one, in keeping with the texts the default constructor sets.
    productName = position.productName.isNull() ? QString(QLatin1String("")) : position.productName;
    section = position.section;
}

// The row id and the owning cheque count too, so a stored position differs from an unsaved copy of
// it; BillIdentity compares just pdf, ean and price.
bool BillPositionItem::operator==(const BillPositionItem &other) const
{
    return id == other.id && idBill == other.idBill && pos == other.pos
        && operation == other.operation && crCode == other.crCode && ean == other.ean
        && pdf == other.pdf && quantity == other.quantity && price == other.price
        && sum == other.sum && productName == other.productName && section == other.section;
}

BillPositionItem BillPositionItem::fromXml(QXmlStreamReader &reader)
{
    BillPositionItem item;
    const QXmlStreamAttributes attributes = reader.attributes();
    if (attributes.hasAttribute(QLatin1String("barcode")))
        item.pdf = attributes.value(QLatin1String("barcode")).toString();
    if (attributes.hasAttribute(QLatin1String("ean")))
        item.ean = attributes.value(QLatin1String("ean")).toString();
    if (attributes.hasAttribute(QLatin1String("price"))) {
        // "-350.50" gives -35050 and ends as a Return priced 35050; BillItem::fromXml relies on
        // this split when it subtracts returns. A price that is not a number counts as 0 and stays
        // a Sale.
        const qint64 count = moneyFromString(attributes.value(QLatin1String("price")).toString());
        // Unsigned arithmetic: the magnitude of the smallest 64-bit count
        // does not fit in a signed 64-bit value.
        quint64 magnitude = static_cast<quint64>(count);
        if (count < 0) {
            item.operation = Return;
            magnitude = quint64(0) - magnitude;
        }
        item.price = static_cast<qint32>(static_cast<quint32>(magnitude));
    }
    // A Bottle element is taken as one item, and sum stays 0: the amount is held in price alone.
    item.quantity = 1000;
    return item;
}

BillPositionItem BillPositionItem::fromVariantMap(const QVariantMap &map)
{
    BillPositionItem item;
    item.pos = map.value(QStringLiteral("pos")).toInt();
    item.operation = static_cast<quint8>(map.value(QStringLiteral("operation")).toInt());
    item.crCode = map.value(QStringLiteral("crCode")).toUInt();
    item.ean = map.value(QStringLiteral("ean")).toString();
    item.pdf = map.value(QStringLiteral("pdf")).toString();
    item.productName = map.value(QStringLiteral("productName")).toString();
    item.quantity = map.value(QStringLiteral("quantity")).toUInt();
    // Written as a signed number: the price of a returned bottle may be
    // negative and must come back so.
    item.price = map.value(QStringLiteral("price")).toInt();
    item.section = static_cast<quint8>(map.value(QStringLiteral("section")).toUInt());
    return item;
}

QVariantMap BillPositionItem::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("pos"), pos);
    map.insert(QStringLiteral("operation"), int(operation));
    map.insert(QStringLiteral("crCode"), crCode);
    map.insert(QStringLiteral("ean"), ean);
    map.insert(QStringLiteral("pdf"), pdf);
    map.insert(QStringLiteral("productName"), productName);
    map.insert(QStringLiteral("quantity"), quantity);
    map.insert(QStringLiteral("price"), price);
    map.insert(QStringLiteral("section"), int(section));
    // No field stands behind tax: it is a constant here, and fromVariantMap does not read it.
    map.insert(QStringLiteral("tax"), 0);
    return map;
}
