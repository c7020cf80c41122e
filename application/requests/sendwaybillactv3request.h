#ifndef SENDWAYBILLACTV3REQUEST_H
#define SENDWAYBILLACTV3REQUEST_H

#include "requests/commonsendrequest.h"

// Answers a third-version waybill with an act (WayBillAct_v3): "ACT" points
// to the caller's ActItem of type 1 (confirmation), 2 (rejection) or 3
// (differences, with its positions and their excise marks).
class SendWaybillActV3Request : public CommonSendRequest
{
public:
    static const QString KeyAct;
    static const QString TemplatePath;

    explicit SendWaybillActV3Request(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

protected:
    bool buildBody() override;
};

#endif // SENDWAYBILLACTV3REQUEST_H
