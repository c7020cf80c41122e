/*
 * Carries an EGAIS waybill between its forms: the UTM's XML in three versions, the map exchanged
 * with the maker's server and a full map of the waybill's own fields. The three XML entry points
 * share one reading loop, which hands organisations and positions to their own classes and notes
 * the version it read. The two map forms use different keys and different date conventions, so the
 * output of one cannot be fed to the other's reader. Both map readers change the waybill in place
 * and keep a field whose key is absent; only the full one empties the position list first.
 */
#include "records/waybillitem.h"

#include "records/maplookup.h"

#include "records/localguid.h"
#include "records/recordloader.h"
#include "records/xmlhelpers.h"

namespace {

const QString dateFormat = QStringLiteral("yyyy-MM-dd");

// A waybill's date: the usual "yyyy-MM-dd" is read directly (the format
// parser takes a large part of reading a small waybill); anything else goes
// to the parser, which reads it as it always did.
QDateTime dateFromText(const QString &text)
{
    // Gives the number written in count characters, or -1 at the first that is not 0 to 9. It does
    // no bounds check, so the size test below has to come before the calls. For "2021-03-05",
    // digits(5, 2) goes 0, then 0 * 10 + 3 = 3.
    const auto digits = [&text](int from, int count) {
        int value = 0;
        for (int i = from; i < from + count; ++i) {
            const ushort c = text.at(i).unicode();
            if (c < '0' || c > '9')
                return -1;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    if (text.size() == 10 && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-')) {
        const int year = digits(0, 4);
        const int month = digits(5, 2);
        const int day = digits(8, 2);
        const QDate date(year, month, day);
        // QDate knows negative years, so a bad year read as -1 could pass isValid(); the test for
        // year > 0 stops it. A date such as 2021-02-30 fails here and falls through to the parser,
        // which gives an invalid QDateTime.
        if (year > 0 && month > 0 && day > 0 && date.isValid())
            return QDateTime(date, QTime(0, 0));
    }
    return QDateTime::fromString(text, dateFormat);
}

QVariantList positionMaps(const QList<WaybillPositionItem> &positions)
{
    QVariantList list;
    list.reserve(positions.size());
    for (const WaybillPositionItem &position : positions)
        list << position.toVariantMap();
    return list;
}

} // namespace

// The ids start at -1; toVariantMap() reports a replacement's GUID only for a newDocLocalId above
// 0, so a new waybill names none.
WaybillItem::WaybillItem()
    : localId(-1)
    , newDocLocalId(-1)
    , fsrarId(QLatin1String(""))
    , wbrId(QLatin1String(""))
    , wbrIdNew(QLatin1String(""))
    , identity(QLatin1String(""))
    , number(QLatin1String(""))
    , type(Incoming)
    , unit(0)
    , consigneeName(QLatin1String(""))
    , utmFormbUrl(QLatin1String(""))
    , base(QLatin1String(""))
    , comment(QLatin1String(""))
    , guid(QLatin1String(""))
    , xmlVersion(2)
{
}

// The positions count in their order, so the same lines in another order make a different waybill.
// A field added to the class has to be added here too, or a change in it goes unnoticed.
bool WaybillItem::operator==(const WaybillItem &other) const
{
    return ServerSyncedItem::operator==(other) && UtmStoredItem::operator==(other)
        && localId == other.localId && newDocLocalId == other.newDocLocalId
        && fsrarId == other.fsrarId && wbrId == other.wbrId && wbrIdNew == other.wbrIdNew
        && identity == other.identity && number == other.number && date == other.date
        && type == other.type && unit == other.unit && shipDate == other.shipDate
        && shipper == other.shipper && consignee == other.consignee && supplier == other.supplier
        && positions == other.positions && consigneeName == other.consigneeName
        && utmFormbUrl == other.utmFormbUrl && base == other.base && comment == other.comment
        && guid == other.guid && xmlVersion == other.xmlVersion;
}

// Outgoing (3) does not survive a trip through the text: textForType() writes it as
// "WBInvoiceFromMe", which reads back here as Incoming (1).
qint32 WaybillItem::typeFromText(const QString &text)
{
    return text == QLatin1String("WBInvoiceFromMe") ? Incoming : Return;
}

QString WaybillItem::textForType(qint32 type)
{
    return type == Return ? QStringLiteral("WBReturnFromMe") : QStringLiteral("WBInvoiceFromMe");
}

qint32 WaybillItem::unitFromText(const QString &text)
{
    Q_UNUSED(text)
    return 0;
}

void WaybillItem::makeIdentity()
{
    // Needs number and date to be set already: number "17" and 5 March 2021 give "17_05_03_2021".
    // Passing both texts in one arg() call keeps a "%2" inside the number from being replaced by
    // the date.
    identity = QStringLiteral("%1_%2").arg(number, date.toString(QStringLiteral("dd_MM_yyyy")));
}

WaybillPositionItem *WaybillItem::findPosition(const QString &identity)
{
    for (WaybillPositionItem &position : positions) {
        if (position.identity == identity)
            return &position;
    }
    return nullptr;
}

QString WaybillItem::docLocalGuid() const
{
    return LocalGuid::make(wbrId);
}

QString WaybillItem::newDocLocalGuid() const
{
    return LocalGuid::make(wbrIdNew);
}

WaybillItem WaybillItem::fromXml(QXmlStreamReader &reader)
{
    return read(reader, 1);
}

WaybillItem WaybillItem::fromXml_v2(QXmlStreamReader &reader)
{
    return read(reader, 2);
}

WaybillItem WaybillItem::fromXml_v3(QXmlStreamReader &reader)
{
    return read(reader, 3);
}

// The loop takes elements by name alone, whatever their nesting, and a later element of the same
// name overwrites an earlier one. A Position is read by its own class up to its end tag, so a
// line's Identity does not reach the waybill's own, and the lines are collected in document order.
WaybillItem WaybillItem::read(QXmlStreamReader &reader, int version)
{
    WaybillItem item;
    QList<WaybillPositionItem> positions;
    const auto readPerson = [&reader](bool secondVersion) {
        return secondVersion ? PersonItem::fromXml_v2(reader) : PersonItem::fromXml(reader);
    };
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            // Senders of the later versions write the identity in any case.
            const bool isIdentity = version == 1
                ? name == QLatin1String("Identity")
                : name.compare(QLatin1String("Identity"), Qt::CaseInsensitive) == 0;
            if (isIdentity) {
                item.identity = readText(reader);
            } else if (name == QLatin1String("NUMBER")) {
                item.number = readText(reader);
            } else if (name == QLatin1String("Date")) {
                item.date = dateFromText(readText(reader));
            } else if (name == QLatin1String("Type")) {
                item.type = typeFromText(readText(reader));
            } else if (name == QLatin1String("UnitType")) {
                item.unit = unitFromText(readText(reader));
            } else if (name == QLatin1String("ShippingDate")) {
                item.shipDate = dateFromText(readText(reader));
            } else if (name == QLatin1String("Shipper")) {
                item.shipper = readPerson(version > 1);
            } else if (name == QLatin1String("Consignee")) {
                item.consignee = readPerson(version > 1);
                // Taken from the address description, not from the organisation's name; it stays
                // empty when the document has no Consignee.
                item.consigneeName = item.consignee.address.description;
            } else if (name == QLatin1String("Supplier")) {
                // The supplier is read in the first form whatever the version, unlike the two
                // organisations above.
                item.supplier = readPerson(false);
            } else if (name == QLatin1String("Position")) {
                if (version == 1)
                    positions << WaybillPositionItem::fromXml(reader);
                else if (version == 2)
                    positions << WaybillPositionItem::fromXml_v2(reader);
                else
                    positions << WaybillPositionItem::fromXml_v3(reader);
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("WayBill")) {
            // The name is compared whole, so an end tag WayBill_v2 or WayBill_v3 does not stop the
            // loop, which then runs to the end of the input.
            break;
        }
    }
    logXmlError(reader, "накладной");
    item.positions = positions;
    item.xmlVersion = static_cast<qint8>(version);
    return item;
}

QVariantMap WaybillItem::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("typeId"), type);
    map.insert(QStringLiteral("localId"), localId);
    map.insert(QStringLiteral("newDocLocalId"), newDocLocalId);
    // A replacement without its registration id has no GUID to name it by.
    if (newDocLocalId > 0) {
        const QString guid = newDocLocalGuid();
        if (!guid.isNull())
            map.insert(QStringLiteral("newDocLocalGuid"), guid);
    }
    map.insert(QStringLiteral("wbrId"), wbrId);
    map.insert(QStringLiteral("docIdentity"), identity);
    map.insert(QStringLiteral("docNumber"), number);
    // Local midnight goes out in UTC and may fall on the day before: at UTC+3, 5 March 2021 is
    // sent as 2021-03-04T21:00:00Z. fromVariantMap() turns it back with toLocalTime(), so the two
    // must change together.
    map.insert(QStringLiteral("docDate"), date.toUTC().toString(Qt::ISODate));
    map.insert(QStringLiteral("shipDate"), shipDate.toUTC().toString(Qt::ISODate));
    map.insert(QStringLiteral("status"), status);
    // An organisation without a registration id is left out rather than sent empty, so its key is
    // absent for the receiver.
    if (!shipper.clientRegId.isEmpty())
        map.insert(QStringLiteral("shipper"), shipper.toVariantMap());
    if (!consignee.clientRegId.isEmpty())
        map.insert(QStringLiteral("consignee"), consignee.toVariantMap());
    if (!supplier.clientRegId.isEmpty())
        map.insert(QStringLiteral("supplier"), supplier.toVariantMap());
    map.insert(QStringLiteral("consigneeName"), consigneeName);
    map.insert(QStringLiteral("xmlVersion"), static_cast<int>(xmlVersion));
    map.insert(QStringLiteral("positions"), positionMaps(positions));
    return map;
}

void WaybillItem::fromVariantMap(const QVariantMap &map)
{
    const QVariantMap doc = map.value(QStringLiteral("doc")).toMap();
    MapLookup field(doc);

    if (field.has("typeId"))
        type = field.value().toInt();
    if (field.has("wbrId"))
        wbrId = field.value().toString();
    if (field.has("docIdentity"))
        identity = field.value().toString();
    if (field.has("docNumber"))
        number = field.value().toString();
    if (field.has("docDate"))
        date = field.value().toDateTime().toLocalTime();
    if (field.has("shipDate"))
        shipDate = field.value().toDateTime().toLocalTime();
    if (field.has("shipper"))
        shipper.fromVariantMap(field.value().toMap());
    if (field.has("consignee"))
        consignee.fromVariantMap(field.value().toMap());
    if (field.has("supplier"))
        supplier.fromVariantMap(field.value().toMap());
    if (field.has("consigneeName"))
        consigneeName = field.value().toString();
    // Here "id" is the server's own id; in the full map the same key carries localId. The
    // "localId" that toVariantMap() sends is not read back.
    if (field.has("id"))
        id = serverId(field.value());
    if (field.has("objVersion"))
        objVersion = field.value().toLongLong();
    if (field.has("status"))
        status = field.value().toInt();
    if (field.has("xmlVersion"))
        xmlVersion = static_cast<qint8>(field.value().toInt());

    const QVariantList list = map.value(QStringLiteral("positions")).toList();
    for (const QVariant &position : list)
        positions << WaybillPositionItem::createFromVariantMap(position.toMap());
}

// Nothing from the two bases goes in: a waybill rebuilt from this map has the UTM state of a new
// one, NotSent, and no server id or status from the original. Organisations are written even when
// empty, unlike in toVariantMap().
QVariantMap WaybillItem::toFullVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("id"), localId);
    map.insert(QStringLiteral("idNew"), newDocLocalId);
    map.insert(QStringLiteral("fsrarId"), fsrarId);
    map.insert(QStringLiteral("wbrId"), wbrId);
    map.insert(QStringLiteral("wbrIdNew"), wbrIdNew);
    map.insert(QStringLiteral("identity"), identity);
    map.insert(QStringLiteral("number"), number);
    // Local time without an offset, 2021-03-05T00:00:00, which fromFullVariantMap() reads back as
    // local time with no conversion.
    map.insert(QStringLiteral("date"), date.toString(Qt::ISODate));
    map.insert(QStringLiteral("docType"), type);
    map.insert(QStringLiteral("unit"), unit);
    map.insert(QStringLiteral("shipDate"), shipDate.toString(Qt::ISODate));
    map.insert(QStringLiteral("shipper"), shipper.toVariantMap());
    map.insert(QStringLiteral("consignee"), consignee.toVariantMap());
    map.insert(QStringLiteral("supplier"), supplier.toVariantMap());
    map.insert(QStringLiteral("consigneeName"), consigneeName);
    map.insert(QStringLiteral("base"), base);
    map.insert(QStringLiteral("comment"), comment);
    map.insert(QStringLiteral("guid"), guid);
    map.insert(QStringLiteral("utmFormbUrl"), utmFormbUrl);
    map.insert(QStringLiteral("xmlVersion"), static_cast<int>(xmlVersion));
    map.insert(QStringLiteral("positions"), positionMaps(positions));
    return map;
}

void WaybillItem::fromFullVariantMap(const QVariantMap &map)
{
    MapLookup field(map);

    if (field.has("id"))
        localId = field.value().toInt();
    if (field.has("idNew"))
        newDocLocalId = field.value().toInt();
    if (field.has("fsrarId"))
        fsrarId = field.value().toString();
    if (field.has("wbrId"))
        wbrId = field.value().toString();
    if (field.has("wbrIdNew"))
        wbrIdNew = field.value().toString();
    if (field.has("identity"))
        identity = field.value().toString();
    if (field.has("number"))
        number = field.value().toString();
    if (field.has("date"))
        date = field.value().toDateTime();
    if (field.has("shipDate"))
        shipDate = field.value().toDateTime();
    if (field.has("docType"))
        type = field.value().toInt();
    if (field.has("unit"))
        unit = field.value().toInt();

    // The database id wins over the organisation's own map.
    if (field.has("shipper"))
        shipper = PersonItem::createFromVariantMap(field.value().toMap());
    // toFullVariantMap() does not write the id keys; they are for input that names organisations
    // by database id. This check has to follow the one for the map, since the later assignment
    // stands.
    if (field.has("idShipper"))
        shipper = RecordLoader::loadPerson(field.value().toInt());
    if (field.has("consignee"))
        consignee = PersonItem::createFromVariantMap(field.value().toMap());
    if (field.has("idConsignee"))
        consignee = RecordLoader::loadPerson(field.value().toInt());
    if (field.has("supplier"))
        supplier = PersonItem::createFromVariantMap(field.value().toMap());
    if (field.has("idSupplier"))
        supplier = RecordLoader::loadPerson(field.value().toInt());

    if (field.has("consigneeName"))
        consigneeName = field.value().toString();
    if (field.has("base"))
        base = field.value().toString();
    if (field.has("comment"))
        comment = field.value().toString();
    if (field.has("guid"))
        guid = field.value().toString();
    if (field.has("xmlVersion"))
        xmlVersion = static_cast<qint8>(field.value().toInt());

    // Unlike the other fields, the positions are dropped even when the key is absent, so a partial
    // map without them leaves the waybill with no lines.
    positions.clear();
    if (field.has("positions")) {
        const QVariantList list = field.value().toList();
        for (const QVariant &position : list)
            positions << WaybillPositionItem::createFromVariantMap(position.toMap());
    }
}
