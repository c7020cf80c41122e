/*
 * Posts a query for the marks on a form-B registration, filling the template from PARAM and VALUE
 * and leaving the reading of the acknowledgement to CommonSendRequest.
 */
#include "requests/restbarcodesrequest.h"

const QString RestBarcodesRequest::KeyParam = QStringLiteral("PARAM");
const QString RestBarcodesRequest::KeyValue = QStringLiteral("VALUE");
const QString RestBarcodesRequest::TemplatePath
    = QStringLiteral(":/requests/xml/queryrestbarcodes_v3.xml");

RestBarcodesRequest::RestBarcodesRequest(const QVariantMap &parameters)
    : CommonSendRequest(parameters)
{
    setFile(TemplatePath);
}

QString RestBarcodesRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in/QueryRestBCode");
}

int RestBarcodesRequest::requestType() const
{
    return Post;
}

bool RestBarcodesRequest::buildBody()
{
    return fillParameterQuery(TemplatePath, KeyParam, KeyValue);
}

void RestBarcodesRequest::parseReply()
{
    // The base class reads the reply first; utmReply() has to hold this answer before its url is
    // tested.
    CommonSendRequest::parseReply();
    if (utmReply().url.isEmpty())
        rejectWithoutUrl();
}
