#ifndef COMMONURLREQUEST_H
#define COMMONURLREQUEST_H

#include "requests/abstractrequest.h"

// A request for one UTM document whose full URL the caller gives under "URL"
// (a url of a UTM listing).
class CommonUrlRequest : public AbstractRequest
{
public:
    static const QString KeyUrl;

    explicit CommonUrlRequest(const QVariantMap &parameters);

    // The "URL" parameter while the request is valid, else empty.
    QString url() const override;

protected:
    // Only checks that the map has "URL" (an empty text passes).
    bool buildBody() override;
};

#endif // COMMONURLREQUEST_H
