#ifndef REJECTWAYBILLREQUEST_H
#define REJECTWAYBILLREQUEST_H

#include "records/utmreplyitem.h"
#include "requests/abstractrequest.h"

// Rejects a first-version waybill, or accepts it with differences
// (WayBillAct). The parameters of CommitWaybillRequest and "POSITIONS": a null
// pointer asks for a rejection ("Rejected"); a pointer to the caller's list of
// ActPositionItem sends the quantities actually received ("Accepted").
class RejectWaybillRequest : public AbstractRequest
{
public:
    static const QString KeyActNo;
    static const QString KeyActDate;
    static const QString KeyWbRegId;
    static const QString KeyNote;
    static const QString KeyPositions;
    static const QString TemplatePath;

    explicit RejectWaybillRequest(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

    UtmReplyItem utmReply() const { return m_utmReply; }

protected:
    bool buildBody() override;
    void parseReply() override;

private:
    UtmReplyItem m_utmReply;
};

#endif // REJECTWAYBILLREQUEST_H
