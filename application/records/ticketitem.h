#ifndef TICKETITEM_H
#define TICKETITEM_H

#include "records/serversynceditem.h"
#include "records/utmstoreditem.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <QXmlStreamReader>

// EGAIS's answer through the UTM about a document this workstation sent, or
// about an operation on it: which document, the verdict, its time and
// EGAIS's comment.
class TicketItem : public ServerSyncedItem, public UtmStoredItem
{
public:
    // The document a ticket answers, by the upper-cased DocType name.
    enum EgaisDocType {
        WAYBILL = 0,
        WAYBILLACT = 1,
        QUERYRESENDDOC = 2,
        ACTCHARGEON = 3,
        ACTWRITEOFF = 4,
        ACTCHARGEONSHOP_V2 = 5,
        ACTWRITEOFFSHOP_V2 = 6,
        TRANSFERTOSHOP = 7,
        TRANSFERFROMSHOP = 8,
        INFOVERSIONTTN = 9,
        // Documents the program sends beside those of the table EGAIS once
        // answered for: their tickets are the acts' verdicts too.
        ACTFIXBARCODE = 10,
        ACTUNFIXBARCODE = 11,
        REQUESTREPEALWB = 12,
        UNKNOWN = 255
    };

    // The verdict, numbered as the database's conclusion types. A ticket
    // without a verdict, or with a verdict text EGAIS does not use, has
    // NoConclusion: it counts as neither accepted nor rejected.
    enum ConclusionType { NoConclusion = 0, Accepted = 1, Rejected = 2, UnConfirmed = 3 };

    TicketItem();

    bool operator==(const TicketItem &other) const;
    bool operator!=(const TicketItem &other) const { return !(*this == other); }

    // Reads one ticket up to the end of `Ticket`, the end of the input or an
    // XML error (logged; the reader keeps its error state).
    static TicketItem fromXml(QXmlStreamReader &reader);
    // The two verdict blocks, each read up to its own end element.
    static void readResult(QXmlStreamReader &reader, TicketItem &ticket);
    static void readOperationResult(QXmlStreamReader &reader, TicketItem &ticket);

    // The code of a document type name, compared in upper case without
    // trimming; UNKNOWN for any name outside the table.
    static qint32 docTypeFromName(const QString &name);

    // Overwrites "status", "conclusionId", "conclusionDate", "ticketNumber",
    // "egaisObjLocalGuid" (into regId, after its first "_") and "description"
    // from the server's answer, a missing key giving 0 or an empty value.
    void fromVariantMap(const QVariantMap &map);
    QVariantMap toVariantMap() const;

    // "<terminal id>_<transportId>_<conclusion time in ms since the epoch>".
    QString actTicketGuid() const;

    qint32 localId;
    qint32 egaisObjectLocalId;
    QString docId;
    QString transportId;
    qint32 docType; // an EgaisDocType
    QString docTypeName; // as the ticket names it: a type outside the table is told by it
    QString regId;
    qint32 conclusion; // a ConclusionType
    QDateTime conclusionDate;
    QString comments;
    QString actGuid;
    bool hasOperationResult;
    QString ticketNumber;
};

Q_DECLARE_METATYPE(TicketItem)

// Tickets in order.
typedef QList<TicketItem> TicketsList;

#endif // TICKETITEM_H
