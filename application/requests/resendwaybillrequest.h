#ifndef RESENDWAYBILLREQUEST_H
#define RESENDWAYBILLREQUEST_H

#include "requests/abstractrequest.h"

// Asks EGAIS to send once more a waybill it has registered (QueryResendDoc).
class ResendWaybillRequest : public AbstractRequest
{
public:
    static const QString KeyWbRegId; // the EGAIS registration id of the waybill
    static const QString TemplatePath;

    explicit ResendWaybillRequest(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

    // The id that the UTM gave the query: the url of its answer.
    QString replyId() const { return m_replyId; }

protected:
    bool buildBody() override;
    void parseReply() override;

private:
    QString m_replyId;
};

#endif // RESENDWAYBILLREQUEST_H
