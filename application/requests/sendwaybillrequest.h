#ifndef SENDWAYBILLREQUEST_H
#define SENDWAYBILLREQUEST_H

#include "records/utmreplyitem.h"
#include "requests/abstractrequest.h"

// Sends an outgoing waybill of this organisation in the first EGAIS format
// (WayBill): "WAYBILL" points to the caller's WaybillItem.
class SendWaybillRequest : public AbstractRequest
{
public:
    static const QString KeyWaybill;
    static const QString TemplatePath;

    explicit SendWaybillRequest(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

    UtmReplyItem utmReply() const { return m_utmReply; }

protected:
    bool buildBody() override;
    void parseReply() override;

private:
    UtmReplyItem m_utmReply;
};

#endif // SENDWAYBILLREQUEST_H
