#ifndef M130CANCELBILLREQUEST_H
#define M130CANCELBILLREQUEST_H

#include "cashregtransport/m130generalrequest.h"

// Cancels the register's open cheque.
class M130CancelBillRequest : public M130GeneralRequest
{
public:
    M130CancelBillRequest();

    QByteArray buildFrame() override;
};

#endif // M130CANCELBILLREQUEST_H
