/*
 * Turns a ticket's XML into a verdict on a sent document and exchanges that verdict with the
 * server as a map. fromXml walks the ticket and passes each verdict block to its own reader, which
 * moves the same stream on to the block's end. Both block readers write the same conclusion, date
 * and comment, so where a ticket has both blocks, the later one overwrites what it supplies. The
 * two map methods are not mirror images: each carries fields the other leaves out.
 */
#include "records/ticketitem.h"

#include "records/localguid.h"
#include "records/xmlhelpers.h"

namespace {

// "Accepted" and "Rejected" are EGAIS's own words, compared with case.
bool isAccepted(const QString &text)
{
    return text == QLatin1String("Accepted");
}

bool isRejected(const QString &text)
{
    return text == QLatin1String("Rejected");
}

// The text of a verdict element; none when the element broke off or held
// markup, since part of a verdict is no verdict.
QString verdictText(QXmlStreamReader &reader)
{
    // The text must be read before the error check, because the reading itself is what raises the
    // error. The null string returned then matches neither verdict word, so the caller leaves the
    // conclusion as it was.
    const QString text = readText(reader);
    return reader.hasError() ? QString() : text;
}

} // namespace

// docType starts as WAYBILLACT, so a ticket without a DocType element keeps that type; UNKNOWN
// comes only from a name that is present but not in the table.
TicketItem::TicketItem()
    : localId(-1)
    , egaisObjectLocalId(-1)
    , docType(WAYBILLACT)
    , conclusion(NoConclusion)
    , hasOperationResult(false)
    , ticketNumber(QLatin1String(""))
{
}

// The local ids take part, so two tickets with the same content but different localId values are
// unequal.
bool TicketItem::operator==(const TicketItem &other) const
{
    return ServerSyncedItem::operator==(other) && UtmStoredItem::operator==(other)
        && localId == other.localId && egaisObjectLocalId == other.egaisObjectLocalId
        && docId == other.docId && transportId == other.transportId && docType == other.docType
        && docTypeName == other.docTypeName && regId == other.regId
        && conclusion == other.conclusion && conclusionDate == other.conclusionDate
        && comments == other.comments && actGuid == other.actGuid
        && hasOperationResult == other.hasOperationResult && ticketNumber == other.ticketNumber;
}

TicketItem TicketItem::fromXml(QXmlStreamReader &reader)
{
    TicketItem ticket;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("DocId")) {
                ticket.docId = readText(reader);
            } else if (name == QLatin1String("TransportId")) {
                ticket.transportId = readText(reader);
            } else if (name == QLatin1String("RegID")) {
                ticket.regId = readText(reader);
            } else if (name == QLatin1String("DocType")) {
                ticket.docTypeName = readText(reader);
                ticket.docType = docTypeFromName(ticket.docTypeName);
            } else if (name == QLatin1String("Result")) {
                // Consumes everything through the closing Result tag, so the names inside the
                // block never reach this loop.
                readResult(reader, ticket);
            } else if (name == QLatin1String("OperationResult")) {
                // Set on entering the block, so it stays true even when the block breaks off or
                // gives no verdict.
                ticket.hasOperationResult = true;
                readOperationResult(reader, ticket);
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("Ticket")) {
            break;
        }
    }
    logXmlError(reader, "тикета");
    return ticket;
}

void TicketItem::readResult(QXmlStreamReader &reader, TicketItem &ticket)
{
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("Conclusion")) {
                const QString text = verdictText(reader);
                // Any other text, "accepted" in lower case included, changes nothing: the
                // conclusion stays NoConclusion or what an earlier block set.
                if (isAccepted(text))
                    ticket.conclusion = Accepted;
                else if (isRejected(text))
                    ticket.conclusion = Rejected;
            } else if (name == QLatin1String("ConclusionDate")) {
                // Text that is not an ISO date gives an invalid QDateTime, which toVariantMap
                // later sends as an empty string.
                ticket.conclusionDate = QDateTime::fromString(readText(reader), Qt::ISODate);
            } else if (name == QLatin1String("Comments")) {
                ticket.comments = readText(reader);
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("Result")) {
            break;
        }
    }
}

void TicketItem::readOperationResult(QXmlStreamReader &reader, TicketItem &ticket)
{
    // The operation name only counts when it comes before the result.
    bool unConfirm = false;
    // The block and its inner verdict element share one name. The inner one is consumed whole as
    // text, its end tag included, so the end tag that stops this loop is the outer one; stopping
    // at the inner one would lose a date or comment that follows it.
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("OperationName")) {
                const QString text = readText(reader);
                // Unlike the verdict words, the operation name is matched in any case. A name that
                // is neither of the two leaves the flag as it is.
                if (text.compare(QLatin1String("Confirm"), Qt::CaseInsensitive) == 0)
                    unConfirm = false;
                else if (text.compare(QLatin1String("UnConfirm"), Qt::CaseInsensitive) == 0)
                    unConfirm = true;
            } else if (name == QLatin1String("OperationResult")) {
                // The inner element of the block's own name, read with its text.
                const QString text = verdictText(reader);
                // "UnConfirm" followed by "Accepted" gives UnConfirmed (3), while "Confirm" or no
                // name followed by "Accepted" gives Accepted (1). "Rejected" gives Rejected (2)
                // whatever the operation.
                if (isAccepted(text))
                    ticket.conclusion = unConfirm ? UnConfirmed : Accepted;
                else if (isRejected(text))
                    ticket.conclusion = Rejected;
            } else if (name == QLatin1String("OperationDate")) {
                ticket.conclusionDate = QDateTime::fromString(readText(reader), Qt::ISODate);
            } else if (name == QLatin1String("OperationComment")) {
                ticket.comments = readText(reader);
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("OperationResult")) {
            break;
        }
    }
}

qint32 TicketItem::docTypeFromName(const QString &name)
{
    struct Row
    {
        const char *name;
        EgaisDocType type;
    };
    // Names must be written in upper case here, since the input is upper-cased before the
    // comparison and a row in mixed case would never match. Format versions are separate rows, as
    // the whole name has to be equal.
    static const Row rows[] = {
        {"WAYBILL", WAYBILL},
        {"WAYBILL_V2", WAYBILL},
        // The program sends both in the third format too: their tickets
        // name it.
        {"WAYBILL_V3", WAYBILL},
        {"WAYBILLACT", WAYBILLACT},
        {"WAYBILLACT_V2", WAYBILLACT},
        {"WAYBILLACT_V3", WAYBILLACT},
        {"QUERYRESENDDOC", QUERYRESENDDOC},
        {"QUERYRESENDDOC_V2", QUERYRESENDDOC},
        {"ACTCHARGEON", ACTCHARGEON},
        {"ACTCHARGEON_V2", ACTCHARGEON},
        {"ACTWRITEOFF", ACTWRITEOFF},
        {"ACTWRITEOFF_V2", ACTWRITEOFF},
        {"ACTCHARGEONSHOP_V2", ACTCHARGEONSHOP_V2},
        {"ACTWRITEOFFSHOP_V2", ACTWRITEOFFSHOP_V2},
        {"TRANSFERTOSHOP", TRANSFERTOSHOP},
        {"TRANSFERTOSHOP_V2", TRANSFERTOSHOP},
        {"TRANSFERFROMSHOP", TRANSFERFROMSHOP},
        {"TRANSFERFROMSHOP_V2", TRANSFERFROMSHOP},
        {"INFOVERSIONTTN", INFOVERSIONTTN},
        {"ACTFIXBARCODE", ACTFIXBARCODE},
        {"ACTUNFIXBARCODE", ACTUNFIXBARCODE},
        {"REQUESTREPEALWB", REQUESTREPEALWB},
    };
    // "WayBillAct_v2" becomes "WAYBILLACT_V2" and gives 1; "WayBill_v4" has no row and gives 255.
    const QString upper = name.toUpper();
    for (const Row &row : rows) {
        if (upper == QLatin1String(row.name))
            return row.type;
    }
    return UNKNOWN;
}

// Fields outside these keys, such as localId, docId, transportId and docType, keep their values,
// so the answer can be applied to the ticket it belongs to.
void TicketItem::fromVariantMap(const QVariantMap &map)
{
    status = map.value(QStringLiteral("status")).toInt();
    conclusion = map.value(QStringLiteral("conclusionId")).toInt();
    conclusionDate = map.value(QStringLiteral("conclusionDate")).toDateTime();
    ticketNumber = map.value(QStringLiteral("ticketNumber")).toString();
    const QString guid = map.value(QStringLiteral("egaisObjLocalGuid")).toString();
    // Undoes the terminal id prefix that toVariantMap puts on. "12_AB_7" gives the regId "AB_7",
    // since only the first underscore separates; "AB7" has none and is taken whole.
    const int separator = guid.indexOf(QLatin1Char('_'));
    regId = separator < 0 ? guid : guid.mid(separator + 1);
    comments = map.value(QStringLiteral("description")).toString();
}

QVariantMap TicketItem::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("status"), status);
    map.insert(QStringLiteral("localId"), localId);
    map.insert(QStringLiteral("egaisObjectLocalId"), egaisObjectLocalId);
    map.insert(QStringLiteral("conclusionId"), conclusion);
    // Sent in UTC so that the text does not depend on the workstation's time zone: 12:00 at +03:00
    // goes out as 09:00 with a "Z". Milliseconds are dropped.
    map.insert(QStringLiteral("conclusionDate"),
               conclusionDate.isValid() ? conclusionDate.toUTC().toString(Qt::ISODate)
                                        : QString(QLatin1String("")));
    map.insert(QStringLiteral("description"), comments);
    map.insert(QStringLiteral("docGuid"), docId);
    map.insert(QStringLiteral("transportGuid"), transportId);
    map.insert(QStringLiteral("actGuid"), actGuid);
    map.insert(QStringLiteral("egaisObjLocalGuid"), LocalGuid::withTerminalId(regId));
    return map;
}

QString TicketItem::actTicketGuid() const
{
    // Both parts are filled in by one arg call, so a "%2" inside transportId would stay literal. A
    // transportId "abc" concluded one second after the epoch gives "abc_1000" before the terminal
    // id is added. The same transportId with another conclusion time gives another id, so
    // conclusionDate has to be set first.
    return LocalGuid::withTerminalId(QStringLiteral("%1_%2").arg(
        transportId, QString::number(conclusionDate.toMSecsSinceEpoch())));
}
