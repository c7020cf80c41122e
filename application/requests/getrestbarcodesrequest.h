#ifndef GETRESTBARCODESREQUEST_H
#define GETRESTBARCODESREQUEST_H

#include "records/fmarksitem.h"
#include "requests/commonurlrequest.h"

// Fetches the excise marks of one form-B registration ("ReplyRestBCode").
class GetRestBarcodesRequest : public CommonUrlRequest
{
public:
    explicit GetRestBarcodesRequest(const QVariantMap &parameters);

    FMarksItem fmarks() const { return m_fmarks; }

protected:
    void parseReply() override;

private:
    FMarksItem m_fmarks;
};

#endif // GETRESTBARCODESREQUEST_H
