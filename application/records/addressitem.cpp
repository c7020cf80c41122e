/*
 * Reads an address from XML and writes it back in two forms: a detailed one with separate elements
 * for street, house and the like, and a short one that relies on the free description. Both
 * writers share the helpers for country, region and description, so padding and escaping stay the
 * same in each. Codes are kept as they were read and padded only on output.
 */
#include "records/addressitem.h"

#include "records/conversions.h"
#include "records/xmlhelpers.h"

namespace {

QString countryLine(const QString &countryCode)
{
    // Short codes are filled with zeros on the left: "51" becomes "051" and an empty code "000".
    // Longer codes are not cut.
    return QStringLiteral("<oref:Country>%1</oref:Country>")
        .arg(QStringLiteral("%1").arg(countryCode, 3, QLatin1Char('0')).toHtmlEscaped());
}

bool isSet(const QString &code)
{
    // A single "0" counts as not set, just like an empty text.
    return !code.isEmpty() && code != QLatin1String("0");
}

QString regionLine(const QString &regionCode)
{
    // The code is padded to two places, so "5" becomes "05". Callers ask isSet() first; otherwise
    // an empty code would come out as "00".
    return QStringLiteral("<oref:RegionCode>%1</oref:RegionCode>")
        .arg(QStringLiteral("%1").arg(regionCode, 2, QLatin1Char('0')).toHtmlEscaped());
}

QString descriptionLine(const QString &description)
{
    return QStringLiteral("<oref:description>%1</oref:description>").arg(escapeXml(description));
}

} // namespace

AddressItem::AddressItem()
    : countryCode(QLatin1String(""))
    , postal(QLatin1String(""))
    , regionCode(QLatin1String(""))
    , area(QLatin1String(""))
    , city(QLatin1String(""))
    , place(QLatin1String(""))
    , street(QLatin1String(""))
    , house(QLatin1String(""))
    , building(QLatin1String(""))
    , liter(QLatin1String(""))
    , description(QLatin1String(""))
{
}

bool AddressItem::operator==(const AddressItem &other) const
{
    return countryCode == other.countryCode && postal == other.postal
        && regionCode == other.regionCode && area == other.area && city == other.city
        && place == other.place && street == other.street && house == other.house
        && building == other.building && liter == other.liter && description == other.description;
}

AddressItem AddressItem::fromXml(QXmlStreamReader &reader)
{
    AddressItem item;
    // Names are compared without their prefix but with letter case, so "Country" and "area" must
    // be spelled exactly so.
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("Country"))
                item.countryCode = readText(reader);
            else if (name == QLatin1String("Index"))
                item.postal = readText(reader);
            else if (name == QLatin1String("RegionCode"))
                item.regionCode = readText(reader);
            else if (name == QLatin1String("area"))
                item.area = readText(reader);
            else if (name == QLatin1String("city"))
                item.city = readText(reader);
            else if (name == QLatin1String("place"))
                item.place = readText(reader);
            else if (name == QLatin1String("street"))
                item.street = readText(reader);
            else if (name == QLatin1String("house"))
                item.house = readText(reader);
            else if (name == QLatin1String("building"))
                item.building = readText(reader);
            else if (name == QLatin1String("liter"))
                item.liter = readText(reader);
            else if (name == QLatin1String("description"))
                item.description = readText(reader);
        } else if (reader.isEndElement() && reader.name() == QLatin1String("address")) {
            // Stopping here leaves what follows the address to the caller. An enclosing element
            // with another name would not end the loop.
            break;
        }
    }
    return item;
}

QStringList AddressItem::toXml() const
{
    QStringList lines;
    // The country and the description are written even when empty; everything between them appears
    // only when it has a value.
    lines << countryLine(countryCode);
    if (isSet(postal))
        lines << QStringLiteral("<oref:Index>%1</oref:Index>").arg(postal.toHtmlEscaped());
    if (isSet(regionCode))
        lines << regionLine(regionCode);

    // Free text from partners and users: an "&" in a street name must not
    // break the document.
    const struct
    {
        const char *element;
        // A reference to the member, not a copy, which is enough as the table lives only during
        // this call. The order of its rows is the order of the elements.
        const QString &value;
    } parts[] = {{"area", area},   {"city", city},         {"place", place}, {"street", street},
                 {"house", house}, {"building", building}, {"liter", liter}};
    for (const auto &part : parts) {
        if (!part.value.isEmpty()) {
            lines << QStringLiteral("<oref:%1>%2</oref:%1>")
                         .arg(QLatin1String(part.element), escapeXml(part.value));
        }
    }
    lines << descriptionLine(description);
    return lines;
}

QStringList AddressItem::toXml_v2() const
{
    QStringList lines;
    lines << countryLine(countryCode);
    // The region goes out only when the stored country is exactly "643"; with country "051" and
    // region "77" it is left out. The other address parts are not written in this form, so they
    // reach the document only if the description contains them.
    if (countryCode == QLatin1String("643") && isSet(regionCode))
        lines << regionLine(regionCode);
    lines << descriptionLine(description);
    return lines;
}
