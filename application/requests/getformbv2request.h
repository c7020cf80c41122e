#ifndef GETFORMBV2REQUEST_H
#define GETFORMBV2REQUEST_H

#include "records/formbitem.h"
#include "requests/commonurlrequest.h"

// Fetches the form-2 registration of a waybill ("FORM2REGINFO").
class GetFormBV2Request : public CommonUrlRequest
{
public:
    explicit GetFormBV2Request(const QVariantMap &parameters);

    FormBItem formB() const { return m_formB; }

protected:
    void parseReply() override;

private:
    FormBItem m_formB;
};

#endif // GETFORMBV2REQUEST_H
