// The maker's server sends a command as the program closes: the command is
// either not run (the server sends it again after the restart) or run and
// answered before the channel closes; one the stop leaves half done is not
// answered, and runs again. Once the stop has begun (the editors' questions
// come after its first step), none is run.

#include "commands/extcommandresponse.h"
#include "controllers/utmcontroller.h"
#include "core/tessarincore.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/endtoendrig.h"
#include "fixtures/waitfor.h"
#include "records/actitem.h"
#include "records/waybillitem.h"
#include "worker/abstractworkercontroller.h"

#include <QThread>
#include <QtTest>

namespace {

const QString ReplyDestination = QStringLiteral("/app/egais_command_reply");

QByteArray createDocCommand(const QByteArray &uid, const QByteArray &number)
{
    return FakeMakerServer::message(FakeMakerServer::frame(
        "MESSAGE",
        {{"subscription", "sub"}, {"message-id", "c" + uid}, {"msgType", "externalCommand"}},
        R"({"name":"createEgaisDoc","uid":")" + uid + R"(","dt":"2024-03-01T12:00:00",)"
            + R"("data":{"docNumber":")" + number + R"(","docDate":"2024-03-05"}})"));
}

// The replies the server got to the command of that uid.
int repliesTo(EndToEndRig &rig, qint64 uid)
{
    int count = 0;
    for (const QVariantMap &reply : rig.stompSent(ReplyDestination))
        count += reply.value(QStringLiteral("uid")).toLongLong() == uid ? 1 : 0;
    return count;
}

int docsNumbered(const QString &number)
{
    return DbSql::value(QStringLiteral("select count(*) from docs where number = '%1'").arg(number))
        .toInt();
}

} // namespace

class TestCommandsAtTheStop : public QObject
{
    Q_OBJECT

private slots:
    void commandIsAnsweredOrNotRun_data();
    void commandIsAnsweredOrNotRun();
    void commandAfterTheStopBeganIsNotRun();
    void commandUnderWayAtTheStopIsNotAnswered();
    void repealWhoseAnswerIsLostAtTheStopIsAnswered();
    void repealOrderedAgainAfterTheRestartIsNotPostedAgain_data();
    void repealOrderedAgainAfterTheRestartIsNotPostedAgain();
    void stopWhileTheLinkReconnects();
};

void TestCommandsAtTheStop::commandIsAnsweredOrNotRun_data()
{
    QTest::addColumn<bool>("whileBusy");
    // The STOMP worker takes the command while the main thread is busy and
    // hands it over, queued; the stop begins before the main thread gets
    // to it, and waiting for the workers runs the event loop.
    QTest::newRow("handed over as the stop begins") << true;
    // The command ran just before the stop: its reply is on its way to the
    // STOMP thread as that thread is told to end.
    QTest::newRow("run just before the stop") << false;
}

void TestCommandsAtTheStop::commandIsAnsweredOrNotRun()
{
    QFETCH(bool, whileBusy);
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    QVERIFY(rig.startCore());
    QVERIFY(rig.waitForStomp());
    const QString number = QStringLiteral("СТОП-1");

    QVERIFY(rig.server().push(createDocCommand("601", number.toUtf8())));
    if (whileBusy) {
        // Far above what the loopback and the worker's read take.
        QThread::msleep(1500);
    } else {
        QVERIFY(waitFor([&] { return docsNumbered(number) > 0; }));
    }
    // As the program ends: the core stopped, then destroyed.
    rig.rig().destroyCore();

    const int made = docsNumbered(number);
    if (made > 0)
        waitFor([&] { return repliesTo(rig, 601) > 0; }, 3000);
    const int replies = repliesTo(rig, 601);
    QVERIFY2(made == 0 || replies == 1,
             qPrintable(QStringLiteral("docs rows made: %1; replies the server got: %2")
                            .arg(made)
                            .arg(replies)));
    if (!whileBusy)
        QCOMPARE(made, 1);
}

// The stop's first step taken, the window's editors ask their questions, in
// whose event loops the command comes; then the core stops. The command is
// neither run nor answered, and runs when the server sends it again to the
// next run.
void TestCommandsAtTheStop::commandAfterTheStopBeganIsNotRun()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    QVERIFY(rig.startCore());
    QVERIFY(rig.waitForStomp());
    const QString number = QStringLiteral("СТОП-2");
    const QString refused
        = QStringLiteral("Команда сервера не выполнена: программа завершает работу");

    rig.core()->beginStop();
    QVERIFY(rig.server().push(createDocCommand("602", number.toUtf8())));
    // Handled one way or the other while the questions wait.
    QVERIFY(waitFor([&] {
        return rig.log().messages().contains(refused) || docsNumbered(number) > 0
            || repliesTo(rig, 602) > 0;
    }));
    rig.rig().destroyCore();
    QCOMPARE(docsNumbered(number), 0);
    QCOMPARE(repliesTo(rig, 602), 0);

    // The next run gets it again.
    QVERIFY(rig.startCore());
    QVERIFY(rig.waitForStomp());
    QVERIFY(rig.server().push(createDocCommand("602", number.toUtf8())));
    QVERIFY(waitFor([&] { return repliesTo(rig, 602) > 0; }));
    QCOMPARE(docsNumbered(number), 1);
    QCOMPARE(repliesTo(rig, 602), 1);
}

// The stop begins while a command waits for the UTM's answer to the first
// of its two requests: that exchange ends as the UTM answers, the second is
// not begun, and the command, left half done, is not answered; the server
// sends it again to the next run, which runs it whole.
void TestCommandsAtTheStop::commandUnderWayAtTheStopIsNotAnswered()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    // No UTM session after the start's, and the command comes once that one
    // has ended: a command that meets a busy UTM is refused, which is not
    // what this test is about.
    rig.setIniValue(QStringLiteral("network/utm_polling_interval"), 600000);
    const auto utmFree = [&rig] {
        return waitFor(
            [&rig] {
                return rig.core()->serviceState()->isUtmOnline()
                    && !rig.core()->utmController()->isBusy();
            },
            EndToEndRig::LongWaitMs);
    };
    QVERIFY(rig.startCore());
    QVERIFY(rig.waitForStomp());
    QVERIFY(utmFree());
    const QString organisations = QStringLiteral("/opt/in/QueryClients_v2");
    const QString products = QStringLiteral("/opt/in/QueryAP_v2");
    const auto posted = [&rig](const QString &path) { return rig.utmUploads(path); };
    const QByteArray command = FakeMakerServer::message(FakeMakerServer::frame(
        "MESSAGE",
        {{"subscription", "sub"}, {"message-id", "c603"}, {"msgType", "externalCommand"}},
        R"({"name":"queryPartner","uid":"603","dt":"2024-03-01T12:00:00",)"
        R"("data":{"paramName":"ИНН","paramValue":"7700","queryAP":1}})"));

    rig.utm().addFault(FakeUtm::Fault::delay(1000, organisations, 1));
    bool stopBegun = false;
    whenTrue(
        rig.core(), [&] { return posted(organisations) > 0; },
        [&] {
            rig.core()->beginStop();
            stopBegun = true;
        });
    QVERIFY(rig.server().push(command));
    QVERIFY(waitFor(
        [&] {
            return rig.log().messages().contains(
                QStringLiteral("Запрос к УТМ (queryProduction) не выполнен: программа "
                               "завершает работу"));
        },
        EndToEndRig::LongWaitMs));
    QVERIFY(stopBegun);
    rig.rig().destroyCore();
    // Whatever the channel had to send went out before it closed.
    QVERIFY(rig.server().waitForClientClose());
    QCOMPARE(posted(products), 0);
    const QVariantMap reply = rig.stompSent(ReplyDestination).value(0);
    QVERIFY2(repliesTo(rig, 603) == 0,
             qPrintable(QStringLiteral("answered with status %1: %2")
                            .arg(reply.value(QStringLiteral("status")).toInt())
                            .arg(reply.value(QStringLiteral("description")).toString())));

    // The next run gets it again and runs it whole.
    QVERIFY(rig.startCore());
    QVERIFY(rig.waitForStomp());
    QVERIFY(utmFree());
    QVERIFY(rig.server().push(command));
    QVERIFY(waitFor([&] { return repliesTo(rig, 603) > 0; }, EndToEndRig::LongWaitMs));
    QCOMPARE(repliesTo(rig, 603), 1);
    QCOMPARE(rig.stompSent(ReplyDestination).last().value(QStringLiteral("status")).toInt(), 3);
    QVERIFY(posted(products) > 0);
}

// The stop begins while the UTM holds a repeal request of the server's and
// its answer never comes: EGAIS may have the repeal, so the command is not
// left for the server to send again (a second request to repeal the same
// waybill) but answered before the channel closes: no verdict, and why.
void TestCommandsAtTheStop::repealWhoseAnswerIsLostAtTheStopIsAnswered()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    // No UTM session after the start's: none makes the UTM busy for the
    // command.
    rig.setIniValue(QStringLiteral("network/utm_polling_interval"), 600000);
    QVERIFY(rig.startCore());
    QVERIFY(rig.waitForStomp());
    const QString path = QStringLiteral("/opt/in/RequestRepealWB");
    FakeUtm::Fault lost = FakeUtm::Fault::of(FakeUtm::Fault::CloseWithoutAnswer, path, 1);
    lost.delayMs = 1000;
    rig.utm().addFault(lost);
    bool stopBegun = false;
    whenTrue(
        rig.core(), [&] { return rig.utmUploads(path) > 0; },
        [&] {
            rig.core()->beginStop();
            stopBegun = true;
        });
    QVERIFY(rig.server().push(FakeMakerServer::message(FakeMakerServer::frame(
        "MESSAGE",
        {{"subscription", "sub"}, {"message-id", "c605"}, {"msgType", "externalCommand"}},
        R"({"name":"requestRepeal","uid":"605","dt":"2024-03-01T12:00:00",)"
        R"("data":{"num":"О-5","date":"2024-03-05","wbrId":"TEST-TTN-0000123456"}})"))));
    // The command ends once the UTM closes the connection.
    QVERIFY(waitFor(
        [&] {
            return stopBegun && rig.utmUploads(path) > 0 && !rig.core()->utmController()->isBusy();
        },
        EndToEndRig::LongWaitMs));
    rig.rig().destroyCore();
    QVERIFY(rig.server().waitForClientClose());

    QCOMPARE(rig.utmUploads(path), 1);
    QCOMPARE(repliesTo(rig, 605), 1);
    const QVariantMap reply = rig.stompSent(ReplyDestination).last();
    QCOMPARE(reply.value(QStringLiteral("status")).toInt(), 0);
    QCOMPARE(reply.value(QStringLiteral("description")).toString(),
             QStringLiteral("Repeal request sent, the UTM answer was lost: outcome unknown"));
}

void TestCommandsAtTheStop::repealOrderedAgainAfterTheRestartIsNotPostedAgain_data()
{
    QTest::addColumn<bool>("answerLost");
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("description");
    QTest::newRow("the UTM took it")
        << false << QStringLiteral("%1|guid").arg(UtmStoredItem::ProcessedInUtm)
        << int(ExtCommandResponse::StatusDone) << QString();
    QTest::newRow("the UTM's answer lost")
        << true << QStringLiteral("%1|").arg(UtmStoredItem::SentToUtm)
        << int(ExtCommandResponse::StatusNone)
        << QStringLiteral("Repeal request sent, the UTM answer was lost: outcome unknown");
}

// The link to the maker's server breaks while the UTM holds a repeal request
// of the server's, and the program ends before it is back: the reply never
// reaches the server, which orders the same repeal again of the next run.
// The request's row answers it; the UTM gets no second request to repeal the
// same waybill.
void TestCommandsAtTheStop::repealOrderedAgainAfterTheRestartIsNotPostedAgain()
{
    QFETCH(bool, answerLost);
    QFETCH(QString, row);
    QFETCH(int, status);
    QFETCH(QString, description);
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    // No UTM session after the start's: none makes the UTM busy for the
    // command.
    rig.setIniValue(QStringLiteral("network/utm_polling_interval"), 600000);
    QVERIFY(rig.startCore());
    QVERIFY(rig.waitForStomp());
    // The waybill it repeals is stored here: a request's row names its
    // waybill only by the waybill's row. Settled with the server, so that
    // the document queue leaves it alone.
    WaybillItem received;
    received.type = WaybillItem::Incoming;
    received.wbrId = QStringLiteral("TEST-TTN-0000123456");
    received.number = QStringLiteral("Н-6");
    received.date = QDateTime(QDate(2024, 3, 1), QTime(0, 0));
    received.utmState = UtmStoredItem::LoadedFromUtm;
    received.status = ServerSyncedItem::ProcessedOnServer;
    QVERIFY(DbWaybillsController().insertWaybill(received) > 0);
    const QString path = QStringLiteral("/opt/in/RequestRepealWB");
    FakeUtm::Fault held = answerLost
        ? FakeUtm::Fault::of(FakeUtm::Fault::CloseWithoutAnswer, path, 1)
        : FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, path, 1);
    held.delayMs = CoreRig::SlowAnswerMs;
    rig.utm().addFault(held);
    // No session on the link any more in this run: a connection made again
    // gets no answer to its CONNECT.
    rig.server().setScript({});
    bool cut = false;
    whenTrue(
        rig.core(), [&] { return rig.utmUploads(path) > 0; },
        [&] { cut = rig.server().dropConnection(); });
    const QByteArray command = EndToEndRig::commandMessage(
        "606", "requestRepeal",
        R"({"num":"О-6","date":"2024-03-05","wbrId":"TEST-TTN-0000123456"})");
    QVERIFY(rig.server().push(command));
    QVERIFY(waitFor(
        [&] { return cut && rig.utmUploads(path) > 0 && !rig.core()->utmController()->isBusy(); },
        EndToEndRig::LongWaitMs));
    rig.rig().destroyCore();
    QCOMPARE(repliesTo(rig, 606), 0);
    const auto stored = [] {
        return DbSql::rows(QStringLiteral("select utm_state || '|' || case when guid = '' then '' "
                                          "else 'guid' end from acts where id_type = %1")
                               .arg(int(ActItem::RepealRequest)));
    };
    QCOMPARE(stored(), QStringList{row});

    rig.server().setScript({FakeMakerServer::Step::send(
        FakeMakerServer::message(FakeMakerServer::frame("CONNECTED", {{"version", "1.2"}})))});
    QVERIFY(rig.startCore());
    QVERIFY(rig.waitForStomp());
    QVERIFY(
        waitFor([&] { return !rig.core()->utmController()->isBusy(); }, EndToEndRig::LongWaitMs));
    QVERIFY(rig.server().push(command));
    QVERIFY(waitFor([&] { return repliesTo(rig, 606) > 0; }, EndToEndRig::LongWaitMs));
    QVERIFY(rig.flushStomp());
    QCOMPARE(rig.utmUploads(path), 1);
    QCOMPARE(repliesTo(rig, 606), 1);
    const QVariantMap reply = rig.stompSent(ReplyDestination).last();
    QCOMPARE(reply.value(QStringLiteral("status")).toInt(), status);
    QCOMPARE(reply.value(QStringLiteral("description")).toString(), description);
    QCOMPARE(stored(), QStringList{row});
}

// The link to the maker's server is cut and the STOMP worker sets about
// connecting again as the program ends: the stop waits for no connection,
// gives up no thread, and the next run takes the server's commands.
void TestCommandsAtTheStop::stopWhileTheLinkReconnects()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    QVERIFY(rig.startCore());
    QVERIFY(rig.waitForStomp());
    QVERIFY(rig.server().dropConnection());
    QVERIFY(waitFor([&] { return !rig.core()->serviceState()->isStompOnline(); },
                    EndToEndRig::LongWaitMs));
    rig.core()->beginStop();
    rig.rig().destroyCore();
    QVERIFY(!AbstractWorkerController::threadsAbandoned());
    const QStringList abandoned = rig.log().messages().filter(QStringLiteral("не остановился"));
    QVERIFY2(abandoned.isEmpty(), qPrintable(abandoned.join(QLatin1Char('\n'))));

    QVERIFY(rig.startCore());
    QVERIFY(rig.waitForStomp());
    QVERIFY(rig.server().push(createDocCommand("604", "СТОП-4")));
    QVERIFY(waitFor([&] { return repliesTo(rig, 604) > 0; }, EndToEndRig::LongWaitMs));
    QCOMPARE(docsNumbered(QStringLiteral("СТОП-4")), 1);
}

QTEST_MAIN(TestCommandsAtTheStop)
#include "tst_commandsatthestop.moc"
