#ifndef M130CLOSEQUERYRESPONSE_H
#define M130CLOSEQUERYRESPONSE_H

#include "cashregtransport/m130generalresponse.h"

#include <QDateTime>

// The M130 register's request to close its open cheque, with the cheque's
// header. Amounts are hundredths.
class M130CloseQueryResponse : public M130GeneralResponse
{
public:
    static const int length = 88;

    // Empty, with an error, for the fields to be set one by one.
    M130CloseQueryResponse();
    explicit M130CloseQueryResponse(const QByteArray &data);
    explicit M130CloseQueryResponse(const M130GeneralResponse &response);

    void parse() override;

    // Not in the data: the transport sets the number of its register.
    quint64 crNumber() const { return m_crNumber; }
    void setCrNumber(quint64 value) { m_crNumber = value; }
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
    // The cheque's date and time by the register's clock (years 2000 to 2099).
    QDateTime crDate() const { return m_crDate; }
    void setCrDate(const QDateTime &value) { m_crDate = value; }

private:
    quint64 m_crNumber = 0;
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

#endif // M130CLOSEQUERYRESPONSE_H
