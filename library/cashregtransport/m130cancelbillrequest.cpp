/*
 * Builds a request that carries its command alone, with an empty payload.
 */
#include "cashregtransport/m130cancelbillrequest.h"

M130CancelBillRequest::M130CancelBillRequest()
    : M130GeneralRequest(CancelBill)
{
    buildFrame();
}

QByteArray M130CancelBillRequest::buildFrame()
{
    m_data.clear();
    return M130GeneralRequest::buildFrame();
}
