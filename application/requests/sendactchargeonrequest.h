#ifndef SENDACTCHARGEONREQUEST_H
#define SENDACTCHARGEONREQUEST_H

#include "records/utmreplyitem.h"
#include "requests/abstractrequest.h"

// Puts goods on the balance of the warehouse (ActChargeOn_v2, act type 4).
// The act's comment holds the basis and a note, "basis|note".
class SendActChargeOnRequest : public AbstractRequest
{
public:
    static const QString KeyAct; // pointer to the caller's ActItem
    static const QString TemplatePath;

    explicit SendActChargeOnRequest(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

    UtmReplyItem utmReply() const { return m_utmReply; }

protected:
    bool buildBody() override;
    void parseReply() override;

private:
    UtmReplyItem m_utmReply;
};

#endif // SENDACTCHARGEONREQUEST_H
