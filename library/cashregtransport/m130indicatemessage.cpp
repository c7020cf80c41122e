/*
 * Builds a request whose whole payload is the one code byte given to the constructor.
 */
#include "cashregtransport/m130indicatemessage.h"

M130IndicateMessage::M130IndicateMessage(quint8 code)
    : M130GeneralRequest(Indicate)
    , m_code(code)
{
    buildFrame();
}

QByteArray M130IndicateMessage::buildFrame()
{
    m_data.clear();
    *stream() << m_code;
    return M130GeneralRequest::buildFrame();
}
