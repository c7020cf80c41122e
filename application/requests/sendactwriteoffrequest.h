#ifndef SENDACTWRITEOFFREQUEST_H
#define SENDACTWRITEOFFREQUEST_H

#include "records/utmreplyitem.h"
#include "requests/abstractrequest.h"

// Writes goods off the warehouse stock (ActWriteOff_v2, act type 5). The
// act's comment holds the reason and a note, "reason|note".
class SendActWriteOffRequest : public AbstractRequest
{
public:
    static const QString KeyAct; // pointer to the caller's ActItem
    static const QString TemplatePath;

    explicit SendActWriteOffRequest(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

    UtmReplyItem utmReply() const { return m_utmReply; }

protected:
    bool buildBody() override;
    void parseReply() override;

private:
    UtmReplyItem m_utmReply;
};

#endif // SENDACTWRITEOFFREQUEST_H
