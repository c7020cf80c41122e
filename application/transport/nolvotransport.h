#ifndef NOLVOTRANSPORT_H
#define NOLVOTRANSPORT_H

#include "errors/serviceerror.h"
#include "records/actitem.h"
#include "records/fmarksitem.h"
#include "records/servicestate.h"
#include "records/store.h"
#include "records/termparams.h"
#include "records/ticketitem.h"
#include "records/waybillitem.h"
#include "worker/abstractworker.h"

#include <QDateTime>
#include <QList>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// The client of the maker's terminal API: HTTPS with JSON bodies on the host
// and port of "transport/api_host" and "transport/api_port". A worker in a
// thread of its own, driven by queued calls of its slots; each call returns
// at once and its result comes back only as a signal. Every call has a
// network manager of its own, released when its reply has been handled, and
// uses the process-wide default TLS configuration (trusted CAs, the
// workstation's client certificate); a peer that does not verify fails the
// call.
//
// The URL of a call carries "boxId" (the terminal id) and "version" first,
// then the call's parameters in ascending order of their names.
class NolvoTransport : public AbstractWorker
{
    Q_OBJECT

public:
    typedef std::function<QDateTime()> Clock;

    NolvoTransport();
    ~NolvoTransport() override;

    // "https://<api host>[:<api port>]<path>?boxId=..&version=..&<params>";
    // the port only when it is not 443.
    QUrl prepareUrl(const QString &path, const QVariantMap &params) const;

    // The clock of the rate limit of waybill and act posts; the current time
    // unless a test sets another.
    void setClock(const Clock &clock);

signals:
    void nolvoError(const ServiceError &error);
    void actLoaded(const ActItem &act);
    // The act or waybill asked for by queryAct or queryWaybill did not come
    // (an error, a reply that is not one): its id as asked.
    void actNotLoaded(const QString &id);
    void waybillNotLoaded(const QString &id);
    void actsListLoaded(const QVariantList &list);
    void waybillsListLoaded(const QVariantList &list);
    void waybillLoaded(const WaybillItem &waybill);
    void actTicketsListLoaded(const QVariantList &list);
    void actTicketLoaded(const TicketItem &ticket);
    void termParamsLoaded(const TermParams &params);
    void lastIdsLoaded(const QVariantMap &ids);
    // state 1 taken, 2 failed, 3 refused; kind a StoreItem::StoreKind.
    void storeUploaded(uchar state, uchar kind);
    void newsLoaded(const QVariantList &news);
    // One entry: the alcohol code and its EAN, empty when the server has none.
    void productLoaded(const QVariantMap &eans);

public slots:
    void queryActsList(quint64 lastObjVersion, quint32 lastId, quint32 count);
    void queryAct(const QString &id);
    void queryReloadAct(const QString &id);
    void queryWaybillsList(quint64 lastObjVersion, quint32 lastId, quint32 count);
    void queryWaybill(const QString &id);
    void queryReloadWaybill(const QString &id);
    void queryActTicketsList(quint64 lastObjVersion, quint32 lastId, quint32 count);
    void queryActTicket(const QString &id);
    void queryReloadActTicket(const QString &id);
    void sendWaybill(const WaybillItem &waybill);
    void sendAct(const ActItem &act);
    void sendStorePositions(const Store &store);
    void sendPersons(const QVariantList &persons);
    void sendStoreFmarks(const FMarksItem &fmarks);
    // A copy made by the sender: the transport never reads the core's state.
    void sendState(const ServiceState &state);
    void queryTermParams();
    void queryIds();
    void queryNews();
    void queryProductByAlcCode(const QString &alcCode);

protected:
    bool doStart() override;
    bool doStop() override;

private slots:
    void loadActsResponse(QNetworkReply *reply);
    void loadActResponse(QNetworkReply *reply);
    void reloadActResponse(QNetworkReply *reply);
    void loadWaybillsResponse(QNetworkReply *reply);
    void loadWaybillResponse(QNetworkReply *reply);
    void reloadWaybillResponse(QNetworkReply *reply);
    void loadActTicketsResponse(QNetworkReply *reply);
    void loadActTicketResponse(QNetworkReply *reply);
    void reloadActTicketResponse(QNetworkReply *reply);
    void documentSent(QNetworkReply *reply);
    void storeItemSent(QNetworkReply *reply);
    void storeShopItemSent(QNetworkReply *reply);
    void storeAllItemSent(QNetworkReply *reply);
    void storeNoneItemSent(QNetworkReply *reply);
    void personsSent(QNetworkReply *reply);
    void storeFmarksSent(QNetworkReply *reply);
    void stateSent(QNetworkReply *reply);
    void termParamsResponse(QNetworkReply *reply);
    void lastIdsResponse(QNetworkReply *reply);
    void newsResponse(QNetworkReply *reply);
    void productsResponse(QNetworkReply *reply);

    void sslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

private:
    typedef void (NolvoTransport::*Handler)(QNetworkReply *);

    // Nullptr, logged, while no API host is set.
    QNetworkAccessManager *createManager(Handler handler);
    // Each returns the reply, or nullptr when no call was made.
    QNetworkReply *get(const QString &call, const QVariantMap &params, Handler handler);
    QNetworkReply *post(const QString &call, const QVariantMap &params, const QByteArray &body,
                        Handler handler);

    static QByteArray toJson(const QVariantMap &map);
    static QByteArray toJson(const QVariantList &list);
    // Read the whole body once; a body of another shape, or no JSON at all,
    // gives an empty value. The parsed value goes to the traffic log.
    static QVariantMap parseReplyMap(QNetworkReply *reply, QByteArray *body = nullptr);
    static QVariantList parseReplyList(QNetworkReply *reply);

    void queryList(const QString &call, const QString &firstLine, quint64 lastObjVersion,
                   quint32 lastId, quint32 count, Handler handler);
    void queryDocument(const QString &call, const QString &logLine, const QString &id,
                       Handler handler);
    // Dropped, and logged, when the last post lies too little time back.
    void postDocument(const QString &call, const QString &key, const QString &logLine,
                      QVariantMap document);
    void emitList(QNetworkReply *reply, void (NolvoTransport::*signal)(const QVariantList &));
    // Whether the document was emitted.
    bool handleAct(QNetworkReply *reply, bool reload);
    bool handleWaybill(QNetworkReply *reply, bool reload);
    // The "id" query value the request was made with.
    static QString requestedId(const QNetworkReply *reply);
    void handleActTicket(QNetworkReply *reply, bool reload);
    void handleStoreResult(QNetworkReply *reply, uchar kind);
    // The error object's "%1: %2", or the parse failure with the body.
    void reportBadReply(const QVariantMap &reply, const QByteArray &body);

    bool isTooFrequent() const;

    QDateTime m_lastSendTime;
    Clock m_clock;
    bool m_missingHostLogged = false;
};

#endif // NOLVOTRANSPORT_H
