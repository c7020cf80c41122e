#ifndef CRWAITPDFRESPONSE_H
#define CRWAITPDFRESPONSE_H

#include "cashregtransport/crgeneralresponse.h"

// The register waits for the excise mark of the product scanned.
// Only the type code counts: the payload is not read.
class CrWaitPdfResponse : public CrGeneralResponse
{
public:
    static constexpr quint32 TypeCode = 0x12345678;

    explicit CrWaitPdfResponse(const QByteArray &bytes)
        : CrGeneralResponse(bytes, TypeCode)
    {
    }
    explicit CrWaitPdfResponse(const CrGeneralResponse &general)
        : CrWaitPdfResponse(general.data())
    {
    }
};

#endif // CRWAITPDFRESPONSE_H
