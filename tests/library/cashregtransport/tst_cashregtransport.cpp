// The cash-register service in its worker thread, reached only through
// queued connections as the threads controller reaches it, against the
// register simulators on pseudo-terminals: how it finds its register, keeps
// what it found, follows the device watcher's events, and carries a cheque
// both ways.

#include "cashregtransport/cashregfinder.h"
#include "cashregtransport/cashregtransport.h"
#include "cashregtransport/m130link.h"
#include "cashregtransport/m130regmessage.h"
#include "cashregtransport/m130regtransport.h"
#include "cashregtransport/m180regtransport.h"
#include "db/dbbillscontroller.h"
#include "db/dbproductscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/fakeutm.h"
#include "fixtures/logcapture.h"
#include "fixtures/m130register.h"
#include "fixtures/m130waits.h"
#include "fixtures/m180simulator.h"
#include "fixtures/ptypair.h"
#include "fixtures/runin.h"
#include "fixtures/simulatedregister.h"
#include "fixtures/vcomregistersim.h"
#include "fixtures/vcomrelaystream.h"
#include "fixtures/vcomwaits.h"
#include "fixtures/waitfor.h"
#include "interfaces/serialportlist.h"
#include "interfaces/termiosport.h"
#include "records/conversions.h"
#include "settings/settings.h"
#include "worker/abstractworkerthread.h"

#include <QSettings>
#include <QtTest>

#include <memory>

namespace {

using Sim = M180Simulator;

constexpr int WaitMs = 10000; // for what must come; reached only on failure

const QString AlcoholEan = "4600000000017";
const QString Mark = "22N00001BT3LNZ3L5K711FO90504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O0";
const QString Mark2 = "22N00001BT3LNZ3L5K711FO90504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O1";

bool seedProducts()
{
    // Its type left unset, as a product of the directory may be.
    const ProductItem vodka
        = SimulatedRegister::product(QStringLiteral("Водка Столичная"), alcCodeFromPdf417(Mark),
                                     AlcoholEan, ProductItem().productType);
    return DbProductsController().insertProduct(vodka) > 0;
}

// The threads controller's side: its signals reach the service's slots.
class Controller : public QObject
{
    Q_OBJECT

signals:
    void sendBarcode(QString code);
    void closeBill(quint8 answer, QString url, QString sign);
    void stateResponseToCr(ServiceState state);
    void devEvent(DevEvent event);
};

// The service in its thread, and what it emitted, in order, as the test's
// thread received it.
class Service
{
public:
    Service(const CashboxSettings &settings, bool autosearch)
        : service(new CashRegTransport(settings, autosearch))
    {
        QObject::connect(&controller, &Controller::sendBarcode, service,
                         &CashRegTransport::sendBarcode);
        QObject::connect(&controller, &Controller::closeBill, service,
                         &CashRegTransport::closeBill);
        QObject::connect(&controller, &Controller::stateResponseToCr, service,
                         &CashRegTransport::stateResponseToCr);
        QObject::connect(&controller, &Controller::devEvent, service, &CashRegTransport::devEvent);
        record(&CashRegTransport::crSearchStart, "crSearchStart");
        record(&CashRegTransport::crSearchEnd, "crSearchEnd");
        record(&CashRegTransport::stateQueryFromCr, "stateQueryFromCr");
        record(&CashRegTransport::commandRebootFromCr, "commandRebootFromCr");
        record(&CashRegTransport::commandShutdownFromCr, "commandShutdownFromCr");
        record(&CashRegTransport::abortSearch, "abortSearch");
        record(&CashRegTransport::started, "started");
        record(&CashRegTransport::stopped, "stopped");
        QObject::connect(service, &CashRegTransport::message, &receiver,
                         [this](const ServiceMessage &m) {
                             events << (m.serviceId == 0 && !m.isModal && !m.isProlonged
                                            ? "message: " + m.message
                                            : "foreign message: " + m.message);
                         });
        QObject::connect(service, &CashRegTransport::crError, &receiver,
                         [this](const ServiceError &e) { events << "crError: " + e.message; });
        QObject::connect(
            service, &CashRegTransport::crFound, &receiver, [this](const CashboxSettings &s) {
                found << s;
                events << QStringLiteral("crFound: %1 %2").arg(s.typeName(), s.portName);
            });
        QObject::connect(service, &CashRegTransport::closeBillRequest, &receiver,
                         [this](const BillItem &b) {
                             bills << b;
                             events << QStringLiteral("closeBillRequest: %1").arg(b.billNumber);
                         });
        QObject::connect(service, &CashRegTransport::closeBillLeft, &receiver,
                         [this](const BillItem &b) {
                             events << QStringLiteral("closeBillLeft: %1").arg(b.billNumber);
                         });
        QObject::connect(service, &CashRegTransport::billFromCr, &receiver,
                         [this](const QByteArray &request, const QByteArray &response) {
                             events << "billFromCr: " + QString::fromLatin1(request) + " | "
                                     + QString::fromLatin1(response);
                         });
        thread.reset(new AbstractWorkerThread(service));
        thread->start();
    }
    ~Service()
    {
        thread->quit();
        thread->wait();
    }

    // Every call queued to the service before this has run, and what it
    // emitted has reached the test's thread.
    void sync()
    {
        runIn(service, [] {});
        QCoreApplication::processEvents();
    }
    bool waitEvent(const QString &event, int count = 1)
    {
        return waitFor([&] { return events.count(event) >= count; }, WaitMs);
    }
    // Runs in the service's thread with its current transport (null: none).
    void inTransport(const std::function<void(BaseRegTransport *)> &fn)
    {
        runIn(service, [&] {
            fn(service->findChild<BaseRegTransport *>(QString(), Qt::FindDirectChildrenOnly));
        });
    }
    // The poll timer's interval, 0 when it is stopped.
    int pollInterval()
    {
        int interval = -1;
        runIn(service, [&] {
            QTimer *timer = service->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
            interval = timer && timer->isActive() ? timer->interval() : 0;
        });
        return interval;
    }

    Controller controller;
    CashRegTransport *service;
    std::unique_ptr<AbstractWorkerThread> thread;
    QObject receiver;
    QStringList events;
    QList<CashboxSettings> found;
    QList<BillItem> bills;

private:
    template<typename Signal>
    void record(Signal signal, const QString &name)
    {
        QObject::connect(service, signal, &receiver, [this, name] { events << name; });
    }
};

CashboxSettings m180At(const PtyPair &pty)
{
    CashboxSettings s;
    s.portName = pty.slavePath();
    s.type = CashboxSettings::M_180;
    s.baudRate = 57600;
    s.setPipeCheckInterval(0);
    return s;
}

// Settings whose port is missing, while the pty is the one port there is:
// only the search finds the register.
CashboxSettings foundBySearchOn(const PtyPair &pty)
{
    SerialPortList::setPorts({{"pts", pty.slavePath(), "pseudo-terminal"}});
    CashboxSettings s;
    s.portName = QStringLiteral("ttyS9");
    s.setPipeCheckInterval(0);
    return s;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

DevEvent m115Event(int type, const QString &port = QString(), int kind = 3)
{
    DevEvent e;
    e.type = type;
    e.kind = kind;
    e.port = port;
    return e;
}

int sendStream(VcomRegisterSim &sim, uint16_t cmd, const VcomRegisterSim::Bytes &data)
{
    return sendRelayStream(sim, cmd, data, WaitMs);
}

// An M115/185 on the pseudo-terminal, relaying to the UTM on that port.
CashboxSettings m115At(const PtyPair &pty, quint16 utmPort)
{
    CashboxSettings settings;
    settings.type = CashboxSettings::M_115;
    settings.portName = pty.slavePath();
    settings.setPipeCheckInterval(0);
    settings.setUtmHost(QStringLiteral("localhost"));
    settings.setUtmPort(QString::number(utmPort));
    return settings;
}

bool postM115Cheque(VcomRegisterSim &sim)
{
    return SimulatedRegister::postM115Cheque(sim, WaitMs);
}

// What the service reports of the relayed cheque and its answer.
QString m115Bill()
{
    return "billFromCr: " + QString::fromLatin1(SimulatedRegister::M115Cheque) + " | "
        + QString::fromLatin1(SimulatedRegister::M115Receipt);
}

// The program's data frames to an M130 that begin so.
const QByteArray AskForMark("\x03\x06\x02", 3);
const QByteArray M130Barcode("\x03\x01", 2);
const QByteArray M130CloseAnswer("\x03\x02", 2);
const QByteArray M130Cancel("\x03\x07", 2);
const QByteArray M130Reset("\x03\x06\x03", 3);
const QByteArray M130Ping("\x03\x05", 2);
// The close answer that allows the cheque.
const QByteArray M130Allowed = QByteArray("\x03\x02\x00", 3) + QByteArray(4, '\0');
int m130Frames(const M130Register &m130, const QByteArray &start)
{
    int count = 0;
    for (const QByteArray &data : m130.received())
        count += data.startsWith(start) ? 1 : 0;
    return count;
}

// The register of the model on the line: an M130 with its number, or an M180
// (the other one is left as it is).
void plugIn(int model, PtyPair &pty, std::unique_ptr<M180Simulator> &m180,
            std::unique_ptr<M130Register> &m130)
{
    if (model == CashboxSettings::M_130) {
        m130.reset(new M130Register(pty));
        m130->setNumber("00000000012345");
    } else {
        m180.reset(new M180Simulator(pty));
    }
}

// The register of the model configured on the pty, and no port for a search.
CashboxSettings configuredAt(const PtyPair &pty, int model)
{
    SerialPortList::setPorts({});
    CashboxSettings configured = m180At(pty);
    configured.type = CashboxSettings::Type(model);
    return configured;
}

// The cashier scans a bottle and then its mark, the nth on the register (an
// M180 or an M130, the other null): true once the register has the product.
bool scanBottle(Service &s, M180Simulator *m180, M130Register *m130, const QString &mark, int nth)
{
    emit s.controller.sendBarcode(AlcoholEan);
    if (m130 && !waitFor([&] { return m130Frames(*m130, AskForMark) == nth; }, WaitMs))
        return false;
    emit s.controller.sendBarcode(mark);
    return m130 ? waitFor([&] { return m130Frames(*m130, M130Barcode) == nth; }, WaitMs)
                : !m180->take(M180Simulator::BarcodeAnswer).isNull();
}

// The M130's close query of the cheque of the first bottle.
M130Register::CloseQuery firstBottleQuery()
{
    M130Register::CloseQuery query;
    query.positionsCount = query.alcPositionsCount = 1;
    query.totalSumm = query.paymentByCash = 45000;
    return query;
}

// The event that tells the core of the register's first cheque.
QString handedOnEvent(const M130Register *m130)
{
    return QStringLiteral("closeBillRequest: %1").arg(m130 ? 1 : 12);
}

// The register (an M180 or an M130, the other null) registers the first
// bottle and, where close is set, asks at once to close its cheque: false
// where the register did not have the product or the line took nothing.
bool ringUpFirstBottle(Service &s, M180Simulator *m180, M130Register *m130, bool close)
{
    if (!scanBottle(s, m180, m130, Mark, 1))
        return false;
    if (m130) {
        if (!m130->settle())
            return false;
        M130Register::Position position;
        position.price = position.sum = 45000;
        m130->send(M130Register::positionData(position));
        if (close)
            m130->send(M130Register::closeQueryData(firstBottleQuery()));
        return true;
    }
    M180Simulator::Counters counters;
    counters.positionsCount = counters.alcPositionsCount = 1;
    m180->setCounters(counters);
    QByteArray frames = M180Simulator::positionReport(M180Simulator::Position());
    if (close)
        frames += M180Simulator::closeRequest(M180Simulator::CloseHeader());
    return m180->send(frames);
}

// The first bottle's cheque is handed on to a slow UTM: true once the core
// is told.
bool handOnFirstCheque(Service &s, M180Simulator *m180, M130Register *m130)
{
    return ringUpFirstBottle(s, m180, m130, true) && s.waitEvent(handedOnEvent(m130));
}

// The register sells its first bottle through the service: true once the
// sale is registered.
bool sellFirstBottle(Service &s, M180Simulator *m180, M130Register *m130)
{
    return ringUpFirstBottle(s, m180, m130, false)
        && s.waitEvent(QStringLiteral("message: Регистрация позиции \r\nЧек %1, кол-во 1.000, "
                                      "цена 450.00, сумма 450.00")
                           .arg(m130 ? 1 : 12));
}

} // namespace

class tst_CashRegTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void configuredM180Found();
    void unknownTypeFoundByAutosearch();
    void chequeRightAfterTheFindersPing_data();
    void chequeRightAfterTheFindersPing();
    void autosearchOffThenScan();
    void autosearchOffRegisterSwitchedOnLater_data();
    void autosearchOffRegisterSwitchedOnLater();
    void deviceEvents();
    void attachedAtStartThenPulledOut();
    void pulledOutAndOfferedUnderAnotherName_data();
    void pulledOutAndOfferedUnderAnotherName();
    void replugKeepsTheRegistersCheque_data();
    void replugKeepsTheRegistersCheque();
    void closeRequestReadAheadAtARestart();
    void transportSignalsPassedOn_data();
    void transportSignalsPassedOn();
    void needRestartRestartsOnceAfterTheEmitter();
    void wholeM180Cheque();
    void m115ChequeRelayedToUtm();
    void m115HandshakeFailedAtOpen();
    void m115ChequeAnsweredWhileServiceStops_data();
    void m115ChequeAnsweredWhileServiceStops();
    void heldCloseQueryAnsweredWhenTheTransportGoes_data();
    void heldCloseQueryAnsweredWhenTheTransportGoes();
    void closeQueryAheadOfTheChecksPingAnswer_data();
    void closeQueryAheadOfTheChecksPingAnswer();
    void storedChequeAskedAgainAsTheServiceStops_data();
    void storedChequeAskedAgainAsTheServiceStops();
    void registerMeanwhileTheVerdictIsAwaited_data();
    void registerMeanwhileTheVerdictIsAwaited();
    void nextScanAfterTheAwaitedChequeLeft_data();
    void nextScanAfterTheAwaitedChequeLeft();
    void chequeHeldBehindALeftOneAcrossARestart();
    void chequeLeftAheadOfTheChecksPingAnswerAfterARestart_data();
    void chequeLeftAheadOfTheChecksPingAnswerAfterARestart();
    void anotherRegisterFoundWhileAVerdictIsAwaited();
    void verdictAwaitedAcrossAnotherRegister();
    void registerFoundAgainUnderAnotherName_data();
    void registerFoundAgainUnderAnotherName();
    void unsoundPingAtTheNextBottle_data();
    void unsoundPingAtTheNextBottle();
    void pingAnswersSpoiltWithoutEnd_data();
    void pingAnswersSpoiltWithoutEnd();

private:
    std::unique_ptr<DbTestDatabase> m_database;
    // No M115 is to answer a search's check but where a test says so: a
    // port without one is waited out quickly.
    std::unique_ptr<ShortVcomWaits> m_noM115;
};

void tst_CashRegTransport::initTestCase()
{
    qRegisterMetaType<BillItem>();
    qRegisterMetaType<ServiceError>();
    qRegisterMetaType<ServiceMessage>();
    qRegisterMetaType<CashboxSettings>();
    qRegisterMetaType<ServiceState>();
    qRegisterMetaType<DevEvent>();
    lowerVcomWaits();
    CashRegFinder::waits.pingTimeoutMs = 300;
    CashRegFinder::waits.pingPauseMs = 10;
    CashRegTransport::waits.connectSettleMs = 10;
    // No simulated register here prints a QR code unless a test says so: a
    // stop after an allowed cheque waits for it only this long.
    CashRegTransport::waits.stopBoundMs = 500;
    // The ini of the program folder is the database's.
    m_database.reset(new DbTestDatabase(1));
    QVERIFY(m_database->isValid());
    QVERIFY(seedProducts());
}

void tst_CashRegTransport::init()
{
    m_noM115.reset(new ShortVcomWaits);
}

void tst_CashRegTransport::cleanup()
{
    m_noM115.reset();
    SerialPortList::reset();
    QCOMPARE(vcomThreadsRunning(), 0);
}

void tst_CashRegTransport::configuredM180Found()
{
    PtyPair pty;
    Sim cr(pty);
    SerialPortList::setPorts({});
    const QByteArray ini = fileBytes(Settings::iniFilePath());
    Service s(m180At(pty), true);
    QVERIFY(s.waitEvent("started"));
    s.sync();
    QCOMPARE(s.events,
             QStringList({"crSearchStart", "message: ККМ найдена",
                          "crFound: M_180 " + pty.slavePath(), "started"}));
    QCOMPARE(s.pollInterval(), 100);
    // Polled: a state query of the register is taken.
    cr.send(Sim::stateQuery());
    QVERIFY(s.waitEvent("stateQueryFromCr"));
    QCOMPARE(cr.count(Sim::Ping), 1);
    QCOMPARE(fileBytes(Settings::iniFilePath()), ini);
}

void tst_CashRegTransport::unknownTypeFoundByAutosearch()
{
    PtyPair pty;
    Sim cr(pty);
    Service s(foundBySearchOn(pty), true);
    QVERIFY(s.waitEvent("started"));
    s.sync();
    const QString path = pty.slavePath();
    QCOMPARE(s.events,
             QStringList({"crSearchStart", "message: ККМ найдена автопоиском на порту " + path,
                          "crFound: M_180 " + path, "started"}));
    QCOMPARE(s.found.first().baudRate, 57600);
    QCOMPARE(s.pollInterval(), 100);
    cr.send(Sim::stateQuery());
    QVERIFY(s.waitEvent("stateQueryFromCr"));

    QSettings ini(Settings::iniFilePath(), QSettings::IniFormat);
    QCOMPARE(ini.value("cr/cashtype").toString(), QStringLiteral("M_180"));
    QCOMPARE(ini.value("cr/port").toString(), path);
    QCOMPARE(ini.value("cr/baudrate").toString(), s.found.first().baudRateString());
    QCOMPARE(ini.value("cr/flowcontrol").toString(), s.found.first().flowControlString());
}

void tst_CashRegTransport::chequeRightAfterTheFindersPing_data()
{
    const QByteArray ping = Sim::pingAnswer(Sim::Counters());
    const QByteArray cheque
        = Sim::positionReport(Sim::Position()) + Sim::closeRequest(Sim::CloseHeader());
    QTest::addColumn<QByteArray>("reply");
    // Once the finder's ping is answered the register goes on with the
    // cheque the cashier is closing.
    QTest::newRow("after the ping answer") << ping + cheque;
    // Or it repeats what it sent while nobody served it, ahead of the answer.
    QTest::newRow("ahead of the ping answer") << cheque + ping;
}

void tst_CashRegTransport::chequeRightAfterTheFindersPing()
{
    QFETCH(QByteArray, reply);
    PtyPair pty;
    Sim cr(pty);
    cr.script(Sim::Ping, {reply});
    Service s(foundBySearchOn(pty), true);
    QVERIFY(s.waitEvent("started"));
    QVERIFY2(s.waitEvent("closeBillRequest: 12"), qPrintable(s.events.join(" | ")));
    QCOMPARE(s.bills.first().positions.size(), 1);
    QCOMPARE(cr.count(Sim::Ping), 1);
    s.sync();
    QCOMPARE(s.bills.size(), 1);
    QVERIFY2(s.events.filter("crError").isEmpty(), qPrintable(s.events.join('\n')));
}

void tst_CashRegTransport::autosearchOffThenScan()
{
    SerialPortList::setPorts({});
    CashboxSettings configured;
    configured.portName = QStringLiteral("ttyS9");
    Service s(configured, false);
    QVERIFY(s.waitEvent("started"));
    const QStringList notFound{
        "crSearchStart", "message: ККМ не найдена. Автопоиск выключен в настройках", "crSearchEnd"};
    QCOMPARE(s.events, notFound + QStringList{"started"});

    // Without a transport the core's answers go nowhere.
    emit s.controller.closeBill(1, "https://check.egais.ru?id=1", "SIGN");
    emit s.controller.stateResponseToCr(ServiceState());
    s.sync();
    QCOMPARE(s.events.size(), 4);

    emit s.controller.sendBarcode(AlcoholEan);
    s.sync();
    QCOMPARE(s.events.mid(4), QStringList{"message: Поиск ККМ"} + notFound);
}

void tst_CashRegTransport::autosearchOffRegisterSwitchedOnLater_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("M180") << int(CashboxSettings::M_180);
    QTest::newRow("M130") << int(CashboxSettings::M_130);
}

void tst_CashRegTransport::autosearchOffRegisterSwitchedOnLater()
{
    QFETCH(int, type);
    const M130Link::Waits linkWaits = M130Link::waits;
    const std::shared_ptr<void> restoreWaits(nullptr,
                                             [linkWaits](void *) { M130Link::waits = linkWaits; });
    PtyPair pty;
    std::unique_ptr<Sim> m180;
    std::unique_ptr<M130Register> m130;
    // Switched off: the register answers nothing at start-up.
    if (type == CashboxSettings::M_180) {
        m180.reset(new Sim(pty));
        m180->script(Sim::Ping, {});
    } else {
        m130.reset(new M130Register(pty));
        // The six sends of the unanswered ping go by sooner.
        M130Link::waits.answerMs = 300;
        // Each of them goes unanswered.
        m130->setFrameAnswers(QVector<M130LinkPeer::Answer>(6, M130LinkPeer::Silence).toList());
    }
    const CashboxSettings configured = configuredAt(pty, type);
    Service s(configured, false);
    QVERIFY(s.waitEvent("started"));
    s.sync();
    QCOMPARE(
        s.events,
        QStringList({"crSearchStart", "message: ККМ не найдена. Автопоиск выключен в настройках",
                     "crSearchEnd", "started"}));

    // Switched on: the next scan checks it again and finds it.
    const QString found
        = QStringLiteral("crFound: %1 %2").arg(configured.typeName(), pty.slavePath());
    emit s.controller.sendBarcode(AlcoholEan);
    QVERIFY2(s.waitEvent(found), qPrintable(s.events.join(" | ")));
    s.sync();
    QCOMPARE(s.events.mid(4, 4),
             QStringList({"message: Поиск ККМ", "crSearchStart", "message: ККМ найдена", found}));
    QCOMPARE(s.events.value(8), "message: Отсканирован штрихкод EAN-13 " + AlcoholEan);
    QCOMPARE(s.pollInterval(), type == CashboxSettings::M_180 ? 100 : 50);
}

void tst_CashRegTransport::deviceEvents()
{
    PtyPair m180Pty;
    Sim cr(m180Pty);
    PtyPair m115Pty;
    VcomRegisterSim m115(m115Pty.takeMaster());
    SerialPortList::setPorts({});
    LogCapture log;
    Service s(m180At(m180Pty), true);
    QVERIFY(s.waitEvent("started"));

    // Another kind of device, then the watcher's first report: nothing.
    emit s.controller.devEvent(m115Event(DevEvent::Disconnected, QString(), 1));
    emit s.controller.devEvent(m115Event(DevEvent::Disconnected));
    emit s.controller.devEvent(m115Event(DevEvent::Noop));
    s.sync();
    QCOMPARE(s.events.last(), QStringLiteral("started"));
    QCOMPARE(s.pollInterval(), 100);
    QVERIFY(!log.messages().contains("Отключена ККМ М115/185"));

    // A register pulled out stops the service.
    emit s.controller.devEvent(m115Event(DevEvent::Disconnected));
    QVERIFY(s.waitEvent("stopped"));
    QVERIFY(log.messages().contains("Отключена ККМ М115/185"));
    QCOMPARE(s.pollInterval(), 0);
    bool hasTransport = true;
    s.inTransport([&](BaseRegTransport *t) { hasTransport = t; });
    QVERIFY(!hasTransport);

    // An M115/185 plugged in: the service starts again on its port.
    m_noM115.reset();
    const int before = s.events.size();
    emit s.controller.devEvent(m115Event(DevEvent::Connected, m115Pty.slavePath()));
    QVERIFY(s.waitEvent("crFound: M_115 " + m115Pty.slavePath()));
    s.sync();
    QCOMPARE(s.events.mid(before),
             QStringList({"abortSearch", "crSearchStart", "message: ККМ найдена",
                          "crFound: M_115 " + m115Pty.slavePath()}));
    QVERIFY(log.messages().contains("Подключена ККМ М115/185"));
    QVERIFY(log.messages().contains("Транспорт ККМ запущен"));
    QString model;
    QString port;
    s.inTransport([&](BaseRegTransport *t) {
        model = t ? t->metaObject()->className() : "";
        port = t ? t->settings().portName : "";
    });
    QCOMPARE(model, QStringLiteral("M115RegTransport"));
    QCOMPARE(port, m115Pty.slavePath());
    // No poll timer for the M115/185.
    QCOMPARE(s.pollInterval(), 0);
    QCOMPARE(cr.count(Sim::Ping), 1);
}

void tst_CashRegTransport::attachedAtStartThenPulledOut()
{
    m_noM115.reset();
    PtyPair m115Pty;
    VcomRegisterSim m115(m115Pty.takeMaster());
    SerialPortList::setPorts({});
    CashboxSettings configured;
    configured.portName = QStringLiteral("ttyS9");
    configured.setPipeCheckInterval(0);
    Service s(configured, false);
    QVERIFY(s.waitEvent("started"));

    // The watcher's first report is the register already attached: the
    // disconnect after it is a real one.
    emit s.controller.devEvent(m115Event(DevEvent::Connected, m115Pty.slavePath()));
    QVERIFY(s.waitEvent("crFound: M_115 " + m115Pty.slavePath()));
    emit s.controller.devEvent(m115Event(DevEvent::Disconnected));
    QVERIFY(s.waitEvent("stopped"));
    bool hasTransport = true;
    s.inTransport([&](BaseRegTransport *t) { hasTransport = t; });
    QVERIFY(!hasTransport);
}

void tst_CashRegTransport::pulledOutAndOfferedUnderAnotherName_data()
{
    QTest::addColumn<int>("model");
    QTest::newRow("M180") << int(CashboxSettings::M_180);
    QTest::newRow("M130") << int(CashboxSettings::M_130);
}

void tst_CashRegTransport::pulledOutAndOfferedUnderAnotherName()
{
    QFETCH(int, model);
    const bool m130Model = model == CashboxSettings::M_130;
    const LoweredM130Waits lowered;
    // The register on its USB adapter, and the line the system gives the
    // adapter when it comes back while the old one is still held.
    PtyPair first;
    PtyPair second;
    std::unique_ptr<Sim> m180;
    std::unique_ptr<M130Register> m130;
    plugIn(model, first, m180, m130);
    const CashboxSettings configured = configuredAt(first, model);
    LogCapture log;
    Service s(configured, true);
    QVERIFY(s.waitEvent("started"));
    const QString typeName = configured.typeName();
    QVERIFY(s.events.contains(QStringLiteral("crFound: %1 %2").arg(typeName, first.slavePath())));

    // Pulled out: the adapter's line goes. Plugged back in, it is offered
    // under another name.
    m180.reset();
    m130.reset();
    std::unique_ptr<Sim> m180Back;
    std::unique_ptr<M130Register> m130Back;
    plugIn(model, second, m180Back, m130Back);
    SerialPortList::setPorts({{"ttyUSB1", second.slavePath(), "USB Serial"}});

    // The next scan searches and finds the register at its new name.
    const int before = s.events.size();
    emit s.controller.sendBarcode(AlcoholEan);
    const QString found = QStringLiteral("crFound: %1 %2").arg(typeName, second.slavePath());
    QVERIFY2(s.waitEvent(found), qPrintable(s.events.join('\n')));
    s.sync();
    // The line's loss is told once, whether a pass or the scan found it.
    const QString lost
        = QStringLiteral("message: Связь с ККМ потеряна: порт %1 отключён").arg(first.slavePath());
    QCOMPARE(s.events.count(lost), 1);
    QStringList after = s.events.mid(before);
    after.removeAll(lost);
    QCOMPARE(after,
             QStringList({"message: Поиск ККМ", "crSearchStart",
                          "message: ККМ найдена автопоиском на порту " + second.slavePath(), found,
                          "message: Отсканирован штрихкод EAN-13 " + AlcoholEan}));
    // It is served there: asked for the mark.
    if (m130Model) {
        QVERIFY(waitFor(
            [&] { return m130Back->received().contains(QByteArray("\x03\x06\x02", 3)); }, WaitMs));
    } else {
        const Sim::Frame ask = m180Back->take(Sim::Indicate);
        QVERIFY(!ask.isNull());
        QCOMPARE(Sim::field(ask.payload, 4, 1), 2u);
    }
    QCOMPARE(s.pollInterval(), m130Model ? 50 : 100);
    // Told once.
    QCOMPARE(log.warnings().count(first.slavePath() + QStringLiteral(": the port hung up")), 1);
}

void tst_CashRegTransport::replugKeepsTheRegistersCheque_data()
{
    QTest::addColumn<int>("model");
    // Where in the sale the adapter is pulled out: with a bottle in the
    // open cheque (0), with its close request handed to a slow UTM (1), or
    // once the cheque is allowed and its QR code's first block (the image)
    // printed (2); or with a bottle in the cheque that the cashier voids
    // while the register is out (3); or as the UTM's verdict comes, before
    // the service has heard of the lost line (4).
    QTest::addColumn<int>("stage");
    for (const int model : {int(CashboxSettings::M_180), int(CashboxSettings::M_130)}) {
        const QString name = model == CashboxSettings::M_180 ? "M180" : "M130";
        QTest::newRow(qPrintable(name + ", a bottle in the cheque")) << model << 0;
        QTest::newRow(qPrintable(name + ", the verdict awaited")) << model << 1;
        QTest::newRow(qPrintable(name + ", during the QR transfer")) << model << 2;
        QTest::newRow(qPrintable(name + ", the cheque voided while out")) << model << 3;
        QTest::newRow(qPrintable(name + ", the verdict as the line hangs up")) << model << 4;
    }
}

void tst_CashRegTransport::replugKeepsTheRegistersCheque()
{
    QFETCH(int, model);
    QFETCH(int, stage);
    const bool m130Model = model == CashboxSettings::M_130;
    const LoweredM130Waits lowered;
    const QString url = QStringLiteral("https://check.egais.ru?id=0123456789abcdefghij0123456789");
    const QString sign = QStringLiteral("SIGNATURE");
    PtyPair first;
    PtyPair second;
    std::unique_ptr<Sim> m180;
    std::unique_ptr<M130Register> m130;
    plugIn(model, first, m180, m130);
    const CashboxSettings configured = configuredAt(first, model);
    LogCapture log;
    Service s(configured, true);
    QVERIFY(s.waitEvent("started"));
    QVERIFY(s.events.contains(
        QStringLiteral("crFound: %1 %2").arg(configured.typeName(), first.slavePath())));

    // The first bottle is registered.
    QVERIFY2(sellFirstBottle(s, m180.get(), m130.get()), qPrintable(s.events.join('\n')));

    // The cheque in play, and the bottles the register counts once back.
    const bool voided = stage == 3;
    const int kept = stage == 2 || voided ? 0 : 1;
    // The verdict reaches a register that waits for it, once back.
    const bool verdictOwed = stage == 1 || stage == 4;
    if (stage != 0 && stage != 3) {
        // The register asks to close the cheque.
        if (m130Model) {
            M130Register::CloseQuery query;
            query.positionsCount = query.alcPositionsCount = 1;
            query.totalSumm = query.paymentByCash = 45000;
            query.date = QDateTime(QDate(2026, 1, 26), QTime(12, 31, 40));
            m130->send(M130Register::closeQueryData(query));
        } else {
            m180->send(Sim::closeRequest(Sim::CloseHeader()));
        }
        QVERIFY(s.waitEvent(QStringLiteral("closeBillRequest: %1").arg(m130Model ? 1 : 12)));
    }
    if (stage == 2) {
        // The cheque is allowed and the register prints the image.
        emit s.controller.closeBill(1, url, sign);
        if (m130Model) {
            QVERIFY(waitFor([&] { return m130Frames(*m130, M130CloseAnswer) == 1; }, WaitMs));
            const int before = m130->received().size();
            m130->send(M130Register::qrRequestData(1, 1));
            QVERIFY(waitFor([&] { return m130->received().size() > before; }, WaitMs));
            QVERIFY(m130->received().at(before).startsWith(QByteArray("\x03\x03", 2)));
        } else {
            QVERIFY(!m180->take(Sim::CloseAnswer).isNull());
            m180->send(Sim::qrRequest(1));
            const Sim::Frame image = m180->take(Sim::QrBlock);
            QVERIFY(!image.isNull());
            QCOMPARE(Sim::field(image.payload, 11, 1), 1u);
        }
    }

    // Pulled out and plugged back in under another name: the register
    // keeps its cheque (open, waiting, or printing).
    if (stage == 4) {
        // The verdict's call is the service's next event after the line hung
        // up: no pass has looked at the line meanwhile.
        runIn(s.service, [&] {
            m180.reset();
            m130.reset();
            s.service->closeBill(1, url, sign);
        });
    }
    m180.reset();
    m130.reset();
    std::unique_ptr<Sim> m180Back;
    std::unique_ptr<M130Register> m130Back;
    plugIn(model, second, m180Back, m130Back);
    if (m130Model) {
        if (!voided)
            m130Back->setCounts(kept, kept);
    } else {
        if (kept > 0) {
            Sim::Counters counters;
            counters.positionsCount = counters.alcPositionsCount = quint8(kept);
            m180Back->setCounters(counters);
        }
    }
    SerialPortList::setPorts({{"ttyUSB1", second.slavePath(), "USB Serial"}});
    const QString hungUp = first.slavePath() + QStringLiteral(": the port hung up");
    QVERIFY(waitFor([&] { return log.warnings().contains(hungUp); }, WaitMs));
    // The cashier is told, in the window's language (checked last).
    const QString lost
        = QStringLiteral("message: Связь с ККМ потеряна: порт %1 отключён").arg(first.slavePath());

    const QString found
        = QStringLiteral("crFound: %1 %2").arg(configured.typeName(), second.slavePath());
    if (stage != 0 && stage != 3) {
        // The UTM signs while the register is out.
        if (stage == 1)
            emit s.controller.closeBill(1, url, sign);
        // The next scan (a code the program does not take: the register is
        // told nothing) finds the register.
        emit s.controller.sendBarcode(QStringLiteral("1"));
        QVERIFY2(s.waitEvent(found), qPrintable(s.events.join('\n')));
        // The verdict reaches the register that waits for it.
        if (verdictOwed && m130Model) {
            QVERIFY2(waitFor([&] { return m130Frames(*m130Back, M130CloseAnswer) == 1; }, WaitMs),
                     qPrintable(s.events.join('\n')));
        } else if (verdictOwed) {
            const Sim::Frame answer = m180Back->take(Sim::CloseAnswer);
            QVERIFY(!answer.isNull());
            QCOMPARE(Sim::field(answer.payload, 8, 1), 0u);
        }
        // The register asks for the QR blocks: from the first one after the
        // verdict; where it had come to (the URL's first block), then the
        // first again, when its printing was cut.
        const QList<quint16> asked = verdictOwed ? QList<quint16>{1, 2} : QList<quint16>{2, 1};
        for (const quint16 block : asked) {
            bool image = false;
            QByteArray text;
            if (m130Model) {
                const int before = m130Back->received().size();
                m130Back->send(M130Register::qrRequestData(1, block));
                QByteArray sent;
                QVERIFY(waitFor(
                    [&] {
                        for (const QByteArray &data : m130Back->received().mid(before))
                            if (data.startsWith(QByteArray("\x03\x03", 2)))
                                sent = data;
                        return !sent.isEmpty();
                    },
                    WaitMs));
                QCOMPARE(quint8(sent.at(2)), quint8(0));
                image = sent.at(9) == 1;
                text = sent.mid(13);
            } else {
                m180Back->send(Sim::qrRequest(block));
                const Sim::Frame sent = m180Back->take(Sim::QrBlock);
                QVERIFY(!sent.isNull());
                QCOMPARE(Sim::field(sent.payload, 8, 2), quint64(block));
                QCOMPARE(Sim::field(sent.payload, 10, 1), 0u);
                image = Sim::field(sent.payload, 11, 1) == 1;
                text = sent.payload.mid(15);
            }
            QCOMPARE(image, block == 1);
            if (block == 2)
                QCOMPARE(text, (m130Model ? url : url.left(24)).toLatin1());
        }
        s.sync();
        QVERIFY(!log.warnings().join('\n').contains(QStringLiteral("Нет QR-кода")));
        QVERIFY2(s.events.contains(lost), qPrintable(s.events.join('\n')));
        return;
    }

    // The second bottle: the register's count agrees with the cheque kept.
    emit s.controller.sendBarcode(AlcoholEan);
    QVERIFY2(s.waitEvent(found), qPrintable(s.events.join('\n')));
    if (m130Model)
        QVERIFY(waitFor([&] { return m130Frames(*m130Back, AskForMark) == 1; }, WaitMs));
    emit s.controller.sendBarcode(Mark2);
    if (m130Model) {
        QVERIFY(waitFor(
            [&] {
                return m130Frames(*m130Back, M130Barcode) == 1
                    || s.events.contains("message: Сброс чека");
            },
            WaitMs));
        QVERIFY(m130Back->settle());
        M130Register::Position position;
        position.position = 2;
        position.price = position.sum = 45000;
        m130Back->send(M130Register::positionData(position));
        M130Register::CloseQuery query;
        query.positionsCount = query.alcPositionsCount = quint8(kept + 1);
        query.totalSumm = query.paymentByCash = 45000 * (kept + 1);
        query.date = QDateTime(QDate(2026, 1, 26), QTime(12, 31, 40));
        m130Back->send(M130Register::closeQueryData(query));
    } else {
        const Sim::Frame answer = m180Back->take(Sim::BarcodeAnswer);
        QVERIFY2(!answer.isNull(), qPrintable(s.events.join('\n')));
        QCOMPARE(Sim::field(answer.payload, 5, 1), 1u);
        Sim::Position position;
        position.position = 2;
        Sim::CloseHeader header;
        header.positionsCount = header.alcPositionsCount = quint8(kept + 1);
        header.totalSumm = header.paymentByCash = 45000 * (kept + 1);
        m180Back->send(Sim::positionReport(position) + Sim::closeRequest(header));
    }
    QVERIFY2(s.waitEvent(QStringLiteral("closeBillRequest: %1").arg(m130Model ? 1 : 12)),
             qPrintable(s.events.join('\n')));
    QVERIFY(!s.events.contains("message: Сброс чека"));
    QVERIFY(!s.events.contains("message: Несовпадение количества позиций в ККМ и в программе"));
    if (m130Model) {
        QCOMPARE(m130Frames(*m130Back, M130Cancel), 0);
    } else {
        QCOMPARE(m180Back->count(Sim::CancelBill), 0);
    }
    // Both bottles go to the UTM; after a voided cheque, the new one alone.
    const BillItem bill = s.bills.last();
    QCOMPARE(bill.positions.size(), kept + 1);
    if (!voided)
        QCOMPARE(bill.positions.at(0).pdf, Mark);
    QCOMPARE(bill.positions.last().pdf, Mark2);
    QCOMPARE(log.warnings().filter(QStringLiteral("ККМ не держит чек")).size(), voided ? 1 : 0);
    QVERIFY2(s.events.contains(lost), qPrintable(s.events.join('\n')));
}

void tst_CashRegTransport::closeRequestReadAheadAtARestart()
{
    PtyPair pty;
    Sim cr(pty);
    Service s(m180At(pty), false);
    QVERIFY(s.waitEvent("started"));
    emit s.controller.sendBarcode(AlcoholEan);
    emit s.controller.sendBarcode(Mark);
    QVERIFY(!cr.take(Sim::BarcodeAnswer).isNull());
    Sim::Counters counters;
    counters.positionsCount = counters.alcPositionsCount = 1;
    cr.setCounters(counters);
    cr.send(Sim::positionReport(Sim::Position()));
    QVERIFY(s.waitEvent("message: Регистрация позиции \r\nЧек 12, кол-во 1.000, цена 450.00, "
                        "сумма 450.00"));

    // The cashier scans the next bottle as the register asks to close the
    // cheque of one, and the service restarts: the stop's last pass asks the
    // register's counts, the close request coming ahead of their answer.
    cr.script(Sim::Ping, {Sim::closeRequest(Sim::CloseHeader()), Sim::pingAnswer(counters)});
    runIn(s.service, [&] {
        BaseRegTransport *t
            = s.service->findChild<BaseRegTransport *>(QString(), Qt::FindDirectChildrenOnly);
        t->sendBarcode(AlcoholEan);
        t->sendBarcode(Mark2);
        s.service->restart();
    });
    // The next transport takes the request the last one read.
    QVERIFY2(s.waitEvent("closeBillRequest: 12"), qPrintable(s.events.join('\n')));
    QCOMPARE(s.bills.last().positions.size(), 1);
    QCOMPARE(s.bills.last().positions.at(0).pdf, Mark);
    QCOMPARE(cr.count(Sim::CloseAnswer), 0);
    emit s.controller.closeBill(1, QStringLiteral("https://check.egais.ru?id=1"),
                                QStringLiteral("SIGNATURE"));
    const Sim::Frame answer = cr.take(Sim::CloseAnswer);
    QVERIFY(!answer.isNull());
    QCOMPARE(Sim::field(answer.payload, 8, 1), 0u);
}

void tst_CashRegTransport::transportSignalsPassedOn_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("event");

    QTest::newRow("crError") << "crError"
                             << "crError: порт занят";
    QTest::newRow("closeBillRequest") << "closeBillRequest"
                                      << "closeBillRequest: 42";
    QTest::newRow("message") << "message"
                             << "message: Чек отпечатан";
    QTest::newRow("stateQueryFromCr") << "stateQueryFromCr"
                                      << "stateQueryFromCr";
    QTest::newRow("commandRebootFromCr") << "commandRebootFromCr"
                                         << "commandRebootFromCr";
    QTest::newRow("commandShutdownFromCr") << "commandShutdownFromCr"
                                           << "commandShutdownFromCr";
    QTest::newRow("billFromCr") << "billFromCr"
                                << "billFromCr: <Cheque/> | <A/>";
}

void tst_CashRegTransport::transportSignalsPassedOn()
{
    QFETCH(QString, signal);
    QFETCH(QString, event);

    PtyPair pty;
    Sim cr(pty);
    LogCapture log;
    Service s(m180At(pty), false);
    QVERIFY(s.waitEvent("started"));
    QPointer<BaseRegTransport> before;
    s.inTransport([&](BaseRegTransport *t) {
        before = t;
        if (signal == "crError")
            emit t->crError(ServiceError(0, QStringLiteral("порт занят")));
        else if (signal == "closeBillRequest") {
            BillItem bill;
            bill.billNumber = 42;
            emit t->closeBillRequest(bill);
        } else if (signal == "message")
            emit t->message(ServiceMessage::crMessage(QStringLiteral("Чек отпечатан")));
        else if (signal == "stateQueryFromCr")
            emit t->stateQueryFromCr();
        else if (signal == "commandRebootFromCr")
            emit t->commandRebootFromCr();
        else if (signal == "commandShutdownFromCr")
            emit t->commandShutdownFromCr();
        else if (signal == "billFromCr")
            emit t->billFromCr("<Cheque/>", "<A/>");
    });
    s.sync();
    QCOMPARE(s.events.count(event), 1);
    QCOMPARE(s.events.last(), event);
    // The service goes on with the same transport.
    bool same = false;
    s.inTransport([&](BaseRegTransport *t) { same = t && t == before; });
    QVERIFY(same);
    QCOMPARE(s.pollInterval(), 100);
    QVERIFY(!log.messages().contains("Транспорт ККМ остановлен"));
}

void tst_CashRegTransport::needRestartRestartsOnceAfterTheEmitter()
{
    PtyPair pty;
    Sim cr(pty);
    LogCapture log;
    Service s(m180At(pty), false);
    QVERIFY(s.waitEvent("started"));
    QPointer<BaseRegTransport> first;
    bool aliveAfterEmit = false;
    s.inTransport([&](BaseRegTransport *t) {
        first = t;
        emit t->needRestart();
        aliveAfterEmit = !first.isNull();
    });
    QVERIFY(aliveAfterEmit);
    QVERIFY(s.waitEvent("message: ККМ найдена", 2));
    s.sync();
    QVERIFY(first.isNull());
    bool hasTransport = false;
    s.inTransport([&](BaseRegTransport *t) { hasTransport = t; });
    QVERIFY(hasTransport);
    QCOMPARE(log.messages().count("Транспорт ККМ остановлен"), 1);
    QCOMPARE(s.events.count("crSearchStart"), 2);
    QCOMPARE(s.events.count("stopped"), 0);
    QCOMPARE(cr.count(Sim::Ping), 2);
    QCOMPARE(s.pollInterval(), 100);
}

void tst_CashRegTransport::wholeM180Cheque()
{
    PtyPair pty;
    Sim cr(pty);
    Service s(m180At(pty), false);
    QVERIFY(s.waitEvent("started"));

    emit s.controller.sendBarcode(AlcoholEan);
    emit s.controller.sendBarcode(Mark);
    const Sim::Frame answer = cr.take(Sim::BarcodeAnswer);
    QVERIFY(!answer.isNull());
    QCOMPARE(Sim::field(answer.payload, 10, 8), AlcoholEan.toULongLong());

    Sim::Position position;
    Sim::CloseHeader header;
    header.billNumber = 4321;
    cr.send(Sim::positionReport(position) + Sim::closeRequest(header));
    QVERIFY(s.waitEvent("closeBillRequest: 4321"));
    const BillItem bill = s.bills.first();
    QCOMPARE(bill.positions.size(), 1);
    QCOMPARE(bill.positions.first().pdf, Mark);
    QCOMPARE(bill.positions.first().ean, AlcoholEan);

    const QString url = QStringLiteral("https://check.egais.ru?id=1");
    emit s.controller.closeBill(1, url, QStringLiteral("SIGNATURE"));
    QVERIFY(!cr.take(Sim::CloseAnswer).isNull());
    QVERIFY(s.waitEvent("message: Получено разрешение на закрытие чека\r\nURL: " + url));
    cr.send(Sim::qrRequest(1));
    QVERIFY(!cr.take(Sim::QrBlock).isNull());
    s.sync();
    QVERIFY2(s.events.filter("crError").isEmpty(), qPrintable(s.events.join('\n')));
}

void tst_CashRegTransport::m115ChequeRelayedToUtm()
{
    m_noM115.reset();
    FakeUtm utm;
    QVERIFY(utm.start());
    utm.setRoute("POST", "/xml", [&](const FakeUtm::Request &) {
        return FakeUtm::Response::xml(SimulatedRegister::M115Receipt);
    });

    PtyPair pty;
    VcomRegisterSim sim(pty.takeMaster());
    Service s(m115At(pty, utm.port()), false);
    QVERIFY(s.waitEvent("started"));
    QVERIFY(s.events.contains("crFound: M_115 " + pty.slavePath()));

    // The register posts its cheque, reads the answer, closes.
    QVERIFY(postM115Cheque(sim));
    VcomRegisterSim::Bytes answer;
    QVERIFY(readRelayStream(sim, &answer, WaitMs));
    QVERIFY(sendStream(sim, 2, VcomRegisterSim::Bytes{1}) >= 0);

    QVERIFY(s.waitEvent(m115Bill()));
    QCOMPARE(utm.requestCount(), 1);
}

void tst_CashRegTransport::m115HandshakeFailedAtOpen()
{
    PtyPair pty;
    VcomRegisterSim sim(pty.takeMaster());
    // It answers the check, then is slow to answer while its port is opened.
    sim.setHelloReplies({VcomRegisterSim::HelloStatus0, VcomRegisterSim::HelloNone});
    SerialPortList::setPorts({});
    LogCapture log;
    // Only the hand-shake of the port's opening is waited out.
    m_noM115.reset();
    std::unique_ptr<ShortVcomWaits> silence;
    const LogCapture::Trigger checked(QStringLiteral("ККМ найдена"),
                                      [&] { silence.reset(new ShortVcomWaits); });
    const LogCapture::Trigger failed(QStringLiteral("Ошибка запуска транспорта ККМ"),
                                     [&] { silence.reset(); });
    Service s(m115At(pty, 1), false);
    QVERIFY(s.waitEvent("started"));
    const QString found = "crFound: M_115 " + pty.slavePath();
    QVERIFY(s.events.contains(found));
    QVERIFY(log.messages().contains("Ошибка запуска транспорта ККМ"));

    // The channel that failed holds nothing: no thread, the port free.
    QCOMPARE(vcomThreadsRunning(), 0);
    const int fd = termiosPortOpenDevice(pty.slavePath().toLocal8Bit().constData());
    QVERIFY2(fd >= 0, termiosPortErrorText(fd));
    termiosPortClose(fd);

    // Answering now, it is found by the next scan's check and gets the code.
    const int before = s.events.size();
    emit s.controller.sendBarcode(AlcoholEan);
    QVERIFY2(s.waitEvent(found, 2), qPrintable(s.events.join('\n')));
    QVERIFY(sim.waitMessages(1, WaitMs));
    s.sync();
    QCOMPARE(s.events.mid(before),
             QStringList({"message: Поиск ККМ", "crSearchStart", "message: ККМ найдена", found,
                          "message: Отсканирован штрихкод EAN-13 " + AlcoholEan}));
    const VcomRegisterSim::Message code = sim.messages().front();
    QCOMPARE(int(code.channel), 20);
    QCOMPARE(int(code.cmd), 7);
}

void tst_CashRegTransport::m115ChequeAnsweredWhileServiceStops_data()
{
    QTest::addColumn<QString>("road");

    QTest::newRow("restarted by a connect event") << "connect";
    QTest::newRow("stopped by an unplug") << "unplug";
    QTest::newRow("thread ended at the program's exit") << "exit";
}

void tst_CashRegTransport::m115ChequeAnsweredWhileServiceStops()
{
    QFETCH(QString, road);

    m_noM115.reset();
    const int stopWaitMs = vcomTimings.stopWaitMs;
    const std::shared_ptr<void> restoreWait(
        nullptr, [stopWaitMs](void *) { vcomTimings.stopWaitMs = stopWaitMs; });
    // The relay's bound: the UTM answers well inside it.
    vcomTimings.stopWaitMs = 5000;
    FakeUtm utm;
    QVERIFY(utm.start());
    utm.setRoute("POST", "/xml", [&](const FakeUtm::Request &) {
        return FakeUtm::Response::xml(SimulatedRegister::M115Receipt);
    });
    utm.addFault(FakeUtm::Fault::delay(300, "/xml"));

    PtyPair pty;
    VcomRegisterSim sim(pty.takeMaster());
    SerialPortList::setPorts({});
    Service s(m115At(pty, utm.port()), false);
    QVERIFY(s.waitEvent("started"));

    // The register posts its cheque and closes its connection before the
    // UTM has answered.
    QVERIFY(postM115Cheque(sim));
    QVERIFY(utm.waitForRequests(1, WaitMs));
    const size_t closing = sim.logSize();
    QVERIFY(sendStream(sim, 2, VcomRegisterSim::Bytes{1}) >= 0);
    QVERIFY(sim.waitFrame(30, VCOM_CLOSE, closing, WaitMs));

    // The transport and its wrapper go while the answer is owed.
    if (road == QLatin1String("connect")) {
        emit s.controller.devEvent(m115Event(DevEvent::Connected, pty.slavePath()));
    } else if (road == QLatin1String("unplug")) {
        // The watcher's first report is passed over.
        emit s.controller.devEvent(m115Event(DevEvent::Disconnected));
        emit s.controller.devEvent(m115Event(DevEvent::Disconnected));
    } else {
        s.thread->quit();
        QVERIFY(s.thread->wait(30000));
    }
    QVERIFY2(s.waitEvent(m115Bill()), qPrintable(s.events.join('\n')));
    if (road == QLatin1String("connect"))
        QVERIFY(s.waitEvent("message: ККМ найдена", 2));
    else if (road == QLatin1String("unplug"))
        QVERIFY(s.waitEvent("stopped"));
    QTest::qWait(200);
    QCOMPARE(s.events.count(m115Bill()), 1);
    QCOMPARE(utm.requestCount(), 1);
}

void tst_CashRegTransport::heldCloseQueryAnsweredWhenTheTransportGoes_data()
{
    // How the cheque was allowed before: not at all, by this run's core, or
    // by the program before a restart (the bills table holds it signed); or
    // it is the cheque the core is posting.
    QTest::addColumn<QString>("allowedBy");
    // The program stops, where nothing answers the query after the
    // transport, or the service restarts, where the register's next
    // transport does.
    QTest::addColumn<bool>("programStops");
    for (const bool programStops : {true, false}) {
        const char *road = programStops ? "the program stops" : "a restart";
        QTest::addRow("a cheque without a verdict, %s", road) << "" << programStops;
        QTest::addRow("a repeat of a cheque answered 1, %s", road) << "verdict" << programStops;
        QTest::addRow("a repeat of a stored cheque, %s", road) << "table" << programStops;
    }
    QTest::addRow("a repeat of the cheque the core is posting, a restart") << "awaited" << false;
}

void tst_CashRegTransport::heldCloseQueryAnsweredWhenTheTransportGoes()
{
    QFETCH(QString, allowedBy);
    QFETCH(bool, programStops);
    const bool answered = allowedBy == "verdict" || allowedBy == "table";
    const LoweredM130Waits lowered;
    PtyPair pty;
    M130Register reg(pty);
    reg.setNumber("00000000012345");
    M130Register::CloseQuery query;
    query.billNumber = 1;
    query.shiftNumber = 3;
    query.positionsCount = 1;
    query.nonAlcPositionsCount = 1;
    query.totalSumm = 45000;
    query.paymentByCash = 45000;
    query.date = QDateTime(QDate(2026, 1, 26), QTime(12, 31, 40));
    if (allowedBy == "table") {
        BillItem stored;
        stored.idClient = Settings::clientId();
        stored.crNumber = 12345;
        stored.shiftNumber = query.shiftNumber;
        stored.billNumber = query.billNumber;
        stored.crDate = query.date;
        stored.positionsCount = query.positionsCount;
        stored.nonAlcPositionsCount = query.nonAlcPositionsCount;
        stored.totalSumm = qint64(query.totalSumm);
        stored.paymentByCash = qint64(query.paymentByCash);
        stored.url = QStringLiteral("https://check.egais.ru?id=stored");
        QVERIFY(DbBillsController().insertBill(stored) > 0);
    }
    const std::shared_ptr<void> unstore(
        nullptr, [](void *) { DbSql::exec(QStringLiteral("delete from bills")); });
    SerialPortList::setPorts({});
    CashboxSettings configured = m180At(pty);
    configured.type = CashboxSettings::M_130;
    Service s(configured, false);
    QVERIFY(s.waitEvent("started"));
    LogCapture log;
    const QString url = QStringLiteral("https://check.egais.ru?id=1");
    if (allowedBy == "verdict" || allowedBy == "awaited") {
        // Handed on; allowed and printed, and so with no QR transfer open
        // at the stop, or still with the core.
        reg.send(M130Register::closeQueryData(query));
        QVERIFY(s.waitEvent("closeBillRequest: 1"));
    }
    if (allowedBy == "verdict") {
        emit s.controller.closeBill(1, url, QStringLiteral("SIGNATURE"));
        QVERIFY(waitFor([&] { return reg.received().contains(M130Allowed); }, WaitMs));
        reg.send(M130Register::chequePrintedData());
        QVERIFY(s.waitEvent("message: Чек отпечатан"));
    }
    emit s.controller.sendBarcode(AlcoholEan);
    const QByteArray askForMark("\x03\x06\x02", 3);
    QVERIFY(waitFor([&] { return reg.received().contains(askForMark); }, WaitMs));

    // The mark is scanned and the service stops before the next pass: the
    // stop's own pass sends the code, and the close query that comes in
    // place of the ping answer is held past the last pass.
    reg.setBeforeAnswer(M130Register::closeQueryData(query));
    runIn(s.service, [&] {
        s.service->sendBarcode(Mark);
        if (programStops) {
            s.service->stopCheques();
            s.service->stop();
        } else {
            s.service->restart();
        }
    });
    const QByteArray refusal = QByteArray("\x03\x02\x01", 3) + QByteArray(4, '\0');
    if (programStops) {
        // Answered before the transport went, with the verdict the cheque
        // had, refused without one: the register is not left waiting.
        QVERIFY(s.waitEvent("stopped"));
        QVERIFY(reg.settle());
        if (answered) {
            QCOMPARE(reg.received().count(M130Allowed), allowedBy == "verdict" ? 2 : 1);
            QVERIFY(!reg.received().contains(refusal));
            QVERIFY2(log.warnings().contains("Транспорт ККМ остановлен: повторный запрос на "
                                             "закрытие чека №1, закрытие уже разрешено"),
                     qPrintable(log.warnings().join('\n')));
        } else {
            QVERIFY(reg.received().contains(refusal));
            QVERIFY2(log.warnings().contains("Транспорт ККМ остановлен: запрос на закрытие чека "
                                             "отклонён"),
                     qPrintable(log.warnings().join('\n')));
        }
        s.sync();
        QCOMPARE(s.events.filter("closeBillRequest").size(), allowedBy == "verdict" ? 1 : 0);
        QVERIFY2(reg.problems().isEmpty(), qPrintable(reg.problems().join('\n')));
        return;
    }

    // At a restart the register's next transport takes the query: the
    // cheque allowed last is allowed again, any other goes to the core once
    // (which finds a stored one in the bills table), and its one verdict
    // answers it.
    QVERIFY(s.waitEvent("message: ККМ найдена", 2));
    if (allowedBy != "verdict") {
        QVERIFY2(s.waitEvent("closeBillRequest: 1"), qPrintable(s.events.join('\n')));
        emit s.controller.closeBill(1, url, QStringLiteral("SIGNATURE"));
    }
    QVERIFY(waitFor(
        [&] { return reg.received().count(M130Allowed) == (allowedBy == "verdict" ? 2 : 1); },
        WaitMs));
    QVERIFY(reg.settle());
    s.sync();
    QCOMPARE(reg.received().count(M130Allowed), allowedBy == "verdict" ? 2 : 1);
    QVERIFY(!reg.received().contains(refusal));
    QCOMPARE(s.events.filter("closeBillRequest").size(), 1);
    QVERIFY2(reg.problems().isEmpty(), qPrintable(reg.problems().join('\n')));
}

void tst_CashRegTransport::closeQueryAheadOfTheChecksPingAnswer_data()
{
    QTest::addColumn<bool>("searched");
    QTest::newRow("the configured port") << false;
    QTest::newRow("found by the search") << true;
}

void tst_CashRegTransport::closeQueryAheadOfTheChecksPingAnswer()
{
    QFETCH(bool, searched);
    const LoweredM130Waits lowered;
    PtyPair pty;
    M130Register reg(pty);
    reg.setNumber("00000000012345");
    // Back after the program was away, the register asks again to close its
    // cheque ahead of its answer to the check's ping.
    M130Register::CloseQuery query;
    query.billNumber = 42;
    query.shiftNumber = 3;
    query.positionsCount = 1;
    query.nonAlcPositionsCount = 1;
    reg.setBeforeAnswer(M130Register::closeQueryData(query));
    CashboxSettings settings = foundBySearchOn(pty);
    if (!searched) {
        SerialPortList::setPorts({});
        settings = m180At(pty);
        settings.type = CashboxSettings::M_130;
    }
    Service s(settings, searched);
    QVERIFY(s.waitEvent("started"));

    // The transport that serves the register hands it on under the number
    // the check read, and the verdict answers it.
    QVERIFY2(s.waitEvent("closeBillRequest: 42"), qPrintable(s.events.join(" | ")));
    s.sync();
    QCOMPARE(s.bills.size(), 1);
    QCOMPARE(s.bills.first().crNumber, quint64(12345));
    QCOMPARE(s.bills.first().shiftNumber, quint32(3));
    emit s.controller.closeBill(1, QStringLiteral("https://check.egais.ru?id=1"),
                                QStringLiteral("SIGNATURE"));
    QVERIFY(waitFor([&] { return reg.received().contains(M130Allowed); }, WaitMs));
    QVERIFY(reg.settle());
    // One close answer, no refusal.
    int closeAnswers = 0;
    for (const QByteArray &data : reg.received())
        closeAnswers += data.startsWith(QByteArray("\x03\x02", 2)) ? 1 : 0;
    QCOMPARE(closeAnswers, 1);
    s.sync();
    QCOMPARE(s.bills.size(), 1);
    QVERIFY2(reg.problems().isEmpty(), qPrintable(reg.problems().join('\n')));
}

void tst_CashRegTransport::storedChequeAskedAgainAsTheServiceStops_data()
{
    QTest::addColumn<int>("model");
    QTest::newRow("M130") << int(CashboxSettings::M_130);
    QTest::newRow("M180") << int(CashboxSettings::M_180);
}

void tst_CashRegTransport::storedChequeAskedAgainAsTheServiceStops()
{
    QFETCH(int, model);
    const bool m130Model = model == CashboxSettings::M_130;
    const LoweredM130Waits lowered;
    // A cheque without marks the UTM signed before the program was
    // restarted: the transport's counts match the register's.
    BillItem stored;
    stored.idClient = Settings::clientId();
    stored.crNumber = m130Model ? 12345 : 77;
    stored.shiftNumber = 5;
    stored.billNumber = 12;
    stored.crDate = QDateTime(QDate(2026, 1, 26), QTime(12, 31, 40));
    stored.positionsCount = 1;
    stored.nonAlcPositionsCount = 1;
    stored.totalSumm = 45000;
    stored.paymentByCash = 45000;
    stored.url = QStringLiteral("https://check.egais.ru?id=stored");
    QVERIFY(DbBillsController().insertBill(stored) > 0);
    const std::shared_ptr<void> unstore(
        nullptr, [](void *) { DbSql::exec(QStringLiteral("delete from bills")); });

    PtyPair pty;
    std::unique_ptr<M130Register> m130;
    std::unique_ptr<Sim> m180;
    QByteArray closeRequest;
    plugIn(model, pty, m180, m130);
    if (m130Model) {
        M130Register::CloseQuery query;
        query.billNumber = stored.billNumber;
        query.shiftNumber = quint16(stored.shiftNumber);
        query.date = stored.crDate;
        query.positionsCount = 1;
        query.nonAlcPositionsCount = 1;
        query.totalSumm = 45000;
        query.paymentByCash = 45000;
        closeRequest = M130Register::closeQueryData(query);
    } else {
        Sim::CloseHeader header;
        header.alcPositionsCount = 0;
        header.nonAlcPositionsCount = 1;
        closeRequest = Sim::closeRequest(header);
    }
    const CashboxSettings configured = configuredAt(pty, model);
    Service s(configured, false);
    QVERIFY(s.waitEvent("started"));
    LogCapture log;

    // The register, back after the restart, asks again to close the cheque
    // just as the service stops: the stop's own pass takes the request. No
    // pass runs before the stop: the service's thread waits here until the
    // terminal has handed the whole request on to the transport's end of
    // the line (a kernel worker does it, late on a busy machine).
    const int onTheLine
        = m130 ? M130RegMessage::dataFrame(0, closeRequest).size() : closeRequest.size();
    bool arrived = false;
    runIn(s.service, [&] {
        if (m130)
            m130->send(closeRequest);
        else
            QVERIFY(m180->send(closeRequest));
        QDeadlineTimer deadline(WaitMs);
        while (!(arrived = pty.waitingAtSlave() >= onTheLine) && !deadline.hasExpired())
            QThread::msleep(1);
        s.service->restart();
    });
    QVERIFY(arrived);
    QVERIFY(s.waitEvent("message: ККМ найдена", 2));

    // Allowed again with the stored receipt, not refused: the UTM holds it.
    if (m130) {
        QVERIFY(m130->settle());
        QList<QByteArray> answers;
        for (const QByteArray &data : m130->received()) {
            if (data.startsWith(QByteArray("\x03\x02", 2)))
                answers << data;
        }
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().toHex(), M130Allowed.toHex());
        QVERIFY2(m130->problems().isEmpty(), qPrintable(m130->problems().join('\n')));
    } else {
        const Sim::Frame answer = m180->take(Sim::CloseAnswer);
        QVERIFY(!answer.payload.isNull());
        QCOMPARE(Sim::field(answer.payload, 8, 1), 0u);
        QCOMPARE(m180->count(Sim::CloseAnswer), 1);
    }
    QVERIFY2(!log.warnings().filter("уже принят УТМ").isEmpty(),
             qPrintable(log.warnings().join('\n')));
    s.sync();
    QVERIFY(s.events.filter("closeBillRequest").isEmpty());
}

void tst_CashRegTransport::registerMeanwhileTheVerdictIsAwaited_data()
{
    QTest::addColumn<int>("model");
    // What the service does once the cheque was handed on: nothing, a
    // restart (stop, then start), or a restart the register does not answer
    // (the verdict comes while there is no transport; the next scan finds
    // the register again).
    QTest::addColumn<QString>("service");
    // What reaches the transport then: the next customer's bottle scanned,
    // the register's close request again (the M180 repeats it, the M130
    // sends its frame again as when the acknowledgment was lost), or the
    // M180's state query, which the core answers.
    QTest::addColumn<QString>("meanwhile");
    for (const char *service : {"", "restarted", "restarted, the register silent"}) {
        for (const char *meanwhile : {"scan", "asked again", "state query"}) {
            if (QByteArray(service).contains("silent") && QByteArray(meanwhile) != "scan")
                continue;
            const QByteArray after = *service ? QByteArray(", the service ") + service : "";
            if (QByteArray(meanwhile) != "state query")
                QTest::addRow("M130: %s%s", meanwhile, after.constData())
                    << int(CashboxSettings::M_130) << QString::fromLatin1(service)
                    << QString::fromLatin1(meanwhile);
            QTest::addRow("M180: %s%s", meanwhile, after.constData())
                << int(CashboxSettings::M_180) << QString::fromLatin1(service)
                << QString::fromLatin1(meanwhile);
        }
    }
}

void tst_CashRegTransport::registerMeanwhileTheVerdictIsAwaited()
{
    QFETCH(int, model);
    QFETCH(QString, service);
    QFETCH(QString, meanwhile);
    const LoweredM130Waits lowered;
    PtyPair pty;
    std::unique_ptr<M130Register> m130;
    std::unique_ptr<Sim> m180;
    plugIn(model, pty, m180, m130);
    const CashboxSettings configured = configuredAt(pty, model);
    Service s(configured, false);
    QVERIFY(s.waitEvent("started"));

    // A bottle rung up, and its cheque handed on to a slow UTM.
    const QString handedOn = handedOnEvent(m130.get());
    QVERIFY2(handOnFirstCheque(s, m180.get(), m130.get()), qPrintable(s.events.join('\n')));
    const M130Register::CloseQuery query = firstBottleQuery();

    const QString url = QStringLiteral("https://check.egais.ru?id=1");
    const bool silent = service.contains("silent");
    if (silent) {
        if (m130)
            m130->setPingAnswers({M130Register::NoData});
        else
            m180->script(Sim::Ping, {});
        runIn(s.service, [&] { s.service->restart(); });
        QVERIFY(s.waitEvent("message: ККМ не найдена. Автопоиск выключен в настройках"));
        emit s.controller.closeBill(1, url, QStringLiteral("SIGNATURE"));
        s.sync();
    } else if (!service.isEmpty()) {
        runIn(s.service, [&] { s.service->restart(); });
        QVERIFY(s.waitEvent("message: ККМ найдена", 2));
    }
    if (meanwhile == "scan") {
        // The cashier scans the next customer's bottle: the register, still
        // waiting, counts the bottle of its open cheque.
        const int pings = m130 ? m130Frames(*m130, M130Ping) : m180->count(Sim::Ping);
        emit s.controller.sendBarcode(AlcoholEan);
        if (m130)
            QVERIFY(waitFor([&] { return m130Frames(*m130, AskForMark) == 2; }, WaitMs));
        emit s.controller.sendBarcode(Mark2);
        QVERIFY(waitFor(
            [&] { return (m130 ? m130Frames(*m130, M130Ping) : m180->count(Sim::Ping)) > pings; },
            WaitMs));
    } else if (meanwhile == "state query") {
        QVERIFY(m180->send(Sim::stateQuery()));
        QVERIFY(s.waitEvent("stateQueryFromCr"));
        emit s.controller.stateResponseToCr(ServiceState());
        QVERIFY(!m180->take(Sim::StateAnswer).isNull());
    } else if (m130) {
        m130->sendAgain(M130Register::closeQueryData(query));
        QVERIFY(m130->settle());
    } else {
        const int asked = s.events.count("message: ККМ запрашивает закрытие чека");
        QVERIFY(m180->send(Sim::closeRequest(Sim::CloseHeader())));
        QVERIFY(s.waitEvent("message: ККМ запрашивает закрытие чека", asked + 1));
    }
    // The pass that took it has ended.
    s.sync();

    // Nothing is cancelled or refused, and the verdict closes the cheque.
    if (!silent)
        emit s.controller.closeBill(1, url, QStringLiteral("SIGNATURE"));
    if (m130) {
        QVERIFY(waitFor([&] { return m130->received().contains(M130Allowed); }, WaitMs));
        QVERIFY(m130->settle());
        s.sync();
        QCOMPARE(m130Frames(*m130, M130CloseAnswer), 1);
        QCOMPARE(m130Frames(*m130, M130Cancel), 0);
        QCOMPARE(m130Frames(*m130, M130Reset), 0);
        QVERIFY2(m130->problems().isEmpty(), qPrintable(m130->problems().join('\n')));
    } else {
        const Sim::Frame answer = m180->take(Sim::CloseAnswer);
        QVERIFY(!answer.isNull());
        s.sync();
        QCOMPARE(m180->count(Sim::CloseAnswer), 1);
        QCOMPARE(Sim::field(answer.payload, 8, 1), 0u);
        QCOMPARE(m180->count(Sim::CancelBill), 0);
        for (const Sim::Frame &frame : m180->frames())
            QVERIFY(frame.type != Sim::Indicate || Sim::field(frame.payload, 4, 1) != 3);
    }
    QVERIFY2(!s.events.contains("message: Сброс чека"), qPrintable(s.events.join('\n')));
    QCOMPARE(s.events.count(handedOn), 1);
}

void tst_CashRegTransport::nextScanAfterTheAwaitedChequeLeft_data()
{
    QTest::addColumn<int>("model");
    QTest::newRow("M130") << int(CashboxSettings::M_130);
    QTest::newRow("M180") << int(CashboxSettings::M_180);
}

void tst_CashRegTransport::nextScanAfterTheAwaitedChequeLeft()
{
    QFETCH(int, model);
    const bool m130Model = model == CashboxSettings::M_130;
    const LoweredM130Waits lowered;
    PtyPair pty;
    std::unique_ptr<M130Register> m130;
    std::unique_ptr<Sim> m180;
    plugIn(model, pty, m180, m130);
    const CashboxSettings configured = configuredAt(pty, model);
    Service s(configured, false);
    QVERIFY(s.waitEvent("started"));

    // A bottle rung up, and its cheque handed on to a slow UTM.
    const QString handedOn = handedOnEvent(m130.get());
    QVERIFY2(handOnFirstCheque(s, m180.get(), m130.get()), qPrintable(s.events.join('\n')));

    // The cashier cancels the waiting cheque on the register, which has no
    // open cheque then, and scans the next customer's bottle.
    if (m130)
        m130->setCounts(0, 0);
    else
        m180->setCounters(Sim::Counters());
    QVERIFY2(scanBottle(s, m180.get(), m130.get(), Mark2, 2), qPrintable(s.events.join('\n')));
    QVERIFY2(s.waitEvent(QStringLiteral("closeBillLeft: %1").arg(m130Model ? 1 : 12)),
             qPrintable(s.events.join('\n')));

    // The bottle is taken, nothing is reset or cancelled, and the verdict
    // of the cheque left is not written.
    emit s.controller.closeBill(1, QStringLiteral("https://check.egais.ru?id=1"),
                                QStringLiteral("SIGNATURE"));
    s.sync();
    s.inTransport([](BaseRegTransport *t) { t->poll(); });
    if (m130) {
        QVERIFY(m130->settle());
        QCOMPARE(m130Frames(*m130, M130CloseAnswer), 0);
        QCOMPARE(m130Frames(*m130, M130Cancel), 0);
        QCOMPARE(m130Frames(*m130, M130Reset), 0);
        QVERIFY2(m130->problems().isEmpty(), qPrintable(m130->problems().join('\n')));
    } else {
        QVERIFY(m180->send(Sim::stateQuery()));
        QVERIFY(s.waitEvent("stateQueryFromCr"));
        QCOMPARE(m180->count(Sim::CloseAnswer), 0);
        QCOMPARE(m180->count(Sim::CancelBill), 0);
        for (const Sim::Frame &frame : m180->frames())
            QVERIFY(frame.type != Sim::Indicate || Sim::field(frame.payload, 4, 1) != 3);
    }
    QVERIFY2(!s.events.contains("message: Сброс чека"), qPrintable(s.events.join('\n')));
    QCOMPARE(s.events.count(handedOn), 1);
}

void tst_CashRegTransport::chequeHeldBehindALeftOneAcrossARestart()
{
    PtyPair pty;
    Sim cr(pty);
    SerialPortList::setPorts({});
    Service s(m180At(pty), false);
    QVERIFY(s.waitEvent("started"));

    // A cheque with a bottle goes to a slow UTM.
    QVERIFY(handOnFirstCheque(s, &cr, nullptr));

    // The cashier cancels it and closes the next cheque, goods without
    // marks: it waits for the verdict on the first one.
    Sim::CloseHeader next;
    next.billNumber = 13;
    next.alcPositionsCount = 0;
    next.nonAlcPositionsCount = 1;
    QVERIFY(cr.send(Sim::closeRequest(next)));
    QVERIFY(s.waitEvent("closeBillLeft: 12"));

    // The service restarts meanwhile: the cheque still waits, and goes on
    // once the first verdict has come.
    runIn(s.service, [&] { s.service->restart(); });
    QVERIFY(s.waitEvent("message: ККМ найдена", 2));
    emit s.controller.closeBill(2, QString(), QString());
    QVERIFY2(s.waitEvent("closeBillRequest: 13"), qPrintable(s.events.join('\n')));
    emit s.controller.closeBill(1, QStringLiteral("https://check.egais.ru?id=13"),
                                QStringLiteral("SIGNATURE"));
    const Sim::Frame answer = cr.take(Sim::CloseAnswer);
    QVERIFY(!answer.isNull());
    QCOMPARE(Sim::field(answer.payload, 8, 1), 0u);
    QVERIFY(cr.send(Sim::stateQuery()));
    QVERIFY(s.waitEvent("stateQueryFromCr"));
    QCOMPARE(cr.count(Sim::CloseAnswer), 1);
    QCOMPARE(s.events.count("closeBillRequest: 13"), 1);
}

void tst_CashRegTransport::chequeLeftAheadOfTheChecksPingAnswerAfterARestart_data()
{
    QTest::addColumn<int>("model");
    QTest::newRow("M130") << int(CashboxSettings::M_130);
    QTest::newRow("M180") << int(CashboxSettings::M_180);
}

void tst_CashRegTransport::chequeLeftAheadOfTheChecksPingAnswerAfterARestart()
{
    QFETCH(int, model);
    const LoweredM130Waits lowered;
    PtyPair pty;
    std::unique_ptr<M130Register> m130;
    std::unique_ptr<Sim> m180;
    plugIn(model, pty, m180, m130);
    const CashboxSettings configured = configuredAt(pty, model);
    Service s(configured, false);
    QVERIFY(s.waitEvent("started"));

    // Goods without marks, so that the counts need no scans.
    Sim::CloseHeader first;
    first.billNumber = 13;
    first.alcPositionsCount = 0;
    first.nonAlcPositionsCount = 1;
    Sim::CloseHeader next = first;
    next.billNumber = 14;
    next.crDate = first.crDate.addSecs(60);
    M130Register::CloseQuery firstQuery;
    firstQuery.billNumber = 13;
    firstQuery.positionsCount = 1;
    firstQuery.nonAlcPositionsCount = 1;
    firstQuery.totalSumm = firstQuery.paymentByCash = 45000;
    firstQuery.date = QDateTime(QDate(2026, 1, 26), QTime(12, 31, 40));
    M130Register::CloseQuery nextQuery = firstQuery;
    nextQuery.billNumber = 14;
    nextQuery.date = firstQuery.date.addSecs(60);
    // Back from the restart, the register has left cheque 13 for 14: its
    // close request comes ahead of its answer to the check's ping.
    if (m130)
        m130->setBeforeAnswer(M130Register::closeQueryData(nextQuery));
    else
        m180->script(Sim::Ping, {Sim::closeRequest(next) + Sim::pingAnswer(Sim::Counters())});

    // The register asks to close cheque 13 as the service restarts: the
    // restart's last pass reads the request and keeps the cheque for the
    // register's next transport.
    runIn(s.service, [&] {
        if (m130) {
            m130->send(M130Register::closeQueryData(firstQuery));
        } else {
            QVERIFY(m180->send(Sim::closeRequest(first)));
            QVERIFY(waitFor([&] { return pty.waitingAtSlave() > 0; }));
        }
        s.service->restart();
    });
    QVERIFY(s.waitEvent("message: ККМ найдена", 2));
    // The last pass tells the core nothing but cheques: the register's
    // request for 14 is the first the new transport tells.
    QVERIFY2(s.waitEvent("closeBillRequest: 14"), qPrintable(s.events.join('\n')));
    s.sync();

    // The transport had the register's request for 14 in hand: 13, which
    // the register left, never reaches the core, which would post it.
    QVERIFY2(!s.events.contains("closeBillRequest: 13"), qPrintable(s.events.join('\n')));
    if (m130) {
        QVERIFY(m130->settle());
        QVERIFY2(m130->problems().isEmpty(), qPrintable(m130->problems().join('\n')));
    }
}

void tst_CashRegTransport::anotherRegisterFoundWhileAVerdictIsAwaited()
{
    // The register of the settings, and another one on the port the search
    // sees.
    PtyPair first;
    PtyPair second;
    Sim a(first);
    Sim b(second);
    SerialPortList::setPorts({{"pts", second.slavePath(), "pseudo-terminal"}});
    Service s(m180At(first), true);
    QVERIFY(s.waitEvent("started"));

    // A cheque with a bottle goes to a slow UTM.
    QVERIFY(handOnFirstCheque(s, &a, nullptr));

    // The service restarts and its register does not answer: the search
    // finds the other one, which closes a cheque of its own.
    a.script(Sim::Ping, {});
    runIn(s.service, [&] { s.service->restart(); });
    QVERIFY(s.waitEvent("crFound: M_180 " + second.slavePath()));
    Sim::CloseHeader own;
    own.crNumber = 78;
    own.billNumber = 30;
    own.alcPositionsCount = 0;
    own.nonAlcPositionsCount = 1;
    QVERIFY(b.send(Sim::closeRequest(own)));
    QVERIFY(s.waitEvent("message: ККМ запрашивает закрытие чека", 2));

    // The verdicts come in the order of the cheques: the first cheque's
    // refusal, then the other register's own.
    emit s.controller.closeBill(2, QString(), QString());
    // A pass runs before the next verdict comes.
    s.inTransport([](BaseRegTransport *t) { t->poll(); });
    QVERIFY(s.waitEvent("closeBillRequest: 30"));
    emit s.controller.closeBill(1, QStringLiteral("https://check.egais.ru?id=30"),
                                QStringLiteral("SIGNATURE"));
    const Sim::Frame answer = b.take(Sim::CloseAnswer);
    QVERIFY(!answer.isNull());
    QCOMPARE(Sim::field(answer.payload, 8, 1), 0u);
    s.sync();
    QCOMPARE(b.count(Sim::CloseAnswer), 1);
    QCOMPARE(s.events.count("closeBillRequest: 30"), 1);
}

void tst_CashRegTransport::verdictAwaitedAcrossAnotherRegister()
{
    PtyPair first;
    PtyPair second;
    Sim a(first);
    Sim b(second);
    SerialPortList::setPorts({{"pts", second.slavePath(), "pseudo-terminal"}});
    Service s(m180At(first), true);
    QVERIFY(s.waitEvent("started"));

    // A cheque with a bottle goes to a slow UTM.
    QVERIFY(handOnFirstCheque(s, &a, nullptr));

    // The service restarts and its register does not answer: the search
    // finds the other one. At the next restart that one is silent, and the
    // search finds the first register again, still waiting.
    a.script(Sim::Ping, {});
    runIn(s.service, [&] { s.service->restart(); });
    QVERIFY(s.waitEvent("crFound: M_180 " + second.slavePath()));
    b.script(Sim::Ping, {});
    SerialPortList::setPorts({{"pts", first.slavePath(), "pseudo-terminal"}});
    runIn(s.service, [&] { s.service->restart(); });
    QVERIFY(s.waitEvent("crFound: M_180 " + first.slavePath()));

    // Its verdict closes its cheque.
    emit s.controller.closeBill(1, QStringLiteral("https://check.egais.ru?id=12"),
                                QStringLiteral("SIGNATURE"));
    const Sim::Frame answer = a.take(Sim::CloseAnswer);
    QVERIFY2(!answer.isNull(), qPrintable(s.events.join('\n')));
    QCOMPARE(Sim::field(answer.payload, 8, 1), 0u);
    QCOMPARE(b.count(Sim::CloseAnswer), 0);
    QCOMPARE(s.events.count("closeBillRequest: 12"), 1);
}

void tst_CashRegTransport::registerFoundAgainUnderAnotherName_data()
{
    QTest::addColumn<int>("model");
    QTest::newRow("M180") << int(CashboxSettings::M_180);
    QTest::newRow("M130") << int(CashboxSettings::M_130);
}

void tst_CashRegTransport::registerFoundAgainUnderAnotherName()
{
    QFETCH(int, model);
    const bool m130Model = model == CashboxSettings::M_130;
    const LoweredM130Waits lowered;
    const CashRegFinder::Waits finderWaits = CashRegFinder::waits;
    const std::shared_ptr<void> restore(
        nullptr, [finderWaits](void *) { CashRegFinder::waits = finderWaits; });
    CashRegFinder::waits.pingTimeoutMs = 300;
    CashRegFinder::waits.pingPauseMs = 10;
    PtyPair pty;
    std::unique_ptr<M130Register> m130;
    std::unique_ptr<Sim> m180;
    plugIn(model, pty, m180, m130);
    // The user named the register's port by a link of its own; the system,
    // and so the search, names it by its own location.
    const QString named = qEnvironmentVariable("TESSARIN_EGAIS_HOME") + "/ttyKKM";
    QVERIFY(QFile::link(pty.slavePath(), named));
    const std::shared_ptr<void> unlink(nullptr, [named](void *) { QFile::remove(named); });
    SerialPortList::setPorts({{"pts", pty.slavePath(), "pseudo-terminal"}});
    CashboxSettings configured = m180At(pty);
    configured.type = CashboxSettings::Type(model);
    configured.portName = named;
    Service s(configured, true);
    const QString type = m130Model ? "M_130" : "M_180";
    QVERIFY(s.waitEvent(QStringLiteral("crFound: %1 %2").arg(type, named)));

    // A bottle rung up, and its cheque handed on to a slow UTM.
    const QString handedOn = handedOnEvent(m130.get());
    QVERIFY2(handOnFirstCheque(s, m180.get(), m130.get()), qPrintable(s.events.join('\n')));
    const M130Register::CloseQuery query = firstBottleQuery();

    // The service restarts and the register misses the check on its link:
    // the search finds it under the system's name.
    if (m130)
        m130->setPingAnswers({M130Register::NoData});
    else
        m180->script(Sim::Ping, {});
    runIn(s.service, [&] { s.service->restart(); });
    QVERIFY2(s.waitEvent(QStringLiteral("crFound: %1 %2").arg(type, pty.slavePath())),
             qPrintable(s.events.join('\n')));

    // Still waiting, the register asks again to close its cheque: the
    // request waits for the verdict, which answers it.
    const int asked = s.events.count("message: ККМ запрашивает закрытие чека");
    if (m130)
        m130->send(M130Register::closeQueryData(query));
    else
        QVERIFY(m180->send(Sim::closeRequest(Sim::CloseHeader())));
    QVERIFY(s.waitEvent("message: ККМ запрашивает закрытие чека", asked + 1));
    s.sync();
    emit s.controller.closeBill(1, QStringLiteral("https://check.egais.ru?id=1"),
                                QStringLiteral("SIGNATURE"));
    if (m130) {
        QVERIFY2(waitFor([&] { return m130->received().contains(M130Allowed); }, WaitMs),
                 qPrintable(s.events.join('\n')));
        QVERIFY(m130->settle());
        s.sync();
        QCOMPARE(m130Frames(*m130, M130CloseAnswer), 1);
        QVERIFY2(m130->problems().isEmpty(), qPrintable(m130->problems().join('\n')));
    } else {
        const Sim::Frame answer = m180->take(Sim::CloseAnswer);
        QVERIFY2(!answer.isNull(), qPrintable(s.events.join('\n')));
        QCOMPARE(Sim::field(answer.payload, 8, 1), 0u);
        QVERIFY(m180->send(Sim::stateQuery()));
        QVERIFY(s.waitEvent("stateQueryFromCr"));
        QCOMPARE(m180->count(Sim::CloseAnswer), 1);
    }
    QCOMPARE(s.events.count(handedOn), 1);
}

void tst_CashRegTransport::unsoundPingAtTheNextBottle_data()
{
    QTest::addColumn<int>("model");
    // The ping of the second bottle's scan: the adapter pulled out while
    // the register is asked (and the register plugged back in under another
    // name), or its answer spoilt on the line (an M180's length byte or the
    // first byte of its type code, an M130's data frame of the wrong
    // length).
    QTest::addColumn<bool>("pulledOut");
    QTest::addColumn<int>("spoiltByte");
    for (const int model : {int(CashboxSettings::M_180), int(CashboxSettings::M_130)}) {
        const QString name = model == CashboxSettings::M_180 ? "M180" : "M130";
        QTest::newRow(qPrintable(name + ", pulled out")) << model << true << -1;
        QTest::newRow(qPrintable(name + ", spoilt")) << model << false << 4;
    }
    QTest::newRow("M180, its type code spoilt") << int(CashboxSettings::M_180) << false << 0;
}

void tst_CashRegTransport::unsoundPingAtTheNextBottle()
{
    QFETCH(int, model);
    QFETCH(bool, pulledOut);
    QFETCH(int, spoiltByte);
    const bool m130Model = model == CashboxSettings::M_130;
    const LoweredM130Waits lowered;
    PtyPair first;
    PtyPair second;
    std::unique_ptr<Sim> m180;
    std::unique_ptr<M130Register> m130;
    plugIn(model, first, m180, m130);
    const CashboxSettings configured = configuredAt(first, model);
    Service s(configured, true);
    QVERIFY(s.waitEvent("started"));

    // The first bottle is registered.
    QVERIFY2(sellFirstBottle(s, m180.get(), m130.get()), qPrintable(s.events.join('\n')));

    // The second bottle: its ping is not answered soundly.
    if (m130Model) {
        if (pulledOut)
            m130->setFrameAnswers({M130LinkPeer::Acknowledge, M130LinkPeer::Silence});
        else
            m130->setPingAnswers({M130Register::Garbled});
    } else {
        Sim::Counters counters;
        counters.positionsCount = counters.alcPositionsCount = 1;
        QByteArray spoilt = Sim::pingAnswer(counters);
        // The length field says 5 bytes where 21 came; the type code's first
        // byte 0x51 where 0x11 is due.
        if (spoiltByte >= 0)
            spoilt[spoiltByte] = char(spoilt.at(spoiltByte) ^ (spoiltByte == 4 ? 0x10 : 0x40));
        m180->script(Sim::Ping, {pulledOut ? QList<QByteArray>() : QList<QByteArray>{spoilt}});
        // An answer whose type code came spoilt is looked for until the
        // exchange's time-out: a short one keeps the wait short.
        if (!pulledOut) {
            s.inTransport([](BaseRegTransport *transport) {
                auto *served = qobject_cast<M180RegTransport *>(transport);
                M180RegTransport::Timing timing = served->timing();
                timing.exchangeTimeoutMs = 500;
                served->setTiming(timing);
            });
        }
    }
    const auto m130Pings = [&] {
        int count = 0;
        for (const M130LinkPeer::Frame &frame : m130->programFrames())
            count += frame.data.startsWith(QByteArray("\x03\x05", 2)) ? 1 : 0;
        return count;
    };
    const int pings = m130Model ? m130Pings() : m180->count(Sim::Ping);
    emit s.controller.sendBarcode(AlcoholEan);
    if (m130Model)
        QVERIFY(waitFor([&] { return m130Frames(*m130, AskForMark) == 2; }, WaitMs));
    emit s.controller.sendBarcode(Mark2);
    std::unique_ptr<Sim> m180Back;
    std::unique_ptr<M130Register> m130Back;
    Sim *m180Now = m180.get();
    M130Register *m130Now = m130.get();
    if (pulledOut) {
        // Pulled out while the register is asked, plugged back in under
        // another name.
        QVERIFY(waitFor([&] { return (m130Model ? m130Pings() : m180->count(Sim::Ping)) > pings; },
                        WaitMs));
        m180.reset();
        m130.reset();
        plugIn(model, second, m180Back, m130Back);
        if (m130Model) {
            m130Back->setCounts(1, 1);
            m130Now = m130Back.get();
        } else {
            Sim::Counters counters;
            counters.positionsCount = counters.alcPositionsCount = 1;
            m180Back->setCounters(counters);
            m180Now = m180Back.get();
        }
        SerialPortList::setPorts({{"ttyUSB1", second.slavePath(), "USB Serial"}});
        QVERIFY2(s.waitEvent(QStringLiteral("message: Связь с ККМ потеряна: порт %1 отключён")
                                 .arg(first.slavePath())),
                 qPrintable(s.events.join('\n')));
        // The cashier scans the bottle again.
        emit s.controller.sendBarcode(AlcoholEan);
        QVERIFY2(
            s.waitEvent(
                QStringLiteral("crFound: %1 %2").arg(configured.typeName(), second.slavePath())),
            qPrintable(s.events.join('\n')));
        if (m130Model)
            QVERIFY(waitFor([&] { return m130Frames(*m130Now, AskForMark) >= 1; }, WaitMs));
        emit s.controller.sendBarcode(Mark2);
    }

    // The register registers the second bottle and asks to close the cheque
    // of both: nothing was reset, nothing cancelled.
    if (m130Model) {
        QVERIFY2(waitFor(
                     [&] {
                         return m130Frames(*m130Now, M130Barcode) > (pulledOut ? 0 : 1)
                             || s.events.contains("message: Сброс чека");
                     },
                     WaitMs),
                 qPrintable(s.events.join('\n')));
        QVERIFY(m130Now->settle());
        M130Register::Position position;
        position.position = 2;
        position.price = position.sum = 45000;
        m130Now->send(M130Register::positionData(position));
        M130Register::CloseQuery query;
        query.positionsCount = query.alcPositionsCount = 2;
        query.totalSumm = query.paymentByCash = 90000;
        query.date = QDateTime(QDate(2026, 1, 26), QTime(12, 31, 40));
        m130Now->send(M130Register::closeQueryData(query));
    } else {
        const Sim::Frame answer = m180Now->take(Sim::BarcodeAnswer);
        QVERIFY2(!answer.isNull(), qPrintable(s.events.join('\n')));
        Sim::Position position;
        position.position = 2;
        Sim::CloseHeader header;
        header.positionsCount = header.alcPositionsCount = 2;
        header.totalSumm = header.paymentByCash = 90000;
        m180Now->send(Sim::positionReport(position) + Sim::closeRequest(header));
    }
    QVERIFY2(s.waitEvent(QStringLiteral("closeBillRequest: %1").arg(m130Model ? 1 : 12)),
             qPrintable(s.events.join('\n')));
    QVERIFY2(!s.events.contains("message: Сброс чека"), qPrintable(s.events.join('\n')));
    if (m130Model)
        QCOMPARE(m130Frames(*m130Now, M130Cancel), 0);
    else
        QCOMPARE(m180Now->count(Sim::CancelBill), 0);
    const BillItem bill = s.bills.last();
    QCOMPARE(bill.positions.size(), 2);
    QCOMPARE(bill.positions.at(0).pdf, Mark);
    QCOMPARE(bill.positions.at(1).pdf, Mark2);
}

void tst_CashRegTransport::pingAnswersSpoiltWithoutEnd_data()
{
    // The byte of every ping answer the line spoils, counted from the
    // frame's start, and how: its sum, the first byte of its type code, its
    // length field (5 where 20 is due).
    QTest::addColumn<int>("spoiltByte");
    QTest::addColumn<int>("mask");
    // Bottles the register holds in its cheque before the scan.
    QTest::addColumn<int>("bottlesBefore");
    QTest::newRow("its sum, an empty cheque") << 6 + 20 << 0x40 << 0;
    QTest::newRow("its sum, a bottle rung up") << 6 + 20 << 0x40 << 1;
    QTest::newRow("its type code") << 0 << 0x40 << 0;
    QTest::newRow("its length") << 4 << 0x10 << 1;
}

void tst_CashRegTransport::pingAnswersSpoiltWithoutEnd()
{
    QFETCH(int, spoiltByte);
    QFETCH(int, mask);
    QFETCH(int, bottlesBefore);
    const QString prompt = QStringLiteral("message: Введите цену и секцию на ККМ");
    const QString told = QStringLiteral("message: Штрихкод не отправлен: нет исправного ответа "
                                        "ККМ на запрос состояния. Отсканируйте товар снова");
    const QString askMark = QStringLiteral("message: Отсканируйте PDF-417");
    PtyPair pty;
    Sim cr(pty);
    Service s(m180At(pty), false);
    QVERIFY(s.waitEvent("started"));
    if (bottlesBefore > 0)
        QVERIFY2(sellFirstBottle(s, &cr, nullptr), qPrintable(s.events.join('\n')));
    if (spoiltByte == 0) {
        // An answer whose type code came spoilt is looked for until the
        // exchange's time-out: a short one keeps the wait short.
        s.inTransport([](BaseRegTransport *transport) {
            auto *served = qobject_cast<M180RegTransport *>(transport);
            M180RegTransport::Timing timing = served->timing();
            timing.exchangeTimeoutMs = 500;
            served->setTiming(timing);
        });
    }

    // From now on the line spoils every answer of the register to a ping.
    cr.spoilPingAnswers(spoiltByte, quint8(mask));
    s.sync();
    const int promptsBefore = s.events.count(prompt);
    const int pingsBefore = cr.count(Sim::Ping);
    const int answersBefore = cr.count(Sim::BarcodeAnswer);
    emit s.controller.sendBarcode(AlcoholEan);
    emit s.controller.sendBarcode(Mark2);
    // Far more pings than a scan may cost: a scan asked every pass for
    // ever gets there, one given up is told first.
    const int pingsAtMost = 16;
    QVERIFY2(waitFor(
                 [&] {
                     return s.events.contains(told)
                         || cr.count(Sim::Ping) - pingsBefore >= pingsAtMost;
                 },
                 WaitMs * 3),
             qPrintable(s.events.join('\n')));
    QVERIFY2(s.events.contains(told),
             qPrintable(QStringLiteral("%1 pings, %2 prompts, never told")
                            .arg(cr.count(Sim::Ping) - pingsBefore)
                            .arg(s.events.count(prompt) - promptsBefore)));

    // Given up: the register is asked nothing more, and each thing was told
    // once, whatever passes follow (each state query the register sends
    // is heard in a pass of its own).
    const int pings = cr.count(Sim::Ping);
    const int errors = s.events.filter("crError").size();
    for (int query = 1; query <= 3; ++query) {
        QVERIFY(cr.send(Sim::stateQuery()));
        QVERIFY(s.waitEvent("stateQueryFromCr", query));
    }
    QCOMPARE(cr.count(Sim::Ping), pings);
    QCOMPARE(s.events.filter("crError").size(), errors);
    QCOMPARE(s.events.count(prompt) - promptsBefore, 1);
    QCOMPARE(s.events.count(told), 1);
    // Nothing was answered for the scan, and the register's cheque is kept.
    QCOMPARE(cr.count(Sim::BarcodeAnswer), answersBefore);
    QCOMPARE(cr.count(Sim::CancelBill), 0);
    QVERIFY2(!s.events.contains("message: Сброс чека"), qPrintable(s.events.join('\n')));

    // The line mends and the cashier scans the bottle again: the scan given
    // up is forgotten, so the bottle's code alone asks for its mark, and with
    // it the register gets its product.
    cr.spoilPingAnswers(-1);
    const int askedMark = s.events.count(askMark);
    emit s.controller.sendBarcode(AlcoholEan);
    QVERIFY2(s.waitEvent(askMark, askedMark + 1), qPrintable(s.events.join('\n')));
    emit s.controller.sendBarcode(Mark2);
    const Sim::Frame answer = cr.take(Sim::BarcodeAnswer);
    QVERIFY2(!answer.isNull(), qPrintable(s.events.join('\n')));
    QCOMPARE(Sim::field(answer.payload, 10, 8), AlcoholEan.toULongLong());

    // The register registers it and asks to close the cheque: the copy
    // holds every bottle rung up.
    Sim::Position position;
    position.position = quint8(bottlesBefore + 1);
    Sim::CloseHeader header;
    header.positionsCount = header.alcPositionsCount = quint8(bottlesBefore + 1);
    header.totalSumm = header.paymentByCash = 45000 * (bottlesBefore + 1);
    QVERIFY(cr.send(Sim::positionReport(position) + Sim::closeRequest(header)));
    QVERIFY2(s.waitEvent("closeBillRequest: 12"), qPrintable(s.events.join('\n')));
    const BillItem bill = s.bills.last();
    QCOMPARE(bill.positions.size(), bottlesBefore + 1);
    QCOMPARE(bill.positions.last().pdf, Mark2);
    QCOMPARE(cr.count(Sim::CancelBill), 0);
}

QTEST_GUILESS_MAIN(tst_CashRegTransport)
#include "tst_cashregtransport.moc"
