/*
 * Converts a product between EGAIS XML, its own fields and a variant map, leaving the producer and
 * importer to PersonItem in each direction. The two XML formats share one reader and one writer,
 * which a flag switches. Capacity is held in whole millilitres and crosses into XML as litres, and
 * its zero value stands for an unpacked product throughout. Reading from XML also sets the product
 * type, which displayName later uses to decide whether the volume is shown.
 */
#include "records/productitem.h"

#include "records/conversions.h"
#include "records/xmlhelpers.h"

#include <cmath>

namespace {

// Litres to millilitres, halves upward. A text that is not a number, a
// negative volume or one beyond the range of the field gives 0.
quint32 capacityFromText(const QString &text)
{
    bool ok = false;
    const double litres = text.toDouble(&ok);
    if (!ok)
        return 0;
    // Adding one half before the cast, which cuts off the fraction, rounds to the nearest
    // millilitre: "0.7" becomes 700.5 and then 700, and "0.0005" becomes 1.
    const double millilitres = litres * 1000.0 + 0.5;
    if (!std::isfinite(millilitres) || millilitres < 0.0 || millilitres >= 4294967296.0)
        return 0;
    return static_cast<quint32>(millilitres);
}

// Integer arithmetic keeps the millilitres exact. The remainder is padded to three digits: 1005
// gives "1.005", where an unpadded remainder would give "1.5".
QString litresText(quint32 millilitres)
{
    return QStringLiteral("%1.%2")
        .arg(millilitres / 1000)
        .arg(millilitres % 1000, 3, 10, QLatin1Char('0'));
}

} // namespace

ProductItem::ProductItem()
    : id(-1)
    , name(QLatin1String(""))
    , capacity(0)
    , egaisCode(QLatin1String(""))
    , productCode(QLatin1String(""))
    , ean(QLatin1String(""))
    , userRec(false)
    , productType(255)
{
}

bool ProductItem::operator==(const ProductItem &other) const
{
    return id == other.id && name == other.name && capacity == other.capacity
        && egaisCode == other.egaisCode && productCode == other.productCode
        && producer == other.producer && importer == other.importer && ean == other.ean
        && userRec == other.userRec && productType == other.productType;
}

// Decided by the product code alone; productType is not consulted.
bool ProductItem::isBeer() const
{
    return productCode == QLatin1String("500") || productCode == QLatin1String("510")
        || productCode == QLatin1String("520");
}

// A product of type 0 with 700 millilitres shows as "0.7" and its name, as the 'g' format drops
// trailing zeros. A product without a name gives a null text, even if its capacity is known.
QString ProductItem::displayName(const ProductItem &product)
{
    if (product.name.isEmpty())
        return QString();
    if (product.productType != 0)
        return product.name;
    return QStringLiteral("%1 %2").arg(QString::number(product.capacity / 1000.0, 'g', 6),
                                       product.name);
}

ProductItem ProductItem::fromXml(QXmlStreamReader &reader)
{
    return read(reader, false);
}

ProductItem ProductItem::fromXml_v2(QXmlStreamReader &reader)
{
    return read(reader, true);
}

// Stops at the end tag of Product whatever element the reader started on, so the call may come
// before the start tag. On a reader error the loop ends and the partly filled item is returned;
// the caller learns of the error from the reader.
ProductItem ProductItem::read(QXmlStreamReader &reader, bool secondVersion)
{
    ProductItem item;
    // Set before anything is read, so even an item in which no known element was found has type 0
    // and not the 255 of the constructor.
    item.productType = 0;
    // The person reader goes on to the end tag of Producer or Importer. This keeps the FullName
    // inside them from reaching the loop below, where it would overwrite the product's name.
    const auto readPerson = [&reader, secondVersion]() {
        return secondVersion ? PersonItem::fromXml_v2(reader) : PersonItem::fromXml(reader);
    };
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("FullName"))
                item.name = readText(reader, QXmlStreamReader::ErrorOnUnexpectedElement);
            else if (name == QLatin1String("Capacity"))
                item.capacity = capacityFromText(
                    readText(reader, QXmlStreamReader::ErrorOnUnexpectedElement));
            else if (name == QLatin1String("AlcCode"))
                item.egaisCode = readText(reader, QXmlStreamReader::ErrorOnUnexpectedElement);
            else if (name == QLatin1String("ProductVCode"))
                item.productCode = readText(reader, QXmlStreamReader::ErrorOnUnexpectedElement);
            else if (name == QLatin1String("Producer"))
                item.producer = readPerson();
            else if (name == QLatin1String("Importer"))
                item.importer = readPerson();
        } else if (reader.isEndElement() && reader.name() == QLatin1String("Product")) {
            break;
        }
    }
    return item;
}

// The second format differs in two places: it adds UnitType, derived from the capacity, and it
// writes the producer in its second form. Texts are escaped here, while the producer's lines come
// escaped already.
QStringList ProductItem::lines(bool secondVersion) const
{
    QStringList result;
    result << QStringLiteral("<pref:Type>АП</pref:Type>");
    result << QStringLiteral("<pref:FullName>%1</pref:FullName>").arg(escapeXml(name));
    result << QStringLiteral("<pref:AlcCode>%1</pref:AlcCode>").arg(egaisCode.toHtmlEscaped());
    if (secondVersion) {
        result << QStringLiteral("<pref:UnitType>%1</pref:UnitType>")
                      .arg(isUnpacked() ? QStringLiteral("Unpacked") : QStringLiteral("Packed"));
    }
    // The templates expect a line here even for an unpacked product.
    result << (capacity != 0
                   ? QStringLiteral("<pref:Capacity>%1</pref:Capacity>").arg(litresText(capacity))
                   : QString(QLatin1String("")));
    result << QStringLiteral("<pref:ProductVCode>%1</pref:ProductVCode>")
                  .arg(productCode.toHtmlEscaped());
    // The Producer tags are written even when the producer has no clientRegId and so gives no
    // lines between them.
    result << QStringLiteral("<pref:Producer>");
    result << (secondVersion ? producer.toXml_v2() : producer.toXml());
    result << QStringLiteral("</pref:Producer>");
    return result;
}

QStringList ProductItem::toXml() const
{
    return lines(false);
}

QStringList ProductItem::toXml_v2() const
{
    return lines(true);
}

QVariantMap ProductItem::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("id"), id);
    // An organisation without a clientRegId is left out entirely. Reading such a map back is no
    // failure, since fromVariantMap judges a submap only when its key is present.
    if (!producer.clientRegId.isEmpty())
        map.insert(QStringLiteral("producer"), producer.toVariantMap());
    if (!importer.clientRegId.isEmpty())
        map.insert(QStringLiteral("importer"), importer.toVariantMap());
    map.insert(QStringLiteral("name"), name);
    map.insert(QStringLiteral("capacity"), capacity);
    map.insert(QStringLiteral("egaisCode"), egaisCode);
    map.insert(QStringLiteral("productCode"), productCode);
    map.insert(QStringLiteral("userRec"), userRec ? 1 : 0);
    return map;
}

// A missing required key does not stop the reading: the other fields are still taken, and the
// false result tells that the item is incomplete. A map without "id" keeps the old id and does not
// count as a failure.
bool ProductItem::fromVariantMap(const QVariantMap &map)
{
    bool result = true;
    if (map.contains(QStringLiteral("id")))
        id = map.value(QStringLiteral("id")).toInt();
    // An empty submap, or a value that is no map, holds none of the known keys and makes the
    // result false. This is the one plain assignment of the result; the later steps only lower it
    // to false.
    if (map.contains(QStringLiteral("producer")))
        result = producer.fromVariantMap(map.value(QStringLiteral("producer")).toMap());
    if (map.contains(QStringLiteral("importer"))
        && !importer.fromVariantMap(map.value(QStringLiteral("importer")).toMap()))
        result = false;

    // A missing key leaves the field untouched and marks the result, which the lambda shares by
    // reference.
    const auto text = [&map, &result](const char *key, QString &field) {
        const auto it = map.constFind(QLatin1String(key));
        if (it == map.constEnd())
            result = false;
        else
            field = it.value().toString();
    };
    text("name", name);
    if (map.contains(QStringLiteral("capacity")))
        capacity = map.value(QStringLiteral("capacity")).toUInt();
    else
        result = false;
    text("egaisCode", egaisCode);
    text("productCode", productCode);

    if (map.contains(QStringLiteral("userRec")))
        userRec = map.value(QStringLiteral("userRec")).toInt() > 0;
    if (map.contains(QStringLiteral("ean")))
        ean = map.value(QStringLiteral("ean")).toString();
    return result;
}

// The result of the reading is dropped, so a caller that must notice missing keys has to call
// fromVariantMap itself.
ProductItem ProductItem::createFromVariantMap(const QVariantMap &map)
{
    ProductItem item;
    item.fromVariantMap(map);
    return item;
}
