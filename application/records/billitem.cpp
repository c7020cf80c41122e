/*
 * Builds a cheque record by two routes and turns it into a map and back. For a register served
 * directly, addPosition gathers the positions and setHeader copies in the reported counts and sums
 * without comparing them with those positions. For a cheque the register posted itself,
 * fromExchange parses the document with fromXml, which derives counts and totals from the bottles,
 * and then adds the UTM's answer through readUtmReply. The map form leaves out the client and its
 * local id is not read back, so a restored record counts as not stored.
 */
#include "records/billitem.h"

#include "records/utmreplyitem.h"
#include "records/xmlhelpers.h"

namespace {

// An ISO 8601 date-time text; an empty, not a null, text for a null time.
QString isoText(const QDateTime &time)
{
    return time.isNull() ? QString(QLatin1String("")) : time.toString(Qt::ISODate);
}

// The register writes "ddMMyyHHmm"; its two-digit years are 2000 to 2099.
QDateTime chequeTime(const QString &text)
{
    // Qt reads a two-digit year as 19yy, so "0503211430" first gives 5 March 1921, 14:30, and the
    // added century makes it 2021. A text that does not match stays an invalid time and skips the
    // shift.
    QDateTime time = QDateTime::fromString(text, QStringLiteral("ddMMyyHHmm"));
    if (time.isValid() && time.date().year() <= 1999)
        time = time.addYears(100);
    return time;
}

// An absent attribute leaves the constructor's value in place; a present but unreadable one is
// stored as 0 or as an invalid time.
void readChequeAttributes(const QXmlStreamAttributes &attributes, BillItem &bill)
{
    if (attributes.hasAttribute(QLatin1String("datetime")))
        bill.crDate = chequeTime(attributes.value(QLatin1String("datetime")).toString());
    if (attributes.hasAttribute(QLatin1String("kassa")))
        bill.crNumber = attributes.value(QLatin1String("kassa")).toString().toULongLong();
    if (attributes.hasAttribute(QLatin1String("number"))) {
        // Read as a signed 64-bit number and cut to its low 32 bits: "-1" becomes 4294967295,
        // where toUInt, as used for the shift, gives 0.
        bill.billNumber = static_cast<quint32>(
            attributes.value(QLatin1String("number")).toString().toLongLong());
    }
    if (attributes.hasAttribute(QLatin1String("shift")))
        bill.shiftNumber = attributes.value(QLatin1String("shift")).toString().toUInt();
}

} // namespace

// fromXml, fromVariantMap and clear all start from this state, so whatever they do not set keeps
// these values.
BillItem::BillItem()
    : localId(-1)
    , idClient(0)
    , crNumber(0)
    , shiftNumber(0)
    , billNumber(0)
    , operationType(0)
    , positionsCount(0)
    , alcPositionsCount(0)
    , nonAlcPositionsCount(0)
    , totalSumm(0)
    , totalDiscount(0)
    , totalExtras(0)
    , paymentByCash(0)
    , paymentByCard(0)
{
}

// A strict comparison: it takes in localId, deviceDate and, through the positions, their row ids.
// A stored cheque therefore differs from the same cheque freshly parsed; identity() tells whether
// two records are the same document.
bool BillItem::operator==(const BillItem &other) const
{
    return localId == other.localId && idClient == other.idClient && crNumber == other.crNumber
        && shiftNumber == other.shiftNumber && billNumber == other.billNumber
        && crDate == other.crDate && deviceDate == other.deviceDate
        && operationType == other.operationType && positionsCount == other.positionsCount
        && alcPositionsCount == other.alcPositionsCount
        && nonAlcPositionsCount == other.nonAlcPositionsCount && totalSumm == other.totalSumm
        && totalDiscount == other.totalDiscount && totalExtras == other.totalExtras
        && paymentByCash == other.paymentByCash && paymentByCard == other.paymentByCard
        && url == other.url && sign == other.sign && positions == other.positions;
}

void BillItem::clear()
{
    // The whole-object assignment below also resets the base part, so that part is copied out
    // first. The copy holds nothing but the base, so localId, idClient and the positions go back
    // to -1, 0 and an empty list.
    const ServerSyncedItem state = *this;
    *this = BillItem();
    static_cast<ServerSyncedItem &>(*this) = state;
}

// Leaves the counts, the sums and the position's own number alone; for a served register the
// totals come from setHeader.
void BillItem::addPosition(const BillPositionItem &position)
{
    positions.append(position);
}

void BillItem::setHeader(const BillHeader &header)
{
    crNumber = header.crNumber;
    shiftNumber = header.shiftNumber;
    billNumber = header.billNumber;
    crDate = header.crDate;
    operationType = header.operationType;
    positionsCount = header.positionsCount;
    alcPositionsCount = header.alcPositionsCount;
    nonAlcPositionsCount = header.nonAlcPositionsCount;
    totalSumm = header.totalSumm;
    totalDiscount = header.totalDiscount;
    totalExtras = header.totalExtras;
    paymentByCash = header.paymentByCash;
    paymentByCard = header.paymentByCard;
}

// identity() compares numbers and date taken from this copy, so a field dropped here could make
// different cheques look alike.
BillHeader BillItem::header() const
{
    BillHeader header;
    header.crNumber = crNumber;
    header.shiftNumber = shiftNumber;
    header.billNumber = billNumber;
    header.crDate = crDate;
    header.operationType = operationType;
    header.positionsCount = positionsCount;
    header.alcPositionsCount = alcPositionsCount;
    header.nonAlcPositionsCount = nonAlcPositionsCount;
    header.totalSumm = totalSumm;
    header.totalDiscount = totalDiscount;
    header.totalExtras = totalExtras;
    header.paymentByCash = paymentByCash;
    header.paymentByCard = paymentByCard;
    return header;
}

void BillItem::readUtmReply(QXmlStreamReader &reader)
{
    const UtmReplyItem reply = UtmReplyItem::fromXml(reader);
    url = reply.url;
    sign = reply.sign;
}

BillItem BillItem::fromXml(QXmlStreamReader &reader)
{
    BillItem bill;
    while (!reader.atEnd() && !reader.hasError()) {
        // Advancing comes first, so the reader must stand before the Cheque start tag; if it
        // already stood there, the attributes would be skipped. BillPositionItem::fromXml leaves
        // the reader on the Bottle tag, and the next turn moves on from it.
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.name() == QLatin1String("Cheque"))
                readChequeAttributes(reader.attributes(), bill);
            else if (reader.name() == QLatin1String("Bottle"))
                bill.positions.append(BillPositionItem::fromXml(reader));
        } else if (reader.isEndElement() && reader.name() == QLatin1String("Cheque")) {
            break;
        }
    }
    // An XML error ends the loop but not the method: bottles read before it are still numbered and
    // summed below.
    logXmlError(reader, "чека");

    // The reader keeps a returned bottle's price positive and marks the
    // operation, so a return is taken off here.
    qint64 total = 0;
    for (int i = 0; i < bill.positions.size(); ++i) {
        BillPositionItem &position = bill.positions[i];
        position.pos = i + 1;
        // Widened to 64 bits before the sign is turned, so the negation cannot overflow. A sale at
        // 500.00 and a return at 120.50 add up to 50000 - 12050 = 37950.
        const qint64 price = position.price;
        total += position.operation == BillPositionItem::Return ? -price : price;
    }
    bill.totalSumm = total;
    // No payment split is read from the document, so the whole sum is entered as cash and
    // paymentByCard stays 0.
    bill.paymentByCash = total;
    bill.positionsCount = bill.positions.size();
    // Each position here came from a Bottle element, so all of them count as alcohol and
    // nonAlcPositionsCount stays 0.
    bill.alcPositionsCount = bill.positions.size();
    // The moment of parsing: two readings of one document can differ under operator== while their
    // identity() is the same.
    bill.deviceDate = QDateTime::currentDateTime();
    return bill;
}

BillItem BillItem::fromExchange(const QByteArray &request, const QByteArray &answer)
{
    QXmlStreamReader requestReader(request);
    BillItem bill = fromXml(requestReader);
    QXmlStreamReader answerReader(answer);
    // Has to follow fromXml, which returns a fresh record and would lose a URL and signature set
    // earlier.
    bill.readUtmReply(answerReader);
    return bill;
}

QVariantMap BillItem::toVariantMap() const
{
    QVariantList positionMaps;
    for (const BillPositionItem &position : positions)
        positionMaps.append(position.toVariantMap());

    QVariantMap map;
    map.insert(QStringLiteral("localId"), localId);
    // Neither status nor utmState has a field behind it: both are written as a constant 0 and
    // fromVariantMap does not read them.
    map.insert(QStringLiteral("status"), 0);
    map.insert(QStringLiteral("crNumber"), crNumber);
    map.insert(QStringLiteral("shiftNumber"), shiftNumber);
    map.insert(QStringLiteral("billNumber"), billNumber);
    map.insert(QStringLiteral("crDate"), isoText(crDate));
    // Converted to UTC, so the text ends in "Z" and names the same moment in any time zone, while
    // crDate is written without conversion. ISODate drops the milliseconds.
    map.insert(QStringLiteral("deviceDate"), isoText(deviceDate.toUTC()));
    map.insert(QStringLiteral("operationType"), int(operationType));
    map.insert(QStringLiteral("positionsCount"), positionsCount);
    map.insert(QStringLiteral("alcPositionsCount"), alcPositionsCount);
    map.insert(QStringLiteral("nonAlcPositionsCount"), nonAlcPositionsCount);
    map.insert(QStringLiteral("totalSumm"), totalSumm);
    map.insert(QStringLiteral("totalDiscount"), totalDiscount);
    map.insert(QStringLiteral("totalExtras"), totalExtras);
    map.insert(QStringLiteral("paymentByCash"), paymentByCash);
    map.insert(QStringLiteral("paymentByCard"), paymentByCard);
    map.insert(QStringLiteral("utmState"), 0);
    map.insert(QStringLiteral("url"), url);
    map.insert(QStringLiteral("sign"), sign);
    map.insert(QStringLiteral("positions"), positionMaps);
    return map;
}

BillItem BillItem::fromVariantMap(const QVariantMap &map)
{
    // A missing key is no error: it gives 0, an empty text, an invalid time or no positions.
    BillItem bill;
    bill.crNumber = map.value(QStringLiteral("crNumber")).toULongLong();
    bill.shiftNumber = map.value(QStringLiteral("shiftNumber")).toUInt();
    bill.billNumber = map.value(QStringLiteral("billNumber")).toUInt();
    bill.crDate
        = QDateTime::fromString(map.value(QStringLiteral("crDate")).toString(), Qt::ISODate);
    bill.deviceDate
        = QDateTime::fromString(map.value(QStringLiteral("deviceDate")).toString(), Qt::ISODate);
    bill.operationType = static_cast<quint8>(map.value(QStringLiteral("operationType")).toInt());
    bill.positionsCount = map.value(QStringLiteral("positionsCount")).toInt();
    bill.alcPositionsCount = map.value(QStringLiteral("alcPositionsCount")).toInt();
    bill.nonAlcPositionsCount = map.value(QStringLiteral("nonAlcPositionsCount")).toInt();
    bill.totalSumm = map.value(QStringLiteral("totalSumm")).toLongLong();
    bill.totalDiscount = map.value(QStringLiteral("totalDiscount")).toUInt();
    bill.totalExtras = map.value(QStringLiteral("totalExtras")).toUInt();
    bill.paymentByCash = map.value(QStringLiteral("paymentByCash")).toLongLong();
    bill.paymentByCard = map.value(QStringLiteral("paymentByCard")).toLongLong();
    bill.url = map.value(QStringLiteral("url")).toString();
    bill.sign = map.value(QStringLiteral("sign")).toString();
    const QVariantList positionMaps = map.value(QStringLiteral("positions")).toList();
    for (const QVariant &position : positionMaps)
        bill.positions.append(BillPositionItem::fromVariantMap(position.toMap()));
    return bill;
}
