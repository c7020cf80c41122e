#ifndef M130PINGRESPONSE_H
#define M130PINGRESPONSE_H

#include "cashregtransport/m130generalresponse.h"

// The register's identity and state, its answer to a ping.
class M130PingResponse : public M130GeneralResponse
{
public:
    static const int length = 44;

    explicit M130PingResponse(const QByteArray &data);

    void parse() override;

    // A register type of CashboxSettings: model 1 is an M_130, 2 an M_115,
    // anything else UNKNOWN.
    int model() const { return m_model; }
    // 0 when the register's number is no number.
    quint64 crNumber() const { return m_crNumber; }
    quint16 shiftNumber() const { return m_shiftNumber; }
    QDateTime crDate() const { return m_crDate; }
    // The cheque number within the shift, modulo 65536.
    quint16 shiftBillNumber() const { return m_shiftBillNumber; }
    // Positions in the register's open cheque, and the alcohol ones.
    quint8 positionsCount() const { return m_positionsCount; }
    quint8 alcPositionsCount() const { return m_alcPositionsCount; }

private:
    int m_model = 0;
    quint64 m_crNumber = 0;
    quint16 m_shiftNumber = 0;
    QDateTime m_crDate;
    quint16 m_shiftBillNumber = 0;
    quint8 m_positionsCount = 0;
    quint8 m_alcPositionsCount = 0;
};

#endif // M130PINGRESPONSE_H
