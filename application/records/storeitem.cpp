#include "records/storeitem.h"

#include "records/conversions.h"
#include "records/xmlhelpers.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace {

// The whole units of a packed product: the decimal text truncated toward
// zero. A text that is no number, or one beyond the range of the field,
// gives 0.
qint32 packedQuantity(const QString &text)
{
    // "." is the only separator: the C locale would take "12,000" as 12000.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const float value = c.toFloat(text, &ok);
    if (!ok || !std::isfinite(value))
        return 0;
    const float whole = std::trunc(value);
    // 2^31 is exact as a float; the largest float below it converts safely.
    if (whole >= 2147483648.0f || whole < -2147483648.0f)
        return 0;
    return static_cast<qint32>(whole);
}

} // namespace

StoreItem::StoreItem()
    : localId(-1)
    , quantity(0)
    , formARegId(QLatin1String(""))
    , formBRegId(QLatin1String(""))
    , storeKind(Stock)
{
}

bool StoreItem::operator==(const StoreItem &other) const
{
    return ServerSyncedItem::operator==(other) && localId == other.localId
        && quantity == other.quantity && formARegId == other.formARegId
        && formBRegId == other.formBRegId && product == other.product
        && storeKind == other.storeKind && marks == other.marks;
}

StoreItem StoreItem::fromXml(QXmlStreamReader &reader)
{
    return read(reader, false);
}

StoreItem StoreItem::fromXml_v2(QXmlStreamReader &reader)
{
    return read(reader, true);
}

StoreItem StoreItem::read(QXmlStreamReader &reader, bool secondVersion)
{
    const QLatin1String formAName(secondVersion ? "InformF1RegId" : "InformARegId");
    const QLatin1String formBName(secondVersion ? "InformF2RegId" : "InformBRegId");

    StoreItem item;
    QString quantityText;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("Quantity"))
                quantityText = readText(reader);
            else if (name == formAName)
                item.formARegId = readText(reader);
            else if (name == formBName)
                item.formBRegId = readText(reader);
            else if (name == QLatin1String("Product"))
                item.product = secondVersion ? ProductItem::fromXml_v2(reader)
                                             : ProductItem::fromXml(reader);
        } else if (reader.isEndElement()
                   && (reader.name() == QLatin1String("StockPosition")
                       || reader.name() == QLatin1String("ShopPosition"))) {
            break;
        }
    }
    // The product, which tells how to count, may come after the quantity.
    if (!quantityText.isEmpty()) {
        item.quantity = item.product.isUnpacked() ? quantityFromString(quantityText)
                                                  : packedQuantity(quantityText);
    }
    return item;
}

QVariantMap StoreItem::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("quantity"), quantity);
    map.insert(QStringLiteral("formARegId"), formARegId);
    map.insert(QStringLiteral("formBRegId"), formBRegId);
    map.insert(QStringLiteral("storeKind"), storeKind);
    map.insert(QStringLiteral("product"), product.toVariantMap());
    return map;
}
