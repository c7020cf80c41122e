/*
 * Reads one act position from XML or from a map and writes it as XML lines or as a map. The act
 * type picks the elements and the document version picks the writer; the third-version writer
 * falls back on the second for the types whose lines did not change. The writers return only the
 * inside of a position, without its enclosing element. Quantities stay raw numbers in the members
 * and the maps and become text only for XML, in the unit that the product sets at that moment.
 */
#include "records/actpositionitem.h"

#include "records/maplookup.h"

#include "records/conversions.h"
#include "records/xmlhelpers.h"

namespace {

// "<name>value</name>" with the value escaped: identities, registration ids,
// alcohol codes and marks come from partners and scanners.
QString element(const QString &name, const QString &value)
{
    // Both values go into one arg() call, which fills the markers in a single pass, so a scanned
    // mark that itself contains "%1" comes out unchanged.
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

QString prefixed(const char *prefix, const char *name)
{
    // For example, "ainp" and "Product" give "ainp:Product".
    return QStringLiteral("%1:%2").arg(QLatin1String(prefix), QLatin1String(name));
}

QVariantList markList(const QStringList &marks)
{
    QVariantList list;
    list.reserve(marks.size());
    for (const QString &mark : marks)
        list << mark;
    return list;
}

} // namespace

ActPositionItem::ActPositionItem()
    : id(0)
    , identity(QLatin1String(""))
    , currFormBRegId(QLatin1String(""))
    , quantity(0)
{
}

bool ActPositionItem::operator==(const ActPositionItem &other) const
{
    // The id takes part, so a stored position differs from an otherwise equal one not yet stored.
    // The marks have to agree in order as well.
    return id == other.id && product == other.product && identity == other.identity
        && currFormBRegId == other.currFormBRegId && quantity == other.quantity
        && informA == other.informA && marks == other.marks;
}

QString ActPositionItem::quantityText() const
{
    // The unit is looked up at the time of the call. A quantity of 120000 reads "12.0000" for an
    // unpacked product but means 120000 pieces once a packed product is assigned, so product and
    // quantity have to change together.
    return positionQuantityToString(quantity, product.isUnpacked());
}

ActPositionItem ActPositionItem::fromXml(QXmlStreamReader &reader)
{
    return read(reader, 1);
}

ActPositionItem ActPositionItem::fromXml_v2(QXmlStreamReader &reader)
{
    return read(reader, 2);
}

ActPositionItem ActPositionItem::fromXml_v3(QXmlStreamReader &reader)
{
    return read(reader, 3);
}

ActPositionItem ActPositionItem::read(QXmlStreamReader &reader, int version)
{
    // The registration element has another name from the second version on. Looking for the wrong
    // one would leave currFormBRegId empty without an error.
    const QLatin1String formBName
        = version > 1 ? QLatin1String("InformF2RegId") : QLatin1String("InformBRegId");
    ActPositionItem item;
    // Nested elements are visited too, so the third version's "amc" marks are found whatever
    // element wraps them. Each one adds a mark, in document order.
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("Identity"))
                item.identity = readText(reader);
            else if (name == formBName)
                item.currFormBRegId = readText(reader);
            else if (name == QLatin1String("RealQuantity"))
                item.quantity
                    = positionQuantityFromString(readText(reader), item.product.isUnpacked());
            else if (version == 3 && name == QLatin1String("amc"))
                item.marks << readText(reader);
        } else if (reader.isEndElement() && reader.name() == QLatin1String("Position")) {
            // The reader is left on this end tag, from where the act's own loop goes on to the
            // next position.
            break;
        }
    }
    // After an XML error the position comes back partly filled. The reader keeps the error, which
    // also ends the act's loop.
    return item;
}

QStringList ActPositionItem::toXml(int actType) const
{
    QStringList lines;
    // The case numbers in the three writers are values of ActItem::ActType, here 4 for ChargeOn
    // and 5 for WriteOff. Renumbering that enum means changing all three.
    switch (actType) {
    case 4:
        lines << element(QStringLiteral("ain:Identity"), identity);
        lines << QStringLiteral("<ain:Product>");
        lines << product.toXml();
        lines << QStringLiteral("</ain:Product>");
        lines << element(QStringLiteral("ain:Quantity"), quantityText());
        // A charge-on describes its goods in full, by product and form-A data, whereas the
        // write-off below points to an existing form-B registration.
        lines << QStringLiteral("<ain:InformAB>") << QStringLiteral("<ain:InformABReg>")
              << QStringLiteral("<ain:InformA>");
        lines << informA.toXml();
        lines << QStringLiteral("</ain:InformA>") << QStringLiteral("</ain:InformABReg>")
              << QStringLiteral("</ain:InformAB>");
        // The wrapper is written only around at least one mark.
        if (!marks.isEmpty()) {
            lines << QStringLiteral("<ain:MarkCodeInfo>");
            for (const QString &mark : marks)
                lines << element(QStringLiteral("ain:MarkCode"), mark);
            lines << QStringLiteral("</ain:MarkCodeInfo>");
        }
        break;
    case 5:
        lines << element(QStringLiteral("awr:Identity"), identity);
        lines << element(QStringLiteral("awr:Quantity"), quantityText());
        lines << QStringLiteral("<awr:InformB>");
        lines << element(QStringLiteral("pref:BRegId"), currFormBRegId);
        lines << QStringLiteral("</awr:InformB>");
        break;
    default:
        break;
    }
    return lines;
}

QStringList ActPositionItem::toXml_v2(int actType) const
{
    // The mark element of the second-version stock acts has no prefix.
    const auto markBlock = [this](QStringList &lines, const char *prefix) {
        // Without marks not even the wrapper is written, so callers need no check of their own.
        if (marks.isEmpty())
            return;
        lines << QStringLiteral("<%1>").arg(prefixed(prefix, "MarkCodeInfo"));
        for (const QString &mark : marks)
            lines << element(QStringLiteral("MarkCode"), mark);
        lines << QStringLiteral("</%1>").arg(prefixed(prefix, "MarkCodeInfo"));
    };
    const auto productLines = [this](QStringList &lines, const char *prefix) {
        lines << QStringLiteral("<%1>").arg(prefixed(prefix, "Product"));
        lines << product.toXml_v2();
        lines << QStringLiteral("</%1>").arg(prefixed(prefix, "Product"));
    };
    // Both transfer directions share these lines and differ only in the prefix, "tts" or "tfs".
    // The product is given by its code alone, not by its full description.
    const auto transferLines = [this](QStringList &lines, const char *prefix) {
        lines << element(prefixed(prefix, "Identity"), identity);
        lines << element(prefixed(prefix, "ProductCode"), product.egaisCode);
        lines << element(prefixed(prefix, "Quantity"), quantityText());
        lines << QStringLiteral("<%1>").arg(prefixed(prefix, "InformF2"));
        lines << element(QStringLiteral("pref:F2RegId"), currFormBRegId);
        lines << QStringLiteral("</%1>").arg(prefixed(prefix, "InformF2"));
    };

    QStringList lines;
    // Types with no case, such as 1 for Confirmation or 2 for Rejection, yield an empty list:
    // those acts have no position lines.
    switch (actType) {
    case 3:
        lines << element(QStringLiteral("wa:Identity"), identity);
        lines << element(QStringLiteral("wa:InformF2RegId"), currFormBRegId);
        lines << element(QStringLiteral("wa:RealQuantity"), quantityText());
        break;
    case 4:
        lines << element(QStringLiteral("ainp:Identity"), identity);
        productLines(lines, "ainp");
        lines << element(QStringLiteral("ainp:Quantity"), quantityText());
        lines << QStringLiteral("<ainp:InformF1F2>") << QStringLiteral("<ainp:InformF1F2Reg>")
              << QStringLiteral("<ainp:InformF1>");
        lines << informA.toXml_v2();
        lines << QStringLiteral("</ainp:InformF1>") << QStringLiteral("</ainp:InformF1F2Reg>")
              << QStringLiteral("</ainp:InformF1F2>");
        markBlock(lines, "ainp");
        break;
    case 5:
        lines << element(QStringLiteral("awr:Identity"), identity);
        lines << element(QStringLiteral("awr:Quantity"), quantityText());
        lines << QStringLiteral("<awr:InformF1F2>") << QStringLiteral("<awr:InformF2>");
        lines << element(QStringLiteral("pref:F2RegId"), currFormBRegId);
        lines << QStringLiteral("</awr:InformF2>") << QStringLiteral("</awr:InformF1F2>");
        markBlock(lines, "awr");
        break;
    // The shop charge-on keeps the product and the quantity but leaves out the form-A data and the
    // marks that type 4 writes.
    case 6:
        lines << element(QStringLiteral("ainp:Identity"), identity);
        productLines(lines, "ainp");
        lines << element(QStringLiteral("ainp:Quantity"), quantityText());
        break;
    // The shop write-off names the product itself, as no form-B registration is written for it.
    case 7:
        lines << element(QStringLiteral("awr:Identity"), identity);
        productLines(lines, "awr");
        lines << element(QStringLiteral("awr:Quantity"), quantityText());
        markBlock(lines, "awr");
        break;
    case 8:
        transferLines(lines, "tts");
        break;
    case 9:
        transferLines(lines, "tfs");
        break;
    default:
        break;
    }
    return lines;
}

QStringList ActPositionItem::toXml_v3(int actType) const
{
    const auto amcLines = [this](QStringList &lines) {
        for (const QString &mark : marks)
            lines << element(QStringLiteral("ce:amc"), mark);
    };

    QStringList lines;
    switch (actType) {
    case 3:
        // The second version writes no marks for this type, so adding them here cannot repeat
        // them.
        lines = toXml_v2(actType);
        if (!marks.isEmpty()) {
            lines << QStringLiteral("<wa:MarkInfo>");
            amcLines(lines);
            lines << QStringLiteral("</wa:MarkInfo>");
        }
        break;
    // These lines match the second version up to the marks, which are "ce:amc" elements here.
    // Calling toXml_v2 would bring its "MarkCode" block along as well.
    case 5:
        lines << element(QStringLiteral("awr:Identity"), identity);
        lines << element(QStringLiteral("awr:Quantity"), quantityText());
        lines << QStringLiteral("<awr:InformF1F2>") << QStringLiteral("<awr:InformF2>");
        lines << element(QStringLiteral("pref:F2RegId"), currFormBRegId);
        lines << QStringLiteral("</awr:InformF2>") << QStringLiteral("</awr:InformF1F2>");
        if (!marks.isEmpty()) {
            lines << QStringLiteral("<awr:MarkCodeInfo>");
            amcLines(lines);
            lines << QStringLiteral("</awr:MarkCodeInfo>");
        }
        break;
    // These types are written exactly as in the second version, so a change to their cases there
    // changes this output too.
    case 4:
    case 6:
    case 7:
    case 8:
    case 9:
        lines = toXml_v2(actType);
        break;
    // Fixing and unfixing barcodes give the same lines, without a quantity; nothing in them tells
    // the two apart, so the enclosing document has to.
    case 11:
    case 12:
        lines << element(QStringLiteral("awr:Identity"), identity);
        lines << element(QStringLiteral("awr:Inform2RegId"), currFormBRegId);
        // EGAIS rejects an empty MarkInfo; a position without marks leaves it out.
        if (!marks.isEmpty()) {
            lines << QStringLiteral("<awr:MarkInfo>");
            amcLines(lines);
            lines << QStringLiteral("</awr:MarkInfo>");
        }
        break;
    default:
        break;
    }
    return lines;
}

QVariantMap ActPositionItem::commonMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("identity"), identity);
    // The raw number goes out, not the EGAIS text: 12 units of an unpacked product are written as
    // 120000. The reader of the map needs the product to know the unit.
    map.insert(QStringLiteral("quantity"), quantity);
    map.insert(QStringLiteral("currFormBRegId"), currFormBRegId);
    map.insert(QStringLiteral("product"), product.toVariantMap());
    map.insert(QStringLiteral("fmarks"), markList(marks));
    return map;
}

QVariantMap ActPositionItem::toVariantMap() const
{
    return commonMap();
}

QVariantMap ActPositionItem::toNestedVariantMap() const
{
    QVariantMap map = commonMap();
    map.insert(QStringLiteral("informA"), informA.toVariantMap());
    return map;
}

bool ActPositionItem::fromVariantMap(const QVariantMap &map)
{
    // Absent keys leave their fields as they are, so a partial map updates a position that is
    // already filled.
    MapLookup field(map);

    if (field.has("identity"))
        identity = field.value().toString();
    if (field.has("quantity"))
        quantity = static_cast<quint32>(field.value().toInt());
    if (field.has("currFormBRegId"))
        currFormBRegId = field.value().toString();
    // Whether the product map was accepted is not passed on; this form returns true in every case.
    if (field.has("product"))
        product.fromVariantMap(field.value().toMap());
    // The writer puts the marks under "fmarks"; reading them from there too
    // lets an act come back from its own map with its marks.
    if (field.has("marks") || field.has("fmarks")) {
        const QStringList list = field.value().toStringList();
        // Marks are added to those already held. Reading twice into one position doubles them
        // unless clearMarks() is called in between.
        for (const QString &mark : list)
            appendMark(mark);
    }
    // The flat keys are set one at a time, so a map with only some of them keeps the rest of the
    // form-A data.
    if (field.has("formAQuantity"))
        informA.setQuantity(static_cast<quint32>(field.value().toInt()));
    if (field.has("formABottlingDate"))
        informA.setBottlingDate(field.value().toDate());
    if (field.has("formATtnNumber"))
        informA.setTtnNumber(field.value().toString());
    if (field.has("formATtnDate"))
        informA.setTtnDate(field.value().toDate());
    if (field.has("formAEgaisFixNumber"))
        informA.setEgaisFixNumber(field.value().toString());
    if (field.has("formAEgaisFixDate"))
        informA.setEgaisFixDate(field.value().toDate());
    return true;
}

bool ActPositionItem::fromNestedVariantMap(const QVariantMap &map)
{
    MapLookup field(map);

    // A missing key only lowers this flag and does not stop the reading. A false result therefore
    // still leaves the position changed.
    bool result = true;
    if (field.has("identity"))
        identity = field.value().toString();
    else
        result = false;
    if (field.has("quantity"))
        quantity = static_cast<quint32>(field.value().toInt());
    else
        result = false;
    if (field.has("currFormBRegId"))
        currFormBRegId = field.value().toString();
    else
        result = false;
    // A missing product is accepted and keeps the current one; only a product map that is present
    // and rejected makes the result false.
    if (field.has("product") && !product.fromVariantMap(field.value().toMap()))
        result = false;
    if (field.has("fmarks")) {
        const QVariantList list = field.value().toList();
        for (const QVariant &mark : list)
            appendMark(mark.toString());
    }
    // Missing form-A data does not count as a failure.
    if (field.has("informA"))
        informA.fromVariantMap(field.value().toMap());
    return result;
}
