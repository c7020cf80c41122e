// EGAIS tickets: the verdict on a document sent, in both of their forms.

#include "fuzzsupport.h"

#include "records/ticketitem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QXmlStreamReader reader(Fuzz::bytes(data, size));
    const TicketItem ticket = TicketItem::fromXml(reader);
    TicketItem::docTypeFromName(ticket.regId);
    return 0;
}
