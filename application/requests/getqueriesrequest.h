#ifndef GETQUERIESREQUEST_H
#define GETQUERIESREQUEST_H

#include "requests/abstractrequest.h"
#include "requests/urlitem.h"

// The UTM's listing of the documents that the workstation sent ("opt/in").
class GetQueriesRequest : public AbstractRequest
{
public:
    GetQueriesRequest();

    QString url() const override;
    // The entries of the last reply; empty before any.
    UrlItems urls() const { return m_urls; }

protected:
    void parseReply() override;

private:
    UrlItems m_urls;
};

#endif // GETQUERIESREQUEST_H
