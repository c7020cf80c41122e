#ifndef COMMITWAYBILLREQUEST_H
#define COMMITWAYBILLREQUEST_H

#include "records/utmreplyitem.h"
#include "requests/abstractrequest.h"

// Accepts a first-version waybill (WayBillAct, IsAccept "Accepted"). The act
// travels as plain parameters: "ACT_NO" (text), "ACT_DATE" (date), "WBREG_ID"
// (the waybill's registration id) and "NOTE" (text, may be empty).
class CommitWaybillRequest : public AbstractRequest
{
public:
    static const QString KeyActNo;
    static const QString KeyActDate;
    static const QString KeyWbRegId;
    static const QString KeyNote;
    static const QString TemplatePath;

    explicit CommitWaybillRequest(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

    UtmReplyItem utmReply() const { return m_utmReply; }

protected:
    bool buildBody() override;
    void parseReply() override;

private:
    UtmReplyItem m_utmReply;
};

#endif // COMMITWAYBILLREQUEST_H
