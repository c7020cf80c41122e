#ifndef CRCANCELBILLRESPONSE_H
#define CRCANCELBILLRESPONSE_H

#include "cashregtransport/crgeneralresponse.h"

// The register's answer to the cancellation of its cheque.
class CrCancelBillResponse : public CrGeneralResponse
{
public:
    static constexpr quint32 TypeCode = 0x65332211;
    static constexpr int PayloadSize = 1;

    explicit CrCancelBillResponse(const QByteArray &bytes)
        : CrGeneralResponse(bytes, TypeCode)
    {
        parse();
    }
    explicit CrCancelBillResponse(const CrGeneralResponse &general)
        : CrCancelBillResponse(general.data())
    {
    }

    void parse() override { m_ok = payloadU8(0) == 0; }

    // The result byte is 0.
    bool ok() const { return m_ok; }
    // The result byte is there; a missing one would read as 0.
    bool isComplete() const { return payloadLength() >= PayloadSize; }

private:
    bool m_ok = false;
};

#endif // CRCANCELBILLRESPONSE_H
