#ifndef RESTSSALESAREAREQUEST_H
#define RESTSSALESAREAREQUEST_H

#include "requests/abstractrequest.h"

// Asks EGAIS for the stock of the shop floor (QueryRestsShop_v2). The rests
// come later through the incoming listing, under the reply id, which the
// caller keeps as LAST_QUERY_RESTS_SHOP to know them by.
class RestsSalesAreaRequest : public AbstractRequest
{
public:
    static const QString TemplatePath;

    explicit RestsSalesAreaRequest(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

    // The id that the UTM gave the query: the url of its answer.
    QString replyId() const { return m_replyId; }

protected:
    bool buildBody() override;
    void parseReply() override;

private:
    QString m_replyId;
};

#endif // RESTSSALESAREAREQUEST_H
