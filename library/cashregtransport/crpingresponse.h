#ifndef CRPINGRESPONSE_H
#define CRPINGRESPONSE_H

#include "cashregtransport/crgeneralresponse.h"

// The register's answer to a ping: its number, shift, clock, cheque numbers
// and the counts of its open cheque.
class CrPingResponse : public CrGeneralResponse
{
public:
    static constexpr quint32 TypeCode = 0x88992211;
    static constexpr int PayloadSize = 20;

    explicit CrPingResponse(const QByteArray &bytes);
    explicit CrPingResponse(const CrGeneralResponse &general);

    void parse() override;

    // The log record of a register found by its ping answer, one line each:
    // "ККМ найдена", its number, shift, clock and cheque numbers.
    QString foundRecord() const;

    quint32 crNumber() const { return m_crNumber; }
    quint16 shiftNumber() const { return m_shiftNumber; }
    QDateTime crDate() const { return m_crDate; }
    // Counted over all shifts.
    quint32 globalBillNumber() const { return m_globalBillNumber; }
    quint16 shiftBillNumber() const { return m_shiftBillNumber; }
    // Positions of the register's open cheque, and the alcohol ones among
    // them.
    quint8 positionsCount() const { return m_positionsCount; }
    quint8 alcPositionsCount() const { return m_alcPositionsCount; }
    // The counts are there; a short frame would give its sum byte as one.
    bool isComplete() const { return payloadLength() >= PayloadSize; }

private:
    quint32 m_crNumber = 0;
    quint16 m_shiftNumber = 0;
    QDateTime m_crDate;
    quint32 m_globalBillNumber = 0;
    quint16 m_shiftBillNumber = 0;
    quint8 m_positionsCount = 0;
    quint8 m_alcPositionsCount = 0;
};

#endif // CRPINGRESPONSE_H
