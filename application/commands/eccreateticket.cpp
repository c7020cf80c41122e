/*
 * Turns a server command into a ticket row. Parsing fills the fields, the verdict is checked, and
 * the subclass's insertTicket stores the ticket and supplies the id for the reply.
 */
#include "commands/eccreateticket.h"

#include "records/ticketitem.h"

EcCreateTicket::EcCreateTicket(const QString &name, const QVariantMap &params, QObject *context,
                               const QString &docKey, int docType)
    : ExtCommand(name, params, context)
    , m_docKey(docKey)
    , m_docType(docType)
{
}

void EcCreateTicket::parseParams()
{
    ExtCommand::parseParams();
    const QVariantMap values = data();
    // A missing or non-numeric id becomes 0 and is not refused here.
    m_docLocalId = values.value(m_docKey).toInt();
    m_conclusionId = values.value(QStringLiteral("conclusionId")).toLongLong();
    m_conclusionDate = values.value(QStringLiteral("conclusionDate")).toDateTime().toLocalTime();
    m_description = values.value(QStringLiteral("description")).toString();
}

ExtCommandResponse EcCreateTicket::execute()
{
    parseParams();
    // Must come before the cast to int below: 4294967297 would be cut to 1 and stored as accepted.
    // A missing verdict reads as 0 and is refused too.
    if (m_conclusionId < TicketItem::Accepted || m_conclusionId > TicketItem::UnConfirmed) {
        setError(WrongParamValue);
        return m_response;
    }
    TicketItem ticket;
    ticket.egaisObjectLocalId = m_docLocalId;
    ticket.docType = m_docType;
    ticket.conclusion = int(m_conclusionId);
    ticket.conclusionDate = m_conclusionDate;
    ticket.comments = m_description;
    answerInserted(insertTicket(ticket));
    return m_response;
}
