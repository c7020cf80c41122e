#ifndef SENDACTWRITEOFFSHOPREQUEST_H
#define SENDACTWRITEOFFSHOPREQUEST_H

#include "records/utmreplyitem.h"
#include "requests/abstractrequest.h"

// Writes goods off the shop floor stock (ActWriteOffShop_v2, act type 7). The
// act's comment holds the reason and a note, "reason|note".
class SendActWriteOffShopRequest : public AbstractRequest
{
public:
    static const QString KeyAct; // pointer to the caller's ActItem
    static const QString TemplatePath;

    explicit SendActWriteOffShopRequest(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

    UtmReplyItem utmReply() const { return m_utmReply; }

protected:
    bool buildBody() override;
    void parseReply() override;

private:
    UtmReplyItem m_utmReply;
};

#endif // SENDACTWRITEOFFSHOPREQUEST_H
