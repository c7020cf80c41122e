#ifndef GETFORMBREQUEST_H
#define GETFORMBREQUEST_H

#include "records/formbitem.h"
#include "requests/commonurlrequest.h"

// Fetches the form-B registration of a waybill ("FORMBREGINFO").
class GetFormBRequest : public CommonUrlRequest
{
public:
    explicit GetFormBRequest(const QVariantMap &parameters);

    FormBItem formB() const { return m_formB; }

protected:
    void parseReply() override;

private:
    FormBItem m_formB;
};

#endif // GETFORMBREQUEST_H
