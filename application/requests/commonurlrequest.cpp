/*
 * Takes its address from the caller; when prepare() finds no such key, url() gives an empty text
 * from then on.
 */
#include "requests/commonurlrequest.h"

const QString CommonUrlRequest::KeyUrl = QStringLiteral("URL");

CommonUrlRequest::CommonUrlRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
}

QString CommonUrlRequest::url() const
{
    if (!isValid())
        return QString();
    return parameters().value(KeyUrl).toString();
}

bool CommonUrlRequest::buildBody()
{
    return requireParameter(KeyUrl);
}
