/*
 * Builds the ping frame during construction, always from an empty payload.
 */
#include "cashregtransport/m130pingrequest.h"

M130PingRequest::M130PingRequest()
    : M130GeneralRequest(Ping)
{
    buildFrame();
}

QByteArray M130PingRequest::buildFrame()
{
    m_data.clear();
    return M130GeneralRequest::buildFrame();
}
