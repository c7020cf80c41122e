/*
 * Carries one waybill line between the UTM's XML and the program's maps. Reading goes through one
 * loop for the three XML versions, writing has a method for each version, and a map is applied
 * through one shared routine that the two map methods call with a different flag. Quantity and
 * price are held as whole numbers; their text forms appear at the XML edge, where the product
 * decides how the quantity is read and written, so the product has to be known first.
 */
#include "records/waybillpositionitem.h"

#include "records/maplookup.h"

#include "records/conversions.h"
#include "records/recordloader.h"
#include "records/xmlhelpers.h"

namespace {

// Hundredths of a price text; the field is unsigned, so a negative price
// (which no valid document carries) reads as 0.
quint64 priceFromText(const QString &text)
{
    const qint64 price = moneyFromString(text);
    // The test comes before the cast, as -1 cast to quint64 would become 18446744073709551615.
    return price < 0 ? 0u : static_cast<quint64>(price);
}

QString element(const char *name, const QString &value)
{
    // The value is escaped; the name is not and has to be a valid tag. Both go into one arg()
    // call, so a "%1" inside the value stays as it is.
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), value.toHtmlEscaped());
}

} // namespace

WaybillPositionItem::WaybillPositionItem()
    : id(-1)
    , identity(QLatin1String(""))
    , quantity(0)
    , price(0)
    , currFormARegId(QLatin1String(""))
    , prevFormBRegId(QLatin1String(""))
    , currFormBRegId(QLatin1String(""))
    , marks(QString(QLatin1String("")))
{
}

// Marks are compared in order, and a list with one empty mark, as a new position has, differs from
// an empty list.
bool WaybillPositionItem::operator==(const WaybillPositionItem &other) const
{
    return id == other.id && identity == other.identity && quantity == other.quantity
        && price == other.price && currFormARegId == other.currFormARegId
        && prevFormBRegId == other.prevFormBRegId && currFormBRegId == other.currFormBRegId
        && product == other.product && marks == other.marks;
}

WaybillPositionItem WaybillPositionItem::fromXml(QXmlStreamReader &reader)
{
    return read(reader, 1);
}

WaybillPositionItem WaybillPositionItem::fromXml_v2(QXmlStreamReader &reader)
{
    return read(reader, 2);
}

WaybillPositionItem WaybillPositionItem::fromXml_v3(QXmlStreamReader &reader)
{
    return read(reader, 3);
}

WaybillPositionItem WaybillPositionItem::read(QXmlStreamReader &reader, int version)
{
    WaybillPositionItem item;
    // Kept as text until the loop is over; a line with no Quantity keeps the constructor's 0.
    QString quantityText;
    QStringList marks;
    // Inside a mark block only marks are the line's: a range there names
    // itself with an Identity of its own (versions 1 and 2), which may be
    // another line's.
    int markDepth = 0;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            // The depth counts nested blocks. Skipping an element skips just its start tag, so the
            // loop still goes down into it and finds the amc elements deeper inside.
            if (name == QLatin1String("MarkInfo"))
                ++markDepth;
            else if (markDepth > 0 && name != QLatin1String("amc"))
                continue;
            // The form B id goes to prevFormBRegId. currFormBRegId, the one the toXml methods
            // write, is not set by reading and has to come from elsewhere, such as a map.
            if (name == QLatin1String("Identity"))
                item.identity = readText(reader);
            else if (name == QLatin1String("Quantity"))
                quantityText = readText(reader);
            else if (name == QLatin1String("Price"))
                item.price = priceFromText(readText(reader));
            else if (name == QLatin1String("Product"))
                item.product
                    = version == 1 ? ProductItem::fromXml(reader) : ProductItem::fromXml_v2(reader);
            else if (version < 3 && name == QLatin1String("RegId"))
                item.currFormARegId = readText(reader);
            else if (version == 3 && name == QLatin1String("FARegId"))
                item.currFormARegId = readText(reader);
            else if (version == 1 && name == QLatin1String("BRegId"))
                item.prevFormBRegId = readText(reader);
            else if (version > 1 && name == QLatin1String("F2RegId"))
                item.prevFormBRegId = readText(reader);
            else if (version == 3 && name == QLatin1String("amc"))
                marks << readText(reader);
        } else if (reader.isEndElement()) {
            if (reader.name() == QLatin1String("Position"))
                break;
            if (markDepth > 0 && reader.name() == QLatin1String("MarkInfo"))
                --markDepth;
        }
    }
    // The product may come after the quantity, and it decides the unit.
    if (!quantityText.isEmpty())
        item.quantity = positionQuantityFromString(quantityText, item.product.isUnpacked());
    // Version 3 replaces the list, so a line without marks gets an empty one; versions 1 and 2
    // keep the constructor's single empty mark.
    if (version == 3)
        item.marks = marks;
    return item;
}

QString WaybillPositionItem::quantityText() const
{
    return positionQuantityToString(quantity, product.isUnpacked());
}

QStringList WaybillPositionItem::toXml() const
{
    // Gives the children of a Position without the Position element itself. The wb and pref
    // prefixes must be declared by the document the lines are put into.
    QStringList lines;
    lines << element("wb:Identity", identity);
    lines << QStringLiteral("<wb:Product>");
    lines << product.toXml();
    lines << QStringLiteral("</wb:Product>");
    lines << element("wb:Quantity", quantityText());
    lines << element("wb:Price", moneyToString(static_cast<qint64>(price)));
    lines << QStringLiteral("<wb:InformA>");
    lines << element("pref:RegId", currFormARegId);
    lines << QStringLiteral("</wb:InformA>");
    lines << QStringLiteral("<wb:InformB>");
    lines << QStringLiteral("<pref:InformBItem>");
    lines << element("pref:BRegId", currFormBRegId);
    lines << QStringLiteral("</pref:InformBItem>");
    lines << QStringLiteral("</wb:InformB>");
    return lines;
}

QStringList WaybillPositionItem::toXml_v2() const
{
    QStringList lines;
    lines << element("wb:Identity", identity);
    lines << QStringLiteral("<wb:Product>");
    lines << product.toXml_v2();
    lines << QStringLiteral("</wb:Product>");
    lines << element("wb:Quantity", quantityText());
    lines << element("wb:Price", moneyToString(static_cast<qint64>(price)));
    // Form A and form B carry other element names than in toXml(), and the product has its own
    // second form; the rest of the line is the same.
    lines << QStringLiteral("<wb:InformF1>");
    lines << element("pref:RegId", currFormARegId);
    lines << QStringLiteral("</wb:InformF1>");
    lines << QStringLiteral("<wb:InformF2>");
    lines << QStringLiteral("<pref:InformF2Item>");
    lines << element("pref:F2RegId", currFormBRegId);
    lines << QStringLiteral("</pref:InformF2Item>");
    lines << QStringLiteral("</wb:InformF2>");
    return lines;
}

QStringList WaybillPositionItem::toXml_v3() const
{
    // The third version names form A by its registration id alone and keeps
    // the marks of the line inside the form-B element (CommonV3 types).
    QStringList lines;
    lines << element("wb:Identity", identity);
    lines << QStringLiteral("<wb:Product>");
    lines << product.toXml_v2();
    lines << QStringLiteral("</wb:Product>");
    lines << element("wb:Quantity", quantityText());
    lines << element("wb:Price", moneyToString(static_cast<qint64>(price)));
    lines << element("wb:FARegId", currFormARegId);
    lines << QStringLiteral("<wb:InformF2>");
    lines << element("ce:F2RegId", currFormBRegId);
    // Collected first, so that the wrapping elements are written only when at least one mark is
    // left; marks "", "A" and "B" give one block with two amc elements.
    QStringList markLines;
    for (const QString &mark : marks) {
        // A new position holds one empty mark, which is no mark at all.
        if (!mark.isEmpty())
            markLines << element("ce:amc", mark);
    }
    if (!markLines.isEmpty()) {
        lines << QStringLiteral("<ce:MarkInfo>");
        lines << QStringLiteral("<ce:boxpos>");
        lines << QStringLiteral("<ce:amclist>");
        lines << markLines;
        lines << QStringLiteral("</ce:amclist>");
        lines << QStringLiteral("</ce:boxpos>");
        lines << QStringLiteral("</ce:MarkInfo>");
    }
    lines << QStringLiteral("</wb:InformF2>");
    return lines;
}

QVariantMap WaybillPositionItem::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("identity"), identity);
    // The stored whole numbers, not the XML texts: a price of 12.50 goes out as 1250, and
    // applyMap() takes it back in hundredths.
    map.insert(QStringLiteral("quantity"), quantity);
    map.insert(QStringLiteral("price"), price);
    map.insert(QStringLiteral("currFormARegId"), currFormARegId);
    map.insert(QStringLiteral("prevFormBRegId"), prevFormBRegId);
    map.insert(QStringLiteral("currFormBRegId"), currFormBRegId);
    map.insert(QStringLiteral("product"), product.toVariantMap());
    // A new position's list holds one empty mark and so is not empty: the key is then sent with
    // one empty string.
    if (!marks.isEmpty()) {
        QVariantList list;
        list.reserve(marks.size());
        for (const QString &mark : marks)
            list << mark;
        map.insert(QStringLiteral("marks"), list);
    }
    return map;
}

bool WaybillPositionItem::fromVariantMap(const QVariantMap &map)
{
    // The result is true whatever the map held: unknown and absent keys are passed over, so it
    // says nothing about how much was filled.
    applyMap(map, true);
    return true;
}

bool WaybillPositionItem::updateFromVariantMap(const QVariantMap &map)
{
    // Leaves out the key "currFormARegId" alone; "formARegId" still changes the field.
    applyMap(map, false);
    return true;
}

WaybillPositionItem WaybillPositionItem::createFromVariantMap(const QVariantMap &map)
{
    WaybillPositionItem item;
    item.fromVariantMap(map);
    return item;
}

void WaybillPositionItem::applyMap(const QVariantMap &map, bool takeCurrFormARegId)
{
    MapLookup field(map);

    if (field.has("identity"))
        identity = field.value().toString();
    if (field.has("quantity"))
        quantity = static_cast<quint32>(field.value().toInt());
    if (field.has("price"))
        price = static_cast<quint64>(field.value().toLongLong());
    if (field.has("currFormBRegId"))
        currFormBRegId = field.value().toString();
    if (field.has("prevFormBRegId"))
        prevFormBRegId = field.value().toString();
    if (takeCurrFormARegId && field.has("currFormARegId"))
        currFormARegId = field.value().toString();
    // Comes after "currFormARegId" and so wins when the map has both.
    if (field.has("formARegId"))
        currFormARegId = field.value().toString();
    if (field.has("product"))
        product.fromVariantMap(field.value().toMap());
    // Replaces the whole product, including what the "product" map has just filled in.
    if (field.has("idProduct"))
        product = RecordLoader::loadProduct(field.value().toInt());
    if (field.has("marks")) {
        // The marks are replaced, not added to: an empty list under the key clears them, an absent
        // key keeps them.
        marks.clear();
        const QVariantList list = field.value().toList();
        for (const QVariant &mark : list)
            marks << mark.toString();
    }
}
