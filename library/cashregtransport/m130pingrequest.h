#ifndef M130PINGREQUEST_H
#define M130PINGREQUEST_H

#include "cashregtransport/m130generalrequest.h"

// Asks the register for its identity and state.
class M130PingRequest : public M130GeneralRequest
{
public:
    M130PingRequest();

    QByteArray buildFrame() override;
};

#endif // M130PINGREQUEST_H
