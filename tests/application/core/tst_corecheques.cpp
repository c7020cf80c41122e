#include "cashregtransport/cashregfinder.h"
#include "cashregtransport/cashregtransport.h"
#include "controllers/serverthreadscontroller.h"
#include "controllers/utmcontroller.h"
#include "db/dbbillscontroller.h"
#include "devwatcher/devwatcher.h"
#include "fixtures/corerig.h"
#include "fixtures/dbsql.h"
#include "fixtures/deniedread.h"
#include "fixtures/egaissamples.h"
#include "fixtures/inboxsamples.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/logcapture.h"
#include "fixtures/m130register.h"
#include "fixtures/m130waits.h"
#include "fixtures/m180simulator.h"
#include "fixtures/ptypair.h"
#include "fixtures/recordingcommandrunner.h"
#include "fixtures/simulatedregister.h"
#include "fixtures/vcomwaits.h"
#include "fixtures/waitfor.h"
#include "interfaces/serialportlist.h"
#include "settings/settings.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// A fault the cheque meets on its way.
enum Fault : int { NoUrl, UtmDown, GateClosed, ErrorCutShort, ErrorHalfBody };

// The cheque of the register's close request (goods without marks) as the
// bills table holds it once the UTM signed it.
BillItem storedCheque(const M180Simulator::CloseHeader &header)
{
    BillItem cheque;
    cheque.idClient = Settings::clientId();
    cheque.crNumber = header.crNumber;
    cheque.shiftNumber = header.shiftNumber;
    cheque.billNumber = header.billNumber;
    cheque.crDate = header.crDate;
    cheque.positionsCount = header.positionsCount;
    cheque.alcPositionsCount = header.alcPositionsCount;
    cheque.nonAlcPositionsCount = header.nonAlcPositionsCount;
    cheque.totalSumm = header.totalSumm;
    cheque.paymentByCash = header.paymentByCash;
    cheque.paymentByCard = header.paymentByCard;
    cheque.url = QStringLiteral("https://check.egais.ru?id=stored");
    return cheque;
}

} // namespace

class TestCoreCheques : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void acceptedChequeIsStoredAndAnswered();
    void refusedCheque_data();
    void refusedCheque();
    void lostAnswerIsRecordedAndTold_data();
    void lostAnswerIsRecordedAndTold();
    void chequeThatCannotBeRecordedIsNotPosted();
    void chequeLeftUnansweredIsToldAtTheStart();
    void databaseRefusalClosesTheGate();
    void storingFailureIsToldOnceTheExchangeEnds();
    void databaseErrorWaitsForTheExchangeAndItsCheques();
    void chequeWaitsForABusyController();
    void chequeGoesBetweenTheSessionsExchanges();
    void chequeGoesWithinALongOperation_data();
    void chequeGoesWithinALongOperation();
    void chequeVoidedWhileItWaitsIsNotPostedAfter();
    void chequeFailingWithinAnOperationLeavesItsOutcome_data();
    void chequeFailingWithinAnOperationLeavesItsOutcome();
    void repeatedCloseRequestIsOneCheque_data();
    void repeatedCloseRequestIsOneCheque();
    void closeRequestWhileStoppingIsRefusedAtOnce();
    void answeredChequeAskedAgain_data();
    void answeredChequeAskedAgain();
    void storedChequeLookUpFailingPostsNoSecondSale();
    void storedChequeAskedAgainByARegisterTheSearchFound_data();
    void storedChequeAskedAgainByARegisterTheSearchFound();
    void chequeLeftWhileItWaitsForTheController_data();
    void chequeLeftWhileItWaitsForTheController();
    void closeAskedAgainByTheRegister_data();
    void closeAskedAgainByTheRegister();
    void closeRequestHandedOnAsTheProgramStops_data();
    void closeRequestHandedOnAsTheProgramStops();
    void chequeLeftInTheLastPassOfARestart_data();
    void chequeLeftInTheLastPassOfARestart();
    void proxyCheques();
    void proxyChequeWithoutAWholeAnswerIsTold_data();
    void proxyChequeWithoutAWholeAnswerIsTold();
    void registerEvents();

private:
    ServerThreadsController *threads() const;
    // A core started anew, serving an M180 on the pseudo-terminal, which it
    // has pinged; the UTM's log of the start is cleared.
    bool startWithM180(PtyPair &pty, M180Simulator &m180);
    // Hands the cheque to the core as the register's request does.
    void requestClose(const BillItem &bill);
    // The cheques posted to the UTM since its log was last cleared.
    int chequePosts() const;
    // The texts for the cash-register window the core gave since the spy
    // was last cleared.
    QStringList registerMessages() const;
    // The UTM's log since it was last cleared, a "METHOD path" a request.
    QStringList requestLines() const;

    std::unique_ptr<CoreRig> m_rig;
    TessarinCore *m_core = nullptr;
    CashRegTransport::Waits m_serviceWaits;
    RecordingCommandRunner m_runner;
};

void TestCoreCheques::initTestCase()
{
    // No test may restart or power off the machine: a register can ask for
    // either.
    CommandRunner::setInstance(&m_runner);
}

void TestCoreCheques::init()
{
    m_runner.clear();
    m_serviceWaits = CashRegTransport::waits;
    m_rig.reset(new CoreRig);
    QVERIFY(m_rig->isValid());
    m_core = m_rig->startCore();
}

void TestCoreCheques::cleanup()
{
    m_core = nullptr;
    m_rig.reset();
    CashRegTransport::waits = m_serviceWaits;
    SerialPortList::reset();
}

ServerThreadsController *TestCoreCheques::threads() const
{
    return m_core->findChild<ServerThreadsController *>();
}

bool TestCoreCheques::startWithM180(PtyPair &pty, M180Simulator &m180)
{
    // The register prints nothing here: the stop waits for it this long.
    CashRegTransport::waits.stopBoundMs = 300;
    SerialPortList::setPorts({});
    m_rig->setIniValue(QStringLiteral("cr/cashtype"), QStringLiteral("M_180"));
    m_rig->setIniValue(QStringLiteral("cr/port"), pty.slavePath());
    m_core = m_rig->startCore();
    const bool pinged = waitFor([&] { return m180.count(M180Simulator::Ping) > 0; }, 30000);
    m_rig->utm().clearRequests();
    return pinged;
}

void TestCoreCheques::requestClose(const BillItem &bill)
{
    QVERIFY(QMetaObject::invokeMethod(m_core, "closeBillRequest", Q_ARG(BillItem, bill)));
}

int TestCoreCheques::chequePosts() const
{
    int count = 0;
    for (const FakeUtm::Request &request : m_rig->utm().requests())
        count += request.path == QStringLiteral("/xml") ? 1 : 0;
    return count;
}

QStringList TestCoreCheques::requestLines() const
{
    QStringList lines;
    for (const FakeUtm::Request &request : m_rig->utm().requests())
        lines << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
    return lines;
}

QStringList TestCoreCheques::registerMessages() const
{
    QStringList texts;
    for (const QList<QVariant> &args : qAsConst(*m_rig->spies().serviceMessage)) {
        const ServiceMessage message = args.at(0).value<ServiceMessage>();
        if (message.serviceId == ServiceMessage::CashRegisterService)
            texts << message.message;
    }
    return texts;
}

void TestCoreCheques::acceptedChequeIsStoredAndAnswered()
{
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);
    const BillItem cheque = EgaisSamples::cheque();

    requestClose(cheque);

    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(1));
    const QString url = answers.at(0).at(1).toString();
    QVERIFY(!url.isEmpty());
    QVERIFY(!answers.at(0).at(2).toString().isEmpty());
    QCOMPARE(m_rig->utm().lastRequest().target, QStringLiteral("/xml"));
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
    QCOMPARE(DbSql::value(QStringLiteral("select url from bills")), url);
    QCOMPARE(DbSql::value(QStringLiteral("select id_client from bills")),
             QString::number(Settings::clientId()));
    QCOMPARE(DbSql::count(QStringLiteral("bill_positions")), cheque.positions.size());
}

void TestCoreCheques::refusedCheque_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("no url in the answer") << int(NoUrl);
    QTest::newRow("UTM down") << int(UtmDown);
    QTest::newRow("gate closed") << int(GateClosed);
    // The UTM's refusal whose explanation does not come whole is a refusal
    // all the same: the register voids the cheque, nothing is stored.
    QTest::newRow("500 with its body cut short") << int(ErrorCutShort);
    QTest::newRow("500 with half its body as a whole answer") << int(ErrorHalfBody);
}

void TestCoreCheques::refusedCheque()
{
    QFETCH(int, fault);
    switch (fault) {
    case NoUrl:
        m_rig->utm().setRoute("POST", QStringLiteral("/xml"), [](const FakeUtm::Request &) {
            return FakeUtm::Response::xml("<?xml version=\"1.0\"?><A><ver>2</ver></A>");
        });
        break;
    case UtmDown:
        m_rig->utm().setRefusing(true);
        break;
    case GateClosed:
        m_core->serviceState()->setWorkRefused(true);
        break;
    case ErrorCutShort:
    case ErrorHalfBody:
        m_rig->utm().setRoute("POST", QStringLiteral("/xml"), [](const FakeUtm::Request &) {
            return FakeUtm::Response::xml("<?xml version=\"1.0\"?><A><error>Чек не принят: "
                                          "неверная подпись документа</error><ver>2</ver></A>",
                                          500);
        });
        m_rig->utm().addFault(FakeUtm::Fault::of(
            fault == ErrorCutShort ? FakeUtm::Fault::TruncatedBody : FakeUtm::Fault::MalformedBody,
            QStringLiteral("/xml"), 1));
        break;
    }
    m_rig->utm().clearRequests();
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);

    requestClose(EgaisSamples::cheque());

    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(2));
    QVERIFY(answers.at(0).at(1).toString().isEmpty());
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 0);
    QCOMPARE(DbSql::count(QStringLiteral("bill_positions")), 0);
    if (fault == GateClosed)
        QCOMPARE(m_rig->utm().requestCount(), 0);
    // Posted once: never again on the register's behalf.
    if (fault == ErrorCutShort || fault == ErrorHalfBody)
        QCOMPARE(m_rig->utm().requestCount(), 1);
    if (fault == GateClosed)
        return;

    // Refused, it was no sale: asked again once the UTM takes cheques, it
    // goes and is allowed.
    m_rig->utm().clearRoutes();
    m_rig->utm().clearFaults();
    m_rig->utm().setRefusing(false);
    m_rig->utm().clearRequests();
    requestClose(EgaisSamples::cheque());
    QCOMPARE(answers.count(), 2);
    QCOMPARE(answers.at(1).at(0).value<quint8>(), quint8(1));
    QCOMPARE(chequePosts(), 1);
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
}

void TestCoreCheques::lostAnswerIsRecordedAndTold_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("restart");
    const QList<QPair<const char *, FakeUtm::Fault::Kind>> faults{
        {"the answer past the time-out", FakeUtm::Fault::Delay},
        {"the answer cut short", FakeUtm::Fault::TruncatedBody},
        {"half the answer as a whole one", FakeUtm::Fault::MalformedBody},
        {"the connection closed without an answer", FakeUtm::Fault::CloseWithoutAnswer},
    };
    for (const auto &fault : faults) {
        QTest::addRow("%s, asked again", fault.first) << int(fault.second) << false;
        QTest::addRow("%s, asked again after a restart", fault.first) << int(fault.second) << true;
    }
}

// The whole cheque reached the UTM, which signed it, and no whole answer
// came back. The register is refused, as for a failed transport, but the
// sale may stand in EGAIS: the cash-register window and the log say so, and
// the register's repeat of the cheque, in this run or the next, is refused
// and told again, never posted a second time.
void TestCoreCheques::lostAnswerIsRecordedAndTold()
{
    QFETCH(int, fault);
    QFETCH(bool, restart);
    FakeUtm &utm = m_rig->utm();
    if (fault == FakeUtm::Fault::Delay) {
        // Only this cheque's exchange waits the short time: the usual wait is
        // back once the cheque reached the UTM, its own time-out counting.
        FakeUtm::Fault late
            = FakeUtm::Fault::delay(CoreRig::LateAnswerMs, QStringLiteral("/xml"), 1);
        FakeUtm::usualWaitBackAt(late, CoreRig::ConnectionTimeoutMs);
        Settings::setConnectionTimeout(CoreRig::ShortTimeoutMs);
        utm.addFault(late);
        // The next cheque's answer comes later than the short wait, as a
        // loaded machine may bring it: it still goes as ever.
        utm.addFault(
            FakeUtm::Fault::delay(CoreRig::ShortTimeoutMs * 5 / 3, QStringLiteral("/xml"), 1));
    } else {
        utm.addFault(FakeUtm::Fault::of(FakeUtm::Fault::Kind(fault), QStringLiteral("/xml"), 1));
    }
    utm.clearRequests();
    m_rig->spies().serviceMessage->clear();
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);
    const BillItem cheque = EgaisSamples::cheque();
    const QString told = QStringLiteral("продажа могла быть зарегистрирована в ЕГАИС");

    requestClose(cheque);

    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(2));
    QCOMPARE(chequePosts(), 1);
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 0);
    QCOMPARE(registerMessages().filter(told).size(), 1);
    QVERIFY(registerMessages().first().contains(QString::number(cheque.billNumber)));
    QCOMPARE(m_rig->log().warnings().filter(told).size(), 1);

    if (restart)
        m_core = m_rig->startCore();
    utm.clearRequests();
    m_rig->spies().serviceMessage->clear();
    QSignalSpy again(threads(), &ServerThreadsController::closeBill);
    requestClose(cheque);
    QCOMPARE(again.count(), 1);
    QCOMPARE(again.at(0).at(0).value<quint8>(), quint8(2));
    QCOMPARE(chequePosts(), 0);
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 0);
    QCOMPARE(registerMessages().filter(told).size(), 1);

    // Another cheque of the register goes as ever.
    BillItem next = cheque;
    next.billNumber += 1;
    requestClose(next);
    QCOMPARE(again.count(), 2);
    QCOMPARE(again.at(1).at(0).value<quint8>(), quint8(1));
    QCOMPARE(chequePosts(), 1);
}

// The cheque cannot be recorded before its POST: posted, a crash while the
// UTM holds it would leave nothing to tell its repeat from a new sale. It is
// refused unposted, the register hears so before the database's box waits
// for the cashier, and asked again once the database writes, it goes.
void TestCoreCheques::chequeThatCannotBeRecordedIsNotPosted()
{
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);
    const BillItem cheque = EgaisSamples::cheque();
    const int dialogsBefore = m_rig->dialogs().count();
    int dialogsAtAnswer = -1;
    const QMetaObject::Connection watch
        = connect(threads(), &ServerThreadsController::closeBill, this, [&] {
              if (dialogsAtAnswer < 0)
                  dialogsAtAnswer = m_rig->dialogs().count() - dialogsBefore;
          });
    {
        InjectedFailure failure(QStringLiteral("settings"), QStringLiteral("insert"), 1);
        QVERIFY(failure.isValid());
        requestClose(cheque);
    }
    disconnect(watch);
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(2));
    QCOMPARE(chequePosts(), 0);
    QCOMPARE(dialogsAtAnswer, 0);
    QStringList told;
    for (const AutoAnswerDialogs::Request &request : m_rig->dialogs().requests().mid(dialogsBefore))
        told << request.text;
    QVERIFY2(told.size() == 1 && told.first().contains(QStringLiteral("injected failure")),
             qPrintable(told.join(QLatin1Char('\n'))));
    QVERIFY(m_core->isWorkAllowed());

    requestClose(cheque);
    QCOMPARE(answers.count(), 2);
    QCOMPARE(answers.at(1).at(0).value<quint8>(), quint8(1));
    QCOMPARE(chequePosts(), 1);
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
}

// The program died while the UTM held a cheque, and the register, which
// heard nothing, never asks again (the cashier voided the sale there): the
// next start tells of it in the log and the cash-register window, and again
// at each start until that window has shown it.
void TestCoreCheques::chequeLeftUnansweredIsToldAtTheStart()
{
    const QString told = QStringLiteral("продажа могла быть зарегистрирована в ЕГАИС");
    const BillItem cheque = EgaisSamples::cheque();
    QString failure;
    // As the run that died left it, before its POST.
    QVERIFY2(DbBillsController().markPosting(cheque, failure), qPrintable(failure));
    m_rig->destroyCore();
    m_core = m_rig->startCore();
    QCOMPARE(registerMessages().filter(told).size(), 1);
    QVERIFY(registerMessages().filter(told).first().contains(
        QStringLiteral("Чек №%1 ККМ %2").arg(cheque.billNumber).arg(cheque.crNumber)));
    QCOMPARE(m_rig->log().warnings().filter(told).size(), 1);

    // No cash-register window showed it: the next start tells it again.
    m_rig->destroyCore();
    m_core = m_rig->startCore();
    QCOMPARE(registerMessages().filter(told).size(), 1);
    // The window opens and shows it: told, the next start is quiet, and a
    // repeat is still refused.
    QCOMPARE(m_core->cashierWindowOpened().size(), 1);
    m_rig->destroyCore();
    m_core = m_rig->startCore();
    QCOMPARE(registerMessages().filter(told).size(), 0);
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);
    m_rig->utm().clearRequests();
    requestClose(cheque);
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(2));
    QCOMPARE(chequePosts(), 0);
}

void TestCoreCheques::databaseRefusalClosesTheGate()
{
    QLoggingCategory::setFilterRules(QStringLiteral("bills.debug=true"));
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);
    m_rig->spies().serviceError->clear();
    const BillItem cheque = EgaisSamples::cheque();
    const int before = m_rig->log().messages().size();
    // What had reached the cashier when the register got its answer.
    const int dialogsBefore = m_rig->dialogs().count();
    int dialogsAtAnswer = -1;
    int errorsAtAnswer = -1;
    connect(threads(), &ServerThreadsController::closeBill, this, [&] {
        if (dialogsAtAnswer < 0) {
            dialogsAtAnswer = m_rig->dialogs().count() - dialogsBefore;
            errorsAtAnswer = m_rig->spies().serviceError->count();
        }
    });
    {
        InjectedFailure failure(QStringLiteral("bills"), QStringLiteral("insert"), 1);
        QVERIFY(failure.isValid());
        requestClose(cheque);
    }
    QLoggingCategory::setFilterRules(QString());

    // The register is answered before any error waits for the cashier.
    QCOMPARE(dialogsAtAnswer, 0);
    QCOMPARE(errorsAtAnswer, 0);

    // The UTM has the cheque: the register closes it.
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(1));
    QVERIFY(!answers.at(0).at(1).toString().isEmpty());
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 0);
    bool reported = false;
    for (const QList<QVariant> &args : *m_rig->spies().serviceError) {
        const ServiceError error = args.at(0).value<ServiceError>();
        reported = reported
            || (error.serviceId == ServiceMessage::DatabaseService
                && error.message.endsWith(QStringLiteral("Дальнейшая работа невозможна.")));
    }
    QVERIFY(reported);
    QVERIFY(m_core->serviceState()->isWorkRefused());
    QVERIFY(!m_core->isWorkAllowed());

    // The logged statements put the cheque into the database by hand.
    QStringList statements;
    for (const QString &line : m_rig->log().messages().mid(before)) {
        if (line.startsWith(QStringLiteral("insert into bill")))
            statements << line;
    }
    QCOMPARE(statements.size(), 1 + cheque.positions.size());
    for (const QString &statement : statements)
        QVERIFY(DbSql::exec(statement));
    QVERIFY(DbBillsController().findBill(cheque.crNumber, cheque.billNumber, cheque.crDate) > 0);
    QCOMPARE(DbSql::value(QStringLiteral("select url from bills")), answers.at(0).at(1).toString());
    QCOMPARE(DbSql::count(QStringLiteral("bill_positions")), cheque.positions.size());

    // The next cheque is refused.
    m_rig->utm().clearRequests();
    BillItem next = cheque;
    next.billNumber += 1;
    requestClose(next);
    QCOMPARE(answers.count(), 2);
    QCOMPARE(answers.at(1).at(0).value<quint8>(), quint8(2));
    QCOMPARE(m_rig->utm().requestCount(), 0);
}

// The UTM signed a cheque that the database refuses: the error that says so
// opens a box that waits for the cashier. It opens once the cheque's
// exchange has ended, so that nothing waits on the box: the cheque the
// register closes meanwhile is answered at once (refused, work having
// stopped), and a UTM session due meanwhile runs.
void TestCoreCheques::storingFailureIsToldOnceTheExchangeEnds()
{
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);
    FakeUtm &utm = m_rig->utm();
    const BillItem cheque = EgaisSamples::cheque();
    BillItem next = cheque;
    next.billNumber += 1;
    QStringList whileOpen;
    QObject context;
    connect(m_core, &TessarinCore::serviceError, &context, [&](const ServiceError &error) {
        if (!error.message.startsWith(QStringLiteral("Ошибка вставки чека")))
            return;
        // What the cashier's box keeps waiting.
        whileOpen << (m_core->utmController()->isBusy() ? QStringLiteral("busy")
                                                        : QStringLiteral("free"));
        requestClose(next);
        whileOpen << QStringLiteral("answers %1").arg(answers.count());
        utm.clearRequests();
        QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));
        whileOpen << QStringLiteral("session asked %1").arg(utm.requestCount() > 0);
    });
    {
        InjectedFailure failure(QStringLiteral("bills"), QStringLiteral("insert"), 1);
        QVERIFY(failure.isValid());
        requestClose(cheque);
    }

    QCOMPARE(whileOpen,
             (QStringList{QStringLiteral("free"), QStringLiteral("answers 2"),
                          QStringLiteral("session asked 1")}));
    QCOMPARE(answers.count(), 2);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(1));
    QCOMPARE(answers.at(1).at(0).value<quint8>(), quint8(2));
    QVERIFY(m_core->serviceState()->isWorkRefused());
}

// A database error met while the UTM is waited for (a waybill of the
// synchronisation that cannot be stored) opens its box, which waits for the
// user, only once the exchange has ended and the cheque that waited for it
// meanwhile has its answer: the register never waits on the box.
void TestCoreCheques::databaseErrorWaitsForTheExchangeAndItsCheques()
{
    FakeUtm &utm = m_rig->utm();
    InboxSamples::addWaybillV3(utm, QStringLiteral("A-1"), QStringLiteral("TTN-0000000001"),
                               QString::fromLatin1(CoreRig::FsrarId));
    const QString waybillPath = QUrl(utm.incomingUrls().at(0)).path();
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);
    // What each error box found when it opened.
    QStringList atBox;
    m_rig->dialogs().setErrorHandler([&](const AutoAnswerDialogs::Request &) {
        atBox << QStringLiteral("%1, answers %2")
                     .arg(m_core->utmController()->isBusy() ? QStringLiteral("busy")
                                                            : QStringLiteral("free"))
                     .arg(answers.count());
    });
    utm.whileFetching(m_core, waybillPath, CoreRig::SlowAnswerMs,
                      [&] { requestClose(EgaisSamples::cheque()); });
    {
        InjectedFailure failure(QStringLiteral("docs"), QStringLiteral("insert"), 1);
        QVERIFY(failure.isValid());
        QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));
    }
    AutoAnswerDialogs::openHeld();

    QVERIFY(!atBox.isEmpty());
    for (const QString &box : qAsConst(atBox))
        QCOMPARE(box, QStringLiteral("free, answers 1"));
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(1));
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
}

void TestCoreCheques::chequeWaitsForABusyController()
{
    FakeUtm &utm = m_rig->utm();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QStringLiteral("/opt/out"), 1));
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);
    int answersDuringListing = -1;
    // While the session's listing waits (the home page and the listing asked).
    whenTrue(
        m_core, [&] { return utm.requestCount() >= 2; },
        [&] {
            requestClose(EgaisSamples::cheque());
            answersDuringListing = answers.count();
        });

    QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));

    QCOMPARE(answersDuringListing, 0);
    QTRY_COMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(1));
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
    int posts = 0;
    for (const FakeUtm::Request &request : utm.requests())
        posts += request.target == QStringLiteral("/xml") ? 1 : 0;
    QCOMPARE(posts, 1);
    // Nothing more follows.
    QTest::qWait(50);
    QCOMPARE(answers.count(), 1);
}

void TestCoreCheques::chequeGoesBetweenTheSessionsExchanges()
{
    FakeUtm &utm = m_rig->utm();
    utm.clearRequests();
    // The session's first request, the home page, waits a little.
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QStringLiteral("/"), 1));
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);
    whenTrue(
        m_core, [&] { return utm.requestCount() >= 1; },
        [&] { requestClose(EgaisSamples::cheque()); });

    QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));

    // The cheque waited for that one request, not for the whole session.
    QStringList lines;
    for (const FakeUtm::Request &request : utm.requests())
        lines << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.target;
    QVERIFY2(lines.size() >= 3, qPrintable(lines.join(QLatin1Char(','))));
    QCOMPARE(lines.mid(0, 3),
             (QStringList{QStringLiteral("GET /"), QStringLiteral("POST /xml"),
                          QStringLiteral("GET /opt/out?refresh=true")}));
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(1));
    // The session judged the UTM by its own request.
    QVERIFY(m_core->serviceState()->isUtmOnline());
}

void TestCoreCheques::chequeGoesWithinALongOperation_data()
{
    // The core's operation, one of many exchanges with the UTM; the request
    // of it the register asks during (held back a while), and the request
    // that follows it.
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("next");
    // Ten waybills with their form Bs: twenty fetches, twenty deletions.
    QTest::newRow("synchronisation, a fetch") << 0 << QStringLiteral("GET 3") << QString();
    QTest::newRow("synchronisation, a deletion")
        << 0 << QStringLiteral("DELETE 5") << QStringLiteral("DELETE");
    QTest::newRow("stock query") << 1 << QStringLiteral("POST /opt/in/QueryRests_v2")
                                 << QStringLiteral("POST /opt/in/QueryRestsShop_v2");
}

// A register that asks while the core is in the middle of a long operation
// gets its answer once the exchange under way has ended, not the whole
// operation.
void TestCoreCheques::chequeGoesWithinALongOperation()
{
    QFETCH(int, operation);
    QFETCH(QString, held);
    QFETCH(QString, next);
    FakeUtm &utm = m_rig->utm();
    InboxSamples::addNumberedWaybillsV3(utm, 10, QString::fromLatin1(CoreRig::FsrarId));
    // "GET 3": the fetch of the third listed document; "DELETE 5" its
    // deletion of the fifth.
    const QStringList words = held.split(QLatin1Char(' '));
    QString method = words.at(0);
    QString path = words.at(1);
    bool listed = false;
    const int nth = path.toInt(&listed);
    if (listed)
        path = QUrl(utm.incomingUrls().at(nth - 1)).path();
    const QString heldLine = method + QLatin1Char(' ') + path;
    utm.clearRequests();
    int heldAt = -1;
    // A deletion's document was fetched first, under the same path.
    const int times = method == QLatin1String("DELETE") ? 2 : 1;
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, path, times));
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);
    whenTrue(
        m_core, [&] { return requestLines().contains(heldLine); },
        [&] {
            heldAt = requestLines().indexOf(heldLine);
            requestClose(EgaisSamples::cheque());
        });

    if (operation == 0)
        QVERIFY(m_core->syncDocuments());
    else
        QVERIFY(m_core->queryStore());

    // The cheque went right after the request it was asked during, and the
    // operation went on after it.
    const QStringList lines = requestLines();
    QVERIFY2(heldAt >= 0, qPrintable(lines.join(QLatin1Char(','))));
    QVERIFY2(lines.value(heldAt + 1) == QLatin1String("POST /xml"),
             qPrintable(lines.join(QLatin1Char(','))));
    QCOMPARE(lines.count(QStringLiteral("POST /xml")), 1);
    QVERIFY2(lines.size() > heldAt + 2, qPrintable(lines.join(QLatin1Char(','))));
    if (!next.isEmpty())
        QVERIFY2(lines.at(heldAt + 2).startsWith(next), qPrintable(lines.join(QLatin1Char(','))));
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(1));
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
    // The operation did all of its own work, and judged it by its own
    // exchanges.
    if (operation == 0) {
        QCOMPARE(DbSql::count(QStringLiteral("docs"),
                              QStringLiteral("wbr_id between 'TTN-0000000001' and "
                                             "'TTN-0000000010'")),
                 10);
        QCOMPARE(utm.incomingUrls().size(), 0);
    } else {
        QCOMPARE(DbSql::count(QStringLiteral("settings"),
                              QStringLiteral("param_name in ('LAST_QUERY_RESTS', "
                                             "'LAST_QUERY_RESTS_SHOP') and param_value <> ''")),
                 2);
    }
    QVERIFY(!m_core->utmController()->hasError());
}

void TestCoreCheques::chequeFailingWithinAnOperationLeavesItsOutcome_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("the UTM refuses the cheque") << int(FakeUtm::Fault::HttpError);
    QTest::newRow("the connection drops") << int(FakeUtm::Fault::CloseWithoutAnswer);
}

// A cheque whose own post fails while it goes between the exchanges of a
// synchronisation: the register is refused, and the synchronisation goes on
// and is judged by its own exchanges, not by the cheque's failure.
void TestCoreCheques::chequeFailingWithinAnOperationLeavesItsOutcome()
{
    QFETCH(int, fault);
    FakeUtm &utm = m_rig->utm();
    InboxSamples::addNumberedWaybillsV3(utm, 10, QString::fromLatin1(CoreRig::FsrarId));
    const QString path = QUrl(utm.incomingUrls().at(2)).path();
    const QString heldLine = QStringLiteral("GET ") + path;
    utm.clearRequests();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, path, 1));
    FakeUtm::Fault failing = fault == int(FakeUtm::Fault::HttpError)
        ? FakeUtm::Fault::httpError(500, QByteArrayLiteral("<error>busy</error>"),
                                    QStringLiteral("/xml"), 1)
        : FakeUtm::Fault::of(FakeUtm::Fault::CloseWithoutAnswer, QStringLiteral("/xml"), 1);
    failing.acts = false;
    utm.addFault(failing);
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);
    int heldAt = -1;
    whenTrue(
        m_core, [&] { return requestLines().contains(heldLine); },
        [&] {
            heldAt = requestLines().indexOf(heldLine);
            requestClose(EgaisSamples::cheque());
        });

    QVERIFY(m_core->syncDocuments());

    const QStringList lines = requestLines();
    QVERIFY2(heldAt >= 0 && lines.value(heldAt + 1) == QLatin1String("POST /xml"),
             qPrintable(lines.join(QLatin1Char(','))));
    QVERIFY2(lines.size() > heldAt + 2, qPrintable(lines.join(QLatin1Char(','))));
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(2));
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 0);
    QCOMPARE(DbSql::count(QStringLiteral("docs"),
                          QStringLiteral("wbr_id between 'TTN-0000000001' and 'TTN-0000000010'")),
             10);
    QCOMPARE(utm.incomingUrls().size(), 0);
    QVERIFY(!m_core->utmController()->hasError());
}

// An M180 asks to close a cheque early in a synchronisation of many
// documents; the cashier, tired of waiting, voids it on the register a few
// exchanges later and rings nothing more, so that nothing tells the program.
// The cheque went to the UTM before that, within the exchange it was asked
// during: none goes after the register gave it up.
void TestCoreCheques::chequeVoidedWhileItWaitsIsNotPostedAfter()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorText()));
    M180Simulator m180(pty);
    QVERIFY(startWithM180(pty, m180));
    FakeUtm &utm = m_rig->utm();
    InboxSamples::addNumberedWaybillsV3(utm, 10, QString::fromLatin1(CoreRig::FsrarId));
    const QString held = QStringLiteral("GET ") + QUrl(utm.incomingUrls().at(2)).path();
    utm.clearRequests();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, held.mid(4), 1));
    M180Simulator::CloseHeader cheque;
    cheque.alcPositionsCount = 0;
    cheque.nonAlcPositionsCount = 1;
    int heldAt = -1;
    int voidedAt = -1;
    whenTrue(
        m_core, [&] { return requestLines().contains(held); },
        [&] {
            heldAt = requestLines().indexOf(held);
            m180.send(M180Simulator::closeRequest(cheque));
            // Three exchanges after the one it was asked during.
            whenTrue(
                m_core, [&] { return requestLines().size() >= heldAt + 4; },
                [&] {
                    voidedAt = requestLines().size();
                    m180.setCounters(M180Simulator::Counters());
                });
        });

    QVERIFY(m_core->syncDocuments());
    QTRY_VERIFY(utm.incomingUrls().isEmpty());

    const QStringList lines = requestLines();
    QVERIFY2(heldAt >= 0 && voidedAt > heldAt, qPrintable(lines.join(QLatin1Char(','))));
    const int postedAt = lines.indexOf(QStringLiteral("POST /xml"));
    QVERIFY2(postedAt > heldAt && postedAt < voidedAt, qPrintable(lines.join(QLatin1Char(','))));
    QCOMPARE(lines.count(QStringLiteral("POST /xml")), 1);
    m_rig->destroyCore();
}

void TestCoreCheques::repeatedCloseRequestIsOneCheque_data()
{
    QTest::addColumn<QString>("delayed");
    // What the second request differs in: nothing, its number, or its sum
    // under the same number, which is not in the document for the UTM.
    QTest::addColumn<QString>("second");
    QTest::newRow("again while a listing is delayed") << "/opt/out"
                                                      << "";
    QTest::newRow("again while the first POST is in flight") << "/xml"
                                                             << "";
    QTest::newRow("another cheque while the first POST is in flight") << "/xml"
                                                                      << "number";
    QTest::newRow("the same document for another sum while the first POST is in flight") << "/xml"
                                                                                         << "sum";
}

void TestCoreCheques::repeatedCloseRequestIsOneCheque()
{
    QFETCH(QString, delayed);
    QFETCH(QString, second);
    const bool sameCheque = second != "number";
    FakeUtm &utm = m_rig->utm();
    utm.clearRequests();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, delayed, 1));
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);
    const BillItem cheque = EgaisSamples::cheque();
    BillItem again = cheque;
    if (second == "number")
        again.billNumber = cheque.billNumber + 1;
    else if (second == "sum")
        again.totalSumm = cheque.totalSumm + 100;
    const auto sawRequest = [&] {
        for (const FakeUtm::Request &request : utm.requests()) {
            if (request.path == delayed)
                return true;
        }
        return false;
    };
    const bool listing = delayed != QStringLiteral("/xml");
    int asked = 0;
    // The register, left without an answer, asks again; the second request
    // comes while the delayed exchange waits.
    whenTrue(m_core, sawRequest, [&] {
        if (listing)
            requestClose(cheque);
        requestClose(again);
        ++asked;
    });

    if (listing)
        QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));
    else
        requestClose(cheque);

    QCOMPARE(asked, 1);
    const int cheques = sameCheque ? 1 : 2;
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), cheques, 30000);
    int posts = 0;
    for (const FakeUtm::Request &request : utm.requests())
        posts += request.path == QStringLiteral("/xml") ? 1 : 0;
    QCOMPARE(posts, cheques);
    QCOMPARE(DbSql::count(QStringLiteral("bills")), cheques);
    for (const QList<QVariant> &answer : qAsConst(answers))
        QCOMPARE(answer.at(0).value<quint8>(), quint8(1));
    // Nothing more follows.
    QTest::qWait(50);
    QCOMPARE(answers.count(), cheques);
}

void TestCoreCheques::closeRequestWhileStoppingIsRefusedAtOnce()
{
    FakeUtm &utm = m_rig->utm();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QStringLiteral("/opt/out"), 1));
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);
    int answersAtOnce = -1;
    // The program begins to close while the session's listing waits; the
    // register asks to close its cheque then.
    whenTrue(
        m_core, [&] { return utm.requestCount() >= 2; },
        [&] {
            m_core->beginStop();
            requestClose(EgaisSamples::cheque());
            answersAtOnce = answers.count();
        });

    QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));

    QCOMPARE(answersAtOnce, 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(2));
    QCOMPARE(answers.count(), 1);
    for (const FakeUtm::Request &request : utm.requests())
        QVERIFY(request.path != QStringLiteral("/xml"));
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 0);
}

void TestCoreCheques::answeredChequeAskedAgain_data()
{
    QTest::addColumn<bool>("restart");
    // What the second request differs in from the answered cheque.
    QTest::addColumn<QString>("change");
    for (const bool restart : {false, true}) {
        const char *run = restart ? "after a restart, the cheque stored" : "in the same run";
        QTest::addRow("%s: the register asks again", run) << restart << "";
        // Asked again with the payment split otherwise: the same document.
        QTest::addRow("%s: another split of the payment", run) << restart << "split";
        // The number given again to another cheque (the register did not
        // close the first one).
        QTest::addRow("%s: the number three minutes later", run) << restart << "later";
        QTest::addRow("%s: another sum three minutes later", run) << restart << "sum, later";
        QTest::addRow("%s: a bottle under the number", run) << restart << "bottle";
        // The register's next shift numbers its cheques from 1 again.
        QTest::addRow("%s: the number in the next shift", run) << restart << "shift";
    }
}

void TestCoreCheques::answeredChequeAskedAgain()
{
    QFETCH(bool, restart);
    QFETCH(QString, change);
    // Goods without marks: nothing but the core stands between the
    // register's repeat and a second sale.
    BillItem cheque = EgaisSamples::cheque();
    cheque.positions.clear();
    QSignalSpy first(threads(), &ServerThreadsController::closeBill);
    requestClose(cheque);
    QCOMPARE(first.count(), 1);
    QCOMPARE(first.at(0).at(0).value<quint8>(), quint8(1));
    const QString url = first.at(0).at(1).toString();
    const QString sign = first.at(0).at(2).toString();
    QVERIFY(!url.isEmpty());
    if (restart)
        m_core = m_rig->startCore();
    m_rig->utm().clearRequests();
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);

    BillItem asked = cheque;
    if (change.contains("split")) {
        asked.paymentByCash -= 100;
        asked.paymentByCard += 100;
    }
    if (change.contains("sum")) {
        asked.totalSumm += 100;
        asked.paymentByCash += 100;
    }
    if (change.contains("later"))
        asked.crDate = asked.crDate.addSecs(180);
    if (change.contains("bottle"))
        asked.positions = EgaisSamples::cheque().positions.mid(0, 1);
    if (change.contains("shift"))
        asked.shiftNumber += 1;
    const bool repeat = change.isEmpty() || change == "split";
    requestClose(asked);

    int posts = 0;
    for (const FakeUtm::Request &request : m_rig->utm().requests())
        posts += request.path == QStringLiteral("/xml") ? 1 : 0;
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(1));
    if (repeat) {
        // The register had not heard the answer: the same one again.
        QCOMPARE(answers.at(0).at(1).toString(), url);
        // Only the run that posted the cheque knows its signature.
        QCOMPARE(answers.at(0).at(2).toString(), restart ? QString() : sign);
        QCOMPARE(posts, 0);
        QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
    } else {
        // A sale of its own, with its own receipt.
        QCOMPARE(posts, 1);
        QVERIFY(!answers.at(0).at(1).toString().isEmpty());
        QVERIFY(answers.at(0).at(1).toString() != url);
        QCOMPARE(DbSql::count(QStringLiteral("bills")), 2);
    }

    // Another number of the register is a new cheque.
    BillItem next = cheque;
    next.billNumber += 1;
    requestClose(next);
    QCOMPARE(answers.count(), 2);
    QCOMPARE(DbSql::count(QStringLiteral("bills")), repeat ? 2 : 3);
}

// After a restart the register asks again to close a cheque the UTM took
// and the table holds; the look-up of the stored cheque fails once. Posted
// again, it would be a second sale: the cheque is not posted nor stored a
// second time. The register is refused and told so before the failure
// waits for the cashier; asked again, it is allowed with the stored receipt.
void TestCoreCheques::storedChequeLookUpFailingPostsNoSecondSale()
{
    BillItem cheque = EgaisSamples::cheque();
    cheque.positions.clear();
    QSignalSpy first(threads(), &ServerThreadsController::closeBill);
    requestClose(cheque);
    QCOMPARE(first.count(), 1);
    QCOMPARE(first.at(0).at(0).value<quint8>(), quint8(1));
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
    m_core = m_rig->startCore();
    m_rig->utm().clearRequests();
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);
    const int dialogsBefore = m_rig->dialogs().count();
    int dialogsAtAnswer = -1;
    const QMetaObject::Connection watch
        = connect(threads(), &ServerThreadsController::closeBill, this, [&] {
              if (dialogsAtAnswer < 0)
                  dialogsAtAnswer = m_rig->dialogs().count() - dialogsBefore;
          });
    {
        DeniedRead denied(QStringLiteral("bills"), QStringLiteral("bill_no"));
        QVERIFY(denied.isValid());
        requestClose(cheque);
        QCOMPARE(denied.denials(), 1);
    }
    disconnect(watch);
    const auto posts = [this] {
        int count = 0;
        for (const FakeUtm::Request &request : m_rig->utm().requests())
            count += request.path == QStringLiteral("/xml") ? 1 : 0;
        return count;
    };
    QCOMPARE(posts(), 0);
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(2));
    QCOMPARE(dialogsAtAnswer, 0);
    QStringList told;
    for (const AutoAnswerDialogs::Request &request : m_rig->dialogs().requests().mid(dialogsBefore))
        told << request.text;
    QVERIFY2(told.size() == 1 && told.first().contains(QStringLiteral("bill_no")),
             qPrintable(told.join(QLatin1Char('\n'))));

    requestClose(cheque);
    QCOMPARE(answers.count(), 2);
    QCOMPARE(answers.at(1).at(0).value<quint8>(), quint8(1));
    QCOMPARE(answers.at(1).at(1).toString(), first.at(0).at(1).toString());
    QCOMPARE(posts(), 0);
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
}

void TestCoreCheques::storedChequeAskedAgainByARegisterTheSearchFound_data()
{
    QTest::addColumn<int>("model");
    // A cheque with excise marks: the new transport has no copy of its
    // positions, and its counts differ from the register's.
    QTest::addColumn<bool>("marks");
    // Its bottles: the register counts them in one byte, 256 as 0, which an
    // empty copy seems to match.
    QTest::addColumn<int>("bottles");
    // Posted before the restart with no answer known (the program died
    // while the UTM held it, or its answer was lost), not signed and stored.
    QTest::addColumn<bool>("unanswered");
    for (const bool unanswered : {false, true}) {
        const char *how = unanswered ? ", unanswered" : "";
        QTest::addRow("M130%s", how) << int(CashboxSettings::M_130) << false << 0 << unanswered;
        QTest::addRow("M180%s", how) << int(CashboxSettings::M_180) << false << 0 << unanswered;
        QTest::addRow("M130, a cheque with a mark%s", how)
            << int(CashboxSettings::M_130) << true << 1 << unanswered;
        QTest::addRow("M180, a cheque with a mark%s", how)
            << int(CashboxSettings::M_180) << true << 1 << unanswered;
        QTest::addRow("M130, a cheque of 256 marks%s", how)
            << int(CashboxSettings::M_130) << true << 256 << unanswered;
        QTest::addRow("M180, a cheque of 256 marks%s", how)
            << int(CashboxSettings::M_180) << true << 256 << unanswered;
    }
}

void TestCoreCheques::storedChequeAskedAgainByARegisterTheSearchFound()
{
    QFETCH(int, model);
    QFETCH(bool, marks);
    QFETCH(int, bottles);
    QFETCH(bool, unanswered);
    const bool m130Model = model == CashboxSettings::M_130;
    const LoweredM130Waits m130Waits;
    const CashRegFinder::Waits finderWaits = CashRegFinder::waits;
    const CashRegTransport::Waits serviceWaits = CashRegTransport::waits;
    const std::shared_ptr<void> restore(nullptr, [finderWaits, serviceWaits](void *) {
        CashRegFinder::waits = finderWaits;
        CashRegTransport::waits = serviceWaits;
        SerialPortList::reset();
    });
    CashRegFinder::waits.pingTimeoutMs = 300;
    CashRegFinder::waits.pingPauseMs = 10;
    // The register prints nothing here: the stop waits for it this long.
    CashRegTransport::waits.stopBoundMs = 300;
    lowerVcomWaits();
    // The search's check for an M115 waits out the register's port quickly.
    const ShortVcomWaits noM115;

    // A cheque that the UTM signed before the program was restarted (or
    // one posted with no answer known).
    BillItem stored;
    stored.idClient = Settings::clientId();
    stored.crNumber = m130Model ? 12345 : 77;
    stored.shiftNumber = m130Model ? 3 : 5;
    stored.billNumber = m130Model ? 42 : 12;
    stored.crDate = QDateTime(QDate(2026, 1, 26), QTime(12, 31, 40));
    // The counts as the register gave them, in one byte each.
    stored.positionsCount = quint8(marks ? bottles : 1);
    stored.alcPositionsCount = quint8(bottles);
    stored.nonAlcPositionsCount = marks ? 0 : 1;
    stored.totalSumm = 45000;
    stored.paymentByCash = 45000;
    stored.url = QStringLiteral("https://check.egais.ru?id=stored");
    if (marks) {
        const BillPositionItem first = EgaisSamples::cheque().positions.first();
        for (int i = 0; i < bottles; ++i) {
            BillPositionItem bottle = first;
            bottle.pos = i + 1;
            bottle.pdf = first.pdf.left(first.pdf.size() - 3)
                + QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
            bottle.price = 45000 / bottles + (i < 45000 % bottles ? 1 : 0);
            stored.positions << bottle;
        }
    }
    if (unanswered) {
        // As the core recorded it before its POST.
        stored.url.clear();
        QString failure;
        QVERIFY2(DbBillsController().markPosting(stored, failure), qPrintable(failure));
    } else {
        QVERIFY(DbBillsController().insertBill(stored) > 0);
    }

    // Only the search finds the register, which, back after the program
    // was away, asks again to close that cheque ahead of its answer to the
    // finder's ping.
    m_rig->destroyCore();
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorText()));
    SerialPortList::setPorts({{"pts", pty.slavePath(), "pseudo-terminal"}});
    m_rig->setIniValue(QStringLiteral("cr/autosearch"), 1);
    m_rig->setIniValue(QStringLiteral("cr/port"), QStringLiteral("ttyS9"));
    std::unique_ptr<M130Register> m130;
    std::unique_ptr<M180Simulator> m180;
    if (m130Model) {
        m130.reset(new M130Register(pty));
        m130->setNumber("00000000012345");
        M130Register::CloseQuery query;
        query.billNumber = stored.billNumber;
        query.positionsCount = quint8(stored.positionsCount);
        query.alcPositionsCount = quint8(stored.alcPositionsCount);
        query.nonAlcPositionsCount = quint8(stored.nonAlcPositionsCount);
        query.totalSumm = 45000;
        query.paymentByCash = 45000;
        query.shiftNumber = quint16(stored.shiftNumber);
        query.date = stored.crDate;
        m130->setBeforeAnswer(M130Register::closeQueryData(query));
    } else {
        m180.reset(new M180Simulator(pty));
        M180Simulator::CloseHeader header;
        header.positionsCount = quint8(stored.positionsCount);
        header.alcPositionsCount = quint8(stored.alcPositionsCount);
        header.nonAlcPositionsCount = quint8(stored.nonAlcPositionsCount);
        m180->script(M180Simulator::Ping,
                     {M180Simulator::closeRequest(header)
                      + M180Simulator::pingAnswer(M180Simulator::Counters())});
    }
    m_core = m_rig->startCore();

    // Allowed again with the stored receipt; nothing is posted.
    if (m130Model) {
        const auto closeAnswers = [&] {
            QList<QByteArray> answers;
            for (const QByteArray &data : m130->received()) {
                if (data.startsWith(QByteArray("\x03\x02", 2)))
                    answers << data;
            }
            return answers;
        };
        QVERIFY(waitFor([&] { return !closeAnswers().isEmpty(); }, 30000));
        const QByteArray allowed = QByteArray("\x03\x02\x00", 3) + QByteArray(4, '\0');
        if (unanswered)
            QVERIFY(closeAnswers().first().toHex() != allowed.toHex());
        else
            QCOMPARE(closeAnswers().first().toHex(), allowed.toHex());
    } else {
        QVERIFY(waitFor([&] { return m180->count(M180Simulator::CloseAnswer) > 0; }, 30000));
        const M180Simulator::Frame answer = m180->take(M180Simulator::CloseAnswer);
        QCOMPARE(M180Simulator::field(answer.payload, 8, 1), unanswered ? 1u : 0u);
    }
    QCOMPARE(DbSql::count(QStringLiteral("bills")), unanswered ? 0 : 1);
    for (const FakeUtm::Request &request : m_rig->utm().requests())
        QVERIFY(request.path != QStringLiteral("/xml"));
    if (unanswered) {
        // Refused and told, never posted a second time (told of at the
        // start too, as a cheque left unanswered). For a cheque with a mark
        // the register's transport refuses it in its own thread, and the
        // notice reaches the core after the register has its refusal.
        QVERIFY(waitFor(
            [&] { return !registerMessages().filter("не отправлен повторно").isEmpty(); }, 30000));
        QCOMPARE(registerMessages().filter("не отправлен повторно").size(), 1);
        QCOMPARE(registerMessages().filter("продажа могла быть зарегистрирована в ЕГАИС").size(),
                 2);
        m_rig->destroyCore();
        if (m130)
            QVERIFY2(m130->problems().isEmpty(), qPrintable(m130->problems().join('\n')));
        return;
    }
    // Found once, by the core or, for a cheque with a mark, by the transport.
    QCOMPARE(m_rig->log().warnings().filter("уже принят УТМ").size(), 1);
    m_rig->destroyCore();
    if (m130)
        QVERIFY2(m130->problems().isEmpty(), qPrintable(m130->problems().join('\n')));
}

void TestCoreCheques::chequeLeftWhileItWaitsForTheController_data()
{
    // The program is closed once the second request waits in the
    // register's transport, before the core has heard of it.
    QTest::addColumn<bool>("closed");
    // The second cheque is one the UTM signed before the program was
    // restarted: the bills table holds it.
    QTest::addColumn<bool>("stored");
    QTest::newRow("the listing ends") << false << false;
    QTest::newRow("the program is closed") << true << false;
    QTest::newRow("the listing ends, the second cheque signed before") << false << true;
    QTest::newRow("the program is closed, the second cheque signed before") << true << true;
}

void TestCoreCheques::chequeLeftWhileItWaitsForTheController()
{
    QFETCH(bool, closed);
    QFETCH(bool, stored);
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorText()));
    M180Simulator m180(pty);
    QVERIFY(startWithM180(pty, m180));

    // The register asks to close a cheque while the session's listing waits;
    // the cashier cancels it there and rings the goods again under the same
    // number, for another sum, before the listing has ended.
    M180Simulator::CloseHeader left;
    left.alcPositionsCount = 0;
    left.nonAlcPositionsCount = 1;
    M180Simulator::CloseHeader again = left;
    again.totalSumm += 100;
    again.paymentByCash += 100;
    again.crDate = left.crDate.addSecs(180);
    if (stored)
        QVERIFY(DbBillsController().insertBill(storedCheque(again)) > 0);
    FakeUtm &utm = m_rig->utm();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QStringLiteral("/opt/out"), 1));
    LogCapture &log = m_rig->log();
    bool held = !closed;
    whenTrue(
        m_core, [&] { return utm.requestCount() >= 2; },
        [&] {
            m180.send(M180Simulator::closeRequest(left));
            // Once the core has the first cheque waiting.
            whenTrue(
                m_core, [&] { return !log.messages().filter("чек ждёт его окончания").isEmpty(); },
                [&] {
                    m180.send(M180Simulator::closeRequest(again));
                    if (!closed)
                        return;
                    // The stop refuses the first cheque, which still waited
                    // for the UTM controller; the second waits behind it.
                    QDeadlineTimer deadline(30000);
                    while (!(held = !log.warnings().filter("ждёт ответа на предыдущий").isEmpty())
                           && !deadline.hasExpired())
                        QThread::msleep(5);
                    m_core->stop();
                });
        });
    QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));
    QVERIFY(held);

    // Only the cheque the register closes reaches the UTM; at the stop none
    // does, and the register hears a refusal, unless the UTM holds that
    // cheque already.
    QVERIFY(waitFor([&] { return m180.count(M180Simulator::CloseAnswer) > 0; }, 30000));
    const M180Simulator::Frame answer = m180.take(M180Simulator::CloseAnswer);
    QCOMPARE(M180Simulator::field(answer.payload, 8, 1), closed && !stored ? 1u : 0u);
    QTest::qWait(300);
    QCOMPARE(m180.count(M180Simulator::CloseAnswer), 1);
    int posts = 0;
    for (const FakeUtm::Request &request : utm.requests())
        posts += request.path == QStringLiteral("/xml") ? 1 : 0;
    QCOMPARE(posts, closed || stored ? 0 : 1);
    QCOMPARE(DbSql::count(QStringLiteral("bills")), stored ? 1 : posts);
    if (!closed || stored)
        QCOMPARE(DbSql::value(QStringLiteral("select total_sum from bills")).toLongLong(),
                 again.totalSumm);
    m_rig->destroyCore();
}

void TestCoreCheques::closeAskedAgainByTheRegister_data()
{
    QTest::addColumn<bool>("bottle");
    // What the register's second close request differs in from the cheque
    // it was allowed to close.
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("posts");
    // The register missed its 1 and the cashier closes the cheque again,
    // the payment split otherwise (a card declined, the cash retyped): the
    // same document for the UTM.
    QTest::newRow("another split, goods without marks") << false << "split" << 1;
    QTest::newRow("another split, a bottle") << true << "split" << 1;
    QTest::newRow("the next cheque") << true << "number" << 2;
    // The bottle voided at the register and another rung under the number.
    QTest::newRow("another bottle under the number") << true << "bottle" << 2;
}

void TestCoreCheques::closeAskedAgainByTheRegister()
{
    QFETCH(bool, bottle);
    QFETCH(QString, change);
    QFETCH(int, posts);
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorText()));
    M180Simulator m180(pty);
    QVERIFY(startWithM180(pty, m180));

    const QList<BillPositionItem> bottles = EgaisSamples::cheque().positions;
    // The cashier scans a bottle, which the register registers.
    const auto ring = [&](const BillPositionItem &position) {
        m180.setCounters(M180Simulator::Counters());
        const int answers = m180.count(M180Simulator::BarcodeAnswer);
        QVERIFY(QMetaObject::invokeMethod(m_core, "barcodeScanned", Q_ARG(QString, position.ean)));
        QVERIFY(QMetaObject::invokeMethod(m_core, "barcodeScanned", Q_ARG(QString, position.pdf)));
        QVERIFY(waitFor([&] { return m180.count(M180Simulator::BarcodeAnswer) > answers; }, 30000));
        M180Simulator::Counters counters;
        counters.positionsCount = counters.alcPositionsCount = 1;
        m180.setCounters(counters);
        QVERIFY(m180.send(M180Simulator::positionReport(M180Simulator::Position())));
    };
    const auto closeAnswers = [&] { return m180.count(M180Simulator::CloseAnswer); };
    M180Simulator::CloseHeader header;
    if (bottle) {
        ring(bottles.at(0));
    } else {
        header.alcPositionsCount = 0;
        header.nonAlcPositionsCount = 1;
    }
    QVERIFY(m180.send(M180Simulator::closeRequest(header)));
    QVERIFY(waitFor([&] { return closeAnswers() == 1; }, 30000));

    if (change == "split") {
        header.paymentByCash -= 20000;
        header.paymentByCard += 20000;
    } else if (change == "number") {
        header.billNumber += 1;
        ring(bottles.at(0));
    } else if (change == "bottle") {
        ring(bottles.at(1));
    }
    QVERIFY(m180.send(M180Simulator::closeRequest(header)));
    QVERIFY(waitFor([&] { return closeAnswers() == 2; }, 30000));

    // Both allowed; the UTM was given each document once.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(M180Simulator::field(m180.take(M180Simulator::CloseAnswer).payload, 8, 1), 0u);
    int posted = 0;
    for (const FakeUtm::Request &request : m_rig->utm().requests())
        posted += request.path == QStringLiteral("/xml") ? 1 : 0;
    QCOMPARE(posted, posts);
    QCOMPARE(DbSql::count(QStringLiteral("bills")), posts);
    m_rig->destroyCore();
}

void TestCoreCheques::closeRequestHandedOnAsTheProgramStops_data()
{
    // The cheque is one the UTM signed before the program was restarted.
    QTest::addColumn<bool>("stored");
    QTest::newRow("a new cheque") << false;
    QTest::newRow("a cheque signed before") << true;
}

void TestCoreCheques::closeRequestHandedOnAsTheProgramStops()
{
    QFETCH(bool, stored);
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorText()));
    M180Simulator m180(pty);
    QVERIFY(startWithM180(pty, m180));
    M180Simulator::CloseHeader header;
    header.alcPositionsCount = 0;
    header.nonAlcPositionsCount = 1;
    if (stored)
        QVERIFY(DbBillsController().insertBill(storedCheque(header)) > 0);

    // The register asks to close its cheque as the program is quit: the
    // transport hands it on, and the core stops before it hears of it (the
    // main thread runs no event meanwhile).
    LogCapture &log = m_rig->log();
    QVERIFY(m180.send(M180Simulator::closeRequest(header)));
    QDeadlineTimer deadline(30000);
    while (log.messages().filter("Запрос на закрытие чека от ККМ").isEmpty()
           && !deadline.hasExpired())
        QThread::msleep(1);
    m_core->stop();

    // Answered all the same: allowed when the UTM holds the cheque, refused
    // otherwise; nothing reaches the UTM.
    QVERIFY(waitFor([&] { return m180.count(M180Simulator::CloseAnswer) > 0; }, 30000));
    const M180Simulator::Frame answer = m180.take(M180Simulator::CloseAnswer);
    QCOMPARE(M180Simulator::field(answer.payload, 8, 1), stored ? 0u : 1u);
    QCOMPARE(m180.count(M180Simulator::CloseAnswer), 1);
    for (const FakeUtm::Request &request : m_rig->utm().requests())
        QVERIFY(request.path != QStringLiteral("/xml"));
    QCOMPARE(DbSql::count(QStringLiteral("bills")), stored ? 1 : 0);
    m_rig->destroyCore();
}

void TestCoreCheques::chequeLeftInTheLastPassOfARestart_data()
{
    QTest::addColumn<int>("model");
    // A control command the register sends with its next close request.
    QTest::addColumn<int>("command");
    QTest::newRow("M180") << int(CashboxSettings::M_180) << 0;
    QTest::newRow("M130") << int(CashboxSettings::M_130) << 0;
    QTest::newRow("M180, a reboot command with it") << int(CashboxSettings::M_180) << 0xAA01;
    QTest::newRow("M180, a power-off command with it") << int(CashboxSettings::M_180) << 0xAA02;
}

void TestCoreCheques::chequeLeftInTheLastPassOfARestart()
{
    QFETCH(int, model);
    QFETCH(int, command);
    const bool m130Model = model == CashboxSettings::M_130;
    const LoweredM130Waits m130Waits;
    const DevWatcher::Waits watcherWaits = DevWatcher::waits;
    const std::shared_ptr<void> restore(
        nullptr, [watcherWaits](void *) { DevWatcher::waits = watcherWaits; });
    DevWatcher::waits.watchIntervalMs = 50;
    // The register prints nothing here: the stop waits for it this long.
    CashRegTransport::waits.stopBoundMs = 300;
    // Long enough for the register's next frame to come meanwhile.
    CashRegTransport::waits.connectSettleMs = 500;
    lowerVcomWaits();
    // The search's check for an M115 waits out the register's port quickly.
    const ShortVcomWaits noM115;

    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorText()));
    std::unique_ptr<M130Register> m130;
    std::unique_ptr<M180Simulator> m180;
    if (m130Model) {
        m130.reset(new M130Register(pty));
        m130->setNumber("00000000012345");
    } else {
        m180.reset(new M180Simulator(pty));
    }
    // Goods without marks, so that the counts need no scans.
    const auto closeRequest = [&](quint32 billNumber) {
        if (m130) {
            M130Register::CloseQuery query;
            query.billNumber = billNumber;
            query.shiftNumber = 5;
            query.positionsCount = query.nonAlcPositionsCount = 1;
            query.totalSumm = query.paymentByCash = 45000;
            query.date = QDateTime(QDate(2026, 1, 26), QTime(12, 31, 40));
            m130->send(M130Register::closeQueryData(query));
            return;
        }
        M180Simulator::CloseHeader header;
        header.billNumber = billNumber;
        header.alcPositionsCount = 0;
        header.nonAlcPositionsCount = 1;
        QByteArray frames = M180Simulator::closeRequest(header);
        if (billNumber == 13 && command != 0)
            frames += M180Simulator::control(quint16(command));
        m180->send(frames);
    };
    SerialPortList::setPorts({});
    m_rig->setIniValue(QStringLiteral("cr/cashtype"), m130Model ? "M_130" : "M_180");
    m_rig->setIniValue(QStringLiteral("cr/port"), pty.slavePath());
    m_core = m_rig->startCore();
    LogCapture &log = m_rig->log();
    QVERIFY(waitFor([&] { return !log.messages().filter("ККМ найдена").isEmpty(); }, 30000));
    FakeUtm &utm = m_rig->utm();
    utm.clearRequests();
    QSignalSpy answers(threads(), &ServerThreadsController::closeBill);

    // The register asks to close cheque 12 while the session's listing
    // waits. An M115 is plugged in meanwhile: the cash-register service
    // restarts on its port once the port has settled, and before that the
    // cashier leaves cheque 12 for 13, which the restart's last pass takes.
    utm.addFault(FakeUtm::Fault::delay(5000, QStringLiteral("/opt/out"), 1));
    bool restarting = false;
    whenTrue(
        m_core, [&] { return utm.requestCount() >= 2; },
        [&] {
            closeRequest(12);
            whenTrue(
                m_core, [&] { return !log.messages().filter("чек ждёт его окончания").isEmpty(); },
                [&] {
                    SerialPortList::setPorts(
                        {{"ttyACM7", "/nonexistent/ttyACM7", "MERCURY Cash Register"}});
                    QDeadlineTimer deadline(30000);
                    while (
                        !(restarting = !log.messages().filter("Подключена ККМ М115/185").isEmpty())
                        && !deadline.hasExpired())
                        QThread::msleep(5);
                    closeRequest(13);
                });
        });
    QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));
    QVERIFY(restarting);

    // The core is told: cheque 12 is refused, not posted.
    QVERIFY(waitFor([&] { return answers.count() > 0; }, 30000));
    QCOMPARE(answers.first().at(0).value<quint8>(), quint8(2));
    QVERIFY2(!log.warnings()
                  .filter("Чек №12")
                  .filter("не отправлен: ККМ закрывает другой чек")
                  .isEmpty(),
             qPrintable(log.warnings().join('\n')));
    QTest::qWait(300);
    for (const FakeUtm::Request &request : utm.requests())
        QVERIFY(request.path != QStringLiteral("/xml"));
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 0);
    // What else the register said in the restart's last pass went nowhere:
    // the workstation neither restarts nor powers off.
    if (command != 0)
        QVERIFY(waitFor([&] {
            return !log.messages().filter("Получена команда управления от ККМ").isEmpty();
        }));
    QCOMPARE(m_runner.lines(), QStringList());
    QVERIFY(log.messages().filter("Ядро получило команду").isEmpty());
    m_rig->destroyCore();
    if (m130)
        QVERIFY2(m130->problems().isEmpty(), qPrintable(m130->problems().join('\n')));
}

void TestCoreCheques::proxyCheques()
{
    // The document a register posts, as the UTM controller posts it.
    BillItem posted = EgaisSamples::cheque();
    QVERIFY(m_core->utmController()->sendBill(posted));
    const FakeUtm::Part *file = m_rig->utm().lastRequest().part(QStringLiteral("xml_file"));
    QVERIFY(file);
    const QByteArray document = file->content;

    const auto deliver = [&](const QByteArray &reply) {
        QVERIFY(QMetaObject::invokeMethod(m_core, "incomingBillFromProxy",
                                          Q_ARG(QByteArray, document), Q_ARG(QByteArray, reply)));
    };
    deliver("<?xml version=\"1.0\"?><A><url>https://check.egais.ru?id=1</url><ver>2</ver></A>");
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 0);
    QVERIFY(m_rig->log().warnings().contains(QStringLiteral("Чек не подписан УТМ")));

    const QByteArray signedReply
        = "<?xml version=\"1.0\"?><A><url>https://check.egais.ru?id=1</url>"
          "<sign>0A1B2C</sign><ver>2</ver></A>";

    // A signed cheque that cannot be stored: the statements go to the bills
    // log and the database error is reported; the work gate stays open.
    QLoggingCategory::setFilterRules(QStringLiteral("bills.debug=true"));
    m_rig->spies().serviceError->clear();
    const int before = m_rig->log().messages().size();
    {
        InjectedFailure failure(QStringLiteral("bills"), QStringLiteral("insert"), 1);
        QVERIFY(failure.isValid());
        deliver(signedReply);
    }
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 0);
    QCOMPARE(
        m_rig->log().messages().mid(before).filter(QRegularExpression("^insert into bill")).size(),
        1 + posted.positions.size());
    QCOMPARE(m_rig->spies().serviceError->count(), 1);
    const ServiceError error = m_rig->spies().serviceError->at(0).at(0).value<ServiceError>();
    QCOMPARE(error.serviceId, int(ServiceMessage::DatabaseService));
    QCOMPARE(error.message, QStringLiteral("Ошибка вставки чека в БД"));
    QVERIFY(!m_core->serviceState()->isWorkRefused());

    deliver(signedReply);
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
    QCOMPARE(DbSql::value(QStringLiteral("select url from bills")),
             QStringLiteral("https://check.egais.ru?id=1"));
    QCOMPARE(DbSql::value(QStringLiteral("select id_client from bills")),
             QString::number(Settings::clientId()));
    QCOMPARE(DbSql::count(QStringLiteral("bill_positions")), posted.positions.size());
}

void TestCoreCheques::proxyChequeWithoutAWholeAnswerIsTold_data()
{
    QTest::addColumn<int>("fault");
    // An M115 posts through the program's VCOM relay, not the proxy.
    QTest::addColumn<bool>("m115");
    for (const bool m115 : {false, true}) {
        const char *road = m115 ? "M115" : "proxy";
        QTest::addRow("%s, the answer cut short", road)
            << int(FakeUtm::Fault::TruncatedBody) << m115;
        QTest::addRow("%s, the connection closed without an answer", road)
            << int(FakeUtm::Fault::CloseWithoutAnswer) << m115;
    }
    QTest::newRow("proxy, half the answer as a whole one")
        << int(FakeUtm::Fault::MalformedBody) << false;
}

// A register posts its cheque to the UTM through the program's proxy, and
// the UTM's answer breaks off or never comes: the UTM may have signed the
// sale. Nothing is
// stored, and the cash-register window and the log say so.
void TestCoreCheques::proxyChequeWithoutAWholeAnswerIsTold()
{
    QFETCH(int, fault);
    QFETCH(bool, m115);
    FakeUtm &utm = m_rig->utm();
    const QString told = QStringLiteral("продажа могла быть зарегистрирована в ЕГАИС");
    if (m115) {
        SimulatedRegister cr(CashboxSettings::M_115);
        QVERIFY2(cr.isValid(), qPrintable(cr.errorText()));
        m_rig->destroyCore();
        cr.nameIn(*m_rig);
        m_core = m_rig->startCore();
        QTRY_VERIFY_WITH_TIMEOUT(m_core->serviceState()->isCrFound(), 10000);
        QVERIFY(cr.linkUp());
        utm.clearRequests();
        utm.addFault(FakeUtm::Fault::of(FakeUtm::Fault::Kind(fault), QStringLiteral("/xml"), 1));
        m_rig->spies().serviceMessage->clear();
        // The register closes its connection at once; the UTM's close may
        // come first and fail that. The relay may not listen yet: the cheque
        // is posted again only while the UTM has none.
        QVERIFY(waitFor(
            [&] {
                static_cast<void>(cr.requestClose());
                return utm.waitForRequests(1, 2000);
            },
            20000));
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->log().warnings().filter(told).size(), 1, 10000);
        QCOMPARE(registerMessages().filter(told).size(), 1);
        QVERIFY(registerMessages().filter(told).first().contains(QStringLiteral("Чек №5 ")));
        QCOMPARE(utm.requestCount(), 1);
        QCOMPARE(DbSql::count(QStringLiteral("bills")), 0);
        m_rig->destroyCore();
        return;
    }
    // The document a register posts, as the UTM controller posts it.
    BillItem posted = EgaisSamples::cheque();
    QVERIFY(m_core->utmController()->sendBill(posted));
    const FakeUtm::Part *file = utm.lastRequest().part(QStringLiteral("xml_file"));
    QVERIFY(file);
    const QByteArray document = file->content;

    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    m_rig->destroyCore();
    m_rig->setIniValue(QStringLiteral("proxy/enabled"), true);
    m_rig->setIniValue(QStringLiteral("proxy/listen_port"), QString::number(port));
    m_core = m_rig->startCore();
    utm.clearRequests();
    utm.addFault(FakeUtm::Fault::of(FakeUtm::Fault::Kind(fault), QStringLiteral("/xml"), 1));
    m_rig->spies().serviceMessage->clear();

    const QByteArray boundary = "----b7e1c0ffee";
    const QByteArray body = "--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"xml_file\"; filename=\"cheque.xml\"\r\n"
          "Content-Type: text/xml\r\n\r\n"
        + document + "\r\n--" + boundary + "--\r\n";
    const QByteArray post = "POST /xml HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                            "multipart/form-data; boundary="
        + boundary + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    QTcpSocket client;
    QVERIFY(waitFor(
        [&] {
            client.abort();
            client.connectToHost(QHostAddress::LocalHost, port);
            return client.waitForConnected(200);
        },
        10000));
    client.write(post);
    QVERIFY(client.waitForBytesWritten(5000));

    QTRY_COMPARE_WITH_TIMEOUT(m_rig->log().warnings().filter(told).size(), 1, 10000);
    QCOMPARE(registerMessages().filter(told).size(), 1);
    QVERIFY(registerMessages().filter(told).first().contains(QString::number(posted.billNumber)));
    QCOMPARE(utm.requestCount(), 1);
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 0);
}

void TestCoreCheques::registerEvents()
{
    ServerThreadsController *controller = threads();
    QSignalSpy barcodes(controller, &ServerThreadsController::sendBarcode);
    QSignalSpy states(controller, &ServerThreadsController::stateResponseToCr);

    emit controller->barcodeScanned(QStringLiteral("22n0000abcdef"));
    QTRY_COMPARE(barcodes.count(), 1);
    QCOMPARE(barcodes.at(0).at(0).toString(), QStringLiteral("22N0000ABCDEF"));

    QVERIFY(!m_core->serviceState()->isCrFound());
    emit controller->crFound(CashboxSettings());
    QTRY_VERIFY(m_core->serviceState()->isCrFound());

    m_core->serviceState()->setUtmNewItemsCount(7);
    emit controller->stateQueryFromCr();
    QTRY_COMPARE(states.count(), 1);
    QCOMPARE(states.at(0).at(0).value<ServiceState>().utmNewItemsCount(),
             m_core->serviceState()->utmNewItemsCount());
    QVERIFY(states.at(0).at(0).value<ServiceState>().isCrFound());
}

QTEST_MAIN(TestCoreCheques)
#include "tst_corecheques.moc"
