#ifndef SENDREPEALWBREQUEST_H
#define SENDREPEALWBREQUEST_H

#include "requests/commonsendrequest.h"

// Asks EGAIS to repeal a registered waybill (RequestRepealWB): "ACT" points
// to the caller's ActItem of type 10, whose number and date are the
// request's and whose wbrId names the waybill.
class SendRepealWbRequest : public CommonSendRequest
{
public:
    static const QString KeyAct;
    static const QString TemplatePath;

    explicit SendRepealWbRequest(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

protected:
    bool buildBody() override;
};

#endif // SENDREPEALWBREQUEST_H
