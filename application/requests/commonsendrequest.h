#ifndef COMMONSENDREQUEST_H
#define COMMONSENDREQUEST_H

#include "records/utmreplyitem.h"
#include "requests/abstractrequest.h"

// An upload whose answer is the UTM's acknowledgement: an element A holding
// url (the id the UTM gave the document) and sign (its signature).
class CommonSendRequest : public AbstractRequest
{
public:
    explicit CommonSendRequest(const QVariantMap &parameters);

    UtmReplyItem utmReply() const { return m_utmReply; }

    // The acknowledgement in a reply text; what is missing stays empty. Also
    // for the uploads that keep an acknowledgement of their own.
    static UtmReplyItem readUtmReply(const QString &replyText);

protected:
    void parseReply() override;

private:
    UtmReplyItem m_utmReply;
};

#endif // COMMONSENDREQUEST_H
