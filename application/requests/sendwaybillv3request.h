#ifndef SENDWAYBILLV3REQUEST_H
#define SENDWAYBILLV3REQUEST_H

#include "requests/commonsendrequest.h"

// Sends an outgoing waybill of this organisation in the third EGAIS format
// (WayBill_v3): "WAYBILL" points to the caller's WaybillItem.
class SendWaybillV3Request : public CommonSendRequest
{
public:
    static const QString KeyWaybill;
    static const QString TemplatePath;

    explicit SendWaybillV3Request(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

protected:
    bool buildBody() override;
};

#endif // SENDWAYBILLV3REQUEST_H
