#ifndef M130CANCELBILLRESPONSE_H
#define M130CANCELBILLRESPONSE_H

#include "cashregtransport/m130generalresponse.h"

// The register's answer to the cancellation of its cheque: 0x03, 0x07,
// 0x00 and one byte.
class M130CancelBillResponse : public M130GeneralResponse
{
public:
    static const int length = 4;

    explicit M130CancelBillResponse(const QByteArray &data);

    void parse() override;
};

#endif // M130CANCELBILLRESPONSE_H
