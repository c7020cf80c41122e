/*
 * Sends the caller's decision on a waybill ticket to the UTM; the acknowledgement is read by the
 * inherited CommonSendRequest::parseReply.
 */
#include "requests/sendactconfirmticket.h"

#include "records/ticketitem.h"

const QString SendActConfirmTicket::KeyTicket = QStringLiteral("TICKET");
const QString SendActConfirmTicket::TemplatePath
    = QStringLiteral(":/requests/xml/actconfirmticket.xml");

SendActConfirmTicket::SendActConfirmTicket(const QVariantMap &parameters)
    : CommonSendRequest(parameters)
{
    setFile(TemplatePath);
}

QString SendActConfirmTicket::url() const
{
    return baseUrl() + QStringLiteral("opt/in/WayBillTicket");
}

int SendActConfirmTicket::requestType() const
{
    return Post;
}

bool SendActConfirmTicket::buildBody()
{
    const TicketItem *ticket = requireRecord<TicketItem>(KeyTicket);
    if (!ticket)
        return false;
    // Anything but Accepted goes out as a rejection: conclusion 1 gives "Accepted", 0 or 2 gives
    // "Rejected".
    const QString isConfirm = ticket->conclusion == TicketItem::Accepted
        ? QStringLiteral("Accepted")
        : QStringLiteral("Rejected");
    XmlTemplate values;
    // The time of day is dropped from the date: 5 March 2024 14:30 is sent as 2024-03-05. An
    // invalid date gives an empty string.
    values.text(QStringLiteral("@CONCLUSION@"), isConfirm)
        .text(QStringLiteral("@TICKET_NO@"), ticket->ticketNumber)
        .text(QStringLiteral("@TICKET_DATE@"),
              ticket->conclusionDate.date().toString(QStringLiteral("yyyy-MM-dd")))
        .text(QStringLiteral("@WBR_ID@"), ticket->regId)
        .text(QStringLiteral("@NOTE@"), ticket->comments);
    return fillTemplate(TemplatePath, values, XmlTemplate::DropEmptyLines);
}
