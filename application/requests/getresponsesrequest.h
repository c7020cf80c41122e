#ifndef GETRESPONSESREQUEST_H
#define GETRESPONSESREQUEST_H

#include "requests/abstractrequest.h"
#include "requests/urlitem.h"

// The UTM's listing of the documents and replies that EGAIS sent to the
// organisation ("opt/out").
class GetResponsesRequest : public AbstractRequest
{
public:
    GetResponsesRequest();

    QString url() const override;
    // The entries of the last reply; empty before any.
    UrlItems urls() const { return m_urls; }

protected:
    void parseReply() override;

private:
    UrlItems m_urls;
};

#endif // GETRESPONSESREQUEST_H
