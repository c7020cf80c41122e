#ifndef GETRESPONSEITEMREQUEST_H
#define GETRESPONSEITEMREQUEST_H

#include "requests/commonurlrequest.h"

#include <QStringList>

// Fetches one listed document as text, to show it.
class GetResponseItemRequest : public CommonUrlRequest
{
public:
    explicit GetResponseItemRequest(const QVariantMap &parameters);

    // The reply split at every CR LF, empty parts kept.
    QStringList lines() const;
};

#endif // GETRESPONSEITEMREQUEST_H
