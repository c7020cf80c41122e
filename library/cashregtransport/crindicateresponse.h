#ifndef CRINDICATERESPONSE_H
#define CRINDICATERESPONSE_H

#include "cashregtransport/crgeneralresponse.h"

// The register took an indication.
// Only the type code counts: the payload is not read.
class CrIndicateResponse : public CrGeneralResponse
{
public:
    static constexpr quint32 TypeCode = 0x66772211;

    explicit CrIndicateResponse(const QByteArray &bytes)
        : CrGeneralResponse(bytes, TypeCode)
    {
    }
    explicit CrIndicateResponse(const CrGeneralResponse &general)
        : CrIndicateResponse(general.data())
    {
    }
};

#endif // CRINDICATERESPONSE_H
