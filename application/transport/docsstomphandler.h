#ifndef DOCSSTOMPHANDLER_H
#define DOCSSTOMPHANDLER_H

#include "commands/extcommandresponse.h"
#include "errors/serviceerror.h"
#include "records/actitem.h"
#include "records/billitem.h"
#include "records/docsstompresponse.h"
#include "records/ticketitem.h"
#include "records/waybillitem.h"
#include "transport/basestomphandler.h"

#include <QHash>
#include <QSet>

class ExtCommand;

// The document channel to the maker's server. Incoming: the server's answers
// about the documents the workstation sent become the five *Processed
// signals, its external commands are run at once and answered. Outgoing:
// tickets, cheques, local document states and command replies as compact
// JSON to the server's destinations.
//
// Every message is taken, whatever subscription it names: the worker
// subscribes to the terminal's queue by itself. The only state kept between
// messages is which commands (by the server's uid) are running or done: the
// server sends a command again while it has no reply, also to a new session
// while the command still waits on the UTM (whose wait lets further
// messages be handled meanwhile), and a repeat is not run again.
class DocsStompHandler : public BaseStompHandler
{
    Q_OBJECT

public:
    explicit DocsStompHandler(QObject *parent = nullptr);
    ~DocsStompHandler() override;

    bool test() override;

    using BaseStompHandler::subscribe;

    // The server's answer of a status message; not parsed when the body is
    // no JSON.
    DocsStompResponse parseResponse(const QString &body) const;
    // The map as compact JSON text.
    static QString mapToJson(const QVariantMap &map);

    // The program is closing and the channel goes next: a command that
    // comes from now on is neither run nor answered, nor is one under way
    // that is left undone, so the server sends it again after the restart.
    // Verdicts on documents are still taken.
    void refuseCommands();

signals:
    void docProcessed(const DocsStompResponse &response);
    void docTicketProcessed(const DocsStompResponse &response);
    void actProcessed(const DocsStompResponse &response);
    void actTicketProcessed(const DocsStompResponse &response);
    void billProcessed(const DocsStompResponse &response);
    void stompError(const ServiceError &error);

public slots:
    // The terminal's queue, "/queue/mirpa<terminal id>".
    void subscribe();
    void sendWaybill(const WaybillItem &waybill);
    void sendDocTicket(const TicketItem &ticket, bool force);
    void sendAct(const ActItem &act);
    void sendActTicket(const TicketItem &ticket, bool force);
    void sendBill(const BillItem &bill);
    void sendActCreateConfirmation(const ActItem &act);
    void actLocalStateChanged(const DocsStompResponse &state, bool force);
    void waybillLocalStateChanged(const DocsStompResponse &state, bool force);
    void actTicketLocalStateChanged(const DocsStompResponse &state, bool force);
    // Always forced: a command's reply must not be held back by the limit.
    void extCommandStateChanged(const ExtCommandResponse &response);

protected:
    void handleMessage(const QString &subscription, const QVariantMap &headers,
                       const QString &body) override;
    void processMessage(const QVariantMap &headers, const QString &body) override;
    // Runs the command of the body and sends its one reply.
    void processExternalCommand(const QString &body);
    // An error of the channel for the core; code -1 means none.
    void processError(const QString &text, int code = -1);
    // The command of a command map, owned by the caller; ExtCommand::create.
    virtual ExtCommand *createCommand(const QVariantMap &command, QObject *context);

private:
    // The record's map with its positions taken out beside it:
    // {key: map, "positions": list}.
    void sendEnvelope(const QString &destination, const QString &key, QVariantMap map, bool force);

    // A repeat of a command of this run, by its uid: one still running is
    // left to the reply it will send, one done is answered with its reply
    // again. False for a command not seen (or without a uid).
    bool answeredAsRepeat(const QString &uid, const QString &name);
    // Remembers the reply of a command whose work may be done, so that a
    // repeat does not do it again; the oldest are let go past a bound.
    void rememberReply(const QString &uid, const ExtCommandResponse &reply);

    bool m_refusingCommands = false;
    // The uids of the commands under way, and the replies of those whose
    // work may be done, oldest first.
    QSet<QString> m_runningCommands;
    QHash<QString, ExtCommandResponse> m_doneCommands;
    QList<QString> m_doneOrder;
};

#endif // DOCSSTOMPHANDLER_H
