#ifndef SENDACTTRANSFERTOSHOPREQUEST_H
#define SENDACTTRANSFERTOSHOPREQUEST_H

#include "records/utmreplyitem.h"
#include "requests/abstractrequest.h"

// Moves goods from the warehouse to the shop floor (TransferToShop, type 8).
class SendActTransferToShopRequest : public AbstractRequest
{
public:
    static const QString KeyAct; // pointer to the caller's ActItem
    static const QString TemplatePath;

    explicit SendActTransferToShopRequest(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

    UtmReplyItem utmReply() const { return m_utmReply; }

protected:
    bool buildBody() override;
    void parseReply() override;

private:
    UtmReplyItem m_utmReply;
};

#endif // SENDACTTRANSFERTOSHOPREQUEST_H
