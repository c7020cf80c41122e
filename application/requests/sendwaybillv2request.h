#ifndef SENDWAYBILLV2REQUEST_H
#define SENDWAYBILLV2REQUEST_H

#include "records/utmreplyitem.h"
#include "requests/abstractrequest.h"

// Sends an outgoing waybill of this organisation in the second EGAIS format
// (WayBill_v2): "WAYBILL" points to the caller's WaybillItem.
class SendWaybillV2Request : public AbstractRequest
{
public:
    static const QString KeyWaybill;
    static const QString TemplatePath;

    explicit SendWaybillV2Request(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

    UtmReplyItem utmReply() const { return m_utmReply; }

protected:
    bool buildBody() override;
    void parseReply() override;

private:
    UtmReplyItem m_utmReply;
};

#endif // SENDWAYBILLV2REQUEST_H
