#include "cashregtransport/cashregtransport.h"
#include "controllers/serverthreadscontroller.h"
#include "controllers/srvqueue.h"
#include "db/dbactscontroller.h"
#include "db/dbsettingscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/corerig.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaissamples.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/simulatedregister.h"
#include "fixtures/waitfor.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// "METHOD target" of every request the fake UTM saw.
QStringList requestLines(const FakeUtm &utm)
{
    QStringList lines;
    for (const FakeUtm::Request &request : utm.requests())
        lines << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.target;
    return lines;
}

} // namespace

// The core's end: what is in flight when the program closes, and what may
// still reach the core while its workers stop.
class TestCoreStop : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void nothingStartsWhileTheWorkersStop_data();
    void nothingStartsWhileTheWorkersStop();
    void exchangeInFlightAtTheQuitKeepsItsOutcome_data();
    void exchangeInFlightAtTheQuitKeepsItsOutcome();
    void signedChequesOnTheirWayAtTheEndAreStored();
    void refusedStockStateIsNotStoredAgainAfterTheStop();
    void verdictOnItsWayReachesTheRegister_data();
    void verdictOnItsWayReachesTheRegister();
    void quitWhileTheUtmHasTheRegistersCheque_data();
    void quitWhileTheUtmHasTheRegistersCheque();

private:
    std::unique_ptr<CoreRig> m_rig;
    TessarinCore *m_core = nullptr;
};

void TestCoreStop::init()
{
    m_rig.reset(new CoreRig);
    QVERIFY(m_rig->isValid());
    m_core = m_rig->startCore();
    QVERIFY(m_core->serviceState()->isUtmOnline());
}

void TestCoreStop::cleanup()
{
    m_core = nullptr;
    m_rig.reset();
}

void TestCoreStop::nothingStartsWhileTheWorkersStop_data()
{
    QTest::addColumn<bool>("closeRequest");
    QTest::newRow("a register's close request waits in the queue") << true;
    QTest::newRow("the session timers are due") << false;
}

void TestCoreStop::nothingStartsWhileTheWorkersStop()
{
    QFETCH(bool, closeRequest);
    auto *threads = m_core->findChild<ServerThreadsController *>();
    QVERIFY(threads);
    if (closeRequest) {
        // As the register's worker hands it over: queued to the main thread.
        QVERIFY(QMetaObject::invokeMethod(threads, "closeBillRequest", Qt::QueuedConnection,
                                          Q_ARG(BillItem, EgaisSamples::cheque())));
    } else {
        for (const char *name : {"utmTimer", "statesTimer"}) {
            auto *timer = m_core->findChild<QTimer *>(QLatin1String(name));
            QVERIFY(timer);
            timer->start(1);
        }
    }
    m_rig->utm().clearRequests();

    // Waiting for the worker threads runs the event loop.
    m_rig->destroyCore();

    // The register was told nothing, so the UTM got no cheque; no session
    // began inside the destruction.
    QCOMPARE(requestLines(m_rig->utm()), QStringList());
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 0);
}

void TestCoreStop::exchangeInFlightAtTheQuitKeepsItsOutcome_data()
{
    QTest::addColumn<bool>("cheque");
    QTest::newRow("deferred act") << false;
    QTest::newRow("cheque") << true;
}

void TestCoreStop::exchangeInFlightAtTheQuitKeepsItsOutcome()
{
    QFETCH(bool, cheque);
    ActItem act = EgaisSamples::stockAct(ActItem::WriteOff);
    act.utmState = UtmStoredItem::NotSent;
    const int actId = cheque ? 0 : DbActsController().insertAct(act);
    // The session would send it next, had the program not been closing.
    WaybillItem waybill = EgaisSamples::outgoingWaybill();
    waybill.utmState = UtmStoredItem::NotSent;
    const int waybillId = cheque ? 0 : DbWaybillsController().insertWaybill(waybill);
    QVERIFY(cheque || (actId > 0 && waybillId > 0));
    const QString post
        = cheque ? QStringLiteral("POST /xml") : QStringLiteral("POST /opt/in/ActWriteOff_v2");
    FakeUtm &utm = m_rig->utm();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, post.mid(5), 1));
    utm.clearRequests();
    auto *threads = m_core->findChild<ServerThreadsController *>();
    QVERIFY(threads);
    QSignalSpy answers(threads, &ServerThreadsController::closeBill);

    // The user closes the program while the UTM has the request.
    whenTrue(
        m_core, [&] { return requestLines(utm).contains(post); },
        [&] {
            m_core->beginStop();
            QCoreApplication::quit();
        });
    QTimer::singleShot(0, m_core, [&] {
        if (cheque) {
            QVERIFY(QMetaObject::invokeMethod(m_core, "closeBillRequest",
                                              Q_ARG(BillItem, EgaisSamples::cheque())));
        } else {
            QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));
        }
    });
    QCoreApplication::exec();

    // One post, judged by the UTM's answer; nothing asked after it but the
    // act's own listing of the outbox.
    const QStringList lines = requestLines(utm);
    QCOMPARE(lines.count(post), 1);
    const QStringList after = lines.mid(lines.indexOf(post) + 1);
    QVERIFY2(after.isEmpty() || after == QStringList{QStringLiteral("GET /opt/in")},
             qPrintable(after.join(QLatin1Char(','))));
    if (cheque) {
        QCOMPARE(answers.count(), 1);
        QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(1));
        QVERIFY(!answers.at(0).at(1).toString().isEmpty());
        QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
    } else {
        QCOMPARE(DbActsController().loadAct(actId).utmState, int(UtmStoredItem::ProcessedInUtm));
        QCOMPARE(DbWaybillsController().loadWaybill(waybillId).utmState,
                 int(UtmStoredItem::NotSent));
    }
}

void TestCoreStop::signedChequesOnTheirWayAtTheEndAreStored()
{
    // Two cheques as a register posts them itself, each with the UTM's
    // signed answer.
    QList<QByteArray> documents;
    for (quint32 number : {11u, 12u}) {
        BillItem posted = EgaisSamples::cheque();
        posted.billNumber = number;
        QVERIFY(m_core->utmController()->sendBill(posted));
        const FakeUtm::Part *file = m_rig->utm().lastRequest().part(QStringLiteral("xml_file"));
        QVERIFY(file);
        documents << file->content;
    }
    const QByteArray reply = "<?xml version=\"1.0\"?><A><url>https://check.egais.ru?id=1</url>"
                             "<sign>0A1B2C</sign><ver>2</ver></A>";
    auto *threads = m_core->findChild<ServerThreadsController *>();
    QVERIFY(threads);
    // The proxy's cheque, queued to the main thread as its worker hands it
    // over; the register's own, relayed from a thread of its own as the
    // cash-register service's is.
    QVERIFY(QMetaObject::invokeMethod(threads, "billFromProxy", Qt::QueuedConnection,
                                      Q_ARG(QByteArray, documents.at(0)),
                                      Q_ARG(QByteArray, reply)));
    QThread registerThread;
    QObject relay;
    relay.moveToThread(&registerThread);
    registerThread.start();
    QMetaObject::invokeMethod(
        &relay,
        [&] {
            QMetaObject::invokeMethod(threads, "billFromProxy", Qt::QueuedConnection,
                                      Q_ARG(QByteArray, documents.at(1)), Q_ARG(QByteArray, reply));
        },
        Qt::BlockingQueuedConnection);
    registerThread.quit();
    registerThread.wait();

    m_rig->destroyCore();

    QCOMPARE(DbSql::count(QStringLiteral("bills")), 2);
}

// A stock upload state the database refused is stored again a queue step
// later, but not once the program's stop has begun: the retry's timer
// stops with the core, and a turn of it already on its way stores nothing.
// The upload stays where the database has it, for the next run.
void TestCoreStop::refusedStockStateIsNotStoredAgainAfterTheStop()
{
    SrvQueue *queue = m_core->srvQueue();
    QVERIFY(queue);
    QVERIFY(DbSettingsController().setStoreState(SrvQueue::StoreClearingSent));
    {
        InjectedFailure refused(QStringLiteral("settings"), QStringLiteral("update"),
                                QStringLiteral("new.param_name = 'STORE_STATE'"));
        QVERIFY(refused.isValid());
        // The server's answer to the clearing message.
        queue->storeStateChanged(1, StoreItem::None);
    }
    QCOMPARE(DbSettingsController().storeState(), int(SrvQueue::StoreClearingSent));
    auto *retry = queue->findChild<QTimer *>(QStringLiteral("storeRetryTimer"));
    QVERIFY(retry);
    QVERIFY(retry->isActive());

    m_core->beginStop();
    QVERIFY(!retry->isActive());
    QVERIFY(QMetaObject::invokeMethod(queue, "retryStoreState"));
    QCOMPARE(DbSettingsController().storeState(), int(SrvQueue::StoreClearingSent));
}

void TestCoreStop::verdictOnItsWayReachesTheRegister_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("stopAfterMs");
    for (int model : {int(CashboxSettings::M_180), int(CashboxSettings::M_130)}) {
        for (int ms : {0, 20, 50}) {
            QTest::addRow("%s, the stop %d ms after the verdict",
                          model == CashboxSettings::M_180 ? "M180" : "M130", ms)
                << model << ms;
        }
    }
}

void TestCoreStop::verdictOnItsWayReachesTheRegister()
{
    QFETCH(int, model);
    QFETCH(int, stopAfterMs);
    const CashRegTransport::Waits serviceWaits = CashRegTransport::waits;
    const std::shared_ptr<void> restoreWaits(
        nullptr, [serviceWaits](void *) { CashRegTransport::waits = serviceWaits; });

    // The register of the settings file; the core of the test's start has
    // none.
    m_rig->destroyCore();
    SimulatedRegister cr(model);
    QVERIFY2(cr.isValid(), qPrintable(cr.errorText()));
    cr.nameIn(*m_rig);
    m_core = m_rig->startCore();
    QTRY_VERIFY_WITH_TIMEOUT(m_core->serviceState()->isCrFound(), 10000);
    QVERIFY(cr.linkUp());
    auto *threads = m_core->findChild<ServerThreadsController *>();
    QVERIFY(threads);

    // The cashier closes a cheque of goods without marks; the program is
    // closed just after the UTM signed it.
    QEventLoop verdict;
    connect(threads, &ServerThreadsController::closeBill, &verdict, &QEventLoop::quit);
    QTimer::singleShot(30000, &verdict, &QEventLoop::quit);
    if (M180Simulator *m180 = cr.m180()) {
        // Allowed, it prints the cheque and asks for the QR code's blocks
        // one after another; however busy the machine, the stop waits for
        // the last of them.
        CashRegTransport::waits.stopBoundMs = 10000;
        m180->script(M180Simulator::CloseAnswer, {M180Simulator::qrRequest(1)});
        for (quint16 block = 2; block < 64; ++block)
            m180->script(M180Simulator::QrBlock, {M180Simulator::qrRequest(block)});
    } else {
        // This register asks for nothing more: the stop waits for it only
        // this long.
        CashRegTransport::waits.stopBoundMs = 300;
    }
    cr.requestClose();
    verdict.exec();
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
    QThread::msleep(ulong(stopAfterMs));
    m_rig->destroyCore();

    // The register heard that it may close its cheque.
    QVERIFY2(cr.heard(true), "the register got no close answer");
    if (M180Simulator *m180 = cr.m180()) {
        // Its QR code was sent whole before the transport went.
        QVERIFY(m180->count(M180Simulator::QrBlock) > 3);
        QVERIFY(m_rig->log().messages().contains(QStringLiteral("Отправляю флаг STOP")));
    } else {
        QVERIFY2(cr.m130()->problems().isEmpty(), qPrintable(cr.m130()->problems().join('\n')));
    }
}

void TestCoreStop::quitWhileTheUtmHasTheRegistersCheque_data()
{
    QTest::addColumn<int>("model");
    QTest::newRow("M180") << int(CashboxSettings::M_180);
    QTest::newRow("M130") << int(CashboxSettings::M_130);
}

void TestCoreStop::quitWhileTheUtmHasTheRegistersCheque()
{
    QFETCH(int, model);
    const CashRegTransport::Waits serviceWaits = CashRegTransport::waits;
    const std::shared_ptr<void> restoreWaits(
        nullptr, [serviceWaits](void *) { CashRegTransport::waits = serviceWaits; });
    // The register prints nothing here: the stop waits for it this long.
    CashRegTransport::waits.stopBoundMs = 300;
    m_rig->destroyCore();
    SimulatedRegister cr(model);
    QVERIFY2(cr.isValid(), qPrintable(cr.errorText()));
    cr.nameIn(*m_rig);
    m_core = m_rig->startCore();
    QTRY_VERIFY_WITH_TIMEOUT(m_core->serviceState()->isCrFound(), 10000);
    QVERIFY(cr.linkUp());
    FakeUtm &utm = m_rig->utm();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QStringLiteral("/xml"), 1));
    utm.clearRequests();

    // The cashier closes a cheque; the program is closed while the UTM has
    // it.
    whenTrue(
        m_core, [&] { return requestLines(utm).contains(QStringLiteral("POST /xml")); },
        [&] {
            m_core->beginStop();
            QCoreApplication::quit();
        });
    QVERIFY(cr.requestClose());
    QCoreApplication::exec();
    m_rig->destroyCore();

    // The UTM signed it once: the register heard that it may close it.
    QCOMPARE(requestLines(utm).count(QStringLiteral("POST /xml")), 1);
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
    QVERIFY2(cr.heard(true), "the register got no close answer");
}

QTEST_MAIN(TestCoreStop)
#include "tst_corestop.moc"
