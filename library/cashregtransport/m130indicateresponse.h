#ifndef M130INDICATERESPONSE_H
#define M130INDICATERESPONSE_H

#include "cashregtransport/m130generalresponse.h"

// The register's answer to an indication: 0x03, 0x06, 0x00 and one byte.
class M130IndicateResponse : public M130GeneralResponse
{
public:
    static const int length = 4;

    explicit M130IndicateResponse(const QByteArray &data);

    void parse() override;
};

#endif // M130INDICATERESPONSE_H
