/*
 * Carries an organisation between XML, the fields of a PersonItem and a flat variant map. Both XML
 * readers share one loop and differ only in whether VersionWB is taken. On the way out, the second
 * format first works out a kind from the country code and the INN, because that kind names the
 * wrapping element and decides which tax fields are written. Map writing and map reading walk the
 * same two key tables, so a text key is spelled once for both directions.
 */
#include "records/personitem.h"

#include "records/conversions.h"
#include "records/xmlhelpers.h"

namespace {

// The waybill format EGAIS names for the organisation: 2 and 3 for their
// own names, 1 for any other text. The core posts an outgoing waybill in
// its consignee's format.
qint32 waybillVersion(const QString &versionWb)
{
    if (versionWb == QLatin1String("WayBill_v3"))
        return 3;
    if (versionWb == QLatin1String("WayBill_v2"))
        return 2;
    return 1;
}

// The map keys of the address fields, in the order of the address record.
struct AddressKey
{
    const char *key;
    QString AddressItem::*field;
};

// A row serves both toVariantMap and fromVariantMap: changing a key changes what is written and
// what is recognised together, and a map made with the old key then no longer fills that field.
const AddressKey addressKeys[] = {
    {"addressCountryCode", &AddressItem::countryCode},
    {"addressPostal", &AddressItem::postal},
    {"addressRegionCode", &AddressItem::regionCode},
    {"addressArea", &AddressItem::area},
    {"addressCity", &AddressItem::city},
    {"addressPlace", &AddressItem::place},
    {"addressStreet", &AddressItem::street},
    {"addressHouse", &AddressItem::house},
    {"addressBuilding", &AddressItem::building},
    {"addressLiter", &AddressItem::liter},
    {"addressDescription", &AddressItem::description},
};

struct TextKey
{
    const char *key;
    QString PersonItem::*field;
};

const TextKey textKeys[] = {
    {"inn", &PersonItem::inn},
    {"kpp", &PersonItem::kpp},
    {"clientRegId", &PersonItem::clientRegId},
    {"fullName", &PersonItem::fullName},
    {"shortName", &PersonItem::shortName},
};

// Does no escaping, so callers pass a value that is already escaped. Both arguments are replaced
// in one pass, so a "%1" inside the value stays as it is.
QString line(const char *element, const QString &value)
{
    return QStringLiteral("<oref:%1>%2</oref:%1>").arg(QLatin1String(element), value);
}

} // namespace

// The starting wbVersion of 1 is also what waybillVersion gives for an unnamed format, so a record
// read without VersionWB counts as the first format.
PersonItem::PersonItem()
    : id(-1)
    , inn(QLatin1String(""))
    , kpp(QLatin1String(""))
    , clientRegId(QLatin1String(""))
    , fullName(QLatin1String(""))
    , shortName(QLatin1String(""))
    , wbVersion(1)
{
}

// The id and wbVersion count too: two records of one organisation are unequal when only the
// database id differs.
bool PersonItem::operator==(const PersonItem &other) const
{
    return id == other.id && inn == other.inn && kpp == other.kpp
        && clientRegId == other.clientRegId && fullName == other.fullName
        && shortName == other.shortName && address == other.address && wbVersion == other.wbVersion;
}

PersonItem PersonItem::fromXml(QXmlStreamReader &reader)
{
    return read(reader, false);
}

PersonItem PersonItem::fromXml_v2(QXmlStreamReader &reader)
{
    return read(reader, true);
}

// The reader must stand on the start tag of the organisation. Unknown elements are stepped over
// token by token, so a known name nested inside one is still taken. Fields that are not met keep
// their defaults, and when the input ends early or has an error, the part read so far is returned.
PersonItem PersonItem::read(QXmlStreamReader &reader, bool secondVersion)
{
    // A copy is needed: name() refers to the reader's own data, which the next readNext replaces.
    const QString closingName = reader.name().toString();
    PersonItem item;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("INN"))
                item.inn = readText(reader);
            else if (name == QLatin1String("KPP"))
                item.kpp = readText(reader);
            else if (name == QLatin1String("ClientRegId"))
                item.clientRegId = readText(reader);
            else if (name == QLatin1String("FullName"))
                item.fullName = readText(reader);
            else if (name == QLatin1String("ShortName"))
                item.shortName = readText(reader);
            else if (name == QLatin1String("address"))
                item.address = AddressItem::fromXml(reader);
            else if (secondVersion && name == QLatin1String("VersionWB"))
                item.wbVersion = waybillVersion(readText(reader));
        } else if (reader.isEndElement() && reader.name() == closingName) {
            break;
        }
    }
    return item;
}

// Codes are compared as text, so the leading zero counts: "051" matches and "51" does not.
bool PersonItem::isEaeuCountry() const
{
    const QString &code = address.countryCode;
    return code == QLatin1String("417") || code == QLatin1String("051")
        || code == QLatin1String("398") || code == QLatin1String("112");
}

// The INN length matters only under country 643: 10 characters give UL and 12 give FL. Any other
// length there falls through to FO, as does an empty country code. Country 398 gives TS whatever
// the INN holds.
PersonItem::PersonKind PersonItem::kind() const
{
    if (address.countryCode == QLatin1String("643")) {
        if (inn.size() == 10)
            return UL;
        if (inn.size() == 12)
            return FL;
    }
    if (isEaeuCountry())
        return TS;
    return FO;
}

QString PersonItem::kindText() const
{
    switch (kind()) {
    case UL:
        return QStringLiteral("UL");
    case FL:
        return QStringLiteral("FL");
    case TS:
        return QStringLiteral("TS");
    case FO:
        break;
    }
    return QStringLiteral("FO");
}

// Without a clientRegId the list is empty, so a caller that appends it adds nothing. Empty
// requisites are left out, while FullName and the address tags are written even when they hold
// nothing.
QStringList PersonItem::toXml() const
{
    QStringList lines;
    if (clientRegId.isEmpty())
        return lines;
    lines << line("ClientRegId", clientRegId.toHtmlEscaped());
    lines << line("FullName", escapeXml(fullName));
    if (!inn.isEmpty())
        lines << line("INN", inn.toHtmlEscaped());
    if (!kpp.isEmpty())
        lines << line("KPP", kpp.toHtmlEscaped());
    if (!shortName.isEmpty())
        lines << line("ShortName", escapeXml(shortName));
    lines << QStringLiteral("<oref:address>");
    lines << address.toXml();
    lines << QStringLiteral("</oref:address>");
    return lines;
}

QStringList PersonItem::toXml_v2() const
{
    QStringList lines;
    if (clientRegId.isEmpty())
        return lines;
    const PersonKind personKind = kind();
    const QString kindName = kindText();
    lines << QStringLiteral("<oref:%1>").arg(kindName);
    lines << line("ClientRegId", clientRegId.toHtmlEscaped());
    lines << line("FullName", escapeXml(fullName));
    // Only the fields that belong to the kind are written. With country 398 and a filled inn, the
    // number goes out as TSNUM inside the TS element; for FO a filled inn is not written at all.
    switch (personKind) {
    case UL:
        lines << line("INN", inn.toHtmlEscaped());
        lines << line("KPP", kpp.toHtmlEscaped());
        break;
    case FL:
        lines << line("INN", inn.toHtmlEscaped());
        break;
    case TS:
        if (!inn.isEmpty())
            lines << line("TSNUM", inn.toHtmlEscaped());
        break;
    case FO:
        break;
    }
    if (!shortName.isEmpty())
        lines << line("ShortName", escapeXml(shortName));
    lines << QStringLiteral("<oref:address>");
    lines << address.toXml_v2();
    lines << QStringLiteral("</oref:address>");
    lines << QStringLiteral("</oref:%1>").arg(kindName);
    return lines;
}

// Address fields share one flat map with the requisites, and their "address" prefix keeps the keys
// apart. The map has no key for wbVersion.
QVariantMap PersonItem::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("id"), id);
    for (const TextKey &k : textKeys)
        map.insert(QLatin1String(k.key), this->*k.field);
    for (const AddressKey &k : addressKeys)
        map.insert(QLatin1String(k.key), address.*k.field);
    return map;
}

// A missing key leaves its field as it was, so a map with "inn" alone updates inn and returns
// true. An empty map, or one with foreign keys only, changes nothing and returns false.
bool PersonItem::fromVariantMap(const QVariantMap &map)
{
    bool read = false;
    // Writes to value only when the key is found, so one variant can serve all the fields in turn.
    const auto take = [&map, &read](const char *key, QVariant &value) {
        const auto it = map.constFind(QLatin1String(key));
        if (it == map.constEnd())
            return false;
        value = it.value();
        read = true;
        return true;
    };

    QVariant value;
    if (take("id", value))
        id = value.toInt();
    for (const TextKey &k : textKeys) {
        if (take(k.key, value))
            this->*k.field = value.toString();
    }
    for (const AddressKey &k : addressKeys) {
        if (take(k.key, value))
            address.*k.field = value.toString();
    }
    return read;
}

PersonItem PersonItem::createFromVariantMap(const QVariantMap &map)
{
    PersonItem item;
    item.fromVariantMap(map);
    return item;
}
