#ifndef GETORGANIZATIONSREQUEST_H
#define GETORGANIZATIONSREQUEST_H

#include "records/personitem.h"
#include "requests/commonurlrequest.h"

#include <QList>

// Fetches the answer to an organisation query ("ReplyClient_v2"): one
// organisation per Client element of its Clients list.
class GetOrganizationsRequest : public CommonUrlRequest
{
public:
    explicit GetOrganizationsRequest(const QVariantMap &parameters);

    QList<PersonItem> organizations() const { return m_organizations; }

protected:
    void parseReply() override;

private:
    QList<PersonItem> m_organizations;
};

#endif // GETORGANIZATIONSREQUEST_H
