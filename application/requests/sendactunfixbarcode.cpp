/*
 * Sends an act that releases excise marks from form-B registrations, leaving the reply to
 * CommonSendRequest.
 */
#include "requests/sendactunfixbarcode.h"

#include "requests/documentbounds.h"
#include "requests/stockactvalues.h"

const QString SendActUnfixBarcode::KeyAct = QStringLiteral("ACT");
const QString SendActUnfixBarcode::TemplatePath
    = QStringLiteral(":/requests/xml/actunfixbarcode_v3.xml");

SendActUnfixBarcode::SendActUnfixBarcode(const QVariantMap &parameters)
    : CommonSendRequest(parameters)
{
    setFile(TemplatePath);
}

QString SendActUnfixBarcode::url() const
{
    return baseUrl() + QStringLiteral("opt/in/ActUnFixBarCode");
}

int SendActUnfixBarcode::requestType() const
{
    return Post;
}

bool SendActUnfixBarcode::buildBody()
{
    const ActItem *act = requireRecord<ActItem>(KeyAct);
    if (!act || !fitsSchema(DocumentBounds::actProblems(*act)))
        return false;
    // The values come from the same fixation() as in SendActFixBarcode; only the template and the
    // address make this a release, so the two must stay paired.
    return fillTemplate(TemplatePath, StockActValues::fixation(*act), XmlTemplate::DropEmptyLines);
}
