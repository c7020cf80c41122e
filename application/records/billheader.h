#ifndef BILLHEADER_H
#define BILLHEADER_H

#include <QDateTime>

// The header of a cheque as an M180 or M130 register reports it when it asks
// to close the cheque: the plain values of the register's close query, which
// the register messages hand to the cheque record.
struct BillHeader
{
    quint64 crNumber = 0;
    quint32 shiftNumber = 0;
    quint32 billNumber = 0;
    QDateTime crDate;
    quint8 operationType = 0;
    int positionsCount = 0;
    int alcPositionsCount = 0;
    int nonAlcPositionsCount = 0;
    qint64 totalSumm = 0; // hundredths, as every amount here
    quint32 totalDiscount = 0;
    quint32 totalExtras = 0;
    qint64 paymentByCash = 0;
    qint64 paymentByCard = 0;
};

#endif // BILLHEADER_H
