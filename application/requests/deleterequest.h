#ifndef DELETEREQUEST_H
#define DELETEREQUEST_H

#include "requests/commonurlrequest.h"

// Removes one listed document from the UTM once it has been processed.
class DeleteRequest : public CommonUrlRequest
{
public:
    explicit DeleteRequest(const QVariantMap &parameters);

    int requestType() const override;
};

#endif // DELETEREQUEST_H
