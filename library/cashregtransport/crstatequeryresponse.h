#ifndef CRSTATEQUERYRESPONSE_H
#define CRSTATEQUERYRESPONSE_H

#include "cashregtransport/crgeneralresponse.h"

// The register asks for the computer's state.
// Only the type code counts: the payload is not read.
class CrStateQueryResponse : public CrGeneralResponse
{
public:
    static constexpr quint32 TypeCode = 0xFEDCBA98;

    explicit CrStateQueryResponse(const QByteArray &bytes)
        : CrGeneralResponse(bytes, TypeCode)
    {
    }
    explicit CrStateQueryResponse(const CrGeneralResponse &general)
        : CrStateQueryResponse(general.data())
    {
    }
};

#endif // CRSTATEQUERYRESPONSE_H
