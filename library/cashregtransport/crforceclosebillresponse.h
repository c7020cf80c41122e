#ifndef CRFORCECLOSEBILLRESPONSE_H
#define CRFORCECLOSEBILLRESPONSE_H

#include "cashregtransport/crgeneralresponse.h"

// The register's answer to a forced close.
// Only the type code counts: the payload is not read.
class CrForceCloseBillResponse : public CrGeneralResponse
{
public:
    static constexpr quint32 TypeCode = 0x33557799;

    explicit CrForceCloseBillResponse(const QByteArray &bytes)
        : CrGeneralResponse(bytes, TypeCode)
    {
    }
    explicit CrForceCloseBillResponse(const CrGeneralResponse &general)
        : CrForceCloseBillResponse(general.data())
    {
    }
};

#endif // CRFORCECLOSEBILLRESPONSE_H
