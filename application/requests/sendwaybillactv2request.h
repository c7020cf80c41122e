#ifndef SENDWAYBILLACTV2REQUEST_H
#define SENDWAYBILLACTV2REQUEST_H

#include "records/utmreplyitem.h"
#include "requests/abstractrequest.h"

// Answers a second-version waybill with an act (WayBillAct_v2): "ACT" points
// to the caller's ActItem of type 1 (confirmation), 2 (rejection) or 3
// (differences, with its positions).
class SendWaybillActV2Request : public AbstractRequest
{
public:
    static const QString KeyAct;
    static const QString TemplatePath;

    explicit SendWaybillActV2Request(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

    UtmReplyItem utmReply() const { return m_utmReply; }

protected:
    bool buildBody() override;
    void parseReply() override;

private:
    UtmReplyItem m_utmReply;
};

#endif // SENDWAYBILLACTV2REQUEST_H
