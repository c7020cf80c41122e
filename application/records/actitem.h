#ifndef ACTITEM_H
#define ACTITEM_H

#include "records/actpositionitem.h"
#include "records/serversynceditem.h"
#include "records/utmstoreditem.h"

#include <QDate>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <QXmlStreamReader>

// One EGAIS act of any kind: an act on a waybill (confirmation, rejection,
// discrepancies, repeal request) or a stock act. Its state towards the maker's
// server and the UTM lives in its two bases.
class ActItem : public ServerSyncedItem, public UtmStoredItem
{
public:
    enum ActType {
        // An act on a waybill whose verdict was not understood: never taken
        // for a confirmation.
        UnknownActType = 0,
        Confirmation = 1,
        Rejection = 2,
        Discrepancy = 3,
        ChargeOn = 4,
        WriteOff = 5,
        ChargeOnShop = 6,
        WriteOffShop = 7,
        TransferToShop = 8,
        TransferFromShop = 9,
        RepealRequest = 10,
        FixBarcode = 11,
        UnfixBarcode = 12
    };

    ActItem();

    bool operator==(const ActItem &other) const;
    bool operator!=(const ActItem &other) const { return !(*this == other); }

    // The act type of an IsAccept text, in any letter case: "Accepted" 1,
    // "Rejected" 2, "Differences" 3; any other text UnknownActType.
    static qint32 typeFromIsAccept(const QString &isAccept);
    void setTypeFromIsAccept(const QString &isAccept);

    // "<terminal id>_<guid>"; null while the act has no guid.
    QString localGuid() const;

    // Read a first, second or third version act on a waybill (`WayBillAct`,
    // `WayBillAct_v2`, `WayBillAct_v3`) up to its end element, the end of the
    // input or an XML error (logged; the reader keeps its error state). A
    // first-version act that accepts the waybill and lists positions is a
    // discrepancies act; the later versions say "Differences" themselves.
    static ActItem fromXml(QXmlStreamReader &reader);
    static ActItem fromXml_v2(QXmlStreamReader &reader);
    static ActItem fromXml_v3(QXmlStreamReader &reader);

    // The maker server's form. The act's date travels as the UTC instant of
    // its local midnight and is read back as the local date of that instant.
    bool fromVariantMap(const QVariantMap &map);
    QVariantMap toVariantMap() const;

    // The second key set: the act's local id and nested positions.
    void fromVariantMap2(const QVariantMap &map);
    QVariantMap toVariantMap2() const;

    qint32 localId;
    qint32 type; // an ActType
    QString guid; // the url of the UTM's answer when the act was sent
    qint32 docLocalId; // the act's waybill in the local database
    qint64 docId; // the act's waybill on the maker's server
    QString actNumber;
    QDate actDate;
    QString description;
    QList<ActPositionItem> positions;
    QString wbrId; // the waybill's EGAIS registration id
    QString regId; // the act's own EGAIS registration id
    QString regIdParent; // the write-off act a charge-on act refers to

private:
    static ActItem read(QXmlStreamReader &reader, int version);
};

Q_DECLARE_METATYPE(ActItem)

#endif // ACTITEM_H
