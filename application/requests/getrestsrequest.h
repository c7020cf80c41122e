#ifndef GETRESTSREQUEST_H
#define GETRESTSREQUEST_H

#include "records/store.h"
#include "requests/commonurlrequest.h"

// Fetches a rests reply, of the warehouse ("ReplyRests") or of the shop floor
// ("ReplyRestsShop"); each position carries the kind its element names.
class GetRestsRequest : public CommonUrlRequest
{
public:
    explicit GetRestsRequest(const QVariantMap &parameters);

    Store store() const { return m_store; }

protected:
    void parseReply() override;

private:
    Store m_store;
};

#endif // GETRESTSREQUEST_H
