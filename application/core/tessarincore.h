#ifndef TESSARINCORE_H
#define TESSARINCORE_H

#include "commands/commandcontext.h"
#include "controllers/utmcontroller.h"
#include "core/postingledger.h"
#include "errors/serviceerror.h"
#include "errors/servicemessage.h"
#include "records/actitem.h"
#include "records/billitem.h"
#include "records/docsstompresponse.h"
#include "records/fmarksitem.h"
#include "records/serversynceditem.h"
#include "records/servicestate.h"
#include "records/storeitem.h"
#include "records/termparams.h"
#include "records/ticketitem.h"
#include "records/utminfoversion.h"
#include "records/waybillitem.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class DocsStompHandler;
class ServerThreadsController;
class SrvQueue;

// The workstation's services and the cycles that drive them: the UTM
// controller, the worker threads, the document queue to the maker's server,
// the shared service state and the timers of the UTM session, the server
// session and the news. It lives in the main thread and knows no window: the
// form controller connects to its signals and calls init() once.
//
// Building it starts nothing. init() opens the database, makes the work
// folders, wires the UTM controller, sets the timers (from the settings, once)
// and runs the first UTM session, then emits authDone(true). beginStop()
// is the stop's first step: no session or exchange starts, and the maker's
// commands that come from then on are refused. stop() ends the core while
// everything is whole: as beginStop() does, then it drops the links that
// reach the core (all but the one of cheques the UTM signed already, which
// are still stored), answers the cheques still waiting and stops the worker
// threads.
// Destroying it closes the database connection and runs no event loop.
//
// The UTM session runs every polling interval, counted from the end of the
// previous one. Work with the UTM is allowed unless the UTM answers with an
// FSRAR ID other than ours or storing a cheque has failed (isWorkAllowed).
class TessarinCore : public CommandContext
{
    Q_OBJECT

public:
    explicit TessarinCore(QObject *parent = nullptr);
    ~TessarinCore() override;

    void init();
    // The program is closing: the timers and the document queue stop, no
    // UTM or server session and no UTM exchange starts from now on, and a
    // command of the maker's server that comes from now on is not run (the
    // server sends it again after the restart); the exchange in flight ends
    // within its own time-out and is judged by the UTM's answer. The links
    // and the workers stay until stop().
    void beginStop();
    // Whether the stop has begun: beginStop() has run, or the system has
    // asked the run to end (SIGTERM, SIGHUP), whose stop follows when the
    // event loop next runs. Every road of the core asks here before it
    // begins anything.
    bool isStopping() const;
    // The end of the run, before the core is destroyed: as beginStop(), then
    // the links to the core are dropped and the workers stop; waiting for
    // them runs the event loop. Once only; called again while it waits, it
    // returns once the workers have stopped.
    void stop();

    // Null once it is destroyed.
    UtmController *utmController() override;
    // The one status snapshot; the core keeps it.
    ServiceState *serviceState() override;
    bool isWorkAllowed() override;
    // Why work with the UTM is not allowed, in words for the user; empty
    // when it is. The one answer isWorkAllowed gives too.
    QString workRefusal() const;
    // Runs the UTM inbox synchronisation when work is allowed and the UTM
    // controller is free; else does nothing. Whether it ran and succeeded.
    bool syncDocuments();
    // Ask the maker's server to send a document again (external commands).
    void queryReloadAct(const QString &id) override;
    void queryReloadWaybill(const QString &id) override;
    void queryReloadActTicket(const QString &id) override;
    void resendStore() override;
    // The news last accepted from the maker's server.
    QVariantList news() const;
    // Sends the stored waybill to the UTM and records the outcome: the UTM
    // state written (a UtmStoredItem::UtmState), or NotInDatabase. A waybill
    // the UTM already holds is not sent again: its state comes back as it is.
    // Given what the waybill's window showed of its lines' products, the
    // waybill goes only as it showed them, also when it is put off (the UTM
    // busy, work refused) and a later session posts it: a product changed in
    // the directory meanwhile, like a mark gone from the stock, stops the
    // send, the user is told and the waybill is a draft again
    // (ReturnedToDraft), to be opened from the list and sent again.
    // beforeError runs before an error of the send is told (a busy text
    // ended first, so that the status line keeps the error).
    int sendWaybill(quint32 id, const QList<ProductItem> *shown = nullptr,
                    const std::function<void()> &beforeError = nullptr);
    // Whether a document in that UTM state is with the UTM (sent, processed
    // or loaded from it): EGAIS has it, and it is not to go or change again.
    static bool isHeldByUtm(int utmState);
    // Tells the maker's server how the sending to the UTM of a waybill it
    // made (server states 10 to 15, whatever it was told before) ended:
    // sent (15) or failed (12, also when it was returned to a draft); a send
    // put off or not confirmed is told by the send that follows. Every road
    // that sends a waybill reports here.
    // Whether the stored waybill is one of the server's.
    bool reportServerWaybillSent(quint32 id, int utmState);
    // Sends the stored act to the UTM and records the outcome; one made on
    // the maker's server has it reported. Given what the act's window showed
    // of its lines' products, the act goes only as it showed them, also when
    // it is put off and a later session posts it: a product changed in the
    // directory meanwhile stops the send, the user is told and the act is a
    // draft again.
    void sendAct(quint32 id, const QList<ProductItem> *shown = nullptr);
    // Whether the core is posting the document to the UTM now, or what the
    // UTM answered to it is not stored yet: its stored state does not say
    // where it is.
    bool isBeingPosted(PostingLedger::Kind kind, quint32 id) const;
    void whilePostingAct(quint32 id, const std::function<void()> &post) override;
    // Whether the document's sending is not confirmed: its row was marked
    // as sent before a POST whose answer never reached it (the program died
    // meanwhile), and nothing of this run holds it. EGAIS may hold it or not.
    bool isUnconfirmed(PostingLedger::Kind kind, quint32 id);
    // Puts such a document back among those waiting to go (the user's word
    // that it may reach EGAIS twice): the deferred sending of the next
    // session posts it. Whether it was queued.
    bool requeueUnconfirmed(PostingLedger::Kind kind, quint32 id);
    // Whether the waybill or the act may be deleted now, by what the core is
    // doing with it and by its stored row: only a document that exists here
    // alone may go (SentDocuments), and a waybill takes its acts with it,
    // so none of them may be with the UTM.
    enum Deletion {
        Deletable,
        NotFound, // no such row, or it cannot be read
        BeingPosted,
        TakenByUtm, // what the UTM answered is not stored yet
        AnswerUnstored, // the UTM refused it, which is not stored yet
        WithTheUtm,
        WaitingToGo,
        NotADraft,
        ActWithTheUtm,
        // Its sending is not confirmed: deletable on the user's word that
        // EGAIS may keep it (not one the maker's server made: NotADraft).
        Unconfirmed
    };
    Deletion deletion(PostingLedger::Kind kind, quint32 id);
    // The one way documents are deleted: deletes the document (a waybill
    // with its acts) when deletion() allows it now, an unconfirmed one only
    // when unconfirmedToo; whether it went.
    bool deleteDocument(PostingLedger::Kind kind, quint32 id, bool unconfirmedToo = false);
    // Deletes from the UTM what it keeps of waybills older than the clean-up
    // age, with their tickets, acts and form B, when the settings ask for it.
    void cleanUtm();
    // Inserts a waybill without local id as a draft, or saves a stored one;
    // the row id, or -1.
    int storeWaybill(const WaybillItem &waybill);

signals:
    void authDone(bool done);
    void utmRequestDone();
    void serviceError(const ServiceError &error);
    void dbUpdateError();
    void serviceMessage(const ServiceMessage &message);
    void stateChanged(const ServiceState &state);
    void debugWarning(const QStringList &lines);
    void newsLoaded(const QVariantList &news);
    // A post of the act to the UTM has ended: its stored state may differ.
    void actStateChanged(quint32 id);

public slots:
    void queryNews();
    // Hands the alcohol codes of products without EAN to the document queue,
    // when the sync is on and the last query is old enough.
    void queryEans();
    // Asks the UTM for both kinds of stock: refused within an hour of the
    // last query, while work is not allowed or the UTM is busy; true only
    // when the query went out, which alone is stamped.
    bool queryStore() override;
    void resendActSrvState(ActItem &act) override;
    void resendWaybillSrvState(WaybillItem &waybill) override;
    void resendActTicketSrvState(TicketItem &ticket);
    void sendStoreFmarks(const FMarksItem &fmarks) override;
    bool mayChangeUtmState(bool waybill, quint32 id) override;

private slots:
    void srvSession();
    void utmSession();
    void internalServiceError(const ServiceError &error);
    void internalUtmRequestDone();
    void storeLoaded(StoreItem::StoreKind kind);
    void sendPersons(const QVariantList &persons);
    void sendActSrvState(ActItem &act, ServerSyncedItem::DocState state);
    void sendWaybillSrvState(WaybillItem &waybill, ServerSyncedItem::DocState state);
    void sendActTicketSrvState(TicketItem &ticket, ServerSyncedItem::DocState state);
    void utmOnline();
    void utmOffline();
    // The next session synchronises the inbox whatever its listing shows.
    void forgetInboxListing();

    // Links to the worker threads and the STOMP document handler.
public:
    // The document queue; null once it is gone.
    SrvQueue *srvQueue() const;
    // The cash-register window opens: what was told of cheques while no
    // such window showed it, in order (from then on it hears it as it
    // comes). The cheques left by a dead run count as told from now.
    QList<ServiceMessage> cashierWindowOpened();
    void cashierWindowClosed();

public slots:
    void barcodeScanned(const QString &code);

private slots:
    void closeBillRequest(const BillItem &bill);
    // The register left the cheque (the cashier cancelled it): one still
    // waiting for the UTM controller is refused and goes nowhere; one on
    // its way is answered as it stands.
    void closeBillLeft(const BillItem &bill);
    void crFound();
    void stateQueryFromCr();
    void reboot();
    void shutdown();
    // A cheque a register posted itself: stored when signed; told when the
    // UTM's answer broke off or never came (the UTM may have signed it).
    void incomingBillFromProxy(const QByteArray &request, const QByteArray &response);
    // Closes the cheques that came while the UTM controller was busy.
    void takePendingBills();
    void termParamsLoaded(const TermParams &params);
    void lastIdsLoaded(const QVariantMap &ids);
    void actsListLoaded(const QVariantList &list);
    void waybillsListLoaded(const QVariantList &list);
    void actTicketsListLoaded(const QVariantList &list);
    // Act tickets are listed by the server but not loaded.
    void actTicketLoaded(TicketItem &ticket);
    bool actTicketProcess(TicketItem &ticket);
    void actLoaded(const ActItem &act);
    void waybillLoaded(const WaybillItem &waybill);
    void internalNewsLoaded(const QVariantList &news);
    void eanLoaded(const QVariantMap &eans);
    void stompConnected();
    void stompDisconnected();
    void queryTermParams();
    // Brings the shared state up to date and hands a copy to the maker's API
    // transport.
    void sendServiceState();

private:
    // Starts the UTM timer again unless the program is closing.
    void restartUtmTimer();
    // The part of the stop that runs no event loop: the links to the core
    // dropped, the waiting cheques answered.
    void detachForStop();
    // Whether the start takes its next step: not once the stop has begun,
    // and the step left is logged.
    bool startGoesOn(const QString &step);
    void initDb();
    bool initClient();
    void initFilesystem();
    void initUtmController();
    void initStatesTimer();
    void initUtmTimer();
    void initProxy();
    void initThreadsController();
    void initStomp();
    void initNewsTimer();
    void startUtm();
    void checkUtmInfo();
    void processDenyReason();
    void getInboxItemsCount();
    void sendDeferredActs();
    // Whether the act put off from its window would go as the window showed
    // it; not, it goes back to a draft and the user is told.
    bool showsAsSent(const ActItem &act);
    void sendDeferredWaybills();
    void queryIncompletePersons();
    void queryIncompleteProducts();
    void queryStoreByTimer();
    void checkInfoVersion();
    void setUtmInfoVersion(UtmInfoVersion version);
    // Starts the document queue when the STOMP channel is connected, work
    // is allowed and the queue is not running.
    void startQueueWhenDue();
    // What the pre-processing of an act came to: the act goes on, is
    // dropped and reported failed, or is dropped unreported because the
    // database did not answer (the act may be stored already: the server
    // is told nothing it would take for a verdict on it).
    enum class Preprocessed { Ready, Failed, NoAnswer };
    // The pre-processing of an act by its type.
    Preprocessed preprocessAct(ActItem &act);
    Preprocessed actWaybillLoaded(ActItem &act);
    bool actChargeOnLoaded(ActItem &act);
    bool actBarcodeLoaded(ActItem &act);
    // Stores a received act or refreshes a known one, reports it and sends
    // an act made on the server to the UTM when it can go now. False when
    // its look-up failed: nothing was done, and the act is not taken.
    bool storeServerAct(ActItem &act, DocsStompResponse &response);
    // Reports the act's state to the server and writes it to the act's row
    // when the response names one.
    void reportActState(DocsStompResponse &response, ServerSyncedItem::DocState state,
                        const QString &guid, const QString &text);
    // As storeServerAct, for a waybill.
    bool storeServerWaybill(WaybillItem &waybill, DocsStompResponse &response);
    void sendServerWaybill(WaybillItem &waybill, bool madeOnServer);
    // As reportServerWaybillSent, for an act the core has just posted.
    void reportServerActPosted(ActItem &act, UtmController::Posted posted);
    // Sends the cheque to the UTM, answers the register and stores it; a
    // cheque that cannot be stored is told once the exchange has ended.
    void answerBill(const BillItem &bill);
    // The verdict on a cheque the UTM has answered (or that did not reach
    // it): the register hears it, and a signed cheque is stored. A cheque
    // marked before its POST (marked) loses its mark once the outcome is
    // known; one whose answer was lost keeps it and is told. False when a
    // signed cheque could not be stored (work is refused from then on).
    bool settleBill(const BillItem &bill, UtmController::Posted posted, bool marked);
    // A cheque allowed before (in this run, or stored) is allowed again with
    // its URL and signature; one whose look-up in the bills table failed, or
    // that was posted and never answered (the program died meanwhile, or
    // the answer was lost), is refused. False for any other, which may be
    // posted.
    bool answerAgain(const BillItem &bill);
    // A cheque whose answer was lost: the log and the cash-register window
    // tell that the UTM may have signed it (refused: and that the register
    // was told no).
    void tellUnconfirmed(const BillItem &bill, bool refused = true);
    // Tells, once, of the cheques a run that died left posted with no
    // answer: the UTM may have signed them, and their registers may never
    // ask again.
    void tellChequesLeftUnanswered();
    // What the cashier is to hear of a cheque: the log, the status line, and
    // the cash-register window, now or when it opens.
    void tellCashier(const QString &text);
    // The one keeper of what is told of cheques, whoever tells it: shown
    // now, and kept for the cash-register window until it opens.
    void keepChequeNotice(const ServiceMessage &message);
    // Refuses a repeat of a cheque posted and never answered, and tells so.
    void refuseUnconfirmed(const BillItem &bill);
    // Stores a cheque the UTM signed: its id, or -1 with its statements in
    // the bills log.
    qint64 storeSignedBill(const BillItem &bill);
    // Writes what the UTM answered to a POST (its guid and the state it
    // gives the document, or the state of a refusal) into the document's
    // row; what cannot be written is logged and kept owed in the ledger,
    // tried again by every session and by any step that judges the row.
    // Whether it is stored.
    bool recordAnswer(PostingLedger::Kind kind, quint32 id, const PostingLedger::Owed &answer);
    // What became of a POST, on every road that posts, recorded as its
    // exchange tells it (before anything else goes to the UTM): the UTM took
    // the document (recordAcceptance; whether it is stored is returned); it
    // refused it (or it could not go): logged, and its state "sending
    // failed" recorded; the program's end gave it up before it went: the row
    // gets back stateBefore, the state it had before the mark, and a later
    // run sends it; or the whole POST reached the UTM and no answer came
    // back: the row keeps the mark, a sending not confirmed.
    bool recordPosted(PostingLedger::Kind kind, quint32 id, UtmController::Posted posted,
                      const QString &guid, int stateBefore);
    // What the user hears of a POST once its exchange has ended: an
    // acceptance that could not be stored, a sending not confirmed (in a box
    // that stays).
    // beforeError runs before such an error is told.
    void tellPosted(PostingLedger::Kind kind, quint32 id, UtmController::Posted posted, bool stored,
                    const std::function<void()> &beforeError = nullptr);
    // The UTM took the document: logged with its guid as it comes, then
    // recorded. A write that fails keeps the document from every posting of
    // this run (it would reach EGAIS again); false then.
    bool recordAcceptance(PostingLedger::Kind kind, quint32 id, const QString &guid);
    // Tells the user that what the UTM took could not be stored: a dialog
    // in the window, so only once the exchange has ended and nothing else
    // waits on the UTM controller meanwhile.
    void reportUnstoredAcceptance(PostingLedger::Kind kind, quint32 id);
    // Posts the act: what became of it is recorded within its exchange
    // (before the outbox listing that follows an acceptance) and told after
    // it. *stored: whether an acceptance is in the row. beforeError as for
    // tellPosted.
    UtmController::Posted postAct(ActItem &act, int stateBefore, bool *stored,
                                  const std::function<void()> &beforeError = nullptr);
    // Writes again what is owed to the document's row; whether the row still
    // lacks it.
    bool stillOwed(PostingLedger::Kind kind, quint32 id);
    // A document about to be sent whose row lacks what the UTM answered in
    // this run: the writes are tried again and it is not sent. False for
    // any other.
    bool settleOwed(PostingLedger::Kind kind, quint32 id);
    // Tries again every write owed (a step of every UTM session, whatever
    // the work gate).
    void storeOwedWrites();
    // What is still owed when the core ends: logged, as the log and the row
    // are all that outlive the run.
    void logOwedWrites();
    // Tells the user once in the run of each document of the current client
    // whose sending is not confirmed (SentDocuments::isUnconfirmed) and
    // that nothing of this run holds, in a box nothing waits for: a step of
    // the UTM session, so only while work is allowed and no other exchange
    // waits.
    void tellUnconfirmed();
    // Marks the act as being posted for the caller's scope; when the mark
    // is dropped, the act's windows are told to look at its row again.
    PostingLedger::Posting postingAct(quint32 id);
    // Writes "sent" into the row of the document about to be posted, its
    // guid cleared: a program killed while the UTM takes it finds it at its
    // next start neither posted again nor shown as sent, but as a sending
    // that is not confirmed. False, reported, when the row cannot be
    // written: then it is not posted. beforeError runs before that error is
    // told (a busy text ended first, so that the status line keeps the error).
    bool markSent(PostingLedger::Kind kind, quint32 id,
                  const std::function<void()> &beforeError = nullptr);

    QPointer<UtmController> m_utmController;
    QPointer<ServerThreadsController> m_threadsController;
    QPointer<DocsStompHandler> m_stompHandler;
    QPointer<SrvQueue> m_srvQueue;
    QSharedPointer<ServiceState> m_serviceState;
    QPointer<QTimer> m_statesTimer;
    QPointer<QTimer> m_utmTimer;
    QPointer<QTimer> m_newsTimer;
    QVariantList m_news;
    bool m_stopping = false;
    bool m_stopped = false;
    // The documents being posted, and the writes owed to the rows of those
    // whose answer from the UTM could not be stored.
    PostingLedger m_postings;
    // The documents whose unconfirmed sending the user has been told of in
    // this run (kind and row id).
    QSet<QPair<int, quint32>> m_unconfirmedTold;
    // Each document put off from its window in this run (an act, an
    // outgoing waybill or a return), as the window showed it when the user
    // sent it (its header besides its lines' products: a row id may be given
    // again once its document is deleted): by kind and row id.
    struct ShownDocument
    {
        qint32 type = 0;
        QString number;
        QDate date;
        QList<ProductItem> products;
    };
    static ShownDocument shownOf(const ActItem &act);
    static ShownDocument shownOf(const WaybillItem &waybill);
    static bool isSameDocument(const ShownDocument &shown, const ShownDocument &now);
    // What the user is told of the document's lines as they would go now,
    // against what its window showed; nothing when they go as shown.
    static QStringList changesSince(const ShownDocument &shown, const ShownDocument &now,
                                    const QString &linesChanged);
    // Whether the act would go as `shown`; not, it goes back to a draft and
    // the user is told why (`since`: when the directory changed).
    bool actGoesAsShown(const ActItem &act, const ShownDocument &shown, const QString &since);
    QHash<QPair<int, quint32>, ShownDocument> m_deferredShown;
    // The entries of the UTM's inbox as last listed by a session (each URL
    // with its reply id), sorted; seen only once a synchronisation of them
    // got through (nothing before the first session of the run), and while
    // the UTM controller keeps what it met in the inbox.
    QStringList m_inboxListing;
    bool m_inboxListingSeen = false;
    // The highest local id of acts and of waybills when their list was last
    // asked for; -1 before any.
    qint64 m_actsListMark = -1;
    qint64 m_waybillsListMark = -1;
    // Cheques waiting for the UTM controller, in order of arrival.
    QList<BillItem> m_pendingBills;
    // The cheques on their way to the UTM, until their verdict is given.
    QList<BillIdentity> m_billsInFlight;
    // The last cheque the UTM took in this run, by register: a register
    // asks again only for the cheque it is closing, and an older one is
    // found in the bills table (without its signature).
    struct AllowedBill
    {
        BillIdentity identity;
        QString url;
        QString sign;
    };
    QHash<quint64, AllowedBill> m_allowedBills;
    // Told of cheques while no cash-register window showed it; the dead
    // run's cheques among them are marked told once one does.
    QList<ServiceMessage> m_cashierNotices;
    QList<BillItem> m_untoldMarks;
    bool m_cashierSees = false;
    bool m_takingBills = false;
};

#endif // TESSARINCORE_H
