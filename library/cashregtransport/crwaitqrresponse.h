#ifndef CRWAITQRRESPONSE_H
#define CRWAITQRRESPONSE_H

#include "cashregtransport/crgeneralresponse.h"

// The register asks for the next block of a cheque's QR code, URL and
// signature; block 1 starts a transfer over.
class CrWaitQrResponse : public CrGeneralResponse
{
public:
    static constexpr quint32 TypeCode = 0x9900AABB;
    static constexpr int PayloadSize = 10;

    explicit CrWaitQrResponse(const QByteArray &bytes)
        : CrGeneralResponse(bytes, TypeCode)
    {
        parse();
    }
    explicit CrWaitQrResponse(const CrGeneralResponse &general)
        : CrWaitQrResponse(general.data())
    {
    }

    void parse() override
    {
        m_crNumber = payloadU32(0);
        m_billNumber = payloadU32(4);
        m_block = payloadU16(8);
    }

    quint32 crNumber() const { return m_crNumber; }
    quint32 billNumber() const { return m_billNumber; }
    quint16 block() const { return m_block; }
    // The fields are all there; a short frame would give its sum byte as one.
    bool isComplete() const { return payloadLength() >= PayloadSize; }

private:
    quint32 m_crNumber = 0;
    quint32 m_billNumber = 0;
    quint16 m_block = 0;
};

#endif // CRWAITQRRESPONSE_H
