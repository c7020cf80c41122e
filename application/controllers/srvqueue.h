#ifndef SRVQUEUE_H
#define SRVQUEUE_H

#include "records/actitem.h"
#include "records/billitem.h"
#include "records/docsstompresponse.h"
#include "records/store.h"
#include "records/storeitem.h"
#include "records/ticketitem.h"
#include "records/waybillitem.h"
#include "worker/abstractworker.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

class QTimer;

// Keeps the maker's server up to date with the documents of the workstation
// and paces the loading of the documents the server lists. A worker that
// stays in the main thread, beside the core, which starts it while the STOMP
// channel is connected.
//
// Uploads: one due document per pass step (waybill, waybill ticket, act, act
// ticket, cheque), marked as handed on before it is emitted; the next step
// follows a chain interval later until nothing is due. The stock goes up in
// blocks through a state machine kept in the database (STORE_STATE), one
// block in flight, each after the server accepted the previous one. A state
// the database refuses is tried again a chain interval later; the first
// start resets an upload left half done only while the queue has stored no
// state of its own in this run.
//
// Loading: one request in flight per queue; the core asks for the next entry
// once it has handled an answer, and a list that comes while an answer is
// awaited is ignored like one that comes while a batch loads. A request that
// failed awaits nothing more. A queue whose answer never comes is given up a
// reset interval after the last request.
class SrvQueue : public AbstractWorker
{
    Q_OBJECT

public:
    // The stock-upload states kept as STORE_STATE.
    enum StoreState : int {
        StoreQueried = 1,
        StoreShopStored = 2,
        StoreStockStored = 3,
        StoreUploadDue = 4,
        StoreStockDone = 5,
        StoreShopDone = 6,
        StoreUploaded = 7,
        StoreClearingSent = 8,
        StoreCleared = 9,
        StoreStockBlockDue = 10,
        StoreStockBlockSent = 11,
        StoreShopBlockDue = 12,
        StoreShopBlockSent = 13,
        StoreUploadFailed = 14
    };

    SrvQueue();

    bool isActsQueueEmpty() const { return m_actsQueue.isEmpty(); }
    bool isWaybillsQueueEmpty() const { return m_waybillsQueue.isEmpty(); }
    bool isEansQueueEmpty() const { return m_eansQueue.isEmpty(); }
    // Whether it was started and not stopped since.
    bool isRunning() const;
    // The program's stop has begun: the queue stops, and from now on nothing
    // of the stock upload is stored again or begun (a refused state's retry
    // ends with it), whatever the channel does. For the rest of the run.
    void beginStop();
    // Whether the program's stop has begun: beginStop() has run, or the
    // system has asked the run to end (RunEnd), whose stop follows when the
    // event loop next runs.
    bool isStopping() const;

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
    // A list from the server: taken only when no earlier batch of its kind
    // is still loading.
    void loadActs(const QVariantList &acts);
    void loadWaybills(const QVariantList &waybills);
    void loadEans(const QStringList &alcCodes);
    // Asks for the next entry of the queue.
    void loadNextAct();
    void loadNextWaybill();
    void loadNextEan();
    // The core has handled a document of that id from the server. Only the
    // answer for the awaited entry asks for the next one: a document the
    // server sent again on request, or a late answer after a reset, is no
    // answer to the wait.
    void actHandled(const QString &id);
    void waybillHandled(const QString &id);
    // The request for that entry failed: no answer will come.
    void actNotLoaded(const QString &id);
    void waybillNotLoaded(const QString &id);

    // The server's verdicts on what was sent.
    void waybillStateChanged(const DocsStompResponse &response);
    void waybillTicketStateChanged(const DocsStompResponse &response);
    void actStateChanged(const DocsStompResponse &response);
    void actTicketStateChanged(const DocsStompResponse &response);
    void billStateChanged(const DocsStompResponse &response);

    // The server's answer (1 accepted, else failed) to the posted stock
    // block or clearing message of that kind.
    void storeStateChanged(uchar result, uchar kind);
    // Clears the server's stock and sends all of it, each kind in one
    // message, outside the upload states.
    void forceSendStore(StoreItem::StoreKind kind);
    // Runs the stock upload from its stored state until it has to wait.
    void storeUploadMachine();

protected:
    bool doStart() override;
    bool doStop() override;

private slots:
    void sendDocs();
    void resetActsQueue();
    // Does again what a refused state write left undone, unless the upload
    // has moved on since.
    void retryStoreState();

private:
    // What a refused stock state leaves to do once the database takes
    // writes again.
    enum AfterRefusal : int {
        // The machine's step from the state it acted on (nothing went out).
        RunStepAgain,
        // The state (an answer was taken), then the machine.
        StoreAndRun,
        // The state alone.
        StoreOnly
    };
    struct StoreRetry
    {
        int from = 0;
        int state = 0;
        AfterRefusal after = RunStepAgain;
        // The states stored by the queue when it was refused.
        quint64 writes = 0;
    };

    enum HandOn : int {
        NothingDue,
        HandedOn,
        // A due document could not be marked as handed on: it stays, and
        // the chain stops rather than send it again at every step.
        MarkFailed
    };
    // Hands on the first due document.
    HandOn sendNextDocument();
    // Starts a due or stuck stock upload whose state has not moved for the
    // stock time-out.
    void resumeStaleStoreUpload();
    // Sets states 5, 6 and 8 to 13, left by a run that ended mid-upload, back
    // to 4.
    void checkInterruptedStoreUpload();
    // Whether the answer is the one the state waits for.
    static bool answerFits(int state, uchar kind);
    // Queues the stock of one kind for its blocks: blocksDue when there is
    // some, nothingToSend when there is none, StoreUploadFailed when it
    // cannot be read.
    int queueStoreKind(StoreItem::StoreKind kind, const char *what, int blocksDue,
                       int nothingToSend);
    // Reads the stock queued for upload, a block ahead of what is sent (all
    // of it for a packet size of 0): a large stock read at once would stall
    // the window. False, logged and the queue emptied, when it cannot be
    // read.
    bool readUploadStore(const char *what, quint16 packetSize);
    // Whether every position of the kind can be read for the upload, its
    // products read for the blocks; false and logged when one cannot.
    bool checkStoreKind(StoreItem::StoreKind kind, const char *what);
    // Sends the next block of m_uploadStore from the due state, in the sent
    // state; nothing when none is left; the upload fails when the rest
    // cannot be read.
    void sendStoreBlock(const char *what, int dueState, int sentState);
    // Stores the upload state that follows `from`, stamped now. A refusal is
    // logged and tried again, as `after` says, a queue step later.
    bool setStoreState(int from, int state, AfterRefusal after);
    void loadNext(QVariantList &queue, QString &awaited,
                  void (SrvQueue::*request)(const QString &));
    void notLoaded(const QString &id, QString &awaited);
    void handled(const QString &id, QString &awaited, void (SrvQueue::*next)());
    // Stops the shared reset timer once no queue waits for an answer.
    void stopResetTimerWhenIdle();

    static Store clearingMessage();
    static quint16 storePacketSize();

    QTimer *m_sendDocsTimer;
    QTimer *m_actsQueueTimer;
    QPointer<QTimer> m_nextDocTimer;
    QVariantList m_actsQueue;
    QVariantList m_waybillsQueue;
    QStringList m_eansQueue;
    // The entry whose answer is awaited, empty when none: the queue is empty
    // while its last entry loads.
    QString m_actAwaited;
    QString m_waybillAwaited;
    // The queued stock read so far and not yet sent, the id of the last
    // position read and the products read with it: every block carries a
    // product as it was first read, like a stock read at once.
    Store m_uploadStore;
    qint64 m_uploadLastId = 0;
    QHash<int, ProductItem> m_uploadProducts;
    bool m_storeUploadChecked = false;
    // The upload states this queue has stored. Once it has stored one, the
    // database holds an upload of this run, whatever a previous run left.
    quint64 m_storeWrites = 0;
    QTimer *m_storeRetryTimer;
    StoreRetry m_storeRetry;
    bool m_stopping = false;
};

#endif // SRVQUEUE_H
