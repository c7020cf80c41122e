#ifndef SENDACTTRANSFERFROMSHOPREQUEST_H
#define SENDACTTRANSFERFROMSHOPREQUEST_H

#include "records/utmreplyitem.h"
#include "requests/abstractrequest.h"

// Returns goods from the shop floor to the warehouse (TransferFromShop, type 9).
class SendActTransferFromShopRequest : public AbstractRequest
{
public:
    static const QString KeyAct; // pointer to the caller's ActItem
    static const QString TemplatePath;

    explicit SendActTransferFromShopRequest(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

    UtmReplyItem utmReply() const { return m_utmReply; }

protected:
    bool buildBody() override;
    void parseReply() override;

private:
    UtmReplyItem m_utmReply;
};

#endif // SENDACTTRANSFERFROMSHOPREQUEST_H
