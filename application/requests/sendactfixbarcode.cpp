/*
 * Sends an act that ties excise marks to form-B registrations; the reply is handled by
 * CommonSendRequest.
 */
#include "requests/sendactfixbarcode.h"

#include "requests/documentbounds.h"
#include "requests/stockactvalues.h"

const QString SendActFixBarcode::KeyAct = QStringLiteral("ACT");
const QString SendActFixBarcode::TemplatePath
    = QStringLiteral(":/requests/xml/actfixbarcode_v3.xml");

SendActFixBarcode::SendActFixBarcode(const QVariantMap &parameters)
    : CommonSendRequest(parameters)
{
    setFile(TemplatePath);
}

QString SendActFixBarcode::url() const
{
    return baseUrl() + QStringLiteral("opt/in/ActFixBarCode");
}

int SendActFixBarcode::requestType() const
{
    return Post;
}

bool SendActFixBarcode::buildBody()
{
    const ActItem *act = requireRecord<ActItem>(KeyAct);
    // The act is tested for null before it is dereferenced, and its bounds are checked before any
    // value is put into the template.
    if (!act || !fitsSchema(DocumentBounds::actProblems(*act)))
        return false;
    return fillTemplate(TemplatePath, StockActValues::fixation(*act), XmlTemplate::DropEmptyLines);
}
