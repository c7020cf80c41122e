// A command of the maker's server whose STOMP link is cut before its reply,
// or goes silent around it: the reply reaches the server first thing once
// the worker has connected again, so the server, which sends a command
// again only while it has no reply, has no cause to: the command's work is
// done once. Over a link gone silent the worker's silence watch runs out for
// real (a second without the server's beats, which a sanitized run can miss
// while the link is alive), so the sanitizer pass leaves those functions
// out.
// ctest-label: realtime replyReachesTheServerOverALinkGoneSilent
// commandRepeatedWhileItRunsIsDoneOnce

#include "fixtures/dbsql.h"
#include "fixtures/endtoendrig.h"
#include "fixtures/silentrelay.h"
#include "fixtures/waitfor.h"
#include "settings/settings.h"
#include "stomp/stompworker.h"

#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <functional>

namespace {

const QString ReplyDestination = QStringLiteral("/app/egais_command_reply");
// The worker's reconnection check in these tests: a lost link comes back
// within seconds, and a connection attempt has far more than it needs.
const int CheckMs = 3000;
// No UTM session after the start's: none makes the UTM controller busy when
// a command asks for it.
const int QuietUtmPollingMs = 600000;

typedef std::function<int(EndToEndRig &)> WorkCount;
typedef FakeMakerServer::Step Step;

QByteArray commandMessage(const QByteArray &uid, const QByteArray &name, const QByteArray &data)
{
    return EndToEndRig::commandMessage(uid, name, data);
}

// The replies to the command of that uid among the messages.
QList<QVariantMap> repliesAmong(const QList<QByteArray> &messages, qint64 uid)
{
    QList<QVariantMap> found;
    for (const QVariantMap &reply : EndToEndRig::sentTo(messages, ReplyDestination)) {
        if (reply.value(QStringLiteral("uid")).toLongLong() == uid)
            found.append(reply);
    }
    return found;
}

// The replies the server got to the command of that uid.
QList<QVariantMap> repliesTo(EndToEndRig &rig, qint64 uid)
{
    QList<QVariantMap> found;
    for (const QVariantMap &reply : rig.stompSent(ReplyDestination)) {
        if (reply.value(QStringLiteral("uid")).toLongLong() == uid)
            found.append(reply);
    }
    return found;
}

// Waits without running this thread's event loop, so that what the STOMP
// worker hands over to it meanwhile waits, queued.
bool untilOffLoop(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
    return true;
}

int socketsClosed(EndToEndRig &rig)
{
    return rig.log().messages().filter(QStringLiteral("UnconnectedState")).size();
}

// Cuts the link and waits until the STOMP worker has seen it go.
bool cutLink(EndToEndRig &rig)
{
    const int before = socketsClosed(rig);
    return rig.server().dropConnection()
        && untilOffLoop([&] { return socketsClosed(rig) > before; });
}

WorkCount rows(const QString &table, const QString &condition)
{
    return [table, condition](EndToEndRig &) { return DbSql::count(table, condition); };
}

WorkCount posts(const QString &path)
{
    return [path](EndToEndRig &rig) { return rig.utmUploads(path); };
}

// Starts the core with its STOMP link through the relay: the server beats
// every 200 ms and keeps the messages of every connection, and a second
// without a beat (five missed) counts as a dead link.
bool startOverRelay(EndToEndRig &rig, SilentRelay &relay)
{
    const int BeatMs = 200;
    const int SilenceMs = 1000;
    if (!rig.isValid() || !relay.start())
        return false;
    rig.setIniValue(QStringLiteral("transport/stomp_port"), relay.port());
    rig.setIniValue(QStringLiteral("network/utm_polling_interval"), QuietUtmPollingMs);
    Settings::setStompHeartBeatIncoming(SilenceMs);
    rig.server().keepHistory();
    rig.server().setHeartBeat(BeatMs);
    rig.server().setScript({Step::send(FakeMakerServer::message(FakeMakerServer::frame(
        "CONNECTED", {{"version", "1.2"}, {"heart-beat", QByteArray::number(BeatMs) + ",0"}})))});
    return rig.startCore() && rig.waitForStomp();
}

// The worker has connected again since there were that many connections,
// and subscribed.
bool connectedAgain(EndToEndRig &rig, int connections)
{
    return rig.server().connectionCount() > connections
        && !rig.server().receivedStartingWith("SUBSCRIBE\n").isEmpty();
}

// The UTM holds its answer to that path back; action runs as soon as the
// core has posted to it.
void whileTheUtmAnswers(EndToEndRig &rig, const QString &path, const std::function<void()> &action)
{
    rig.utm().addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, path, 1));
    whenTrue(
        rig.core(), [&rig, path] { return rig.utmUploads(path) > 0; }, action);
}

} // namespace

Q_DECLARE_METATYPE(WorkCount)

class TestCommandsAcrossLinkCuts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void replyReachesTheServerAfterTheReconnect_data();
    void replyReachesTheServerAfterTheReconnect();
    void repealWhoseAnswerIsLostIsNotReportedFailed();
    void replyReachesTheServerOverALinkGoneSilent_data();
    void replyReachesTheServerOverALinkGoneSilent();
    void commandRepeatedWhileItRunsIsDoneOnce();
};

void TestCommandsAcrossLinkCuts::initTestCase()
{
    StompWorker::setDefaultCheckInterval(CheckMs);
}

void TestCommandsAcrossLinkCuts::cleanupTestCase()
{
    StompWorker::setDefaultCheckInterval(0);
}

void TestCommandsAcrossLinkCuts::replyReachesTheServerAfterTheReconnect_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<WorkCount>("work");
    // The UTM path whose answer the cut comes in the middle of; empty: the
    // cut comes as the command is handed over, before it runs.
    QTest::addColumn<QString>("cutWhileUtm");

    const QString none;
    QTest::newRow("createEgaisDoc")
        << QByteArray("createEgaisDoc")
        << QByteArray(R"({"docNumber":"ОБРЫВ-1","docDate":"2024-03-05"})")
        << rows("docs", "number = 'ОБРЫВ-1'") << none;
    QTest::newRow("createEgaisDocTicket")
        << QByteArray("createEgaisDocTicket")
        << QByteArray(R"({"docLocalId":41,"conclusionId":1,)"
                      R"("conclusionDate":"2024-03-05T10:00:00","description":"обрыв"})")
        << rows("doc_tickets", "id_doc = 41") << none;
    QTest::newRow("createEgaisActTicket")
        << QByteArray("createEgaisActTicket")
        << QByteArray(R"({"actLocalId":42,"conclusionId":2,)"
                      R"("conclusionDate":"2024-03-05T10:00:00","description":"обрыв"})")
        << rows("act_tickets", "id_act = 42") << none;
    QTest::newRow("queryResendWaybill")
        << QByteArray("queryResendWaybill") << QByteArray(R"({"wbrId":"TEST-TTN-0000123456"})")
        << posts("/opt/in/QueryResendDoc") << none;
    QTest::newRow("queryPartner")
        << QByteArray("queryPartner")
        << QByteArray(R"({"paramName":"ИНН","paramValue":"7700000000","queryAP":0})")
        << posts("/opt/in/QueryClients_v2") << none;
    QTest::newRow("queryAp") << QByteArray("queryAp")
                             << QByteArray(R"({"paramName":"ИНН","paramValues":["7700000000"]})")
                             << posts("/opt/in/QueryAP_v2") << none;
    QTest::newRow("queryRestFmarks")
        << QByteArray("queryRestFmarks") << QByteArray(R"({"formBregId":"FB-000000000000001"})")
        << posts("/opt/in/QueryRestBCode") << none;
    const QByteArray repeal(R"({"num":"О-1","date":"2024-03-05","wbrId":"TEST-TTN-0000123456"})");
    QTest::newRow("requestRepeal")
        << QByteArray("requestRepeal") << repeal << posts("/opt/in/RequestRepealWB") << none;
    QTest::newRow("requestRepeal, cut while the UTM answers")
        << QByteArray("requestRepeal") << repeal << posts("/opt/in/RequestRepealWB")
        << QStringLiteral("/opt/in/RequestRepealWB");
    QTest::newRow("queryResendWaybill, cut while the UTM answers")
        << QByteArray("queryResendWaybill") << QByteArray(R"({"wbrId":"TEST-TTN-0000123456"})")
        << posts("/opt/in/QueryResendDoc") << QStringLiteral("/opt/in/QueryResendDoc");
}

void TestCommandsAcrossLinkCuts::replyReachesTheServerAfterTheReconnect()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, data);
    QFETCH(WorkCount, work);
    QFETCH(QString, cutWhileUtm);

    EndToEndRig rig;
    QVERIFY(rig.isValid());
    rig.setIniValue(QStringLiteral("network/utm_polling_interval"), QuietUtmPollingMs);
    QVERIFY(rig.startCore());
    QVERIFY(rig.waitForStomp());
    QVERIFY(rig.core()->serviceState()->isUtmOnline());
    const int connections = rig.server().connectionCount();
    const qint64 uid = 7001;
    const QByteArray command = commandMessage(QByteArray::number(uid), name, data);
    // Until the command is done, a new connection gets no CONNECTED: the
    // session stays down, however soon the worker connects again.
    const auto holdSessions = [&rig] { rig.server().setScript({}); };

    if (cutWhileUtm.isEmpty()) {
        // The worker takes the command and hands it over, queued; the link
        // goes before the core gets to it.
        QVERIFY(rig.server().push(command));
        QVERIFY(untilOffLoop([&] {
            return !rig.log().messages().filter(QStringLiteral("message-id:c7001")).isEmpty();
        }));
        holdSessions();
        QVERIFY(cutLink(rig));
    } else {
        // The link goes while the command waits for the UTM's answer.
        bool cut = false;
        whileTheUtmAnswers(rig, cutWhileUtm, [&] {
            holdSessions();
            cut = cutLink(rig);
        });
        QVERIFY(rig.server().push(command));
        QVERIFY(waitFor([&] { return cut; }, EndToEndRig::LongWaitMs));
    }
    // Looked at between events only: once the work is seen, the command has
    // returned and its reply is made.
    QVERIFY(waitFor([&] { return work(rig) > 0; }, EndToEndRig::LongWaitMs));
    // The core hears of the cut from the worker's thread, queued: on a busy
    // machine after the work.
    QVERIFY(waitFor([&] { return !rig.core()->serviceState()->isStompOnline(); },
                    EndToEndRig::LongWaitMs));
    rig.server().setScript({Step::send(
        FakeMakerServer::message(FakeMakerServer::frame("CONNECTED", {{"version", "1.2"}})))});

    // The worker connects again on its own (the fake server keeps what the
    // newest connection sent).
    QVERIFY(waitFor([&] { return connectedAgain(rig, connections); }, EndToEndRig::LongWaitMs));
    // The server sends a command again to a session in which it has no reply
    // to it.
    if (repliesTo(rig, uid).isEmpty())
        QVERIFY(rig.server().push(command));
    QVERIFY(waitFor([&] { return !repliesTo(rig, uid).isEmpty(); }, EndToEndRig::LongWaitMs));
    QVERIFY(rig.flushStomp());

    QCOMPARE(work(rig), 1);
    const QList<QVariantMap> replies = repliesTo(rig, uid);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().value(QStringLiteral("status")).toInt(), 3);
}

// The UTM takes the repeal request and the connection closes before its
// answer: whether the repeal is in EGAIS is not known. The reply says so
// (no verdict, the reason in its description) rather than that the send
// failed, which would have the server order the same repeal again.
void TestCommandsAcrossLinkCuts::repealWhoseAnswerIsLostIsNotReportedFailed()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    rig.setIniValue(QStringLiteral("network/utm_polling_interval"), QuietUtmPollingMs);
    QVERIFY(rig.startCore());
    QVERIFY(rig.waitForStomp());
    const QString path = QStringLiteral("/opt/in/RequestRepealWB");
    rig.utm().addFault(FakeUtm::Fault::of(FakeUtm::Fault::CloseWithoutAnswer, path, 1));
    const qint64 uid = 7002;
    QVERIFY(rig.server().push(
        commandMessage(QByteArray::number(uid), "requestRepeal",
                       R"({"num":"О-2","date":"2024-03-05","wbrId":"TEST-TTN-0000123456"})")));
    QVERIFY(waitFor([&] { return !repliesTo(rig, uid).isEmpty(); }, EndToEndRig::LongWaitMs));
    QVERIFY(rig.flushStomp());

    const QList<QVariantMap> replies = repliesTo(rig, uid);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().value(QStringLiteral("status")).toInt(), 0);
    QVERIFY(!replies.first().value(QStringLiteral("description")).toString().isEmpty());
    QCOMPARE(rig.utmUploads(path), 1);
}

void TestCommandsAcrossLinkCuts::replyReachesTheServerOverALinkGoneSilent_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<WorkCount>("work");
    // When the link goes silent: "command" once the worker has taken the
    // command, "utm" while the command waits for the UTM's answer, "reply"
    // once the server has the reply and its receipt has come back.
    QTest::addColumn<QString>("when");

    const QByteArray repeal(R"({"num":"О-3","date":"2024-03-05","wbrId":"TEST-TTN-0000123456"})");
    const WorkCount repealPosts = posts("/opt/in/RequestRepealWB");
    QTest::newRow("requestRepeal, silent before the reply")
        << QByteArray("requestRepeal") << repeal << repealPosts << QStringLiteral("command");
    QTest::newRow("requestRepeal, silent while the UTM answers")
        << QByteArray("requestRepeal") << repeal << repealPosts << QStringLiteral("utm");
    QTest::newRow("requestRepeal, silent after the reply")
        << QByteArray("requestRepeal") << repeal << repealPosts << QStringLiteral("reply");
    QTest::newRow("queryResendWaybill, silent before the reply")
        << QByteArray("queryResendWaybill") << QByteArray(R"({"wbrId":"TEST-TTN-0000123457"})")
        << posts("/opt/in/QueryResendDoc") << QStringLiteral("command");
}

// A link that dies without FIN or RST (a mobile or Wi-Fi link) still reads
// as connected: a reply written into it is lost, and only the heart-beats'
// silence tells the worker, long after. The reply is kept until the
// server's receipt names it and goes again in the next session.
void TestCommandsAcrossLinkCuts::replyReachesTheServerOverALinkGoneSilent()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, data);
    QFETCH(WorkCount, work);
    QFETCH(QString, when);
    EndToEndRig rig;
    SilentRelay relay(rig.server().port());
    QVERIFY(startOverRelay(rig, relay));
    const int connections = rig.server().connectionCount();
    const qint64 uid = 7003;
    const QByteArray command = commandMessage(QByteArray::number(uid), name, data);
    // What the server got over every connection.
    const auto replies = [&] { return repliesAmong(rig.server().history(), uid); };

    if (when == QLatin1String("command")) {
        QVERIFY(rig.server().push(command));
        QVERIFY(untilOffLoop([&] {
            return !rig.log().messages().filter(QStringLiteral("message-id:c7003")).isEmpty();
        }));
        QCOMPARE(relay.silence(), 1);
    } else if (when == QLatin1String("utm")) {
        int silenced = 0;
        whileTheUtmAnswers(rig, QStringLiteral("/opt/in/RequestRepealWB"),
                           [&] { silenced = relay.silence(); });
        QVERIFY(rig.server().push(command));
        QVERIFY(waitFor([&] { return silenced > 0; }, EndToEndRig::LongWaitMs));
        QCOMPARE(silenced, 1);
    } else {
        QVERIFY(rig.server().push(command));
        QVERIFY(waitFor([&] { return !replies().isEmpty(); }, EndToEndRig::LongWaitMs));
        // The receipt the reply asked for, and the worker's word that it
        // came.
        QByteArray receipt;
        for (const QByteArray &message : rig.server().history()) {
            if (!repliesAmong({message}, uid).isEmpty())
                receipt = QRegularExpression(QStringLiteral("\nreceipt:(\\d+)\n"))
                              .match(QString::fromUtf8(message))
                              .captured(1)
                              .toUtf8();
        }
        QVERIFY(!receipt.isEmpty());
        const QRegularExpression receipted(
            QStringLiteral("receipt-id:%1\\b").arg(QString::fromUtf8(receipt)));
        QVERIFY(waitFor([&] { return !rig.log().messages().filter(receipted).isEmpty(); },
                        EndToEndRig::LongWaitMs));
        QCOMPARE(relay.silence(), 1);
    }
    QVERIFY(waitFor([&] { return work(rig) > 0; }, EndToEndRig::LongWaitMs));

    // The worker hears the silence, connects again through the relay, and
    // the server sends the command again only if it has no reply.
    QVERIFY(waitFor([&] { return connectedAgain(rig, connections); }, EndToEndRig::LongWaitMs));
    QVERIFY(relay.connectionCount() > 1);
    if (replies().isEmpty())
        QVERIFY(rig.server().push(command));
    QVERIFY(waitFor([&] { return !replies().isEmpty(); }, EndToEndRig::LongWaitMs));
    QVERIFY(rig.flushStomp());

    QCOMPARE(work(rig), 1);
    QCOMPARE(replies().size(), 1);
    QCOMPARE(replies().first().value(QStringLiteral("status")).toInt(), 3);
}

// The link goes silent while the command waits for the UTM, and the worker
// is back in a new session before the UTM answers: the server, with no reply
// yet, sends the command again. The repeat is the same command: it is not
// run a second time (the work would be done twice, or the repeat answered
// "busy" before the command's own reply), and its one reply answers both.
void TestCommandsAcrossLinkCuts::commandRepeatedWhileItRunsIsDoneOnce()
{
    const QString path = QStringLiteral("/opt/in/RequestRepealWB");

    EndToEndRig rig;
    SilentRelay relay(rig.server().port());
    QVERIFY(startOverRelay(rig, relay));
    const int connections = rig.server().connectionCount();
    const qint64 uid = 7004;
    const QByteArray command
        = commandMessage(QByteArray::number(uid), "requestRepeal",
                         R"({"num":"О-4","date":"2024-03-05","wbrId":"TEST-TTN-0000123456"})");
    const auto replies = [&] { return repliesAmong(rig.server().history(), uid); };
    const auto taken
        = [&] { return rig.log().messages().filter(QStringLiteral("message-id:c7004")).size(); };

    // The UTM holds its answer until the test lets it go.
    QAtomicInt struck(0);
    QAtomicInt released(0);
    FakeUtm::Fault hold = FakeUtm::Fault::delay(1, path, 1);
    hold.hook = [&] {
        struck.storeRelease(1);
        QDeadlineTimer deadline(EndToEndRig::LongWaitMs);
        while (!released.loadAcquire() && !deadline.hasExpired())
            QThread::msleep(2);
    };
    rig.utm().addFault(hold);
    // A failed check lets the UTM go too.
    const auto letGo = qScopeGuard([&] { released.storeRelease(1); });
    // The command runs in this thread, in the wait of its UTM exchange:
    // what happens meanwhile is done from there.
    whenTrue(
        rig.core(), [&] { return struck.loadAcquire() != 0; }, [&] { relay.silence(); });
    // Back in a new session while the command still waits: no reply yet, so
    // the server sends it again.
    bool noReplyYet = false;
    bool repeated = false;
    whenTrue(
        rig.core(), [&] { return connectedAgain(rig, connections); },
        [&] {
            noReplyYet = replies().isEmpty();
            repeated = rig.server().push(command);
        });
    whenTrue(
        rig.core(), [&] { return taken() >= 2; }, [&] { released.storeRelease(1); });
    QVERIFY(rig.server().push(command));
    QVERIFY(waitFor([&] { return released.loadAcquire() != 0; }, EndToEndRig::LongWaitMs));
    QVERIFY(noReplyYet);
    QVERIFY(repeated);
    // Both copies handled by the main thread, then what they sent flushed.
    QVERIFY(waitFor(
        [&] {
            return rig.log()
                       .messages()
                       .filter(QStringLiteral("Получена команда requestRepeal"))
                       .size()
                >= 2
                && !replies().isEmpty();
        },
        EndToEndRig::LongWaitMs));
    QVERIFY(rig.flushStomp());

    QCOMPARE(rig.utmUploads(path), 1);
    const QList<QVariantMap> got = replies();
    QStringList answers;
    for (const QVariantMap &reply : got)
        answers << QStringLiteral("%1 %2")
                       .arg(reply.value(QStringLiteral("status")).toInt())
                       .arg(reply.value(QStringLiteral("description")).toString());
    QVERIFY2(got.size() == 1, qPrintable(answers.join(QStringLiteral("; "))));
    QCOMPARE(got.first().value(QStringLiteral("status")).toInt(), 3);
}

QTEST_MAIN(TestCommandsAcrossLinkCuts)
#include "tst_commandsacrosslinkcuts.moc"
