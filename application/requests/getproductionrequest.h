#ifndef GETPRODUCTIONREQUEST_H
#define GETPRODUCTIONREQUEST_H

#include "records/productitem.h"
#include "requests/commonurlrequest.h"

#include <QList>

// Fetches the answer to a product query ("ReplyAP"): one product per Product
// element, wherever it stands.
class GetProductionRequest : public CommonUrlRequest
{
public:
    explicit GetProductionRequest(const QVariantMap &parameters);

    QList<ProductItem> products() const { return m_products; }

protected:
    void parseReply() override;

private:
    QList<ProductItem> m_products;
};

#endif // GETPRODUCTIONREQUEST_H
