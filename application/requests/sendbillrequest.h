#ifndef SENDBILLREQUEST_H
#define SENDBILLREQUEST_H

#include "records/utmreplyitem.h"
#include "requests/abstractrequest.h"

// Sends one cash-register cheque to the UTM's cheque endpoint: "BILL" points
// to the caller's BillItem. The acknowledgement's url is the address of the
// cheque's receipt, which goes back to the register as a QR code.
class SendBillRequest : public AbstractRequest
{
public:
    static const QString KeyBill;
    static const QString TemplatePath;

    explicit SendBillRequest(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

    UtmReplyItem utmReply() const { return m_utmReply; }

protected:
    bool buildBody() override;
    void parseReply() override;

private:
    UtmReplyItem m_utmReply;
};

#endif // SENDBILLREQUEST_H
