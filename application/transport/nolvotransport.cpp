/*
 * Turns slot calls into HTTPS requests to the server's API and the JSON replies into signals. A
 * query or send slot builds parameters or a body and goes through get or post, which make the URL
 * and a network manager for that one call and bind it to a reply handler. The handler runs later
 * from the event loop, opens a ReplyScope, reads the body once and emits the result, or reports
 * what came instead. Little state outlives a call: the time of the last waybill or act post, its
 * clock, and whether a missing host was already logged.
 */
#include "transport/nolvotransport.h"

#include "common/jsontext.h"
#include "logger/logcategories.h"
#include "records/productitem.h"
#include "settings/settings.h"
#include "version/versioninfo.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace {

// The port a https URL means when it names none, so prepareUrl leaves it out.
const int DefaultHttpsPort = 443;
// The dynamic property that carries the code asked for from queryProductByAlcCode to
// productsResponse on the reply object.
const char AlcCodeProperty[] = "alcCode";

QString apiPath(const QString &call)
{
    return QStringLiteral("/terminal-server/api/") + call;
}

// Every reply handler starts with one: the manager of the call is released
// (later, through the event loop) on whatever path the handler leaves, and a
// failed transfer is written to the log, though its empty body is what the
// handler goes by.
class ReplyScope
{
public:
    // Only the log learns of the transfer error here. The handler then parses whatever body there
    // is, so a reply with an HTTP error status but a JSON error object still reaches
    // reportBadReply with its details.
    explicit ReplyScope(QNetworkReply *reply)
        : m_reply(reply)
    {
        if (reply->error() != QNetworkReply::NoError) {
            qWarning().noquote() << QStringLiteral("Запрос к серверу %1 не выполнен: %2")
                                        .arg(reply->url().path(), reply->errorString());
        }
    }
    ~ReplyScope()
    {
        // The deletion is deferred because the handler runs inside the manager's own finished
        // signal, and deleting the sender there would pull it from under the emission. The reply
        // is a child of the manager and goes with it, so handlers must not keep the pointer.
        if (QNetworkAccessManager *manager = m_reply->manager())
            manager->deleteLater();
    }

private:
    Q_DISABLE_COPY(ReplyScope)
    QNetworkReply *m_reply;
};

// The char pointer overload measures the text up to its first zero byte, so a body "ab\0cd" gives
// "ab" and an error message never carries binary data behind a zero.
QString decodedUpToZero(const QByteArray &body)
{
    return QString::fromUtf8(body.constData());
}

// The list on one line for the traffic log, its items in QDebug's own format; an empty list gives
// "()".
QString listText(const QVariantList &list)
{
    QString text;
    QDebug stream(&text);
    stream.nospace() << "(";
    for (int i = 0; i < list.size(); ++i) {
        if (i > 0)
            stream << ", ";
        stream << list.at(i);
    }
    stream << ")";
    return text;
}

// A parse error gives a null document, for which isObject and isArray are both false. An empty
// body from a failed transfer is such an error too, so callers need only the shape check to end up
// with an empty map or list.
QJsonDocument parseJson(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError ? document : QJsonDocument();
}

} // namespace

// The last send time starts out null, which isTooFrequent lets through, so the first waybill or
// act after the start is not held back.
NolvoTransport::NolvoTransport()
    : m_clock([] { return QDateTime::currentDateTime(); })
{
}

NolvoTransport::~NolvoTransport() = default;

// There is no connection to open or close: managers are made per call in createManager, so start
// and stop only leave a line in the log.
bool NolvoTransport::doStart()
{
    qDebug().noquote() << QStringLiteral("Транспорт Nolvo запущен");
    return true;
}

bool NolvoTransport::doStop()
{
    qDebug().noquote() << QStringLiteral("Транспорт Nolvo остановлен");
    return true;
}

void NolvoTransport::setClock(const Clock &clock)
{
    m_clock = clock;
}

// With terminal 12 and the parameters lastId=7 and count=100 the query reads
// "boxId=12&version=..&count=100&lastId=7": the two fixed items come first, and the map's own key
// order gives the rest.
QUrl NolvoTransport::prepareUrl(const QString &path, const QVariantMap &params) const
{
    // Values are percent-encoded here, so that a "+", "&" or "=" in one
    // reaches the server as itself.
    QStringList items;
    // Name and value are encoded apart and joined by a bare "=", so only the separators put in
    // here act as separators. A value "a+b" becomes "a%2Bb".
    const auto add = [&items](const QString &name, const QString &value) {
        items << QString::fromLatin1(QUrl::toPercentEncoding(name) + '='
                                     + QUrl::toPercentEncoding(value));
    };
    add(QStringLiteral("boxId"), QString::number(Settings::terminalId()));
    add(QStringLiteral("version"), programVersion());
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        add(it.key(), it.value().toString());

    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(Settings::apiHost(), QUrl::DecodedMode);
    const quint16 port = Settings::apiPort();
    if (port != DefaultHttpsPort)
        url.setPort(port);
    url.setPath(path, QUrl::DecodedMode);
    // The items are already percent-encoded, so the query is handed over in strict mode, as
    // finished text. Decoding it first would turn an escaped "&" inside a value back into a
    // separator.
    url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    qCDebug(lcNolvo).noquote() << url.toString(QUrl::FullyEncoded);
    return url;
}

// Since a manager serves a single request, its finished signal can be tied straight to that
// request's handler, with no lookup of which call a reply belongs to. Being a child of the
// transport, a manager whose reply never came is deleted with it.
QNetworkAccessManager *NolvoTransport::createManager(Handler handler)
{
    auto *manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, handler);
    connect(manager, &QNetworkAccessManager::sslErrors, this, &NolvoTransport::sslErrors);
    return manager;
}

QNetworkReply *NolvoTransport::get(const QString &call, const QVariantMap &params, Handler handler)
{
    return post(call, params, QByteArray(), handler);
}

// The common way out for GET and POST. A null body means GET, while an empty but non-null one
// would still be posted, so callers with a payload must pass serialized JSON. When nullptr is
// returned no request was made and the handler will not run.
QNetworkReply *NolvoTransport::post(const QString &call, const QVariantMap &params,
                                    const QByteArray &body, Handler handler)
{
    Settings settings;
    if (Settings::apiHost().isEmpty()) {
        // Periodic calls would otherwise fill the log with the same line. The flag is cleared once
        // a host is found, so a host that is removed again later is logged anew.
        if (!m_missingHostLogged) {
            qWarning().noquote() << QStringLiteral(
                "Не задан адрес сервера (transport/api_host): запросы к серверу не выполняются");
            m_missingHostLogged = true;
        }
        return nullptr;
    }
    m_missingHostLogged = false;

    QNetworkRequest request(prepareUrl(apiPath(call), params));
    QNetworkAccessManager *manager = createManager(handler);
    // A GET is made by passing no body.
    if (body.isNull())
        return manager->get(request);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    return manager->post(request, body);
}

QByteArray NolvoTransport::toJson(const QVariantMap &map)
{
    return JsonText::fromMap(map);
}

QByteArray NolvoTransport::toJson(const QVariantList &list)
{
    return JsonText::fromList(list);
}

// Reading drains the reply, so a second readAll would give nothing. A handler that may have to
// report the raw text must therefore ask for it through body.
QVariantMap NolvoTransport::parseReplyMap(QNetworkReply *reply, QByteArray *body)
{
    const QByteArray bytes = reply->readAll();
    if (body)
        *body = bytes;
    const QJsonDocument document = parseJson(bytes);
    const QVariantMap map = document.isObject() ? document.object().toVariantMap() : QVariantMap();
    qCDebug(lcNolvo) << map;
    return map;
}

QVariantList NolvoTransport::parseReplyList(QNetworkReply *reply)
{
    const QJsonDocument document = parseJson(reply->readAll());
    const QVariantList list
        = document.isArray() ? document.array().toVariantList() : QVariantList();
    if (lcNolvo().isDebugEnabled())
        qCDebug(lcNolvo).noquote() << listText(list);
    return list;
}

// For {"error": {"errorCode": 5, "errorMessage": "x"}} the signal carries "5: x". A reply without
// an "error" key is reported as a parse failure with its body, also when it was valid JSON that
// merely lacked the keys the handler needs.
void NolvoTransport::reportBadReply(const QVariantMap &reply, const QByteArray &body)
{
    if (reply.contains(QStringLiteral("error"))) {
        const QVariantMap fields = reply.value(QStringLiteral("error")).toMap();
        // One pass: a "%2" inside the code cannot take in the message.
        emit nolvoError(ServiceError::serverError(
            QStringLiteral("%1: %2").arg(fields.value(QStringLiteral("errorCode")).toString(),
                                         fields.value(QStringLiteral("errorMessage")).toString())));
        return;
    }
    emit nolvoError(ServiceError::serverError(
        QStringLiteral("Ошибка разбора ответа сервера: %1").arg(decodedUpToZero(body))));
}

// The difference is taken modulo 2^32. With an interval of 10, a last post at 1000 blocks 1009 and
// lets 1010 through. If the clock was set back, say from 1005 to 1000, the difference wraps to
// 4294967291 and the post is let through, not blocked until the old time comes round.
bool NolvoTransport::isTooFrequent() const
{
    // Whole seconds in 32 bits, as the server's clients have always counted;
    // a null time wraps the difference to a large number.
    const quint32 now = quint32(m_clock().toSecsSinceEpoch());
    // The largest 32-bit value acts as -1 here: the difference becomes now + 1, which for a
    // present-day clock is far above an interval of seconds or minutes.
    const quint32 last
        = m_lastSendTime.isNull() ? 0xFFFFFFFFu : quint32(m_lastSendTime.toSecsSinceEpoch());
    return quint32(now - last) < Settings::httpInterqueryInterval();
}

// This slot only logs. As ignoreSslErrors is not called, the transfer is aborted, and finished
// still follows with an error, so the call's own handler runs and releases the manager.
void NolvoTransport::sslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    // Nothing is ignored: a peer that does not verify fails the call.
    for (const QSslError &error : errors) {
        qWarning().noquote() << QStringLiteral("Ошибка TLS при запросе к серверу %1: %2")
                                    .arg(reply->url().host(), error.errorString());
    }
}

// Lists

void NolvoTransport::queryList(const QString &call, const QString &firstLine,
                               quint64 lastObjVersion, quint32 lastId, quint32 count,
                               Handler handler)
{
    // The caller's first line holds the "%1" for the object version; the second line is filled
    // separately, so its own numbering starts at %1 again.
    qDebug().noquote() << firstLine.arg(lastObjVersion) + QLatin1Char('\n')
            + QStringLiteral("последний ID %1, макс. кол-во записей в пачке %2")
                  .arg(lastId)
                  .arg(count);
    QVariantMap params;
    params.insert(QStringLiteral("count"), count);
    params.insert(QStringLiteral("lastId"), lastId);
    params.insert(QStringLiteral("lastObjVersion"), lastObjVersion);
    get(call, params, handler);
}

// An empty list emits nothing, and a failed transfer or a body that is no array looks the same
// here. Receivers of the list signals thus get at least one item, but cannot take silence as proof
// that the server has nothing.
void NolvoTransport::emitList(QNetworkReply *reply,
                              void (NolvoTransport::*signal)(const QVariantList &))
{
    const QVariantList list = parseReplyList(reply);
    if (!list.isEmpty())
        emit(this->*signal)(list);
}

void NolvoTransport::queryActsList(quint64 lastObjVersion, quint32 lastId, quint32 count)
{
    queryList(QStringLiteral("egais_get_acts"),
              QStringLiteral("Запрашиваю очередь актов, последняя версия объекта %1, "),
              lastObjVersion, lastId, count, &NolvoTransport::loadActsResponse);
}

void NolvoTransport::queryWaybillsList(quint64 lastObjVersion, quint32 lastId, quint32 count)
{
    queryList(QStringLiteral("egais_get_docs"),
              QStringLiteral("Запрашиваю очередь накладных, последняя версия объекта %1, "),
              lastObjVersion, lastId, count, &NolvoTransport::loadWaybillsResponse);
}

void NolvoTransport::queryActTicketsList(quint64 lastObjVersion, quint32 lastId, quint32 count)
{
    queryList(QStringLiteral("egais_get_act_tickets"),
              QStringLiteral("Запрашиваю очередь тикетов на акты, последняя версия объекта %1, "),
              lastObjVersion, lastId, count, &NolvoTransport::loadActTicketsResponse);
}

void NolvoTransport::loadActsResponse(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    emitList(reply, &NolvoTransport::actsListLoaded);
}

void NolvoTransport::loadWaybillsResponse(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    emitList(reply, &NolvoTransport::waybillsListLoaded);
}

void NolvoTransport::loadActTicketsResponse(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    emitList(reply, &NolvoTransport::actTicketsListLoaded);
}

// Single documents

void NolvoTransport::queryDocument(const QString &call, const QString &logLine, const QString &id,
                                   Handler handler)
{
    qDebug().noquote() << logLine.arg(id);
    QVariantMap params;
    params.insert(QStringLiteral("id"), id);
    get(call, params, handler);
}

// Differs from queryReloadAct in the handler only. This one reports a failure through actNotLoaded
// and leaves the status as it was read; the reload marks the act ServerDocToSend and has no such
// signal. The waybill pair works the same way.
void NolvoTransport::queryAct(const QString &id)
{
    queryDocument(QStringLiteral("egais_get_act"), QStringLiteral("Запрашиваю с сервера акт %1"),
                  id, &NolvoTransport::loadActResponse);
}

void NolvoTransport::queryReloadAct(const QString &id)
{
    queryDocument(QStringLiteral("egais_get_act"),
                  QStringLiteral("Перезапрашиваю с сервера акт %1"), id,
                  &NolvoTransport::reloadActResponse);
}

void NolvoTransport::queryWaybill(const QString &id)
{
    queryDocument(QStringLiteral("egais_get_doc"),
                  QStringLiteral("Запрашиваю с сервера накладную %1"), id,
                  &NolvoTransport::loadWaybillResponse);
}

void NolvoTransport::queryReloadWaybill(const QString &id)
{
    queryDocument(QStringLiteral("egais_get_doc"),
                  QStringLiteral("Перезапрашиваю с сервера накладную %1"), id,
                  &NolvoTransport::reloadWaybillResponse);
}

void NolvoTransport::queryActTicket(const QString &id)
{
    queryDocument(QStringLiteral("egais_get_act_ticket"),
                  QStringLiteral("Запрашиваю с сервера тикет на акт %1"), id,
                  &NolvoTransport::loadActTicketResponse);
}

void NolvoTransport::queryReloadActTicket(const QString &id)
{
    queryDocument(QStringLiteral("egais_get_act_ticket"),
                  QStringLiteral("Перезапрашиваю с сервера тикет на акт %1"), id,
                  &NolvoTransport::reloadActTicketResponse);
}

// Returns false on each path that does not emit actLoaded, which is what loadActResponse builds
// its actNotLoaded on; a new early exit must keep to this. When the record itself rejects the map,
// no nolvoError is emitted here.
bool NolvoTransport::handleAct(QNetworkReply *reply, bool reload)
{
    QByteArray body;
    const QVariantMap map = parseReplyMap(reply, &body);
    if (!map.contains(QStringLiteral("act")) || !map.contains(QStringLiteral("positions"))) {
        reportBadReply(map, body);
        return false;
    }
    // The positions travel beside the act, not inside it.
    QVariantMap actMap = map.value(QStringLiteral("act")).toMap();
    actMap.insert(QStringLiteral("positions"), map.value(QStringLiteral("positions")));
    ActItem act;
    if (!act.fromVariantMap(actMap))
        return false;
    // Without its server id a document cannot be told from one made here.
    if (act.id <= 0) {
        reportBadReply(map, body);
        return false;
    }
    // The status is overwritten after parsing, so it replaces whatever the reply or the record's
    // defaults put there.
    if (reload)
        act.status = ServerSyncedItem::ServerDocToSend;
    emit actLoaded(act);
    return true;
}

// Unlike an act, the waybill is parsed from the whole reply, with "doc" and "positions" side by
// side as they came. The check of the id after parsing keeps a record without a positive server id
// from being emitted.
bool NolvoTransport::handleWaybill(QNetworkReply *reply, bool reload)
{
    QByteArray body;
    const QVariantMap map = parseReplyMap(reply, &body);
    if (!map.contains(QStringLiteral("doc")) || !map.contains(QStringLiteral("positions"))) {
        reportBadReply(map, body);
        return false;
    }
    WaybillItem waybill;
    waybill.fromVariantMap(map);
    if (waybill.id <= 0) {
        reportBadReply(map, body);
        return false;
    }
    if (reload)
        waybill.status = ServerSyncedItem::ServerDocToSend;
    emit waybillLoaded(waybill);
    return true;
}

// The id is taken from the request and not from the reply's body, because it is needed just when
// that body is unusable. Full decoding undoes the escaping of prepareUrl: "a%2Bb" comes back as
// "a+b", equal to what the caller passed.
QString NolvoTransport::requestedId(const QNetworkReply *reply)
{
    return QUrlQuery(reply->request().url())
        .queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
}

// A ticket has no counterpart of actNotLoaded: a reply without "ticket" is reported through
// nolvoError alone, so there is no result to return.
void NolvoTransport::handleActTicket(QNetworkReply *reply, bool reload)
{
    QByteArray body;
    const QVariantMap map = parseReplyMap(reply, &body);
    if (!map.contains(QStringLiteral("ticket"))) {
        reportBadReply(map, body);
        return;
    }
    // The ticket's own keys stand beside "ticket", which only marks the reply.
    TicketItem ticket;
    ticket.fromVariantMap(map);
    if (reload)
        ticket.status = ServerSyncedItem::ServerDocToSend;
    emit actTicketLoaded(ticket);
}

// The scope is opened before the reply is handled, so the reply is still valid when requestedId
// reads it, and the manager is released whichever way the handling went.
void NolvoTransport::loadActResponse(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    // The document queue waits for an answer to every act it asked for.
    if (!handleAct(reply, false))
        emit actNotLoaded(requestedId(reply));
}

void NolvoTransport::reloadActResponse(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    handleAct(reply, true);
}

void NolvoTransport::loadWaybillResponse(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    if (!handleWaybill(reply, false))
        emit waybillNotLoaded(requestedId(reply));
}

void NolvoTransport::reloadWaybillResponse(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    handleWaybill(reply, true);
}

void NolvoTransport::loadActTicketResponse(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    handleActTicket(reply, false);
}

void NolvoTransport::reloadActTicketResponse(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    handleActTicket(reply, true);
}

// Waybill and act posts

void NolvoTransport::postDocument(const QString &call, const QString &key, const QString &logLine,
                                  QVariantMap document)
{
    if (isTooFrequent()) {
        qDebug().noquote() << QStringLiteral("Слишком частые запросы к серверу");
        return;
    }
    qDebug().noquote() << logLine;
    // The map is a by-value copy, so taking the positions out leaves the caller's data alone. The
    // body becomes {"doc": {..}, "positions": [..]}, the same split that replies to handleAct
    // arrive in.
    const QVariant positions = document.take(QStringLiteral("positions"));
    QVariantMap body;
    body.insert(key, document);
    body.insert(QStringLiteral("positions"), positions);
    // The time is noted only when a request was really started, so a try without an API host does
    // not use up the interval. It counts from the start of the post, whether or not the server
    // accepts it later.
    if (post(call, QVariantMap(), toJson(body), &NolvoTransport::documentSent))
        m_lastSendTime = m_clock();
}

void NolvoTransport::sendWaybill(const WaybillItem &waybill)
{
    postDocument(QStringLiteral("egais_create_doc"), QStringLiteral("doc"),
                 QStringLiteral("Отправляю накладную, локальный ID %1").arg(waybill.localId),
                 waybill.toVariantMap());
}

void NolvoTransport::sendAct(const ActItem &act)
{
    postDocument(QStringLiteral("egais_create_act"), QStringLiteral("act"),
                 QStringLiteral("Отравляю акт с локальным ID %1").arg(act.localId),
                 act.toVariantMap());
}

// The reply is parsed only for the traffic log; its outcome is not signalled to the sender.
void NolvoTransport::documentSent(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    parseReplyMap(reply);
}

// Stock

void NolvoTransport::sendStorePositions(const Store &store)
{
    // The kind is not part of the posted body, so the choice of handler is what carries it to the
    // reply: each of the three named kinds gets a handler that passes its own kind on to
    // storeUploaded.
    Handler handler = &NolvoTransport::storeAllItemSent;
    switch (store.kind) {
    case StoreItem::Stock:
        handler = &NolvoTransport::storeItemSent;
        break;
    case StoreItem::Shop:
        handler = &NolvoTransport::storeShopItemSent;
        break;
    case StoreItem::None:
        handler = &NolvoTransport::storeNoneItemSent;
        break;
    default:
        break;
    }
    if (store.kind == StoreItem::None) {
        qDebug().noquote() << QStringLiteral("Сбрасываю склад");
    } else {
        qDebug().noquote() << QStringLiteral("Отправляю %1 позиций от %2")
                                  .arg(QString::number(store.positions.size()),
                                       store.restsDate.toString(
                                           QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    }
    QVariantList positions;
    positions.reserve(store.positions.size());
    for (const StoreItem &item : store.positions)
        positions.append(item.toVariantMap());
    QVariantMap body;
    // The date goes out in UTC, as in "2024-01-02T00:00:00Z" for 03:00 at three hours east, while
    // the log line above shows it as the store holds it.
    body.insert(QStringLiteral("date"), store.restsDate.toUTC().toString(Qt::ISODate));
    body.insert(QStringLiteral("positions"), positions);
    post(QStringLiteral("egais_update_store"), QVariantMap(), toJson(body), handler);
}

// Maps the server's number to the state of storeUploaded: 0 gives 1, 17 and 500 give 3, 501 gives
// 2. A missing "result", as after a failed transfer, also gives 2, so the signal follows each
// handled reply.
void NolvoTransport::handleStoreResult(QNetworkReply *reply, uchar kind)
{
    const QVariantMap map = parseReplyMap(reply);
    // A "result" that is no integer is no verdict: failed, like none at all.
    bool isNumber = false;
    const int result = map.value(QStringLiteral("result")).toInt(&isNumber);
    // Starts as failed, so an unusable reply needs no branch of its own.
    uchar state = 2;
    if (isNumber)
        state = result == 0 ? 1 : result > 500 ? 2 : 3;
    emit storeUploaded(state, kind);
}

void NolvoTransport::storeItemSent(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    handleStoreResult(reply, StoreItem::Stock);
}

void NolvoTransport::storeShopItemSent(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    handleStoreResult(reply, StoreItem::Shop);
}

void NolvoTransport::storeAllItemSent(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    qCCritical(lcNolvo).noquote() << QStringLiteral("Это вызываться не должно!!!");
}

void NolvoTransport::storeNoneItemSent(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    handleStoreResult(reply, StoreItem::None);
}

// Counterparties, excise marks, status

void NolvoTransport::sendPersons(const QVariantList &persons)
{
    qDebug().noquote() << QStringLiteral("Отправляю на сервер контрагентов");
    post(QStringLiteral("egais_update_persons"), QVariantMap(), toJson(persons),
         &NolvoTransport::personsSent);
}

// The scope does the whole work here: it logs a failed transfer and releases the manager. Without
// it the manager would live on until the transport is destroyed.
void NolvoTransport::personsSent(QNetworkReply *reply)
{
    ReplyScope scope(reply);
}

void NolvoTransport::sendStoreFmarks(const FMarksItem &fmarks)
{
    qDebug().noquote() << QStringLiteral("Отправляю %1 фед. марок для справки Б %2")
                              .arg(QString::number(fmarks.marks().size()), fmarks.formBRegId());
    // The single item is wrapped in a list, so the request body is a JSON array with one object.
    post(QStringLiteral("egais_update_store_marks"), QVariantMap(),
         toJson(QVariantList{fmarks.toVariantMap()}), &NolvoTransport::storeFmarksSent);
}

void NolvoTransport::storeFmarksSent(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    const QJsonDocument document = parseJson(reply->readAll());
    qDebug() << (document.isObject() ? document.object().toVariantMap() : QVariantMap());
}

// The build time travels in the URL's query, beside the fixed "version", and the state itself in
// the body.
void NolvoTransport::sendState(const ServiceState &state)
{
    QVariantMap params;
    params.insert(QStringLiteral("build"), programBuildTime());
    post(QStringLiteral("egais_update_status"), params, toJson(state.toVariantMap()),
         &NolvoTransport::stateSent);
}

// The presence of "date" is taken as the acknowledgement. A reply without it is only logged and
// raises no nolvoError.
void NolvoTransport::stateSent(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    QByteArray body;
    const QVariantMap map = parseReplyMap(reply, &body);
    if (!map.contains(QStringLiteral("date"))) {
        qDebug().noquote() << QStringLiteral("Статус не отправлен, ответ сервера: %1")
                                  .arg(QString::fromUtf8(body));
    }
}

// Parameters, last ids, news, products

void NolvoTransport::queryTermParams()
{
    get(QStringLiteral("egais_get_params"), QVariantMap(), &NolvoTransport::termParamsResponse);
}

// "serverDate" is the mark of a genuine parameter reply. Without this check an error object would
// be turned into a TermParams and passed on as settings.
void NolvoTransport::termParamsResponse(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    QByteArray body;
    const QVariantMap map = parseReplyMap(reply, &body);
    if (!map.contains(QStringLiteral("serverDate"))) {
        reportBadReply(map, body);
        return;
    }
    emit termParamsLoaded(TermParams(map));
}

void NolvoTransport::queryIds()
{
    qDebug().noquote() << QStringLiteral("Запрашиваю ID с сервера");
    get(QStringLiteral("egais_get_last_ids"), QVariantMap(), &NolvoTransport::lastIdsResponse);
}

// Emits after failures too, then with an empty map or with the server's error object as it came,
// so receivers must look for the keys they need.
void NolvoTransport::lastIdsResponse(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    emit lastIdsLoaded(parseReplyMap(reply));
}

void NolvoTransport::queryNews()
{
    get(QStringLiteral("egais_get_messages"), QVariantMap(), &NolvoTransport::newsResponse);
}

void NolvoTransport::newsResponse(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    emitList(reply, &NolvoTransport::newsLoaded);
}

void NolvoTransport::queryProductByAlcCode(const QString &alcCode)
{
    qDebug().noquote()
        << QStringLiteral("Запрашиваю с сервера продукт с алкокодом %1").arg(alcCode);
    QVariantMap params;
    params.insert(QStringLiteral("egaisCode"), alcCode);
    // The property can be set after the call because finished is delivered from the event loop,
    // once this slot has returned. The null check covers the case where no request was made.
    if (QNetworkReply *reply
        = get(QStringLiteral("egais_get_products"), params, &NolvoTransport::productsResponse))
        reply->setProperty(AlcCodeProperty, alcCode);
}

// Only the first product of the list counts. With an EAN the entry is keyed by the code in the
// server's record; an empty list, a failed transfer or a product without an EAN all end in the
// second branch, keyed by the code that was asked for.
void NolvoTransport::productsResponse(QNetworkReply *reply)
{
    ReplyScope scope(reply);
    const QVariantList list = parseReplyList(reply);
    const ProductItem product
        = list.isEmpty() ? ProductItem() : ProductItem::createFromVariantMap(list.first().toMap());
    QVariantMap entry;
    if (!product.ean.isEmpty()) {
        entry.insert(product.egaisCode, product.ean);
    } else {
        // The code asked for, without an EAN: the caller asks for its next
        // code only after an answer, so silence would stall it.
        entry.insert(reply->property(AlcCodeProperty).toString(), QString());
    }
    emit productLoaded(entry);
}
