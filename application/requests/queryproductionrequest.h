#ifndef QUERYPRODUCTIONREQUEST_H
#define QUERYPRODUCTIONREQUEST_H

#include "requests/abstractrequest.h"

// Asks EGAIS for the data of alcohol products (QueryAP_v2) by a query
// parameter, such as "КОД" with an alcohol code.
class QueryProductionRequest : public AbstractRequest
{
public:
    static const QString KeyParam; // the EGAIS query parameter name
    static const QString KeyValue; // its value
    static const QString TemplatePath;

    explicit QueryProductionRequest(const QVariantMap &parameters);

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

#endif // QUERYPRODUCTIONREQUEST_H
