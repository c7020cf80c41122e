// UtmController: queries to EGAIS (organisations, products, stock, a waybill
// sent again) and the replies they bring into the inbox.

#include "controllers/utmcontroller.h"

#include "controllers/utmcontroller_p.h"
#include "db/dbfailuretally.h"
#include "db/dbpersonscontroller.h"
#include "db/dbproductscontroller.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstopyield.h"
#include "db/dbstorecontroller.h"
#include "records/conversions.h"
#include "requests/commonurlrequest.h"
#include "requests/getorganizationsrequest.h"
#include "requests/getproductionrequest.h"
#include "requests/getrestbarcodesrequest.h"
#include "requests/getrestsrequest.h"
#include "requests/queryorganizationrequest.h"
#include "requests/queryproductionrequest.h"
#include "requests/resendwaybillrequest.h"
#include "requests/restbarcodesrequest.h"
#include "requests/restsrequest.h"
#include "requests/restssalesarearequest.h"
#include "requests/urlitem.h"
#include "settings/settings.h"

#include <QDebug>

namespace {

// A save that gives an id and goes on past some of its own failures (an
// update of a found row): kept only when it gave an id and reported nothing.
bool storedCleanly(const std::function<int()> &save)
{
    // The tally is set up before save() runs, so a failure reported during the save is counted
    // even when the save still returns a valid id.
    DbFailureTally failures;
    const int id = save();
    return id > 0 && !failures.any();
}

} // namespace

// Gives back the request already fetched for this url during a synchronisation, or fetches it now.
// The new request is put into the out parameter before the fetch is tried, so after false it is
// never null: runRests and processRestBarcodes call isValid() on it to choose their warning.
template<typename Request>
bool UtmController::fetchOnce(const QString &url, std::shared_ptr<Request> &request)
{
    const auto met = m_fetchedNow.constFind(url);
    if (met != m_fetchedNow.cend()) {
        // The map holds requests of different types. An entry of another type casts to null, and
        // the document is then fetched as the type asked for.
        request = std::dynamic_pointer_cast<Request>(*met);
        if (request)
            return true;
    }
    request = std::make_shared<Request>(QVariantMap{{CommonUrlRequest::KeyUrl, url}});
    if (!fetchDocument(*request, url))
        return false;
    // Kept only after a successful fetch, so a failed one is tried again at the next call. Outside
    // a synchronisation nothing is added to the map.
    if (m_syncing)
        m_fetchedNow.insert(url, request);
    return true;
}

// True means only that the exchange with the UTM succeeded. The organisations themselves come
// later as a document of their own, which processPartner stores.
bool UtmController::queryOrganization(const QString &param, const QString &value)
{
    return exclusive("queryOrganization", false, [&] {
        Road road;
        road.progress = ProgressSend;
        QueryOrganizationRequest request({{QueryOrganizationRequest::KeyParam, param},
                                          {QueryOrganizationRequest::KeyValue, value}});
        return exchange(request, road);
    });
}

bool UtmController::queryProduction(const QString &param, const QString &value)
{
    return exclusive("queryProduction", false, [&] {
        QString sentParam = param;
        QString sentValue = value;
        // "PDF" is never sent as a parameter: the scanned barcode is turned into an alcohol code
        // and asked for under "КОД". Other parameters go out with their value unchanged, and the
        // comparison is case-sensitive, so "pdf" would pass through as it is.
        if (param == QLatin1String("PDF")) {
            sentParam = QStringLiteral("КОД");
            sentValue = alcCodeFromPdf417(value);
        }
        Road road;
        road.progress = ProgressSend;
        QueryProductionRequest request({{QueryProductionRequest::KeyParam, sentParam},
                                        {QueryProductionRequest::KeyValue, sentValue}});
        return exchange(request, road);
    });
}

bool UtmController::queryResendWaybill(const QString &wbRegId)
{
    return exclusive("queryResendWaybill", false, [&] {
        Road road;
        road.progress = ProgressSend;
        ResendWaybillRequest request({{ResendWaybillRequest::KeyWbRegId, wbRegId}});
        if (!exchange(request, road))
            return false;
        // Noted only once the exchange succeeded, so a query that failed leaves no mark. The id is
        // trimmed here, while the request carries it as the caller gave it.
        m_askedAgain.insert(wbRegId.trimmed());
        return true;
    });
}

// Takes no exclusive() of its own: queryRests and queryAllRests call it from inside theirs, which
// lets the latter run both stock queries as one operation.
bool UtmController::runQueryRests()
{
    Road road;
    road.progress = ProgressSend;
    RestsRequest request{QVariantMap()};
    if (!exchange(request, road))
        return false;
    // runRests accepts only the answer whose GUID equals this id. If A was stored and a new query
    // returns B, a late answer to A is passed over and B is loaded. A failed query leaves A in
    // force, so its answer is still taken.
    DbSettingsController().setLastQueryRests(request.replyId());
    return true;
}

// Keeps its reply id apart from that of runQueryRests, so a query for one kind of stock does not
// make the awaited answer for the other outdated.
bool UtmController::runQueryRestsShop()
{
    Road road;
    road.progress = ProgressSend;
    RestsSalesAreaRequest request{QVariantMap()};
    if (!exchange(request, road))
        return false;
    DbSettingsController().setLastQueryRestsShop(request.replyId());
    return true;
}

bool UtmController::queryRests()
{
    return exclusive("queryRests", false, [&] { return runQueryRests(); });
}

bool UtmController::queryRestsShop()
{
    return exclusive("queryRestsShop", false, [&] { return runQueryRestsShop(); });
}

// The shop query goes out only if the stock query succeeded. False may therefore mean that the
// first one was sent and its reply id stored: that answer is still accepted when it arrives.
bool UtmController::queryAllRests()
{
    return exclusive("queryAllRests", false,
                     [&] { return runQueryRests() && runQueryRestsShop(); });
}

// No reply id is kept here, unlike the stock queries: processRestBarcodes takes an answer without
// comparing it with what was asked.
bool UtmController::queryRestBarcodes(const QString &param, const QString &value)
{
    return exclusive("queryRestBarcodes", false, [&] {
        Road road;
        road.progress = ProgressSend;
        RestBarcodesRequest request(
            {{RestBarcodesRequest::KeyParam, param}, {RestBarcodesRequest::KeyValue, value}});
        return exchange(request, road);
    });
}

// Loads one stock answer in a fixed order: fetch, match the reply id, compare dates, save,
// announce, delete. The document is deleted from the UTM only after the save or when its date
// shows nothing new, so a return on failure leaves it there for another run.
void UtmController::runRests(const UrlItem &item, StoreItem::StoreKind kind)
{
    HandlerScope scope(this, m_depth);
    const bool shop = kind == StoreItem::Shop;
    const QString url = item.value(KeyItemUrl);
    const QString replyId = item.value(KeyItemGuid);
    qDebug().noquote() << QStringLiteral("%1\n%2").arg(
        shop ? QStringLiteral("Получен ответ на запрос остатков в торговом зале")
             : QStringLiteral("Получен ответ на запрос остатков на складе"),
        url);

    std::shared_ptr<GetRestsRequest> fetched;
    if (!fetchOnce(url, fetched)) {
        qWarning().noquote()
            << (fetched->isValid()
                    ? QStringLiteral("Ошибка загрузки документа \"Остатки\" из УТМ")
                    : QStringLiteral("Ошибка подготовки запроса на загрузку файла остатков"));
        return;
    }

    DbSettingsController settings;
    // An empty replyId answers no query of ours, even before the first.
    // Whose it is untold, it stays for the next run: an answer to the last
    // query taken for another's would never be fetched again.
    bool unread = false;
    const QString lastQuery
        = shop ? settings.lastQueryRestsShop(&unread) : settings.lastQueryRests(&unread);
    if (unread) {
        qWarning().noquote()
            << QStringLiteral(
                   "Не прочитан номер последнего запроса остатков, документ оставлен в УТМ: %1")
                   .arg(url);
        return;
    }
    // The reply id is checked before the date, so an answer to an older query is dropped whatever
    // date it carries.
    if (replyId.isEmpty() || replyId != lastQuery) {
        qDebug().noquote() << QStringLiteral("Ответ не наш либо устарел. Пропускаем");
        // A later query is answered under its own reply id.
        settleDocument(url);
        return;
    }

    const Store store = fetched->store();
    const QDateTime storedDate
        = shop ? settings.lastQueryRestsShopDate() : settings.lastQueryRestsDate();
    // Dates are compared in whole seconds: 12:00:00.900 against a stored 12:00:00.100 counts as
    // already loaded. Once a date is stored, an answer without a valid one is also taken as loaded
    // and deleted; with no stored date any answer goes on to be saved.
    if (storedDate.isValid()
        && (!store.restsDate.isValid()
            || store.restsDate.toSecsSinceEpoch() <= storedDate.toSecsSinceEpoch())) {
        qDebug().noquote() << QStringLiteral("Эти остатки уже были загружены");
        deleteTaken(url);
        return;
    }

    qDebug().noquote() << QStringLiteral("Загрузка остатков в базу");
    const int state = settings.storeState();
    // State 3 stands for the warehouse stock loaded, 2 for the shop stock, 4 for both. Shop stock
    // arriving at state 3 gives 4, at any other state 2; warehouse stock arriving at 2 gives 4,
    // otherwise 3. From 4 the count starts again: a new shop answer gives 2, and the warehouse
    // answer after it gives 4.
    const int nextState = shop ? (state == 3 ? 4 : 2) : (state == 2 ? 4 : 3);
    // The next state is passed along with the rows rather than set by a separate call, so a
    // refused save returns here without this method having moved the state on.
    if (!DbStoreController().saveStoreWithState(store, kind, nextState)) {
        // Left for the next run, as the end of the run asked: no failure.
        if (DbStopYield::yieldedHere())
            return;
        qWarning().noquote()
            << QStringLiteral("Остатки не сохранены, документ оставлен в УТМ: %1").arg(url);
        leaveForNow(url, QStringLiteral("не сохранен в базе"));
        return;
    }
    // Announced only after the save succeeded, so a receiver that reads the stock of this kind
    // finds the new rows.
    handOn([&] { emit storeLoaded(kind); });
    deleteTaken(url);
}

void UtmController::processRests(const UrlItem &item)
{
    runRests(item, StoreItem::Stock);
}

void UtmController::processRestsShop(const UrlItem &item)
{
    runRests(item, StoreItem::Shop);
}

// Replaces the marks kept for one form B and passes them on. A failed look-up or a failed
// replacement returns before both the signal and the deletion, so the same document can be
// processed again from the start.
void UtmController::processRestBarcodes(const UrlItem &item)
{
    HandlerScope scope(this, m_depth);
    const QString url = item.value(KeyItemUrl);
    qDebug().noquote() << QStringLiteral("Получен ответ на запрос штрихкодов\n%1").arg(url);
    std::shared_ptr<GetRestBarcodesRequest> fetched;
    if (!fetchOnce(url, fetched)) {
        qWarning().noquote() << (fetched->isValid()
                                     ? QStringLiteral("Ошибка загрузки фед. марок из УТМ")
                                     : QStringLiteral(
                                         "Ошибка подготовки запроса на загрузку фед. марок"));
        return;
    }

    const FMarksItem fmarks = fetched->fmarks();
    qDebug().noquote() << QStringLiteral("Получено %1 марок для справки Б %2")
                              .arg(fmarks.marks().size())
                              .arg(fmarks.formBRegId());
    // Marks of a form B not in stock are still passed on to the server.
    DbStoreController store;
    // Declared before the look-up, since a false from hasPosition alone does not tell "not in
    // stock" from "could not be read".
    DbFailureTally failures;
    const bool held = store.hasPosition(fmarks.formBRegId());
    // Unknown whether the stock holds them: they stay for the next run.
    if (failures.any())
        return;
    if (held) {
        if (!store.replaceMarksByFormB(fmarks.formBRegId(), fmarks.marks(), fmarks.restsDate()))
            return;
    } else {
        qDebug().noquote()
            << QStringLiteral("Нет позиции склада со справкой Б %1").arg(fmarks.formBRegId());
    }
    handOn([&] { emit storeFmarksLoaded(fmarks); });
    deleteTaken(url);
}

// Products are stored one by one, and the reply is deleted only after the last of them. A reply
// with an empty list stores nothing and is deleted at once.
void UtmController::processAp(const UrlItem &item)
{
    HandlerScope scope(this, m_depth);
    const QString url = item.value(KeyItemUrl);
    qDebug().noquote() << QStringLiteral("Получен ответ на запрос номенклатуры\n%1").arg(url);
    std::shared_ptr<GetProductionRequest> fetched;
    if (!fetchOnce(url, fetched))
        return;

    qDebug().noquote() << QStringLiteral("Загрузка номенклатуры в базу");
    DbProductsController products;
    for (const ProductItem &product : fetched->products()) {
        // The program closes: the reply stays in the UTM, and the next
        // start takes it over whole.
        if (stopBegun())
            return;
        // Storing again by alcohol code is harmless: the reply stays and is
        // taken over whole by a later synchronisation.
        if (!storedCleanly([&] { return products.saveProduct(product); }))
            return;
    }
    deleteTaken(url);
}

// Stores every organisation of the reply first and then sends them on in a single signal. A stop
// or a failed save halfway sends none, not even those already stored; the next pass begins again
// at the first.
void UtmController::processPartner(const UrlItem &item)
{
    HandlerScope scope(this, m_depth);
    const QString url = item.value(KeyItemUrl);
    qDebug().noquote() << QStringLiteral("Получен ответ на запрос контрагента\n%1").arg(url);
    std::shared_ptr<GetOrganizationsRequest> fetched;
    if (!fetchOnce(url, fetched))
        return;

    qDebug().noquote() << QStringLiteral("Загрузка контрагента в базу");
    DbPersonsController persons;
    QVariantList maps;
    for (const PersonItem &person : fetched->organizations()) {
        // As with products: the rest is taken over by the next start.
        if (stopBegun())
            return;
        if (!storedCleanly([&] { return persons.savePersonWithXmlVersion(person); }))
            return;
        maps << person.toVariantMap();
    }
    // An empty reply emits no signal but is still deleted below.
    if (!maps.isEmpty()) {
        qDebug().noquote()
            << QStringLiteral("Обновление %1 контрагентов на сервере").arg(maps.size());
        handOn([&] { emit sendPersons(maps); });
    }
    deleteTaken(url);
}

// Only the url and GUID are logged: the history document is deleted without being fetched, so its
// contents are not kept here.
void UtmController::processTtnHistoryReg(const UrlItem &item)
{
    HandlerScope scope(this, m_depth);
    const QString url = item.value(KeyItemUrl);
    qDebug().noquote() << QStringLiteral("Получена история движения товаров %1\nGUID: %2")
                              .arg(url, item.value(KeyItemGuid));
    deleteTaken(url);
}
