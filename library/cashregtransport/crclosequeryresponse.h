#ifndef CRCLOSEQUERYRESPONSE_H
#define CRCLOSEQUERYRESPONSE_H

#include "cashregtransport/crgeneralresponse.h"

#include <QDateTime>

// The M180 register's request to close its open cheque, with the cheque's
// header. Made from the received frame, or built by hand with the setters.
// Amounts are hundredths.
class CrCloseQueryResponse : public CrGeneralResponse
{
public:
    static constexpr quint32 TypeCode = 0x55667788;
    static constexpr int PayloadSize = 72;

    CrCloseQueryResponse();
    explicit CrCloseQueryResponse(const QByteArray &bytes);
    explicit CrCloseQueryResponse(const CrGeneralResponse &general);

    void parse() override;

    // The payload holds every field; a shorter one reads as zeros.
    bool isComplete() const { return payloadLength() >= PayloadSize; }

    quint32 crNumber() const { return m_crNumber; }
    void setCrNumber(quint32 value) { m_crNumber = value; }
    quint32 billNumber() const { return m_billNumber; }
    void setBillNumber(quint32 value) { m_billNumber = value; }
    quint8 operationType() const { return m_operationType; }
    void setOperationType(quint8 value) { m_operationType = value; }
    quint8 positionsCount() const { return m_positionsCount; }
    void setPositionsCount(quint8 value) { m_positionsCount = value; }
    quint8 alcPositionsCount() const { return m_alcPositionsCount; }
    void setAlcPositionsCount(quint8 value) { m_alcPositionsCount = value; }
    quint8 nonAlcPositionsCount() const { return m_nonAlcPositionsCount; }
    void setNonAlcPositionsCount(quint8 value) { m_nonAlcPositionsCount = value; }
    qint64 totalSumm() const { return m_totalSumm; }
    void setTotalSumm(qint64 value) { m_totalSumm = value; }
    quint32 totalDiscount() const { return m_totalDiscount; }
    void setTotalDiscount(quint32 value) { m_totalDiscount = value; }
    quint32 totalExtras() const { return m_totalExtras; }
    void setTotalExtras(quint32 value) { m_totalExtras = value; }
    qint64 paymentByCash() const { return m_paymentByCash; }
    void setPaymentByCash(qint64 value) { m_paymentByCash = value; }
    qint64 paymentByCard() const { return m_paymentByCard; }
    void setPaymentByCard(qint64 value) { m_paymentByCard = value; }
    quint16 shiftNumber() const { return m_shiftNumber; }
    void setShiftNumber(quint16 value) { m_shiftNumber = value; }
    // The cheque's date and time by the register's clock (years 2000 to 2099);
    // null when the register's bytes form none.
    QDateTime crDate() const { return m_crDate; }
    void setCrDate(const QDateTime &value) { m_crDate = value; }

private:
    quint32 m_crNumber = 0;
    quint32 m_billNumber = 0;
    quint8 m_operationType = 0;
    quint8 m_positionsCount = 0;
    quint8 m_alcPositionsCount = 0;
    quint8 m_nonAlcPositionsCount = 0;
    qint64 m_totalSumm = 0;
    quint32 m_totalDiscount = 0;
    quint32 m_totalExtras = 0;
    qint64 m_paymentByCash = 0;
    qint64 m_paymentByCard = 0;
    quint16 m_shiftNumber = 0;
    QDateTime m_crDate;
};

#endif // CRCLOSEQUERYRESPONSE_H
