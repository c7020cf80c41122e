#ifndef REGISTERPOSITION_H
#define REGISTERPOSITION_H

#include <QString>

// A cheque position as an M180 or M130 register reports it when it has
// registered one: the plain values of the register's answer, which the
// register messages hand to the cheque position record.
struct RegisterPosition
{
    quint8 position = 0;
    quint8 operation = 0; // 0 sale, 1 return, other values cancellation
    quint32 productCode = 0;
    quint32 quantity = 0; // thousandths
    qint32 price = 0; // hundredths
    quint32 sum = 0; // hundredths
    QString productName;
    quint8 section = 0;
};

#endif // REGISTERPOSITION_H
