#ifndef UTMCONTROLLER_H
#define UTMCONTROLLER_H

#include "commands/commandutmcontroller.h"
#include "errors/serviceerror.h"
#include "errors/servicemessage.h"
#include "records/actitem.h"
#include "records/billitem.h"
#include "records/fmarksitem.h"
#include "records/formbitem.h"
#include "records/store.h"
#include "records/storeitem.h"
#include "records/ticketitem.h"
#include "records/utminfo.h"
#include "records/waybillitem.h"
#include "requests/urlitem.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>

#include <functional>
#include <memory>
#include <variant>

class AbstractRequest;
class DbWaybillsController;

// The one way of the program to the UTM. Every operation runs its exchange
// synchronously in the main thread, through a transport of its own that waits
// in a local event loop, and tells the others through signals: a progress
// message at the start and at the successful end (utmMessage), the failure
// (utmError) and the end of every request (reqDone).
//
// One exchange at a time: an operation is busy from its start to its end,
// its own inner requests included. A timer, a window or a worker's signal
// handled while it waits may call another operation; that one is refused at
// once (nothing sent) and returns its empty result with hasError() true, for
// its caller alone: the UTM has not failed, and no utmError goes out. The
// running operation gets its own error state back when its wait ends.
// idle() follows the end of the outermost operation, before it returns to
// its caller; what its receivers run through the controller leaves the
// operation's error state as it was. No error dialog (CommonError) opens
// while an operation runs: one raised then opens from the event loop once
// idle()'s receivers (the cheques that waited) are done and the operation
// has returned to its caller.
//
// After a call, hasError() tells whether its exchange failed; the failure has
// then already gone out as utmError. A caller reads its outcome from what the
// operation returned, not from hasError(): an error box held during the
// exchange opens from the event loop once it has returned, and what runs
// within that box (a cheque's own exchange) sets the error state anew. What became of a document
// posted to the UTM is the post's own value (Posted), returned and told within its exchange:
// nothing that runs after it (a cheque posted from idle(), a call refused in a nested event loop)
// can change it.
class UtmController : public CommandUtmController
{
    Q_OBJECT

public:
    explicit UtmController(QObject *parent = nullptr);
    ~UtmController() override;

    bool hasError() const { return m_errorCode != -1; }
    qint32 errorCode() const { return m_errorCode; }
    QString errorText() const { return m_errorText; }
    // The UTM's own words on the last waybill or act posted, where it
    // answered 200 without the url of the document (an <error>, a page);
    // empty otherwise.
    QString postRefusal() const { return m_postRefusal; }
    // When the last request began; null before the first.
    QDateTime lastRequestTime() const { return m_lastRequestTime; }
    // Whether an operation runs (and waits for the UTM).
    bool isBusy() const override { return m_depth > 0; }
    // Whether a register's cheque may be posted now: no operation runs, or
    // the running one gives the cheques their turn between two of its
    // exchanges (turn()).
    bool mayPostCheque() const { return m_depth == 0 || m_depth == m_turnAt; }
    // The program is closing: every operation called from now on is refused
    // as one called during another; the one running finishes.
    void beginStop();

    // No error, and the request time stamped now.
    void resetError();
    // Records a failure: a negative code is kept as 0, so that a failure
    // never reads as none; logs the code given and sends the text as the
    // UTM transport's ServiceError. The flag has no effect.
    void prepareError(qint32 code, const QString &text, bool flag);

    // The documents that wait in the UTM for the workstation (opt/out). The
    // flag is handed to prepareError only. `read`, when given, is told
    // whether the listing was read (an empty one too): the caller's own
    // outcome, which nothing run after the exchange can change.
    UrlItems getResponses(bool flag, bool *read = nullptr);
    // The documents the workstation sent (opt/in); `read` as above.
    UrlItems getQueries(bool *read = nullptr);
    // One document of the UTM, split at CR LF; `read` as above.
    QStringList getResponseItem(const QString &url, bool *read = nullptr);
    // Deletes a document of the UTM. A deleted inbox document (opt/out) is
    // taken off the stored inbox count.
    bool deleteItem(const QString &url);
    bool queryOrganization(const QString &param, const QString &value) override;
    // The parameter "PDF" (exactly) sends "КОД" with the alcohol code read
    // from the excise mark given as the value.
    bool queryProduction(const QString &param, const QString &value) override;
    bool queryResendWaybill(const QString &wbRegId) override;
    // The stock queries keep the reply id of the UTM's answer in the
    // database (LAST_QUERY_RESTS, LAST_QUERY_RESTS_SHOP).
    bool queryRests();
    bool queryRestsShop();
    // The warehouse query, then, only after its success, the shop-floor one.
    bool queryAllRests();
    bool queryRestBarcodes(const QString &param, const QString &value) override;
    // Accepted only when the UTM signed the cheque: its url and sign are
    // then filled. An answer without url (Refused) leaves the cheque as it
    // was and records no error. Unconfirmed when the whole cheque reached
    // the UTM and no answer it completed came back: the UTM may have signed
    // it. `posted`, when given, is told the same once, as soon as the UTM's
    // answer is taken, in whatever event loop that happens: a stop run above
    // the exchange's own loop hands the verdict over before it ends.
    Posted postBill(BillItem &bill, const std::function<void(Posted)> &posted = {});
    // Whether postBill gave Accepted.
    bool sendBill(BillItem &bill) { return postBill(bill) == Posted::Accepted; }
    // Format version 3 goes as WayBill_v3, any other as WayBill_v2.
    bool sendWaybill(WaybillItem &waybill);
    // Told once what became of a post, as soon as its exchange knows it:
    // before anything else is asked of the UTM (a cheque waiting for the
    // controller, the outbox listing after an act) and before a failure is
    // told, so that the caller stores it first. The record carries the guid
    // once the UTM took it.
    using WaybillPosted = std::function<void(Posted posted, const WaybillItem &waybill)>;
    // As sendWaybill; the outcome is returned and told to `posted`.
    Posted postWaybill(WaybillItem &waybill, const WaybillPosted &posted);
    // Each sets the waybill's guid from the UTM's answer. They record no
    // error: a failure only makes them return false.
    bool sendWaybill_v1(WaybillItem &waybill);
    bool sendWaybill_v2(WaybillItem &waybill);
    bool sendWaybill_v3(WaybillItem &waybill);
    // The document-flow version (1, 2 or 3).
    bool setInfoVersion(int version);
    // The act as the UTM document of its type (and, for the acts on a
    // received waybill, of the waybill's format version). True only when the
    // UTM took it and answered with a url, which becomes the act's guid; the
    // caller stores it. Acts of types 1 to 3 whose waybill is not in the
    // database are not sent.
    Posted sendAct(ActItem &act) override;
    // As sendAct; the outcome is returned and told to `posted` as for
    // postWaybill: an accepted act's guid reaches the database before the
    // outbox listing that follows the send, a wait the program may not
    // outlive.
    Posted postAct(ActItem &act, const ActPosted &posted) override;
    // Gives each sent waybill act without a URL the URL under which the
    // UTM's outbox lists it, matched by its guid.
    void assignActUrls();
    // One synchronisation of the UTM's inbox with the database: the listing,
    // each entry handed on by its document type, the waybills joined with
    // their form-B data, then stored; what was stored leaves the UTM. Every
    // listed document is taken in and deleted, or left there: for good
    // reason (not ours, its form B not yet listed, a waybill ticket), or for
    // a failure that may pass (a fetch, a store or a deletion failed), told
    // once and tried again by the next run. True only when the listing was
    // read and nothing was left for such a failure; one document left holds
    // up no other.
    //
    // A run fetches a listed document only when no run has read it yet.
    // What a run read and left in the UTM is remembered for as long as the
    // UTM lists it: settled, when nothing can come of it; waiting, its record
    // as read handled again by every run (for the database to hold what it
    // names, or for a failure to pass); or taken in, its deletion owed. A
    // document the program deletes, or that a listing no longer holds or
    // holds with another reply id, is forgotten, and met as new should the
    // UTM list it again. Everything is forgotten once the organisation's
    // FSRAR ID changes, and whenever the UTM may have been set up again and
    // begun its numbering anew: its listing or its home page failing, or the
    // home page telling of another UTM.
    bool syncDocuments();

    // The handler of an inbox entry, by the document type of its URL
    // (case-insensitive; the first name of the table that the type contains).
    enum InboxKind : int {
        InboxIgnored, // no known type: left in the UTM
        InboxWaybillTicket, // never fetched
        InboxWaybill_v3,
        InboxWaybill_v2,
        InboxWaybillAct_v3,
        InboxWaybillAct_v2,
        InboxWaybillAct,
        InboxWaybill,
        InboxFormB_v2,
        InboxFormB,
        InboxCryptoTicket,
        InboxTicket,
        InboxRestsShop,
        InboxRests,
        InboxRestBarcodes,
        InboxAp,
        InboxPartner,
        InboxTtnHistory,
    };
    static InboxKind inboxKind(const QString &url);

    // Fetch a received waybill into the list when it is addressed to this
    // organisation; a failed fetch leaves it in the UTM for the next run.
    void processWaybill_v2(const UrlItem &item, WaybillList &waybills);
    void processWaybill_v3(const UrlItem &item, WaybillList &waybills);
    // Fetch a form-B document: with a reply id it registers an outgoing
    // waybill (processFormB), else it waits in the list for its waybill.
    void processFormB_v2(const UrlItem &item, FormBList &formBs);
    // Records the registration of an outgoing waybill on its row and deletes
    // it from the UTM only when every write succeeded. A waybill of the
    // maker's server is reported to it (wbrIdAssigned) once a run of the
    // program while the UTM keeps its form B: the report is kept nowhere.
    void processFormB(const UrlItem &item, const FormBItem &formB);
    // What the UTM's home page says; an invalid record when it could not be
    // read. `taken`, when given, is told it within the exchange, before
    // idle(): the cheques that waited for the page meet what it said.
    using UtmInfoTaken = std::function<void(const UtmInfo &info)>;
    UtmInfo getUtmInfo(const UtmInfoTaken &taken = nullptr);

    // Handlers of the inbox's documents, one listing entry each (its "url"
    // and its replyId, "guid"). A document is deleted from the UTM only once
    // what it brings is stored; otherwise it stays for the next
    // synchronisation. They run inside a synchronisation, or on their own.
    //
    // A ticket, chosen by the type of the document it answers. Operational
    // or rejected waybill tickets go to the list, for the synchronisation to
    // store after the waybills.
    void processTicket(const UrlItem &item, TicketsList &waybillTickets);
    // Logged and deleted unread.
    void processCryptoTicket(const UrlItem &item);
    // A consignee's act on an outgoing waybill (WayBillAct, WayBillAct_v2,
    // WayBillAct_v3), read as its own version and stored as a new act of
    // that waybill.
    void processIncomingAct(const UrlItem &item);
    void processIncomingAct_v2(const UrlItem &item);
    void processIncomingAct_v3(const UrlItem &item);
    // Stock of the warehouse and of the shop floor: taken only from the
    // answer to the last query of its kind, and only when newer than the
    // stock stored.
    void processRests(const UrlItem &item);
    void processRestsShop(const UrlItem &item);
    void processRestBarcodes(const UrlItem &item);
    void processAp(const UrlItem &item);
    void processPartner(const UrlItem &item);
    // Logged and deleted unread.
    void processTtnHistoryReg(const UrlItem &item);

signals:
    void utmError(const ServiceError &error);
    void utmMessage(const ServiceMessage &message);
    void reqDone();
    void storeLoaded(StoreItem::StoreKind kind);
    void storeFmarksLoaded(const FMarksItem &fmarks);
    void wbrIdAssigned(WaybillItem &waybill);
    void actRegIdAssigned(ActItem &act);
    void sendPersons(const QVariantList &persons);
    // The outermost operation has ended; the UTM is free.
    void idle();
    // A running operation is between two of its exchanges (or two of its
    // documents' stores): the registers' cheques that wait may be posted
    // now (postBill), each as an operation of its own; nothing else may.
    // The running operation's error state is its own again afterwards.
    void turn();
    // Everything remembered of the inbox is forgotten: the UTM may have been
    // set up again, and a URL seen before may name another document now.
    void inboxForgotten();

private:
    // Why an exchange failed: the UTM's answer, usable or not, refused it;
    // the whole request reached the UTM and no answer it completed came back;
    // or the program's end gave it up before anything went.
    enum class Failure { Refused, AnswerLost, GivenUp };
    // Tells a post's outcome once.
    using TellPosted = std::function<void(Posted)>;

    // How one request goes along the common road.
    struct Road
    {
        QString progress; // the opening message; null for none
        bool prepare = true; // the request builds a body first
        bool reportError = true; // a failure goes through prepareError
        bool xmlReply = true; // the answer must be a whole XML document
        bool flag = false; // handed to prepareError
        bool announced = false; // the caller has sent the opening message
        // Within a longer operation, the waiting cheques go before it
        // (turn()); a cheque's own exchange gives no turn.
        bool turn = true;
        // An inbox document: its failure told once (reportOnce) as `told`
        // with the document (%1) and the fault (%2), and within a
        // synchronisation the document left for the next run.
        QString document;
        QString told;
        // Told, as soon as the transport has taken the answer, whether it is
        // a usable one, and why not (before the settle step and the error
        // reports).
        std::function<void(bool usable, Failure failure)> answered;
        // Told why an exchange that reached the transport failed, before
        // its failure is reported: a POST's outcome is recorded first.
        std::function<void(Failure)> failed;
    };

    // Keeps a handler busy; the outermost one ends with idle().
    class HandlerScope;

    struct ErrorState
    {
        qint32 code = -1;
        QString text;
        QDateTime requestTime;
    };
    ErrorState errorState() const;
    void setErrorState(const ErrorState &state);
    // Records the refusal of an operation called while another runs, for its
    // caller; the running one's state is put back when it regains control.
    void refuse(const char *operation);
    void restoreRunningError();
    // idle(), with the error state of the operation that ended kept.
    void emitIdle();
    // turn(), within a running operation only and not within a turn, with
    // everything the operation reads back (its error state, the refusal of
    // its post) as it was before.
    void giveTurn();

    // Sets the error state and logs it, without telling anyone.
    void recordError(qint32 code, const QString &text);
    // A failure of a synchronisation on one of its documents: told once
    // (prepareError), then only logged for as long as every synchronisation
    // meets it again, for a document the UTM lists and cannot serve fails
    // every session the same way.
    void reportOnce(const QString &document, const QString &text);
    // Within a synchronisation: the document stays in the UTM for a failure
    // that may pass, and the next run takes it again.
    void leaveForNow(const QString &url, const QString &reason);

    // What the synchronisations remember of a document the UTM lists:
    // settled, taken in with its deletion owed, or waiting (its record as
    // read, taken as read by later runs without fetching it again).
    struct Settled
    {
    };
    struct DeletionOwed
    {
    };
    using InboxRecord
        = std::variant<Settled, DeletionOwed, WaybillItem, FormBItem, TicketItem, ActItem>;
    // Within a synchronisation: what is remembered of a listed document from
    // now on.
    void remember(const QString &url, const InboxRecord &record);
    // What a synchronisation left in the UTM by rule: nothing can come of it
    // while it is listed.
    void settleDocument(const QString &url) { remember(url, Settled()); }
    bool isSettled(const QString &url) const;
    // Fetched again when next listed.
    void forgetDocument(const QString &url);
    // Everything: the UTM may be another one, whose URLs name other documents.
    void forgetInbox();
    // Forgets the documents a listing of the inbox no longer holds or holds
    // with another reply id, and all of them when the organisation is
    // another one. The listed URLs with their reply ids.
    QHash<QString, QString> noteInboxListing(const UrlItems &listing);
    // Forgets everything when the home page could not be read or tells of
    // another UTM than the one the memory was made with.
    void noteUtmInfo(const UtmInfo &info);

    // Hands what a document brought on to the core (emitSignal emits it).
    // What the core does with it, its reports to the maker's server and the
    // stock upload, is a unit of its own: its failures are not the
    // document's, which is taken in all the same.
    template<typename Emit>
    void handOn(Emit emitSignal);

    // Runs an operation as the one exchange of the moment: refused, with its
    // empty result, while another runs, unless it takes the turn that one
    // gives (takesTurn: a cheque's post); idle() follows it only when no
    // other runs.
    template<typename Result, typename Run>
    Result exclusive(const char *operation, const Result &refused, Run run, bool takesTurn = false);

    // Steps 1 to 8 of every request; whether the exchange succeeded.
    // A settle step runs after a usable answer, before reqDone, and decides
    // the result. Once the stop has begun (stopBegun) none begins: it fails
    // as given up, with nothing sent and nothing told.
    bool exchange(AbstractRequest &request, const Road &road,
                  const std::function<bool()> &settle = std::function<bool()>());
    // A failed exchange's text, or empty when the answer is usable.
    static QString replyFault(const AbstractRequest &request, const Road &road);

    UrlItems runGetQueries(bool *read = nullptr);
    bool runDeleteItem(const QString &url);
    // Deletes a document whose handler has taken in what it brings. Within a
    // synchronisation, one the UTM refused to let go is only deleted by the
    // next run: what it brought is neither written nor reported again.
    bool deleteTaken(const QString &url);
    bool runSyncDocuments();
    // Whether the program is closing, or the system has asked it to
    // (RunEnd, marked by the signal before the event loop begins the stop):
    // then nothing more is begun, as after beginStop(). It reads the flag
    // and the mark only, and handles no event.
    bool stopBegun();
    // Fetches one inbox document; a failed or broken answer is told once
    // with the URL, and the document left for the next run. Once the stop
    // has begun, one fetched is not taken in either: it stays in the UTM.
    bool fetchDocument(AbstractRequest &request, const QString &url);
    // fetchDocument for a reply read whole by its request (stock, marks,
    // products, organisations). Within a synchronisation the document read
    // is kept while its turn lasts: a store that pauses for another
    // program's lock runs its handler again, which takes it as read instead
    // of fetching it again. `request` is set, fetched or not.
    template<typename Request>
    bool fetchOnce(const QString &url, std::shared_ptr<Request> &request);
    template<typename Request>
    bool fetchWaybill(const UrlItem &item, WaybillList &waybills);
    template<typename Request>
    bool fetchFormB(const UrlItem &item, FormBList &formBs);
    // What the handlers do with a document once it is read, fetched now or
    // remembered from an earlier run.
    void takeWaybill(const WaybillItem &waybill, WaybillList &waybills);
    void takeFormB(const UrlItem &item, const FormBItem &formB, FormBList &formBs);
    void takeTicket(const UrlItem &item, TicketItem ticket, TicketsList &waybillTickets);
    void takeIncomingAct(const UrlItem &item, ActItem act);
    // The handlers of a ticket by the type of the document it answers: true
    // when it is taken in, to be deleted. `guid`, its reply id, is the guid
    // of the act sent from here that it answers, never empty.
    bool processWaybillTicket(TicketItem &ticket, TicketsList &waybillTickets);
    bool processWaybillActTicket(TicketItem &ticket, const QString &guid);
    // Also records the act's registration id and emits actRegIdAssigned.
    bool processActTicket(TicketItem &ticket, const QString &guid);
    // A stock act's receipt: taken over once the act is registered, or
    // holds its verdict.
    bool isRegisteredActTicket(const QString &guid);
    // A ticket that only says EGAIS took the document: neither an
    // operation's result nor a refusal.
    static bool isReceipt(const TicketItem &ticket);
    bool processQueryResendDocTicket(TicketItem &ticket);
    bool processInfoVersionTicket(TicketItem &ticket);
    // Hands one listed entry to the handler of its document type.
    void dispatch(const UrlItem &item, WaybillList &waybills, FormBList &formBs,
                  TicketsList &tickets);
    // Hands a document remembered as waiting to its handler again.
    void retake(const UrlItem &item, const InboxRecord &record, WaybillList &waybills,
                FormBList &formBs, TicketsList &tickets);
    // Gives each waybill the registration ids of its form-B document (the
    // one that repeats its Identity, where both carry one), taking the form
    // Bs out of the list; drops the waybills without complete data.
    // formBFault: why a form B of the listing could not be fetched (null
    // when none failed), told for a waybill left without one; waybillFault
    // the same for a waybill, which may be another version of any document.
    void joinFormB(WaybillList &waybills, FormBList &formBs, const QString &formBFault,
                   const QString &waybillFault);
    // Which form B each waybill of the run takes (-1: none), which waybills
    // have form Bs to take but cannot be told apart from another version,
    // and which form Bs are taken.
    struct FormBPairing
    {
        QVector<int> formB;
        QVector<bool> ambiguous;
        QVector<bool> taken;
    };
    // versionMissing: a waybill of the listing did not come, whose form B
    // may be in the run; registrationMissing: a form B did not come;
    // storedVersions: by form B, the stored version its registration names;
    // copiesOfStored: by waybill, the registrations of the stored versions
    // it repeats (one empty text when they could not be read).
    static FormBPairing pairFormBs(const WaybillList &waybills, const FormBList &formBs,
                                   bool versionMissing, bool registrationMissing,
                                   const QHash<int, WaybillItem> &storedVersions,
                                   const QVector<QStringList> &copiesOfStored);
    void storeWaybills(const WaybillList &waybills);
    // A write paused while another program holds the database's lock: the
    // window has its turn (the user's way out among it) before the write
    // runs again; false when the stop has begun meanwhile.
    bool giveTurnWhileLocked();
    // Deletes the form Bs fetched by this run that a stored waybill, no
    // longer listed, was joined with (its recorded form-B URL). One
    // remembered from an earlier run was checked when fetched; only a
    // waybill joined with it since could have changed that, and a form B
    // whose waybill's deletion failed is fetched again.
    void settleStoredFormBs(const FormBList &formBs, const QSet<QString> &remembered);
    // The UTM URL of the stored waybill that the form B is the very one of
    // (recorded in its row); null when it is none's.
    QString storedOwner(DbWaybillsController &db, const FormBItem &formB) const;
    void storeTickets(TicketsList &tickets);
    template<typename Request>
    void runIncomingAct(const UrlItem &item);
    void runRests(const UrlItem &item, StoreItem::StoreKind kind);
    void runAssignActUrls();
    // The posts: what became of the document is told to `tell` within the
    // exchange (not when nothing reached one).
    void runSendAct(ActItem &act, const TellPosted &tell);
    template<typename Request>
    void runSendActAs(ActItem &act, const QVariantMap &parameters, const TellPosted &tell);
    bool runQueryRests();
    bool runQueryRestsShop();
    // Posts the waybill by that format version (1, 2 or 3).
    void runSendWaybill(WaybillItem &waybill, int version, const TellPosted &tell);
    template<typename Request>
    void runSendWaybillAs(WaybillItem &waybill, const TellPosted &tell);
    // Runs a post as the one exchange of the moment: its outcome, told once
    // to `tell`, also when it is refused or nothing reached an exchange.
    Posted post(const char *operation, const std::function<void(const TellPosted &)> &run,
                const std::function<void(Posted)> &tell, bool takesTurn = false);
    // The outcome of a post whose exchange failed that way.
    static Posted failedPost(Failure failure);
    // A post answered 200 without its document's url: the UTM's words kept
    // for postRefusal() and logged.
    void noteRefusedWithoutUrl(const AbstractRequest &request);

    qint32 m_errorCode = -1;
    QString m_errorText;
    QString m_postRefusal;
    QDateTime m_lastRequestTime;
    int m_depth = 0;
    // The depth of the operation that gives the cheques their turn; -1
    // while none does.
    int m_turnAt = -1;
    // Whether the outermost operation running has had an exchange with the
    // UTM: before its first one it has marked what it posts and nothing of
    // it has gone yet, so no cheque goes in between.
    bool m_exchanged = false;
    bool m_stopping = false;
    // The running operation's error state, kept while a refusal shows its own.
    bool m_refusalShown = false;
    ErrorState m_runningError;
    // The failures reportOnce told and the last synchronisation met again:
    // document and text. Those met by the running one.
    QSet<QPair<QString, QString>> m_toldFailures;
    QSet<QPair<QString, QString>> m_metFailures;
    // A synchronisation runs; what it left for a failure that may pass.
    bool m_syncing = false;
    QHash<QString, QString> m_leftForNow;
    // The replies read in the running document's turn, by URL (fetchOnce).
    QHash<QString, std::shared_ptr<AbstractRequest>> m_fetchedNow;
    // What the synchronisations remember of the listed documents, by URL,
    // with the reply id the listing gave; the organisation they were met
    // for and what the UTM's home page told of it meanwhile.
    struct Remembered
    {
        QString replyId;
        InboxRecord record;
    };
    QHash<QString, Remembered> m_remembered;
    // The URLs of EGAIS's verdicts on repeal requests that name no act here,
    // each told once a run.
    QSet<QString> m_unmatchedRepeals;
    QString m_rememberedFor;
    QString m_rememberedUtm;
    // The running synchronisation's listing: reply id by URL.
    QHash<QString, QString> m_listed;
    // The waybills of the maker's server whose registration this run of the
    // program has reported while the UTM keeps its form B.
    QSet<int> m_reportedRegistrations;
    // Registrations asked for again ("Запрос накладной") whose copy has not
    // been taken in yet: a waybill that repeats such a stored version may
    // be that version sent again.
    QSet<QString> m_askedAgain;
};

#endif // UTMCONTROLLER_H
