#include "commands/ecrequestrepeal.h"

#include "commands/commandcontext.h"
#include "commands/commandutmcontroller.h"
#include "records/actitem.h"

const QString EcRequestRepeal::Name = QStringLiteral("requestRepeal");

EcRequestRepeal::EcRequestRepeal(const QVariantMap &params, QObject *context)
    : ExtCommand(Name, params, context)
{
}

void EcRequestRepeal::parseParams()
{
    ExtCommand::parseParams();
    const QVariantMap values = data();
    m_num = values.value(QStringLiteral("num")).toString();
    m_date = values.value(QStringLiteral("date")).toDate();
    m_wbrId = values.value(QStringLiteral("wbrId")).toString();
}

ExtCommandResponse EcRequestRepeal::execute()
{
    parseParams();
    CommandContext *context = core();
    if (!context)
        return m_response; // no verdict
    // A repeal request must name its waybill; the UTM request would refuse
    // it anyway, and the server is better told why.
    if (m_wbrId.isEmpty()) {
        setError(WrongParamValue);
        return m_response;
    }
    CommandUtmController *utm = idleUtmController(context);
    if (!utm)
        return m_response;

    ActItem act;
    act.type = ActItem::RepealRequest;
    act.actNumber = m_num;
    act.actDate = m_date;
    act.wbrId = m_wbrId;
    if (utm->sendAct(act))
        setResult({});
    else
        setError(QStringLiteral("Error sending repeal request"));
    return m_response;
}
