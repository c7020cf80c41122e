/*
 * Builds the verdict on closing a cheque: the first payload byte is 0 for allowed, 1 for refused.
 */
#include "cashregtransport/m130closequeryrequest.h"

M130CloseQueryRequest::M130CloseQueryRequest(bool allowed)
    : M130GeneralRequest(CloseQuery)
    , m_allowed(allowed)
{
    buildFrame();
}

QByteArray M130CloseQueryRequest::buildFrame()
{
    m_data.clear();
    *stream() << quint8(m_allowed ? 0 : 1) << quint32(0);
    return M130GeneralRequest::buildFrame();
}
