#include "controllers/serverthreadscontroller.h"
#include "controllers/utmcontroller.h"
#include "db/dbactscontroller.h"
#include "db/dbconnector.h"
#include "db/dbpersonscontroller.h"
#include "db/dbsettingscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/corerig.h"
#include "fixtures/dbsql.h"
#include "fixtures/deniedread.h"
#include "fixtures/egaissamples.h"
#include "fixtures/inboxsamples.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/waitfor.h"
#include "fixtures/writelock.h"
#include "fixtures/xmltestutils.h"
#include "settings/settings.h"

#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

const QString OtherFsrarId = QStringLiteral("030000999999");

// "METHOD target" of every request the fake UTM saw.
QStringList requestLines(const FakeUtm &utm)
{
    QStringList lines;
    for (const FakeUtm::Request &request : utm.requests())
        lines << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.target;
    return lines;
}

int countContaining(const QStringList &texts, const QString &part)
{
    int count = 0;
    for (const QString &text : texts)
        count += text.contains(part) ? 1 : 0;
    return count;
}

QDateTime secondsAgo(qint64 seconds)
{
    QDateTime now = QDateTime::currentDateTime();
    return now.addMSecs(-now.time().msec()).addSecs(-seconds);
}

// A stock act ready to go, with no waybill.
// The act's server state as stored.
QString srvState(int actId)
{
    return DbSql::value(QStringLiteral("select srv_state from acts where id = %1").arg(actId));
}

int insertDeferredWriteOff(int status)
{
    ActItem act = EgaisSamples::stockAct(ActItem::WriteOff);
    act.status = status;
    act.utmState = UtmStoredItem::NotSent;
    return DbActsController().insertAct(act);
}

} // namespace

class TestUtmSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstSessionAtStart();
    void foreignFsrarIdClosesTheGate();
    void gate_data();
    void gate();
    void inboxCount_data();
    void inboxCount();
    void newDocumentsBehindAnEqualCount_data();
    void newDocumentsBehindAnEqualCount();
    void failedSyncIsTriedAgain_data();
    void failedSyncIsTriedAgain();
    void documentLeftByAPassingFailureComesAtTheNextSession_data();
    void documentLeftByAPassingFailureComesAtTheNextSession();
    void unservableDocumentHoldsUpOnlyTheWaybills_data();
    void unservableDocumentHoldsUpOnlyTheWaybills();
    void controllerSignalsComeOutOfTheCore();
    void storeQueryGap_data();
    void storeQueryGap();
    void scheduledStoreQuery_data();
    void scheduledStoreQuery();
    void completionQueries_data();
    void completionQueries();
    void completionQueriesEndAtTheStop();
    void infoVersion();
    void deferredActs_data();
    void deferredActs();
    void deferredDocumentsBusyTextEnds_data();
    void deferredDocumentsBusyTextEnds();
    void deferredWaybillBusyTextEndsWhenItsRowCannotBeRead();
    void failedStoreQueryIsNotCounted();
    void busyControllerPutsTheSessionOff();
    void refusedCallIsNotTheUtmsFailure_data();
    void refusedCallIsNotTheUtmsFailure();
    void unconfirmedSendingsAreToldThroughTheGate_data();
    void unconfirmedSendingsAreToldThroughTheGate();
    void gateClosingMidSessionStopsItsLaterSteps();
    void failedHomePageStaysFailedWhateverItsBoxRuns();
    void chequeThatWaitedForTheHomePageMeetsWhatItTold();

private:
    TessarinCore *start();
    void runSession();

    std::unique_ptr<CoreRig> m_rig;
    TessarinCore *m_core = nullptr;
};

void TestUtmSession::init()
{
    m_rig.reset(new CoreRig);
    QVERIFY(m_rig->isValid());
}

void TestUtmSession::cleanup()
{
    m_core = nullptr;
    m_rig.reset();
}

TessarinCore *TestUtmSession::start()
{
    m_core = m_rig->startCore();
    return m_core;
}

void TestUtmSession::runSession()
{
    QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));
}

void TestUtmSession::firstSessionAtStart()
{
    m_rig->setIniValue(QStringLiteral("network/utm_update_store_interval"), 24);
    m_core = m_rig->makeCore();
    m_core->init();

    QCOMPARE(requestLines(m_rig->utm()),
             (QStringList{QStringLiteral("GET /"), QStringLiteral("GET /opt/out?refresh=true"),
                          QStringLiteral("POST /opt/in/QueryRests_v2"),
                          QStringLiteral("POST /opt/in/QueryRestsShop_v2"),
                          QStringLiteral("POST /opt/in/InfoVersionTTN"),
                          QStringLiteral("GET /opt/in")}));
    DbSettingsController settings;
    QCOMPARE(settings.infoVersion(), 3);
    QCOMPARE(settings.storeState(), 1);
    QVERIFY(settings.lastScheduledStoreUpdate().isValid());
    QVERIFY(m_core->serviceState()->isUtmOnline());
    QVERIFY(!m_core->serviceState()->isFsrarIdMismatch());
    QCOMPARE(m_rig->spies().stateChanged->count(), 1);
}

void TestUtmSession::foreignFsrarIdClosesTheGate()
{
    m_rig->setIniValue(QStringLiteral("requisites/fsrar_id"), OtherFsrarId);
    m_core = m_rig->makeCore();
    m_core->init();

    QCOMPARE(requestLines(m_rig->utm()),
             (QStringList{QStringLiteral("GET /"), QStringLiteral("GET /opt/in")}));
    QVERIFY(m_core->serviceState()->isFsrarIdMismatch());
    QVERIFY(!m_core->isWorkAllowed());
    QCOMPARE(m_rig->spies().serviceError->count(), 0);

    Settings::setFsrarId(QString::fromLatin1(CoreRig::FsrarId));
    runSession();
    QVERIFY(!m_core->serviceState()->isFsrarIdMismatch());
    QVERIFY(m_core->isWorkAllowed());
}

void TestUtmSession::gate_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("utmId");
    QTest::addColumn<QString>("ownId");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("error"); // what the refusal reports
    QTest::addColumn<bool>("blockedWarning");

    const QString id = QString::fromLatin1(CoreRig::FsrarId);
    QTest::newRow("online, same") << true << id << id << false << true << "" << false;
    QTest::newRow("online, other") << true << OtherFsrarId << id << false << false << "" << false;
    QTest::newRow("online, other case")
        << true << QStringLiteral("ab0000443640") << QStringLiteral("AB0000443640") << false
        << false << "" << false;
    QTest::newRow("online, own empty") << true << id << "" << false << false << "" << false;
    QTest::newRow("online, refused") << true << id << id << true << false << "" << true;
    QTest::newRow("offline, other") << false << OtherFsrarId << id << false << true << "" << false;
    QTest::newRow("offline, refused")
        << false << id << id << true << false << "Нет связи с УТМ" << false;
}

void TestUtmSession::gate()
{
    QFETCH(bool, online);
    QFETCH(QString, utmId);
    QFETCH(QString, ownId);
    QFETCH(bool, refused);
    QFETCH(bool, allowed);
    QFETCH(QString, error);
    QFETCH(bool, blockedWarning);

    start();
    UtmInfo info = Settings::lastUtmInfo();
    info.setFsrarId(utmId);
    Settings::setLastUtmInfo(info);
    Settings::setFsrarId(ownId);
    m_core->serviceState()->setUtmOnline(online);
    m_core->serviceState()->setWorkRefused(refused);

    QCOMPARE(m_core->isWorkAllowed(), allowed);
    if (allowed)
        return;
    m_rig->spies().serviceError->clear();
    const int warningsBefore = m_rig->log().warnings().size();
    QVERIFY(!m_core->queryStore());
    QCOMPARE(m_rig->utm().requestCount(), 0);
    const QStringList warnings = m_rig->log().warnings().mid(warningsBefore);
    QCOMPARE(countContaining(warnings, QStringLiteral("Терминал заблокирован")),
             blockedWarning ? 1 : 0);
    QSignalSpy &errors = *m_rig->spies().serviceError;
    QCOMPARE(errors.count(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty())
        QCOMPARE(errors.at(0).at(0).value<ServiceError>().message, error);
    QVERIFY(!DbSettingsController().lastQueryAllRestsRequest().isValid());
}

void TestUtmSession::inboxCount_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("listed");

    QTest::newRow("2 new") << 3 << 5;
    QTest::newRow("equal") << 4 << 4;
    QTest::newRow("fewer") << 3 << 1;
}

void TestUtmSession::inboxCount()
{
    QFETCH(int, stored);
    QFETCH(int, listed);

    start();
    for (int i = 0; i < listed; ++i)
        m_rig->utm().addIncoming(QStringLiteral("ReplyClient_v2"), "<A/>");
    DbSettingsController settings;
    settings.setLastUtmItemsCount(stored);
    const int before = m_rig->log().messages().size();

    runSession();

    QCOMPARE(m_core->serviceState()->utmNewItemsCount(), listed - stored);
    QCOMPARE(countContaining(
                 m_rig->log().messages().mid(before),
                 QStringLiteral("Изменение количества документов в УТМ: %1").arg(listed - stored)),
             listed == stored ? 0 : 1);
    QCOMPARE(settings.lastUtmItemsCount(), listed);
}

void TestUtmSession::newDocumentsBehindAnEqualCount_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("restart with a stale count") << true;
    QTest::newRow("arrivals balance deletions") << false;
}

// A waybill and its form B arrive while the stored count already equals the
// number of documents in the UTM: they are fetched and stored all the same.
void TestUtmSession::newDocumentsBehindAnEqualCount()
{
    QFETCH(bool, restart);
    FakeUtm &utm = m_rig->utm();
    const auto addPair = [&] {
        InboxSamples::addWaybillV3(utm, "A", "TTN-0000000001",
                                   QString::fromLatin1(CoreRig::FsrarId));
    };
    if (restart) {
        // The last run stopped before the session that would have put the
        // count right.
        start();
        DbSettingsController().setLastUtmItemsCount(2);
        m_rig->destroyCore();
        addPair();
        start();
    } else {
        // Two documents nobody takes, gone from the UTM meanwhile.
        utm.addIncoming(QStringLiteral("ReplyNATTN"), "<A/>");
        utm.addIncoming(QStringLiteral("ReplyNATTN"), "<A/>");
        start();
        QCOMPARE(DbSettingsController().lastUtmItemsCount(), 2);
        utm.clearIncoming();
        addPair();
        runSession();
    }
    QCOMPARE(utm.incomingUrls(), QStringList());
    QCOMPARE(DbSql::rows("select wbr_id from docs"), QStringList{"TTN-0000000001"});
}

void TestUtmSession::failedSyncIsTriedAgain_data()
{
    QTest::addColumn<bool>("countChanged");
    QTest::newRow("count changed") << true;
    QTest::newRow("count equal, listing changed") << false;
}

// A waybill and its form B arrive, and the synchronisation's own listing
// times out: the next session synchronises again, whatever the count says.
void TestUtmSession::failedSyncIsTriedAgain()
{
    QFETCH(bool, countChanged);
    const int timeoutMs = 1000;
    m_rig->setIniValue(QStringLiteral("network/connection_timeout"), timeoutMs);
    start();
    FakeUtm &utm = m_rig->utm();
    InboxSamples::addWaybillV3(utm, "A", "TTN-0000000001", QString::fromLatin1(CoreRig::FsrarId));
    if (!countChanged)
        DbSettingsController().setLastUtmItemsCount(2);
    utm.clearRequests();
    // The home page, the listing that counts, then the synchronisation's own.
    FakeUtm::Fault late = FakeUtm::Fault::atRequest(3, FakeUtm::Fault::Delay);
    late.delayMs = CoreRig::LateAnswerMs;
    // The next session's exchanges wait as ever.
    FakeUtm::usualWaitBackAt(late, CoreRig::ConnectionTimeoutMs);
    utm.addFault(late);
    runSession();
    const QString listing = QStringLiteral("GET /opt/out?refresh=true");
    QCOMPARE(requestLines(utm).mid(0, 3), (QStringList{QStringLiteral("GET /"), listing, listing}));
    QCOMPARE(utm.incomingUrls().size(), 2);

    runSession();
    QCOMPARE(utm.incomingUrls(), QStringList());
    QCOMPARE(DbSql::rows("select wbr_id from docs"), QStringList{"TTN-0000000001"});
}

void TestUtmSession::documentLeftByAPassingFailureComesAtTheNextSession_data()
{
    // What fails once in the first session, and how many pairs are listed.
    QTest::addColumn<QString>("failing");
    QTest::addColumn<int>("pairs");
    QTest::newRow("the waybill's fetch answering 500") << "get waybill 500" << 1;
    QTest::newRow("the waybill's fetch timing out") << "get waybill late" << 1;
    QTest::newRow("its form B's fetch answering 500") << "get form B 500" << 1;
    QTest::newRow("its form B's fetch timing out") << "get form B late" << 1;
    QTest::newRow("the insert failing") << "insert" << 1;
    QTest::newRow("the waybill's DELETE answering 500") << "delete waybill 500" << 1;
    QTest::newRow("another program's write lock through the synchronisation") << "lock" << 3;
}

// A waybill and its form B met a failure that passes: the synchronisation
// leaves them in the UTM, and the next session takes them in, whatever the
// count and the listing say then.
void TestUtmSession::documentLeftByAPassingFailureComesAtTheNextSession()
{
    QFETCH(QString, failing);
    QFETCH(int, pairs);
    const bool late = failing.endsWith(QLatin1String("late"));
    const int timeoutMs = 1000;
    if (late)
        m_rig->setIniValue(QStringLiteral("network/connection_timeout"), timeoutMs);
    start();
    FakeUtm &utm = m_rig->utm();
    for (int n = 1; n <= pairs; ++n)
        InboxSamples::addWaybillV3(utm, QStringLiteral("A-%1").arg(n),
                                   QStringLiteral("TTN-000000000%1").arg(n),
                                   QString::fromLatin1(CoreRig::FsrarId));
    const QStringList listed = utm.incomingUrls();
    const QString waybillPath = QUrl(listed.at(0)).path();
    const QString formBPath = QUrl(listed.at(1)).path();

    std::unique_ptr<InjectedFailure> insert;
    std::unique_ptr<WriteLock> lock;
    QMetaObject::Connection giveBack;
    if (failing.startsWith(QLatin1String("get"))) {
        const QString path = failing.contains(QLatin1String("waybill")) ? waybillPath : formBPath;
        FakeUtm::Fault fault = late ? FakeUtm::Fault::delay(CoreRig::LateAnswerMs, path, 1)
                                    : FakeUtm::Fault::of(FakeUtm::Fault::HttpError, path, 1);
        fault.method = "GET";
        // The exchanges after the late one wait as ever.
        if (late)
            FakeUtm::usualWaitBackAt(fault, CoreRig::ConnectionTimeoutMs);
        utm.addFault(fault);
    } else if (failing == QLatin1String("delete waybill 500")) {
        FakeUtm::Fault fault = FakeUtm::Fault::of(FakeUtm::Fault::HttpError, waybillPath, 1);
        fault.method = "DELETE";
        fault.acts = false;
        utm.addFault(fault);
    } else if (failing == QLatin1String("insert")) {
        insert.reset(new InjectedFailure(QStringLiteral("docs"), QStringLiteral("insert"), 1));
        QVERIFY(insert->isValid());
    } else {
        // Held while every waybill is stored, given back once the
        // synchronisation has ended; each write waits for it only briefly.
        QVERIFY(
            QSqlQuery(DbConnector().database()).exec(QStringLiteral("PRAGMA busy_timeout = 50")));
        lock.reset(new WriteLock(DbConnector::databasePath()));
        QVERIFY(lock->ok);
        giveBack = connect(m_core->utmController(), &UtmController::idle, this, [&] {
            if (lock && requestLines(utm).contains(QStringLiteral("GET ") + waybillPath))
                lock.reset();
        });
    }

    runSession();
    disconnect(giveBack);
    insert.reset();
    lock.reset();
    utm.clearFaults();
    QVERIFY(!utm.incomingUrls().isEmpty());

    runSession();
    QCOMPARE(utm.incomingUrls(), QStringList());
    QCOMPARE(DbSql::count(QStringLiteral("docs")), pairs);
}

void TestUtmSession::unservableDocumentHoldsUpOnlyTheWaybills_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("first-version waybill") << "WayBill";
    QTest::newRow("third-version waybill") << "WayBill_v3";
    QTest::newRow("form B") << "FORM2REGINFO";
}

// A document that the UTM lists but cannot serve, among four waybills with
// their form B and a backlog that stays in the UTM by rule (tickets on a
// stored waybill, a ticket of a type the program ignores, a stock reply to
// an older query, a waybill of another organisation, a form B without its
// waybill): the four wait with it, each told once, since the document not
// served could be another version of one of them or its form B; it is
// told once and fetched again once a session, until it is gone, and
// nothing of the backlog is fetched twice, by the sessions nor by the
// user's reload.
void TestUtmSession::unservableDocumentHoldsUpOnlyTheWaybills()
{
    QFETCH(QString, type);
    start();
    FakeUtm &utm = m_rig->utm();
    QSignalSpy &errors = *m_rig->spies().serviceError;
    const QString fsrar = QString::fromLatin1(CoreRig::FsrarId);
    const QString dead = QStringLiteral("opt/out/%1/91").arg(type);
    const QString listing = QStringLiteral("GET /opt/out?refresh=true");
    const QString fetchDead = QStringLiteral("GET /") + dead;
    const auto session = [&] {
        errors.clear();
        utm.clearRequests();
        runSession();
        return requestLines(utm).count(fetchDead);
    };
    utm.addListingEntry(true, utm.baseUrl() + dead);
    for (int n = 1; n <= 4; ++n)
        InboxSamples::addWaybillV3(utm, QStringLiteral("A-%1").arg(n),
                                   QStringLiteral("TTN-000000000%1").arg(n), fsrar);
    for (int n = 0; n < 6; ++n) {
        FakeUtm::Ticket ticket;
        ticket.docType = QStringLiteral("WayBill_v3");
        ticket.regId = QStringLiteral("TTN-0000000001");
        ticket.operation = true;
        ticket.date = ticket.date.addSecs(n);
        utm.addIncoming(QStringLiteral("Ticket"), FakeUtm::ticket(ticket));
    }
    FakeUtm::Ticket ignored;
    ignored.docType = QStringLiteral("RepProducedProduct");
    utm.addIncoming(QStringLiteral("Ticket"), FakeUtm::ticket(ignored));
    DbSettingsController().setLastQueryRests(QStringLiteral("rests-query-2"));
    utm.addIncoming(QStringLiteral("ReplyRests_v2"),
                    XmlTestUtils::readFixture(QStringLiteral("application/records/data/"
                                                             "replyrests_v2.xml")),
                    QStringLiteral("rests-query-1"));
    const QString foreign = utm.addIncoming(
        QStringLiteral("WayBill_v3"), InboxSamples::waybillV3(QStringLiteral("F-1"), OtherFsrarId));
    utm.addIncoming(QStringLiteral("FORM2REGINFO"),
                    InboxSamples::formBV2(InboxSamples::formBOfV3(
                        QStringLiteral("Z-1"), QStringLiteral("TTN-0000000099"), fsrar)));
    const int backlog = utm.incomingUrls().size() - 1 - 8;

    QCOMPARE(session(), 1);
    QCOMPARE(utm.incomingUrls().size(), 1 + backlog + 8);
    QCOMPARE(DbSql::count(QStringLiteral("docs")), 0);
    // The tickets wait for their waybill.
    QCOMPARE(DbSql::count(QStringLiteral("doc_tickets")), 0);
    QCOMPARE(errors.count(), 1 + 4);
    QVERIFY2(errors.first().at(0).value<ServiceError>().message.contains(dead),
             qPrintable(errors.first().at(0).value<ServiceError>().message));
    // The home page, the count's listing, the synchronisation's listing and
    // the one fetch.
    for (int n = 2; n <= 4; ++n) {
        QCOMPARE(session(), 1);
        QCOMPARE(requestLines(utm),
                 (QStringList{QStringLiteral("GET /"), listing, listing, fetchDead}));
        QCOMPARE(errors.count(), 0);
    }
    utm.clearRequests();
    m_core->syncDocuments();
    QCOMPARE(requestLines(utm), (QStringList{listing, fetchDead}));
    QCOMPARE(DbSql::count(QStringLiteral("doc_tickets")), 0);

    // Gone and back: told again, and a document listed anew is met anew.
    utm.clearIncoming();
    QCOMPARE(session(), 0);
    utm.addListingEntry(true, utm.baseUrl() + dead);
    utm.addListingEntry(true, foreign);
    QCOMPARE(session(), 1);
    QCOMPARE(requestLines(utm).count(QStringLiteral("GET ") + QUrl(foreign).path()), 1);
    QCOMPARE(errors.count(), 2);
}

void TestUtmSession::controllerSignalsComeOutOfTheCore()
{
    start();
    UtmController *utm = m_core->utmController();
    CoreRig::Spies &spies = m_rig->spies();
    spies.serviceError->clear();
    spies.utmRequestDone->clear();
    spies.serviceMessage->clear();

    emit utm->utmError(ServiceError::utmError(QStringLiteral("Сбой")));
    QCOMPARE(spies.serviceError->count(), 1);
    QCOMPARE(m_core->serviceState()->utmError().message, QStringLiteral("Сбой"));
    QCOMPARE(m_core->serviceState()->lastError().message, QStringLiteral("Сбой"));

    utm->resetError();
    emit utm->reqDone();
    QCOMPARE(spies.utmRequestDone->count(), 1);
    QVERIFY(utm->lastRequestTime().isValid());
    QCOMPARE(m_core->serviceState()->utmLastResponseTime(), utm->lastRequestTime());

    emit utm->utmMessage(ServiceMessage::utmMessage(QStringLiteral("Ход"), true));
    QCOMPARE(spies.serviceMessage->count(), 1);
    QCOMPARE(spies.serviceMessage->at(0).at(0).value<ServiceMessage>().message,
             QStringLiteral("Ход"));
}

void TestUtmSession::storeQueryGap_data()
{
    QTest::addColumn<int>("age");
    QTest::addColumn<bool>("sent");

    // The clock runs on while the session works: the rows short of the
    // limit keep half a minute in hand so that a slow machine can't cross it.
    QTest::newRow("3570 s") << 3570 << false;
    QTest::newRow("3600 s") << 3600 << true;
}

void TestUtmSession::storeQueryGap()
{
    QFETCH(int, age);
    QFETCH(bool, sent);

    start();
    DbSettingsController settings;
    const QDateTime stamp = secondsAgo(age);
    settings.setLastQueryAllRestsRequest(stamp);
    m_rig->spies().serviceError->clear();

    QCOMPARE(m_core->queryStore(), sent);
    QCOMPARE(m_rig->utm().requestCount(), sent ? 2 : 0);
    QCOMPARE(settings.lastQueryAllRestsRequest() != stamp, sent);
    QCOMPARE(settings.storeState(), sent ? 1 : 0);
    if (!sent) {
        QCOMPARE(m_rig->spies().serviceError->count(), 1);
        QCOMPARE(m_rig->spies().serviceError->at(0).at(0).value<ServiceError>().message,
                 QStringLiteral("Слишком частые запросы остатков"));
    }
}

void TestUtmSession::scheduledStoreQuery_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("age"); // -1: never
    QTest::addColumn<bool>("sent");

    QTest::newRow("24 h, never before") << 24 << -1 << true;
    QTest::newRow("24 h, at 86370 s") << 24 << 86370 << false;
    QTest::newRow("24 h, at 86401 s") << 24 << 86401 << true;
    QTest::newRow("off, never before") << 0 << -1 << false;
}

void TestUtmSession::scheduledStoreQuery()
{
    QFETCH(int, interval);
    QFETCH(int, age);
    QFETCH(bool, sent);

    start();
    Settings::setUtmUpdateStoreInterval(quint32(interval));
    DbSettingsController settings;
    const QDateTime stamp = age < 0 ? QDateTime() : secondsAgo(age);
    settings.set(DbSettingsController::LAST_SCHEDULED_STORE_UPDATE,
                 age < 0 ? QVariant(QString()) : QVariant(stamp));

    runSession();

    const QStringList lines = requestLines(m_rig->utm());
    QCOMPARE(lines.contains(QStringLiteral("POST /opt/in/QueryRests_v2")), sent);
    if (sent)
        QVERIFY(settings.lastScheduledStoreUpdate() > stamp);
    else
        QCOMPARE(settings.lastScheduledStoreUpdate(), stamp);
}

void TestUtmSession::completionQueries_data()
{
    QTest::addColumn<int>("age"); // -1: never
    QTest::addColumn<bool>("incomplete");
    QTest::addColumn<bool>("asked");

    QTest::newRow("never before") << -1 << true << true;
    QTest::newRow("at 2370 s") << 2370 << true << false;
    QTest::newRow("at 2400 s") << 2400 << true << true;
    QTest::newRow("nothing incomplete") << -1 << false << false;
}

void TestUtmSession::completionQueries()
{
    QFETCH(int, age);
    QFETCH(bool, incomplete);
    QFETCH(bool, asked);

    start();
    PersonItem person = EgaisSamples::customer();
    if (incomplete)
        person.address.regionCode.clear();
    QVERIFY(DbPersonsController().savePersonWithXmlVersion(person) > 0);
    DbSettingsController settings;
    const QDateTime stamp = age < 0 ? QDateTime() : secondsAgo(age);
    settings.set(DbSettingsController::LAST_QUERY_INCOMPLETE_PERSONS_DATE,
                 age < 0 ? QVariant(QString()) : QVariant(stamp));

    runSession();

    const QStringList lines = requestLines(m_rig->utm());
    QCOMPARE(lines.contains(QStringLiteral("POST /opt/in/QueryClients_v2")), asked);
    if (asked)
        QVERIFY(settings.lastQueryIncompletePersonsDate() > stamp);
    else
        QCOMPARE(settings.lastQueryIncompletePersonsDate(), stamp);
}

// The program ends while the session asks the UTM about incomplete
// organisations, one after another: the question in flight ends, no other
// is begun, and the next start asks about them again at once.
void TestUtmSession::completionQueriesEndAtTheStop()
{
    start();
    for (int i = 1; i <= 5; ++i) {
        PersonItem person = EgaisSamples::customer();
        person.clientRegId = QStringLiteral("03000019400%1").arg(i);
        person.inn = QStringLiteral("501234567%1").arg(i);
        person.address.regionCode.clear();
        QVERIFY(DbPersonsController().savePersonWithXmlVersion(person) > 0);
    }
    DbSettingsController settings;
    settings.set(DbSettingsController::LAST_QUERY_INCOMPLETE_PERSONS_DATE, QVariant(QString()));
    const QString asking = QStringLiteral("POST /opt/in/QueryClients_v2");
    FakeUtm &utm = m_rig->utm();
    utm.clearRequests();
    utm.addFault(FakeUtm::Fault::delay(500, QStringLiteral("/opt/in/QueryClients_v2"), 1));
    whenTrue(
        m_core, [&utm, &asking] { return requestLines(utm).contains(asking); },
        [this] { m_core->beginStop(); });

    runSession();
    QCOMPARE(requestLines(utm).count(asking), 1);
    m_rig->destroyCore();

    // The next start, whose first session runs in its start.
    utm.clearRequests();
    m_core = m_rig->makeCore();
    m_core->init();
    QCOMPARE(requestLines(utm).count(asking), 5);
}

void TestUtmSession::infoVersion()
{
    start();
    // At version 3 nothing is asked.
    runSession();
    QVERIFY(!requestLines(m_rig->utm()).contains(QStringLiteral("POST /opt/in/InfoVersionTTN")));

    DbSettingsController settings;
    settings.setInfoVersion(2);
    m_rig->utm().addFault(
        FakeUtm::Fault::httpError(500, "fault", QStringLiteral("/opt/in/InfoVersionTTN"), 1));
    m_rig->utm().clearRequests();
    runSession();
    QVERIFY(requestLines(m_rig->utm()).contains(QStringLiteral("POST /opt/in/InfoVersionTTN")));
    QCOMPARE(settings.infoVersion(), 2);

    m_rig->utm().clearRequests();
    runSession();
    QVERIFY(requestLines(m_rig->utm()).contains(QStringLiteral("POST /opt/in/InfoVersionTTN")));
    QCOMPARE(settings.infoVersion(), 3);
}

void TestUtmSession::deferredActs_data()
{
    // The server state the acts wait in, and what the sessions leave of it
    // after a failed and after a good send.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("afterFailure");
    QTest::addColumn<QString>("afterSend");
    // Made on the server: the session reports what became of it.
    QTest::newRow("made on the server")
        << int(ServerSyncedItem::ReceivedFromServer) << QString("12") << QString("15");
    // Made here: the document queue takes the act itself to the server.
    QTest::newRow("made here") << int(ServerSyncedItem::ReadyToSend) << QString("0")
                               << QString("0");
    QTest::newRow("made here, handed on to the server")
        << int(ServerSyncedItem::SentToServer) << QString("4") << QString("4");
    QTest::newRow("made on the server, to be sent")
        << int(ServerSyncedItem::ServerDocToSend) << QString("12") << QString("15");
    // Neither group: no report, and the state stays as it was.
    QTest::newRow("not ready for the server")
        << int(ServerSyncedItem::NotReadyToSend) << QString("99") << QString("99");
    QTest::newRow("draft") << int(ServerSyncedItem::Draft) << QString("100") << QString("100");
    QTest::newRow("a state no group has") << 7 << QString("7") << QString("7");
}

void TestUtmSession::deferredActs()
{
    QFETCH(int, status);
    QFETCH(QString, afterFailure);
    QFETCH(QString, afterSend);
    start();
    const int first = insertDeferredWriteOff(status);
    const int second = insertDeferredWriteOff(status);
    QVERIFY(first > 0 && second > first);
    DbActsController acts;

    // None while the UTM does not answer.
    m_rig->utm().setRefusing(true);
    runSession();
    QCOMPARE(acts.loadAct(first).utmState, int(UtmStoredItem::NotSent));
    m_rig->utm().setRefusing(false);

    // The first one fails and is not picked again.
    m_rig->utm().addFault(
        FakeUtm::Fault::httpError(500, "fault", QStringLiteral("/opt/in/ActWriteOff_v2"), 1));
    runSession();
    QCOMPARE(acts.loadAct(first).utmState, int(UtmStoredItem::SendFailed));
    QCOMPARE(acts.loadAct(second).utmState, int(UtmStoredItem::NotSent));
    QCOMPARE(srvState(first), afterFailure);
    QCOMPARE(srvState(second), QString::number(status));

    m_rig->utm().clearRequests();
    runSession();
    const ActItem sent = acts.loadAct(second);
    QCOMPARE(sent.utmState, int(UtmStoredItem::ProcessedInUtm));
    QVERIFY(!sent.guid.isEmpty());
    // The UTM lists the act under the url of its answer.
    QStringList replyIds;
    for (const UrlItem &item : m_core->utmController()->getQueries())
        replyIds << item.value(QStringLiteral("guid"));
    QVERIFY(replyIds.contains(sent.guid));
    QCOMPARE(acts.loadAct(first).utmState, int(UtmStoredItem::SendFailed));
    QCOMPARE(srvState(second), afterSend);
    QCOMPARE(srvState(first), afterFailure);
    QCOMPARE(countContaining(requestLines(m_rig->utm()), QStringLiteral("ActWriteOff_v2")), 1);
}

void TestUtmSession::deferredDocumentsBusyTextEnds_data()
{
    QTest::addColumn<bool>("waybill");
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("last"); // the core's last message
    QTest::newRow("sent") << false << "sent"
                          << "Акт отправлен";
    QTest::newRow("refused by the UTM") << false << "refused"
                                        << "Акт помечен как ошибочный";
    QTest::newRow("the gate closed at its message") << false << "gate"
                                                    << "";
    QTest::newRow("its sending not marked") << false << "unmarked"
                                            << "";
    QTest::newRow("taken by the UTM, not stored") << false << "unstored"
                                                  << "";
    QTest::newRow("a waybill sent") << true << "sent"
                                    << "Накладная отправлена";
    QTest::newRow("a waybill refused by the UTM") << true << "refused"
                                                  << "";
    QTest::newRow("a waybill's sending not marked") << true << "unmarked"
                                                    << "";
    QTest::newRow("a waybill taken by the UTM, not stored") << true << "unstored"
                                                            << "";
}

// The busy text of a deferred act ("Отправляю в УТМ отложенный акт...") or
// waybill ends on every road: with the document's verdict, or with an empty,
// not busy message when it stays as it was; an error told on the way stays
// on the status line.
void TestUtmSession::deferredDocumentsBusyTextEnds()
{
    QFETCH(bool, waybill);
    QFETCH(QString, road);
    QFETCH(QString, last);
    start();
    int id = 0;
    if (waybill) {
        WaybillItem sample = EgaisSamples::outgoingWaybill();
        sample.utmState = UtmStoredItem::NotSent;
        id = DbWaybillsController().insertWaybill(sample);
    } else {
        id = insertDeferredWriteOff(ServerSyncedItem::ReadyToSend);
    }
    QVERIFY(id > 0);
    const QString table = waybill ? QStringLiteral("docs") : QStringLiteral("acts");
    if (road == QLatin1String("refused"))
        m_rig->utm().addFault(FakeUtm::Fault::httpError(
            500, "fault",
            waybill ? QStringLiteral("/opt/in/WayBill") : QStringLiteral("/opt/in/ActWriteOff_v2"),
            1));
    std::unique_ptr<InjectedFailure> unmarked;
    if (road == QLatin1String("unmarked")) {
        unmarked.reset(new InjectedFailure(table, QStringLiteral("update"),
                                           QStringLiteral("new.utm_state = 1")));
        QVERIFY(unmarked->isValid());
    }
    // The write of what the UTM answered fails.
    std::unique_ptr<InjectedFailure> unstored;
    if (road == QLatin1String("unstored")) {
        unstored.reset(
            new InjectedFailure(table, QStringLiteral("update"), QStringLiteral("new.guid <> ''")));
        QVERIFY(unstored->isValid());
    }
    const QString sending
        = (waybill ? QStringLiteral("Отправляю в УТМ отложенную накладную с ID %1")
                   : QStringLiteral("Отправляю в УТМ отложенный акт с ID %1"))
              .arg(id);
    QList<ServiceMessage> told;
    QStringList statusLine;
    QObject context;
    connect(m_core, &TessarinCore::serviceMessage, &context, [&](const ServiceMessage &message) {
        if (message.serviceId != ServiceMessage::CoreService)
            return;
        told << message;
        statusLine << message.message;
        // What a cheque the database refused does to the gate.
        if (road == QLatin1String("gate") && message.message == sending)
            m_core->serviceState()->setWorkRefused(true);
    });
    // What the status line shows in turn: the core's messages and the errors.
    connect(m_core, &TessarinCore::serviceError, &context,
            [&statusLine](const ServiceError &error) { statusLine << error.message; });

    runSession();

    int from = -1;
    for (int i = 0; i < told.size(); ++i) {
        if (told.at(i).message == sending)
            from = i;
    }
    QVERIFY(from >= 0);
    QVERIFY(told.at(from).isProlonged);
    QVERIFY2(from + 1 < told.size(), "the busy text was left running");
    QCOMPARE(told.at(from + 1).message, last);
    QVERIFY(!told.at(from + 1).isProlonged);
    // Its error, when one is told, stays on the status line: the busy text
    // ended before it.
    if (road == QLatin1String("unmarked"))
        QCOMPARE(statusLine.value(statusLine.size() - 1),
                 (waybill ? QStringLiteral("Накладная с ID %1 не отправлена в УТМ: не удалось "
                                           "отметить её в базе")
                          : QStringLiteral("Акт с ID %1 не отправлен в УТМ: не удалось отметить "
                                           "его в базе"))
                     .arg(id));
    if (waybill && road == QLatin1String("refused"))
        QCOMPARE(statusLine.value(statusLine.size() - 1),
                 QStringLiteral("Ошибка отправки накладной в УТМ"));
    if (road == QLatin1String("unstored"))
        QCOMPARE(statusLine.value(statusLine.size() - 1),
                 (waybill ? QStringLiteral("Накладная с ID %1 принята УТМ, но не отмечена в базе "
                                           "как отправленная")
                          : QStringLiteral("Акт с ID %1 принят УТМ, но не отмечен в базе как "
                                           "отправленный"))
                     .arg(id));
    const QString sent = waybill ? QStringLiteral("1") : QStringLiteral("2");
    QCOMPARE(
        DbSql::value(QStringLiteral("select utm_state from %1 where id = %2").arg(table).arg(id)),
        road == QLatin1String("sent")           ? sent
            : road == QLatin1String("refused")  ? QStringLiteral("3")
            : road == QLatin1String("unstored") ? QStringLiteral("1")
                                                : QStringLiteral("0"));
}

// A deferred waybill whose row cannot be read when it is to go (the
// database fails the read): its busy text "Отправляю в УТМ отложенную
// накладную..." ends all the same, and the waybill waits for a later session.
void TestUtmSession::deferredWaybillBusyTextEndsWhenItsRowCannotBeRead()
{
    start();
    WaybillItem waybill = EgaisSamples::outgoingWaybill();
    waybill.utmState = UtmStoredItem::NotSent;
    const int id = DbWaybillsController().insertWaybill(waybill);
    QVERIFY(id > 0);
    const QString sending = QStringLiteral("Отправляю в УТМ отложенную накладную с ID %1").arg(id);
    QList<ServiceMessage> told;
    std::unique_ptr<DeniedRead> denied;
    QObject context;
    connect(m_core, &TessarinCore::serviceMessage, &context, [&](const ServiceMessage &message) {
        if (message.serviceId != ServiceMessage::CoreService)
            return;
        told << message;
        if (message.message == sending && !denied)
            denied.reset(new DeniedRead(QStringLiteral("docs"), QStringLiteral("consignee_name")));
    });

    runSession();

    QVERIFY(denied && denied->isValid());
    QCOMPARE(denied->denials(), 1);
    int from = -1;
    for (int i = 0; i < told.size(); ++i) {
        if (told.at(i).message == sending)
            from = i;
    }
    QVERIFY(from >= 0);
    QVERIFY(told.at(from).isProlonged);
    // The status line's next text (a box's is not one).
    const ServiceMessage *next = nullptr;
    for (int i = from + 1; i < told.size() && !next; ++i) {
        if (!told.at(i).isModal)
            next = &told.at(i);
    }
    QVERIFY2(next, "the busy text was left running");
    QVERIFY(!next->isProlonged);
    QCOMPARE(DbSql::value(QStringLiteral("select utm_state from docs where id = %1").arg(id)),
             QStringLiteral("0"));
}

void TestUtmSession::failedStoreQueryIsNotCounted()
{
    start();
    m_rig->utm().addFault(
        FakeUtm::Fault::httpError(500, "fault", QStringLiteral("/opt/in/QueryRests_v2"), 1));
    m_rig->spies().serviceError->clear();
    const int before = m_rig->log().messages().size();

    QVERIFY(!m_core->queryStore());
    DbSettingsController settings;
    QVERIFY(!settings.lastQueryAllRestsRequest().isValid());
    QCOMPARE(settings.storeState(), 0);
    QCOMPARE(
        countContaining(m_rig->log().messages().mid(before), QStringLiteral("Запрос отправлен")),
        0);
    bool reported = false;
    for (const QList<QVariant> &args : *m_rig->spies().serviceError)
        reported = reported
            || args.at(0).value<ServiceError>().message == QStringLiteral("Запрос не выполнен");
    QVERIFY(reported);

    m_rig->utm().clearRequests();
    QVERIFY(m_core->queryStore());
    QCOMPARE(requestLines(m_rig->utm()),
             (QStringList{QStringLiteral("POST /opt/in/QueryRests_v2"),
                          QStringLiteral("POST /opt/in/QueryRestsShop_v2")}));
    QCOMPARE(settings.storeState(), 1);
}

void TestUtmSession::busyControllerPutsTheSessionOff()
{
    start();
    FakeUtm &utm = m_rig->utm();
    utm.addIncoming(QStringLiteral("ReplyClient_v2"), "<A/>");
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QStringLiteral("/opt/out"), 1));
    QTimer *timer = m_core->findChild<QTimer *>(QStringLiteral("utmTimer"));
    QVERIFY(timer);

    // A tick inside the session, while the listing waits.
    int requestsAtTick = -1;
    bool timerRunningAfterTick = false;
    whenTrue(
        m_core, [&] { return utm.requestCount() >= 2; },
        [&] {
            requestsAtTick = utm.requestCount();
            runSession();
            timerRunningAfterTick = timer->isActive();
        });
    runSession();
    const int sessionRequests = utm.requestCount();

    QCOMPARE(requestsAtTick, 2); // the home page and the listing
    QVERIFY(timerRunningAfterTick);
    QCOMPARE(requestLines(utm).mid(0, 2),
             (QStringList{QStringLiteral("GET /"), QStringLiteral("GET /opt/out?refresh=true")}));
    // The tick asked the UTM for nothing: one home page.
    QCOMPARE(requestLines(utm).count(QStringLiteral("GET /")), 1);
    QVERIFY(timer->isActive());

    // The next session begins after this one ended.
    utm.clearRequests();
    timer->setInterval(1);
    QVERIFY(utm.waitForRequests(1));
    QVERIFY(sessionRequests >= 2);
    QCOMPARE(requestLines(utm).at(0), QStringLiteral("GET /"));
}

void TestUtmSession::refusedCallIsNotTheUtmsFailure_data()
{
    QTest::addColumn<bool>("outbox"); // else the user's stock query
    QTest::newRow("the user's stock query") << false;
    QTest::newRow("the user's outbox tab") << true;
}

// A call that comes while a session's listing waits for the UTM is refused
// at once, and its caller hears so; the UTM answers all along, and the
// service state (which the maker's server reads) shows no UTM failure.
void TestUtmSession::refusedCallIsNotTheUtmsFailure()
{
    QFETCH(bool, outbox);
    start();
    FakeUtm &utm = m_rig->utm();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs / 2, QStringLiteral("/opt/out"), 1));
    m_rig->spies().serviceError->clear();
    bool ran = false;
    bool done = true;
    whenTrue(
        m_core, [&] { return utm.requestCount() >= 2; },
        [&] {
            ran = true;
            UtmController *controller = m_core->utmController();
            if (outbox) {
                controller->getQueries();
                done = !controller->hasError();
            } else {
                done = m_core->queryStore();
            }
        });
    runSession();

    QVERIFY(ran);
    // Its caller hears that it was not done.
    QVERIFY(!done);
    QCOMPARE(countContaining(requestLines(utm), QStringLiteral("POST")), 0);
    QCOMPARE(requestLines(utm).count(QStringLiteral("GET /opt/in")), 0);
    const ServiceState *state = m_core->serviceState();
    QVERIFY(state->isUtmOnline());
    QVERIFY2(state->utmError().message.isEmpty(), qPrintable(state->utmError().message));
    QVERIFY2(state->lastError().message.isEmpty(), qPrintable(state->lastError().message));
    QCOMPARE(m_rig->spies().serviceError->count(), 0);
    QCOMPARE(countContaining(m_rig->log().warnings(), QStringLiteral("Ошибка транспорта УТМ")), 0);
}

void TestUtmSession::unconfirmedSendingsAreToldThroughTheGate_data()
{
    QTest::addColumn<bool>("foreignUtm"); // else the controller is busy
    QTest::newRow("the gate closed") << true;
    QTest::newRow("another exchange waits") << false;
}

// A document whose sending is not confirmed (a run killed during its POST
// left it marked as sent, without the UTM's answer) is told of with the
// session's reports: not while the work gate is closed, nor from a session
// put off because another exchange waits.
void TestUtmSession::unconfirmedSendingsAreToldThroughTheGate()
{
    QFETCH(bool, foreignUtm);
    if (foreignUtm)
        m_rig->setIniValue(QStringLiteral("requisites/fsrar_id"), OtherFsrarId);
    start();
    const auto notices = [this] {
        int count = 0;
        for (const QList<QVariant> &args : *m_rig->spies().serviceMessage) {
            const ServiceMessage message = args.at(0).value<ServiceMessage>();
            count += message.isNotice && message.message.contains(QStringLiteral("не подтверждена"))
                ? 1
                : 0;
        }
        return count;
    };
    const auto leaveUnconfirmed = [] {
        ActItem act = EgaisSamples::stockAct(ActItem::WriteOff);
        act.utmState = UtmStoredItem::SentToUtm;
        return DbActsController().insertAct(act);
    };
    if (foreignUtm) {
        QVERIFY(leaveUnconfirmed() > 0);
        runSession();
        QVERIFY(!m_core->isWorkAllowed());
        QCOMPARE(notices(), 0);
        Settings::setFsrarId(QString::fromLatin1(CoreRig::FsrarId));
    } else {
        FakeUtm &utm = m_rig->utm();
        utm.addFault(
            FakeUtm::Fault::delay(CoreRig::SlowAnswerMs / 2, QStringLiteral("/opt/in"), 1));
        int toldInside = -1;
        whenTrue(
            m_core, [&] { return utm.requestCount() >= 1; },
            [&] {
                QVERIFY(leaveUnconfirmed() > 0);
                runSession();
                toldInside = notices();
            });
        // The outbox tab lists what was sent.
        m_core->utmController()->getQueries();
        QCOMPARE(toldInside, 0);
    }
    runSession();
    QCOMPARE(notices(), 1);
    runSession();
    QCOMPARE(notices(), 1);
}

// The work gate closes in the middle of a session: a cheque that waited for
// the inbox listing is signed and cannot be stored. The session's later steps
// do not run: the deferred act is not posted and the documents whose sending
// is not confirmed are not told; both wait for a session the gate lets
// through.
void TestUtmSession::gateClosingMidSessionStopsItsLaterSteps()
{
    start();
    FakeUtm &utm = m_rig->utm();
    const int deferred = insertDeferredWriteOff(ServerSyncedItem::ReadyToSend);
    QVERIFY(deferred > 0);
    ActItem unconfirmed = EgaisSamples::stockAct(ActItem::WriteOff);
    unconfirmed.utmState = UtmStoredItem::SentToUtm;
    QVERIFY(DbActsController().insertAct(unconfirmed) > 0);
    utm.clearRequests();
    m_rig->spies().serviceMessage->clear();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QStringLiteral("/opt/out"), 1));
    InjectedFailure failure(QStringLiteral("bills"), QStringLiteral("insert"), 1);
    QVERIFY(failure.isValid());
    whenTrue(
        m_core,
        [&] { return requestLines(utm).contains(QStringLiteral("GET /opt/out?refresh=true")); },
        [&] {
            QVERIFY(QMetaObject::invokeMethod(m_core, "closeBillRequest",
                                              Q_ARG(BillItem, EgaisSamples::cheque())));
        });

    runSession();

    QVERIFY(m_core->serviceState()->isWorkRefused());
    QVERIFY(requestLines(utm).contains(QStringLiteral("POST /xml")));
    QCOMPARE(countContaining(requestLines(utm), QStringLiteral("POST /opt/in")), 0);
    QCOMPARE(DbSql::value(QStringLiteral("select utm_state from acts where id = %1").arg(deferred)),
             QStringLiteral("0"));
    int notices = 0;
    for (const QList<QVariant> &args : *m_rig->spies().serviceMessage) {
        const ServiceMessage message = args.at(0).value<ServiceMessage>();
        notices += message.isNotice && message.message.contains(QStringLiteral("не подтверждена"))
            ? 1
            : 0;
    }
    QCOMPARE(notices, 0);
}

// The UTM's home page fails while a register asks again for a cheque whose
// look-up fails: its database box waits for the exchange. Whatever runs in
// that box once it opens (the register's next cheque, whose exchange
// succeeds), the session reads the failure of its own home page: the UTM is
// offline, nothing of the page is stored, and cheques go on being signed.
void TestUtmSession::failedHomePageStaysFailedWhateverItsBoxRuns()
{
    start();
    FakeUtm &utm = m_rig->utm();
    auto *threads = m_core->findChild<ServerThreadsController *>();
    QVERIFY(threads);
    QSignalSpy answers(threads, &ServerThreadsController::closeBill);
    const UtmInfo stored = Settings::lastUtmInfo();
    QVERIFY(!stored.fsrarId().isEmpty());
    utm.setRoute("GET", QStringLiteral("/"), [](const FakeUtm::Request &) {
        return FakeUtm::Response::html("<html>Service Unavailable</html>", 503);
    });
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs / 2, QStringLiteral("/"), 1));

    const BillItem askedAgain = EgaisSamples::cheque();
    BillItem next = askedAgain;
    next.billNumber += 1;
    bool lookedUp = false;
    whenTrue(
        m_core, [&] { return utm.requestCount() >= 1; },
        [&] {
            DeniedRead denied(QStringLiteral("bills"), QStringLiteral("bill_no"));
            QVERIFY(denied.isValid());
            QVERIFY(
                QMetaObject::invokeMethod(m_core, "closeBillRequest", Q_ARG(BillItem, askedAgain)));
            lookedUp = denied.denials() == 1;
        });
    int boxes = 0;
    m_rig->dialogs().setErrorHandler([&](const AutoAnswerDialogs::Request &) {
        if (++boxes == 1)
            QVERIFY(QMetaObject::invokeMethod(m_core, "closeBillRequest", Q_ARG(BillItem, next)));
    });

    runSession();
    const bool onlineAfterSession = m_core->serviceState()->isUtmOnline();
    QTRY_COMPARE(boxes, 1);
    m_rig->dialogs().setErrorHandler({});

    QVERIFY(lookedUp);
    QVERIFY2(!onlineAfterSession, "utm online after a home page that failed");
    QVERIFY(!m_core->serviceState()->isUtmOnline());
    QCOMPARE(Settings::lastUtmInfo().fsrarId(), stored.fsrarId());
    QVERIFY(!m_core->serviceState()->isFsrarIdMismatch());
    QVERIFY2(m_core->isWorkAllowed(), qPrintable(m_core->workRefusal()));
    // The register asked again heard its refusal; the next cheque, answered
    // inside the box, was signed, and so is the one after.
    QCOMPARE(answers.count(), 2);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(2));
    QCOMPARE(answers.at(1).at(0).value<quint8>(), quint8(1));
    BillItem after = next;
    after.billNumber += 1;
    QVERIFY(QMetaObject::invokeMethod(m_core, "closeBillRequest", Q_ARG(BillItem, after)));
    QCOMPARE(answers.count(), 3);
    QCOMPARE(answers.at(2).at(0).value<quint8>(), quint8(1));
}

// The UTM now answers with another organisation's FSRAR ID (another UTM was
// plugged in), while a register's cheque waits for the home page: that
// cheque is refused like every later one, and never goes to the foreign UTM.
void TestUtmSession::chequeThatWaitedForTheHomePageMeetsWhatItTold()
{
    start();
    QVERIFY(m_core->isWorkAllowed());
    FakeUtm &utm = m_rig->utm();
    auto *threads = m_core->findChild<ServerThreadsController *>();
    QVERIFY(threads);
    QSignalSpy answers(threads, &ServerThreadsController::closeBill);
    FakeUtm::HomePage foreign;
    foreign.rsaId = QStringLiteral("FSRAR-RSA-") + OtherFsrarId;
    utm.setHomePage(FakeUtm::homePage(foreign, FakeUtm::NewLayout));
    utm.clearRequests();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs / 2, QStringLiteral("/"), 1));
    whenTrue(
        m_core, [&] { return utm.requestCount() >= 1; },
        [&] {
            QVERIFY(QMetaObject::invokeMethod(m_core, "closeBillRequest",
                                              Q_ARG(BillItem, EgaisSamples::cheque())));
        });

    runSession();

    QVERIFY(m_core->serviceState()->isFsrarIdMismatch());
    QVERIFY(!m_core->isWorkAllowed());
    QTRY_COMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(2));
    QCOMPARE(countContaining(requestLines(utm), QStringLiteral("POST /xml")), 0);
}

QTEST_MAIN(TestUtmSession)
#include "tst_utmsession.moc"
