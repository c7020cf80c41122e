#ifndef SRVQUEUE_H
#define SRVQUEUE_H

#include "records/actitem.h"
#include "records/billitem.h"
#include "records/docsstompresponse.h"
#include "records/store.h"
#include "records/ticketitem.h"
#include "records/waybillitem.h"
#include "worker/abstractworker.h"

#include <QString>

// Keeps the maker's server up to date with the documents of the workstation
// and paces the loading of the documents the server lists. A worker that
// stays in the main thread, beside the core, which starts it while the STOMP
// channel is connected.
class SrvQueue : public AbstractWorker
{
    Q_OBJECT

public:
    SrvQueue();

signals:
    // To the maker's API transport, through the threads controller.
    void sendWaybill(const WaybillItem &waybill);
    void sendAct(const ActItem &act);
    void sendStore(const Store &store);
    void doLoadAct(const QString &id);
    void doLoadWaybill(const QString &id);
    void doLoadEan(const QString &alcCode);

    // To the STOMP document handler; force sends at once, past the minimum
    // gap between messages.
    void sendDocTicket(const TicketItem &ticket, bool force = true);
    void sendActTicket(const TicketItem &ticket, bool force = true);
    void sendBill(const BillItem &bill);
    void actLocalStateChanged(const DocsStompResponse &state, bool force = true);
    void waybillLocalStateChanged(const DocsStompResponse &state, bool force = true);
    void actTicketLocalStateChanged(const DocsStompResponse &state, bool force = true);

public slots:
    // The server's verdicts on what was sent.
    void waybillStateChanged(const DocsStompResponse &response);
    void waybillTicketStateChanged(const DocsStompResponse &response);
    void actStateChanged(const DocsStompResponse &response);
    void actTicketStateChanged(const DocsStompResponse &response);
    void billStateChanged(const DocsStompResponse &response);
    // A block of the stock upload was answered.
    void storeStateChanged(uchar state, uchar kind);

protected:
    bool doStart() override;
    bool doStop() override;
};

#endif // SRVQUEUE_H
