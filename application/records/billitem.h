#ifndef BILLITEM_H
#define BILLITEM_H

#include "records/billheader.h"
#include "records/billidentity.h"
#include "records/billpositionitem.h"
#include "records/serversynceditem.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <QXmlStreamReader>

// One closed cash-register cheque: register, shift and cheque numbers, the
// register's and the workstation's times, counts, totals and payments, its
// positions, and the receipt URL and signature once the UTM has taken it.
// Comes from a register the program serves (positions one by one, then the
// header of the close query), or from a cheque document that a register
// posted to the UTM itself. Amounts are hundredths.
class BillItem : public ServerSyncedItem
{
public:
    BillItem();

    // Compares the cheque's own fields; the server state is not compared.
    bool operator==(const BillItem &other) const;
    bool operator!=(const BillItem &other) const { return !(*this == other); }

    // Own fields back to a new cheque's; the server state stays.
    void clear();
    void addPosition(const BillPositionItem &position);
    // Takes the header a register reported with its close query; positions
    // and every other field stay as they are.
    void setHeader(const BillHeader &header);
    // The header's fields as setHeader takes them.
    BillHeader header() const;
    // What the cheque posts to the UTM, which tells it from another.
    BillIdentity identity() const { return BillIdentity(header(), positions); }

    // Takes url and sign from the UTM's answer to the posted cheque; an
    // answer without them leaves null texts.
    void readUtmReply(QXmlStreamReader &reader);

    // Reads a Cheque document with its Bottle elements, numbers and counts
    // the positions and sums their prices, returns taken off.
    static BillItem fromXml(QXmlStreamReader &reader);
    // A cheque that a register posted to the UTM through the proxy: the
    // posted document and the UTM's answer.
    static BillItem fromExchange(const QByteArray &request, const QByteArray &answer);

    QVariantMap toVariantMap() const;
    static BillItem fromVariantMap(const QVariantMap &map);

    qint32 localId; // bills.id; -1 while not stored
    qint32 idClient;
    quint64 crNumber;
    quint32 shiftNumber;
    quint32 billNumber;
    QDateTime crDate; // by the register's clock
    QDateTime deviceDate; // by the workstation's clock when the cheque was taken
    quint8 operationType;
    // Counts and totals are wide enough for any cheque: a long cheque does
    // not wrap its counts, and one that returns more than it sells goes below 0.
    int positionsCount;
    int alcPositionsCount;
    int nonAlcPositionsCount;
    qint64 totalSumm;
    quint32 totalDiscount;
    quint32 totalExtras;
    qint64 paymentByCash;
    qint64 paymentByCard;
    QString url; // the receipt URL the UTM returned
    QString sign; // the UTM's signature; not stored
    QList<BillPositionItem> positions;
};

Q_DECLARE_METATYPE(BillItem)

#endif // BILLITEM_H
