/*
 * Moves an act between its members and three outside forms: waybill act XML, the flat server map
 * and a second map with nested positions. One loop reads all XML versions and hands the shared
 * reader to ActPositionItem for each position. The map readers overwrite just the fields whose
 * keys are present, but they replace the list of positions every time. Dates in both maps are read
 * by one helper, which accepts an instant as well as a plain date.
 */
#include "records/actitem.h"

#include "records/maplookup.h"

#include "records/localguid.h"
#include "records/xmlhelpers.h"

namespace {

// A date sent as an ISO date-time names an instant; its calendar date is the
// local one. A plain date is taken as it is.
QDate dateFromMap(const QVariant &value)
{
    const QString text = value.toString();
    if (text.contains(QLatin1Char('T'))) {
        const QDateTime instant = QDateTime::fromString(text, Qt::ISODate);
        // In a zone three hours ahead of UTC, "2024-03-09T21:00:00Z" gives 10 March. A date-time
        // that does not parse gets a second try as a plain date below.
        if (instant.isValid())
            return instant.toLocalTime().date();
    }
    return QDate::fromString(text, Qt::ISODate);
}

} // namespace

// The strings start empty rather than null, a difference that isNull() sees and == does not.
ActItem::ActItem()
    : localId(-1)
    , type(Confirmation)
    , guid(QLatin1String(""))
    , docLocalId(-1)
    , docId(-1)
    , actNumber(QLatin1String(""))
    , description(QLatin1String(""))
    , wbrId(QLatin1String(""))
    , regId(QLatin1String(""))
    , regIdParent(QLatin1String(""))
{
}

bool ActItem::operator==(const ActItem &other) const
{
    // This operator hides those of the two bases, so both have to be called by name. Positions
    // compare in order: the same positions in another order make the acts unequal.
    return ServerSyncedItem::operator==(other) && UtmStoredItem::operator==(other)
        && localId == other.localId && type == other.type && guid == other.guid
        && docLocalId == other.docLocalId && docId == other.docId && actNumber == other.actNumber
        && actDate == other.actDate && description == other.description
        && positions == other.positions && wbrId == other.wbrId && regId == other.regId
        && regIdParent == other.regIdParent;
}

qint32 ActItem::typeFromIsAccept(const QString &isAccept)
{
    // The whole text has to match apart from letter case; nothing is trimmed here.
    if (isAccept.compare(QLatin1String("Accepted"), Qt::CaseInsensitive) == 0)
        return Confirmation;
    if (isAccept.compare(QLatin1String("Rejected"), Qt::CaseInsensitive) == 0)
        return Rejection;
    if (isAccept.compare(QLatin1String("Differences"), Qt::CaseInsensitive) == 0)
        return Discrepancy;
    return UnknownActType;
}

void ActItem::setTypeFromIsAccept(const QString &isAccept)
{
    type = typeFromIsAccept(isAccept);
}

QString ActItem::localGuid() const
{
    return LocalGuid::make(guid);
}

ActItem ActItem::fromXml(QXmlStreamReader &reader)
{
    return read(reader, 1);
}

ActItem ActItem::fromXml_v2(QXmlStreamReader &reader)
{
    return read(reader, 2);
}

ActItem ActItem::fromXml_v3(QXmlStreamReader &reader)
{
    return read(reader, 3);
}

ActItem ActItem::read(QXmlStreamReader &reader, int version)
{
    // Only the end tag of the given version stops the loop below. With the wrong version the
    // reader would run past the act to the end of the input. The names have no prefix because
    // reader.name() leaves it out.
    const QLatin1String closingName = version == 3 ? QLatin1String("WayBillAct_v3")
        : version == 2                             ? QLatin1String("WayBillAct_v2")
                                                   : QLatin1String("WayBillAct");
    ActItem item;
    QList<ActPositionItem> positions;
    // The loop looks at start tags at every depth, so fields are found inside header or content
    // wrappers that it does not name.
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("IsAccept")) {
                // Part of a verdict that broke off is no verdict.
                const QString text = readText(reader);
                // Text that broke off after "Accepted" would otherwise pass for a confirmation.
                // The null string matches no verdict and gives UnknownActType.
                item.setTypeFromIsAccept(reader.hasError() ? QString() : text);
            } else if (name == QLatin1String("ACTNUMBER")) {
                item.actNumber = readText(reader);
            } else if (name == QLatin1String("ActDate")) {
                // Text in another format gives an invalid date, which both map writers turn into
                // an empty string.
                item.actDate = QDate::fromString(readText(reader), QStringLiteral("yyyy-MM-dd"));
            } else if (name == QLatin1String("WBRegId")) {
                item.wbrId = readText(reader);
            } else if (name == QLatin1String("Position")) {
                // The position reader consumes everything up to its own end tag, so the elements
                // of a position never reach this loop.
                positions << (version == 3       ? ActPositionItem::fromXml_v3(reader)
                                  : version == 2 ? ActPositionItem::fromXml_v2(reader)
                                                 : ActPositionItem::fromXml(reader));
            }
        } else if (reader.isEndElement() && reader.name() == closingName) {
            break;
        }
    }
    // Fields read before an XML error are still returned; a caller tells a partial act from a
    // whole one by reader.hasError().
    logXmlError(reader, "акта");
    // The type is settled after the loop, when both the verdict and the positions are known. A
    // first-version "Accepted" act with two positions goes from 1 to 3; in the second version it
    // stays 1.
    item.positions = positions;
    // The first version has no "Differences": it accepts with positions.
    if (version == 1 && !item.positions.isEmpty() && item.type == Confirmation)
        item.type = Discrepancy;
    return item;
}

bool ActItem::fromVariantMap(const QVariantMap &map)
{
    // value() takes no key and answers for the has() before it, so each pair must stay together.
    MapLookup field(map);

    if (field.has("docId"))
        docId = serverId(field.value());
    if (field.has("docLocalId"))
        docLocalId = field.value().toInt();
    if (field.has("actNumber"))
        actNumber = field.value().toString();
    if (field.has("actDate"))
        actDate = dateFromMap(field.value());
    if (field.has("description"))
        description = field.value().toString();
    if (field.has("typeId"))
        type = field.value().toInt();
    if (field.has("id"))
        id = serverId(field.value());
    if (field.has("objVersion"))
        objVersion = field.value().toLongLong();
    if (field.has("status"))
        status = field.value().toInt();
    if (field.has("wbrId"))
        wbrId = field.value().toString();
    if (field.has("regId"))
        regId = field.value().toString();
    if (field.has("regIdParent"))
        regIdParent = field.value().toString();

    // Unlike the other fields, the positions are dropped even when the map has no such key.
    // Without this, reading into a filled act would append to its old positions.
    positions.clear();
    if (field.has("positions")) {
        const QVariantList list = field.value().toList();
        for (const QVariant &value : list) {
            // A fresh position for each entry keeps marks and missing keys from carrying over from
            // the entry before.
            ActPositionItem position;
            position.fromVariantMap(value.toMap());
            positions << position;
        }
    }
    return true;
}

QVariantMap ActItem::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("localId"), localId);
    map.insert(QStringLiteral("docLocalId"), docLocalId);
    map.insert(QStringLiteral("docLocalGuid"), LocalGuid::withTerminalId(wbrId));
    map.insert(QStringLiteral("docId"), docId);
    map.insert(QStringLiteral("typeId"), type);
    map.insert(QStringLiteral("guid"), guid);
    map.insert(QStringLiteral("actNumber"), actNumber);
    // Three hours ahead of UTC, 10 March goes out as "2024-03-09T21:00:00Z". Reading it back gives
    // 10 March only under a zone with the same local midnight.
    map.insert(QStringLiteral("actDate"),
               actDate.isValid()
                   ? QDateTime(actDate, QTime(0, 0), Qt::LocalTime).toUTC().toString(Qt::ISODate)
                   : QString(QLatin1String("")));
    map.insert(QStringLiteral("description"), description);
    // An empty id is left out instead of sent as an empty text. As fromVariantMap keeps fields
    // whose keys are absent, such a map does not clear an id already held.
    if (!regId.isEmpty())
        map.insert(QStringLiteral("regId"), regId);
    if (!regIdParent.isEmpty())
        map.insert(QStringLiteral("regIdParent"), regIdParent);
    QVariantList list;
    list.reserve(positions.size());
    for (const ActPositionItem &position : positions)
        list << position.toVariantMap();
    map.insert(QStringLiteral("positions"), list);
    return map;
}

void ActItem::fromVariantMap2(const QVariantMap &map)
{
    MapLookup field(map);

    if (field.has("idDoc"))
        docLocalId = field.value().toInt();
    if (field.has("num"))
        actNumber = field.value().toString();
    if (field.has("actDate"))
        actDate = dateFromMap(field.value());
    if (field.has("comment"))
        description = field.value().toString();
    if (field.has("actType"))
        type = field.value().toInt();
    // In this key set "id" is the local id, while fromVariantMap takes "id" as the server's.
    if (field.has("id"))
        localId = field.value().toInt();

    positions.clear();
    if (field.has("positions")) {
        const QVariantList list = field.value().toList();
        for (const QVariant &value : list) {
            ActPositionItem position;
            // The returned flag is not used: a position lacking some keys is still added, with
            // default values in their place.
            position.fromNestedVariantMap(value.toMap());
            positions << position;
        }
    }
}

QVariantMap ActItem::toVariantMap2() const
{
    QVariantMap map;
    map.insert(QStringLiteral("id"), localId);
    map.insert(QStringLiteral("actType"), type);
    map.insert(QStringLiteral("guid"), guid);
    map.insert(QStringLiteral("idDoc"), docLocalId);
    map.insert(QStringLiteral("num"), actNumber);
    // The plain calendar date goes out here, with no shift to UTC, and dateFromMap takes it back
    // unchanged because it has no "T".
    map.insert(QStringLiteral("actDate"),
               actDate.isValid() ? actDate.toString(Qt::ISODate) : QString(QLatin1String("")));
    map.insert(QStringLiteral("comment"), description);
    map.insert(QStringLiteral("wbregId"), wbrId);
    QVariantList list;
    list.reserve(positions.size());
    for (const ActPositionItem &position : positions)
        list << position.toNestedVariantMap();
    map.insert(QStringLiteral("positions"), list);
    return map;
}
