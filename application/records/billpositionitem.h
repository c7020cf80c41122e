#ifndef BILLPOSITIONITEM_H
#define BILLPOSITIONITEM_H

#include "records/registerposition.h"

#include <QString>
#include <QVariantMap>
#include <QXmlStreamReader>

// One position of a cash-register cheque: as a rule one bottle, sold,
// returned or cancelled, with its excise mark. Made from a register's answer
// to a position registration, or read from a Bottle element of a cheque
// document that a register posted to the UTM itself.
class BillPositionItem
{
public:
    enum Operation { Sale = 0, Return = 1 };

    BillPositionItem();
    // The values a register reported; ean and pdf are left for the register
    // transport, which knows the codes it passed for this position.
    explicit BillPositionItem(const RegisterPosition &position);

    bool operator==(const BillPositionItem &other) const;
    bool operator!=(const BillPositionItem &other) const { return !(*this == other); }

    // Reads the attributes of the Bottle start element the reader stands on;
    // the reader is not moved. A negative price is a returned bottle.
    static BillPositionItem fromXml(QXmlStreamReader &reader);

    static BillPositionItem fromVariantMap(const QVariantMap &map);
    QVariantMap toVariantMap() const;

    qint64 id; // bill_positions.id; -1 while not stored
    qint64 idBill; // the owning cheque; -1 until it is stored
    // Number within the cheque from 1. Wider than the register's byte so that
    // a long cheque does not number two bottles alike.
    int pos;
    quint8 operation;
    quint32 crCode; // product code of the item in the register
    QString ean;
    QString pdf; // PDF-417 excise-mark text
    quint32 quantity; // thousandths: 1000 is one item
    qint32 price; // hundredths
    qint64 sum; // hundredths as the register reports it; in memory only
    QString productName;
    quint8 section;
};

#endif // BILLPOSITIONITEM_H
