#include "controllers/utmcontroller.h"
#include "db/dbsettingscontroller.h"
#include "fixtures/corerig.h"
#include "fixtures/egaissamples.h"
#include "fixtures/waitfor.h"
#include "records/conversions.h"
#include "settings/settings.h"
#include "sys/runend.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

const QByteArray WaybillDocument
    = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<ns:Documents xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\">"
      "<ns:Document><ns:WayBill_v3/></ns:Document></ns:Documents>";

// What an operation returned: whether it succeeded and the texts that show
// its result (listed URLs, document lines, the FSRAR ID, the url the UTM gave).
struct Outcome
{
    bool ok = false;
    QStringList values;
};

} // namespace

class TestUtmController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsWithoutError();
    void requestsGoTheirWay_data();
    void requestsGoTheirWay();
    void faultsLeaveEmptyResults_data();
    void faultsLeaveEmptyResults();
    void negativeCodeIsStoredAsZero();
    void queryAnsweredWithoutUrlFails_data();
    void queryAnsweredWithoutUrlFails();
    void productionByExciseMark_data();
    void productionByExciseMark();
    void failedWarehouseQueryStopsTheShopQuery();
    void bothStockQueriesKeepTheirReplyIds();
    void chequeWithoutUrlIsLeftAlone();
    void deletionLowersTheInboxCount_data();
    void deletionLowersTheInboxCount();
    void badParameterShowsTheDialogAndSendsNothing();
    void operationInsideAWaitIsRefused();
    // Marks the end of the run for the rest of the process: the last
    // function, run as an entry of its own (tests/test-parts.txt).
    void exchangeAfterTheSignalRunsNothingElse();

private:
    // Calls the operation of that name against the fake UTM; `url` is the
    // document an operation on one document works on.
    Outcome run(const QString &operation, const QString &url, int variant);

    std::unique_ptr<CoreRig> m_rig;
    UtmController *m_controller = nullptr;
    std::unique_ptr<QSignalSpy> m_errors;
    std::unique_ptr<QSignalSpy> m_messages;
    std::unique_ptr<QSignalSpy> m_done;
    std::unique_ptr<QSignalSpy> m_idle;
    BillItem m_bill;
    WaybillItem m_waybill;
};

void TestUtmController::init()
{
    m_rig.reset(new CoreRig);
    QVERIFY(m_rig->isValid());
    m_controller = m_rig->startCore()->utmController();
    QVERIFY(m_controller);
    m_errors.reset(new QSignalSpy(m_controller, &UtmController::utmError));
    m_messages.reset(new QSignalSpy(m_controller, &UtmController::utmMessage));
    m_done.reset(new QSignalSpy(m_controller, &UtmController::reqDone));
    m_idle.reset(new QSignalSpy(m_controller, &UtmController::idle));
    m_bill = EgaisSamples::cheque();
    m_waybill = EgaisSamples::outgoingWaybill();
}

void TestUtmController::cleanup()
{
    m_errors.reset();
    m_messages.reset();
    m_done.reset();
    m_idle.reset();
    m_controller = nullptr;
    m_rig.reset();
}

Outcome TestUtmController::run(const QString &operation, const QString &url, int variant)
{
    UtmController &c = *m_controller;
    Outcome out;
    if (operation == QLatin1String("getResponses")) {
        out.values = FakeUtm::urlsIn(c.getResponses(true));
        out.ok = !out.values.isEmpty();
    } else if (operation == QLatin1String("getQueries")) {
        out.values = FakeUtm::urlsIn(c.getQueries());
        out.ok = !out.values.isEmpty();
    } else if (operation == QLatin1String("getResponseItem")) {
        out.values = c.getResponseItem(url);
        out.ok = !out.values.isEmpty();
    } else if (operation == QLatin1String("deleteItem")) {
        out.ok = c.deleteItem(url);
    } else if (operation == QLatin1String("queryOrganization")) {
        out.ok = c.queryOrganization(QStringLiteral("ИНН"), QStringLiteral("7701234567"));
    } else if (operation == QLatin1String("queryProduction")) {
        out.ok = c.queryProduction(QStringLiteral("КОД"), QStringLiteral("0000000000012345678"));
    } else if (operation == QLatin1String("queryResendWaybill")) {
        out.ok = c.queryResendWaybill(QStringLiteral("TEST-TTN-0000123456"));
    } else if (operation == QLatin1String("queryRests")) {
        out.ok = c.queryRests();
    } else if (operation == QLatin1String("queryRestsShop")) {
        out.ok = c.queryRestsShop();
    } else if (operation == QLatin1String("queryRestBarcodes")) {
        out.ok
            = c.queryRestBarcodes(QStringLiteral("ФОРМА2"), QStringLiteral("TEST-FB-000000012345"));
    } else if (operation == QLatin1String("sendBill")) {
        out.ok = c.sendBill(m_bill);
        if (!m_bill.url.isEmpty())
            out.values << m_bill.url;
    } else if (operation.startsWith(QLatin1String("sendWaybill"))) {
        m_waybill.xmlVersion = qint8(variant);
        if (operation == QLatin1String("sendWaybill"))
            out.ok = c.sendWaybill(m_waybill);
        else if (operation == QLatin1String("sendWaybill_v1"))
            out.ok = c.sendWaybill_v1(m_waybill);
        else if (operation == QLatin1String("sendWaybill_v2"))
            out.ok = c.sendWaybill_v2(m_waybill);
        else
            out.ok = c.sendWaybill_v3(m_waybill);
        if (!m_waybill.guid.isEmpty())
            out.values << m_waybill.guid;
    } else if (operation == QLatin1String("setInfoVersion")) {
        out.ok = c.setInfoVersion(variant);
    } else if (operation == QLatin1String("getUtmInfo")) {
        const UtmInfo info = c.getUtmInfo();
        out.ok = info.isValid();
        if (!info.fsrarId().isEmpty())
            out.values << info.fsrarId();
    } else {
        qFatal("unknown operation");
    }
    return out;
}

void TestUtmController::startsWithoutError()
{
    UtmController fresh;
    QVERIFY(!fresh.hasError());
    QVERIFY(fresh.lastRequestTime().isNull());
    QVERIFY(!fresh.isBusy());
}

// Rows: operation, variant (waybill format version or document-flow
// version), method, target, opening message.
static void addOperationRows()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("variant");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("progress");

    const QString send = QStringLiteral("Отправка запроса...");
    QTest::newRow("getResponses") << "getResponses" << 0 << QByteArray("GET")
                                  << "/opt/out?refresh=true"
                                  << "Запрос входящих...";
    QTest::newRow("getQueries") << "getQueries" << 0 << QByteArray("GET") << "/opt/in"
                                << "Запрос исходящих...";
    QTest::newRow("getResponseItem") << "getResponseItem" << 0 << QByteArray("GET") << "<document>"
                                     << "Загрузка документа...";
    QTest::newRow("deleteItem") << "deleteItem" << 0 << QByteArray("DELETE") << "<document>"
                                << "Удаление документа...";
    QTest::newRow("queryOrganization")
        << "queryOrganization" << 0 << QByteArray("POST") << "/opt/in/QueryClients_v2" << send;
    QTest::newRow("queryProduction")
        << "queryProduction" << 0 << QByteArray("POST") << "/opt/in/QueryAP_v2" << send;
    QTest::newRow("queryResendWaybill")
        << "queryResendWaybill" << 0 << QByteArray("POST") << "/opt/in/QueryResendDoc" << send;
    QTest::newRow("queryRests") << "queryRests" << 0 << QByteArray("POST")
                                << "/opt/in/QueryRests_v2" << send;
    QTest::newRow("queryRestsShop")
        << "queryRestsShop" << 0 << QByteArray("POST") << "/opt/in/QueryRestsShop_v2" << send;
    QTest::newRow("queryRestBarcodes")
        << "queryRestBarcodes" << 0 << QByteArray("POST") << "/opt/in/QueryRestBCode" << send;
    QTest::newRow("sendBill") << "sendBill" << 0 << QByteArray("POST") << "/xml" << QString();
    QTest::newRow("sendWaybill, version 1")
        << "sendWaybill" << 1 << QByteArray("POST") << "/opt/in/WayBill_v2" << send;
    QTest::newRow("sendWaybill, version 2")
        << "sendWaybill" << 2 << QByteArray("POST") << "/opt/in/WayBill_v2" << send;
    QTest::newRow("sendWaybill, version 3")
        << "sendWaybill" << 3 << QByteArray("POST") << "/opt/in/WayBill_v3" << send;
    QTest::newRow("sendWaybill_v1")
        << "sendWaybill_v1" << 1 << QByteArray("POST") << "/opt/in/WayBill" << send;
    QTest::newRow("sendWaybill_v2")
        << "sendWaybill_v2" << 2 << QByteArray("POST") << "/opt/in/WayBill_v2" << send;
    QTest::newRow("sendWaybill_v3")
        << "sendWaybill_v3" << 3 << QByteArray("POST") << "/opt/in/WayBill_v3" << send;
    QTest::newRow("setInfoVersion")
        << "setInfoVersion" << 3 << QByteArray("POST") << "/opt/in/InfoVersionTTN" << send;
    QTest::newRow("getUtmInfo") << "getUtmInfo" << 0 << QByteArray("GET") << "/" << QString();
}

static QStringList messageTexts(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &args : spy)
        texts << args.at(0).value<ServiceMessage>().message;
    return texts;
}

void TestUtmController::requestsGoTheirWay_data()
{
    addOperationRows();
}

void TestUtmController::requestsGoTheirWay()
{
    QFETCH(QString, operation);
    QFETCH(int, variant);
    QFETCH(QByteArray, method);
    QFETCH(QString, target);
    QFETCH(QString, progress);

    FakeUtm &utm = m_rig->utm();
    const QString document = utm.addIncoming(QStringLiteral("WayBill_v3"), WaybillDocument);
    utm.addOutgoing(QStringLiteral("QueryAP_v2"), "<A/>", QStringLiteral("reply-1"));
    if (target == QLatin1String("<document>"))
        target = QUrl(document).path();

    const Outcome out = run(operation, document, variant);

    QVERIFY(out.ok);
    QCOMPARE(utm.requestCount(), 1);
    QCOMPARE(utm.lastRequest().method, method);
    QCOMPARE(utm.lastRequest().target, target);
    QCOMPARE(m_done->count(), 1);
    QCOMPARE(m_idle->count(), 1);
    QCOMPARE(m_errors->count(), 0);
    QVERIFY(!m_controller->hasError());
    QVERIFY(!m_controller->lastRequestTime().isNull());
    QVERIFY(!m_controller->isBusy());
    const QStringList expectedMessages
        = progress.isNull() ? QStringList() : QStringList{progress, QString()};
    QCOMPARE(messageTexts(*m_messages), expectedMessages);

    if (operation == QLatin1String("getResponses"))
        QCOMPARE(out.values, QStringList{document});
    else if (operation == QLatin1String("getQueries"))
        // The start's session has sent documents of its own.
        QCOMPARE(out.values, utm.outgoingUrls());
    else if (operation == QLatin1String("getResponseItem"))
        QCOMPARE(out.values.join(QStringLiteral("\r\n")).toUtf8(), WaybillDocument);
    else if (operation == QLatin1String("deleteItem"))
        QVERIFY(!utm.hasDocument(document));
    else if (operation == QLatin1String("getUtmInfo"))
        QCOMPARE(out.values, QStringList{QString::fromLatin1(CoreRig::FsrarId)});
    else if (operation == QLatin1String("sendBill") || operation.startsWith("sendWaybill"))
        QCOMPARE(out.values.size(), 1);
    else if (operation == QLatin1String("queryRests"))
        QVERIFY(!DbSettingsController().lastQueryRests().isEmpty());
    else if (operation == QLatin1String("queryRestsShop"))
        QVERIFY(!DbSettingsController().lastQueryRestsShop().isEmpty());
}

void TestUtmController::queryAnsweredWithoutUrlFails_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("told");
    const QList<QPair<const char *, const char *>> queries{
        {"queryRests", "/opt/in/QueryRests_v2"},
        {"queryRestsShop", "/opt/in/QueryRestsShop_v2"},
        {"queryOrganization", "/opt/in/QueryClients_v2"},
        {"queryProduction", "/opt/in/QueryAP_v2"},
        {"queryResendWaybill", "/opt/in/QueryResendDoc"},
        {"queryRestBarcodes", "/opt/in/QueryRestBCode"},
        {"setInfoVersion", "/opt/in/InfoVersionTTN"}};
    const QList<std::tuple<const char *, QByteArray, QString>> bodies{
        {"an error",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><A><error>Документ не прошел "
         "валидацию</error><ver>2</ver></A>",
         QStringLiteral("Документ не прошел валидацию")},
        {"an HTML page",
         "<html><body><h1>Сервис недоступен</h1><p>Повторите позже</p></body></html>",
         QStringLiteral("Сервис недоступен Повторите позже")},
        // Not whole: broken off before its url, told as a broken reply.
        {"cut before its url", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><A><ur",
         QStringLiteral("Ответ УТМ неполон или повреждён")}};
    for (const auto &query : queries) {
        for (const auto &body : bodies) {
            QTest::addRow("%s, %s", query.first, std::get<0>(body))
                << QString::fromLatin1(query.first) << QString::fromLatin1(query.second)
                << std::get<1>(body) << std::get<2>(body);
        }
    }
}

// A 200 whose body is whole but names no url (the UTM's <error>, a page of
// its own) is no query sent: its answer could never be matched. The query
// fails with the UTM's words, and nothing is stored as its reply id.
void TestUtmController::queryAnsweredWithoutUrlFails()
{
    QFETCH(QString, operation);
    QFETCH(QString, target);
    QFETCH(QByteArray, body);
    QFETCH(QString, told);

    FakeUtm &utm = m_rig->utm();
    utm.setRoute("POST", target, [body](const FakeUtm::Request &) {
        return body.startsWith("<html") ? FakeUtm::Response::html(body)
                                        : FakeUtm::Response::xml(body);
    });

    const Outcome out
        = run(operation, QString(), operation == QLatin1String("setInfoVersion") ? 3 : 0);

    QVERIFY(!out.ok);
    QVERIFY(m_controller->hasError());
    QVERIFY2(m_controller->errorText().contains(told), qPrintable(m_controller->errorText()));
    QVERIFY(DbSettingsController().lastQueryRests().isEmpty());
    QVERIFY(DbSettingsController().lastQueryRestsShop().isEmpty());
}

void TestUtmController::faultsLeaveEmptyResults_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("recordsError");
    QTest::addColumn<bool>("hasProgress");

    enum { Refused = -1 };
    const QList<QPair<const char *, int>> faults{
        {"refused", Refused},
        {"delay", FakeUtm::Fault::Delay},
        {"HTTP 500", FakeUtm::Fault::HttpError},
        {"truncated", FakeUtm::Fault::TruncatedBody},
        {"malformed", FakeUtm::Fault::MalformedBody},
    };
    const QList<std::tuple<const char *, int, bool, bool>> operations{
        {"getResponses", 0, true, true},       {"getQueries", 0, true, true},
        {"getResponseItem", 0, true, true},    {"deleteItem", 0, true, true},
        {"queryOrganization", 0, true, true},  {"queryProduction", 0, true, true},
        {"queryResendWaybill", 0, true, true}, {"queryRests", 0, true, true},
        {"queryRestsShop", 0, true, true},     {"queryRestBarcodes", 0, true, true},
        {"sendBill", 0, true, false},          {"sendWaybill", 3, false, true},
        {"sendWaybill_v2", 2, false, true},    {"sendWaybill_v3", 3, false, true},
        {"setInfoVersion", 3, true, true},     {"getUtmInfo", 0, true, false},
    };
    for (const auto &op : operations) {
        for (const auto &fault : faults) {
            // A deletion is answered without a body: nothing to cut.
            const bool bodyFault = fault.second == FakeUtm::Fault::TruncatedBody
                || fault.second == FakeUtm::Fault::MalformedBody;
            if (bodyFault && QByteArray(std::get<0>(op)) == "deleteItem")
                continue;
            QTest::addRow("%s, %s", std::get<0>(op), fault.first)
                << QString::fromLatin1(std::get<0>(op)) << std::get<1>(op) << fault.second
                << std::get<2>(op) << std::get<3>(op);
        }
    }
}

void TestUtmController::faultsLeaveEmptyResults()
{
    QFETCH(QString, operation);
    QFETCH(int, variant);
    QFETCH(int, fault);
    QFETCH(bool, recordsError);
    QFETCH(bool, hasProgress);

    FakeUtm &utm = m_rig->utm();
    const QString document = utm.addIncoming(QStringLiteral("WayBill_v3"), WaybillDocument);
    utm.addOutgoing(QStringLiteral("QueryAP_v2"), "<A/>", QStringLiteral("reply-1"));
    const QString billUrl = m_bill.url;
    if (fault < 0)
        utm.setRefusing(true);
    else if (fault == FakeUtm::Fault::Delay) {
        Settings::setConnectionTimeout(CoreRig::ShortTimeoutMs);
        utm.addFault(FakeUtm::Fault::delay(CoreRig::LateAnswerMs));
    } else if (fault == FakeUtm::Fault::HttpError)
        utm.addFault(FakeUtm::Fault::httpError(500, "<error>Внутренняя ошибка</error>"));
    else
        utm.addFault(FakeUtm::Fault::of(FakeUtm::Fault::Kind(fault)));

    const Outcome out = run(operation, document, variant);

    QVERIFY(!out.ok);
    QVERIFY(out.values.isEmpty());
    QCOMPARE(m_controller->hasError(), recordsError);
    QCOMPARE(m_errors->count(), recordsError ? 1 : 0);
    if (recordsError) {
        QVERIFY(!m_controller->errorText().isEmpty());
        QCOMPARE(m_errors->at(0).at(0).value<ServiceError>().message, m_controller->errorText());
        QCOMPARE(m_errors->at(0).at(0).value<ServiceError>().serviceId,
                 int(ServiceMessage::UtmService));
    }
    QCOMPARE(m_done->count(), 1);
    QCOMPARE(m_idle->count(), 1);
    // The busy text stays: no closing message after a failure.
    QCOMPARE(m_messages->count(), hasProgress ? 1 : 0);
    QCOMPARE(m_bill.url, billUrl);
    QVERIFY(m_waybill.guid.isEmpty());
    // A refused connection reached nothing.
    if (operation == QLatin1String("deleteItem") && fault < 0)
        QVERIFY(utm.hasDocument(document));
}

void TestUtmController::negativeCodeIsStoredAsZero()
{
    m_controller->prepareError(-5, QStringLiteral("Сбой"), false);
    QCOMPARE(m_controller->errorCode(), 0);
    QVERIFY(m_controller->hasError());
    QCOMPARE(m_controller->errorText(), QStringLiteral("Сбой"));
    QVERIFY(m_rig->log().warnings().contains(QStringLiteral("Ошибка транспорта УТМ: (-5) Сбой")));
    QCOMPARE(m_errors->count(), 1);

    m_controller->resetError();
    QVERIFY(!m_controller->hasError());
    QCOMPARE(m_controller->errorCode(), -1);
}

void TestUtmController::productionByExciseMark_data()
{
    QTest::addColumn<QString>("param");
    QTest::addColumn<QString>("sentParam");
    QTest::addColumn<bool>("converted");

    QTest::newRow("PDF") << "PDF"
                         << "КОД" << true;
    QTest::newRow("pdf") << "pdf"
                         << "pdf" << false;
}

void TestUtmController::productionByExciseMark()
{
    QFETCH(QString, param);
    QFETCH(QString, sentParam);
    QFETCH(bool, converted);

    const QString mark = EgaisSamples::exciseMarks(1).at(0);
    QVERIFY(m_controller->queryProduction(param, mark));

    const FakeUtm::Part *file = m_rig->utm().lastRequest().part(QStringLiteral("xml_file"));
    QVERIFY(file);
    const QString body = QString::fromUtf8(file->content);
    const QString sentValue = converted ? alcCodeFromPdf417(mark) : mark;
    QCOMPARE(sentValue.size(), converted ? 19 : 68);
    QVERIFY2(body.contains(QStringLiteral(">%1<").arg(sentParam)), qPrintable(body));
    QVERIFY2(body.contains(QStringLiteral(">%1<").arg(sentValue)), qPrintable(body));
}

void TestUtmController::failedWarehouseQueryStopsTheShopQuery()
{
    QVERIFY(DbSettingsController().setLastQueryRestsShop(QStringLiteral("earlier")));
    m_rig->utm().addFault(
        FakeUtm::Fault::httpError(500, "<error/>", QStringLiteral("/opt/in/QueryRests_v2")));

    QVERIFY(!m_controller->queryAllRests());

    QCOMPARE(m_rig->utm().requestCount(), 1);
    QCOMPARE(DbSettingsController().lastQueryRestsShop(), QStringLiteral("earlier"));
    QVERIFY(m_controller->hasError());
    QCOMPARE(m_idle->count(), 1);
}

void TestUtmController::bothStockQueriesKeepTheirReplyIds()
{
    QVERIFY(m_controller->queryAllRests());

    const QList<FakeUtm::Request> requests = m_rig->utm().requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).path, QStringLiteral("/opt/in/QueryRests_v2"));
    QCOMPARE(requests.at(1).path, QStringLiteral("/opt/in/QueryRestsShop_v2"));
    DbSettingsController settings;
    QVERIFY(!settings.lastQueryRests().isEmpty());
    QVERIFY(!settings.lastQueryRestsShop().isEmpty());
    QVERIFY(settings.lastQueryRests() != settings.lastQueryRestsShop());
    // Two requests, one operation.
    QCOMPARE(m_done->count(), 2);
    QCOMPARE(m_idle->count(), 1);
}

void TestUtmController::chequeWithoutUrlIsLeftAlone()
{
    m_rig->utm().setRoute("POST", QStringLiteral("/xml"), [](const FakeUtm::Request &) {
        return FakeUtm::Response::xml("<A><sign>ABCDEF</sign><ver>2</ver></A>");
    });
    m_bill.url = QStringLiteral("before");
    m_bill.sign = QStringLiteral("before-sign");

    QVERIFY(!m_controller->sendBill(m_bill));

    QCOMPARE(m_bill.url, QStringLiteral("before"));
    QCOMPARE(m_bill.sign, QStringLiteral("before-sign"));
    QCOMPARE(m_messages->count(), 0);
    QCOMPARE(m_errors->count(), 0);
    QVERIFY(!m_controller->hasError());
    QCOMPARE(m_done->count(), 1);
}

void TestUtmController::deletionLowersTheInboxCount_data()
{
    QTest::addColumn<bool>("incoming");
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("count");

    QTest::newRow("inbox, deleted") << true << true << 4;
    QTest::newRow("inbox, refused") << true << false << 5;
    QTest::newRow("outbox, deleted") << false << true << 5;
}

void TestUtmController::deletionLowersTheInboxCount()
{
    QFETCH(bool, incoming);
    QFETCH(bool, present);
    QFETCH(int, count);

    FakeUtm &utm = m_rig->utm();
    QString url = incoming ? utm.addIncoming(QStringLiteral("WayBill_v3"), WaybillDocument)
                           : utm.addOutgoing(QStringLiteral("WayBill_v3"), WaybillDocument);
    if (!present)
        url += QStringLiteral("0");
    QVERIFY(DbSettingsController().setLastUtmItemsCount(5));

    QCOMPARE(m_controller->deleteItem(url), present);

    QCOMPARE(DbSettingsController().lastUtmItemsCount(), count);
    QCOMPARE(m_done->count(), 1);
    QVERIFY(m_rig->log().messages().contains(QStringLiteral("Удаление документа %1").arg(url)));
}

void TestUtmController::badParameterShowsTheDialogAndSendsNothing()
{
    QVERIFY(!m_controller->setInfoVersion(7));
    AutoAnswerDialogs::openHeld();

    QCOMPARE(m_rig->utm().requestCount(), 0);
    QCOMPARE(m_rig->dialogs().count(), 1);
    QCOMPARE(m_rig->dialogs().last().kind, AutoAnswerDialogs::ErrorRequest);
    QVERIFY(!m_controller->hasError());
    QCOMPARE(m_errors->count(), 0);
    QCOMPARE(m_done->count(), 1);
}

void TestUtmController::operationInsideAWaitIsRefused()
{
    FakeUtm &utm = m_rig->utm();
    const QString document = utm.addIncoming(QStringLiteral("WayBill_v3"), WaybillDocument);
    // Long enough for the timer below, well inside the connection time-out.
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QStringLiteral("/opt/out")));

    bool innerRan = false;
    bool busyInside = false;
    bool innerFailed = false;
    QString innerText;
    UrlItems innerResult{UrlItem()};
    QDateTime innerTime;
    whenTrue(
        m_controller, [&] { return utm.requestCount() >= 1; },
        [&] {
            innerRan = true;
            busyInside = m_controller->isBusy();
            innerTime = QDateTime::currentDateTime();
            innerResult = m_controller->getQueries();
            innerFailed = m_controller->hasError();
            innerText = m_controller->errorText();
        });

    const QDateTime before = QDateTime::currentDateTime();
    const UrlItems outer = m_controller->getResponses(false);

    QVERIFY(innerRan);
    QVERIFY(busyInside);
    QVERIFY(innerResult.isEmpty());
    // Its caller learns that nothing was done, as from any failed call; the
    // UTM has not failed, so no error of the UTM goes out. The outer call
    // that succeeded reads its own state.
    QVERIFY(innerFailed);
    QCOMPARE(innerText, QStringLiteral("Запрос не выполнен"));
    QCOMPARE(m_errors->count(), 0);
    QCOMPARE(FakeUtm::urlsIn(outer), QStringList{document});
    QVERIFY(!m_controller->hasError());
    // The refused call stamped no request time of its own.
    QVERIFY(m_controller->lastRequestTime() >= before);
    QVERIFY(m_controller->lastRequestTime() < innerTime);
    QCOMPARE(utm.requestCount(), 1);
    QCOMPARE(utm.lastRequest().path, QStringLiteral("/opt/out"));
    QCOMPARE(m_done->count(), 1);
    QCOMPARE(messageTexts(*m_messages),
             (QStringList{QStringLiteral("Запрос входящих..."), QString()}));
    QCOMPARE(m_idle->count(), 1);
    QVERIFY(!m_controller->isBusy());
    bool refusalLogged = false;
    for (const QString &warning : m_rig->log().warnings())
        refusalLogged
            = refusalLogged || warning.contains(QStringLiteral("идёт другой обмен с УТМ"));
    QVERIFY(refusalLogged);
}

// The system's signal came while the main thread was held (a write waiting
// for another program's lock): an exchange asked for then is not begun, and
// it lets no other work of the thread run meanwhile, which could rewrite
// what its caller reads next. The stop's notice waits for the event loop
// the caller returns to.
void TestUtmController::exchangeAfterTheSignalRunsNothingElse()
{
    const int before = m_rig->utm().requestCount();
    bool ranMeanwhile = false;
    QTimer::singleShot(0, this, [&ranMeanwhile] { ranMeanwhile = true; });
    RunEnd::mark();
    const UrlItems listed = m_controller->getResponses(false);
    QVERIFY(!ranMeanwhile);
    QVERIFY(listed.isEmpty());
    QCOMPARE(m_rig->utm().requestCount(), before);
    QTRY_VERIFY(ranMeanwhile);
}

QTEST_MAIN(TestUtmController)
#include "tst_utmcontroller.moc"
