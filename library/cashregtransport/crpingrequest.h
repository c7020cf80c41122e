#ifndef CRPINGREQUEST_H
#define CRPINGREQUEST_H

#include "cashregtransport/crgeneralrequest.h"

// Asks the register for its numbers and the counts of its open cheque; also
// the probe by which a port is found to hold an M180. No payload: the frame
// is 88 99 22 11 00 00 00.
class CrPingRequest : public CrGeneralRequest
{
public:
    static constexpr quint32 TypeCode = 0x11229988;

    CrPingRequest()
        : CrGeneralRequest(TypeCode)
    {
        buildFrame();
    }
};

#endif // CRPINGREQUEST_H
