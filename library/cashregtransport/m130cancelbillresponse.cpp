/*
 * Accepts the answer only when it passes the four-byte short-answer check.
 */
#include "cashregtransport/m130cancelbillresponse.h"

M130CancelBillResponse::M130CancelBillResponse(const QByteArray &data)
    : M130GeneralResponse(data, CancelBill)
{
    M130CancelBillResponse::parse();
}

void M130CancelBillResponse::parse()
{
    checkShortAnswer();
}
