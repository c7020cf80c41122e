#ifndef SENDACTCHARGEONSHOPREQUEST_H
#define SENDACTCHARGEONSHOPREQUEST_H

#include "records/utmreplyitem.h"
#include "requests/abstractrequest.h"

// Puts goods on the balance of the shop floor (ActChargeOnShop_v2, act type
// 6). The act's comment holds the basis and a note, "basis|note".
class SendActChargeOnShopRequest : public AbstractRequest
{
public:
    static const QString KeyAct; // pointer to the caller's ActItem
    static const QString TemplatePath;

    explicit SendActChargeOnShopRequest(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

    UtmReplyItem utmReply() const { return m_utmReply; }

protected:
    bool buildBody() override;
    void parseReply() override;

private:
    UtmReplyItem m_utmReply;
};

#endif // SENDACTCHARGEONSHOPREQUEST_H
