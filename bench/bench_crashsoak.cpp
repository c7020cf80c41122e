// The real program, killed (SIGKILL, as at a power cut) or stopped (SIGTERM)
// at a random point of a register's cheque, started again, round after
// round, on one road of the cheques: a register posting through the UTM
// proxy, an M115 posting through the VCOM relay, an M180 on its serial line.
// In each round the register closes a cheque or two undisturbed, then one
// more while the program ends: the moment the UTM takes it (the UTM holding
// it for a random while, within or past the stop's bound), a random few
// milliseconds after the register began, or just after the register heard
// its answer. After the restart the register posts again a cheque it heard
// no answer to, as a register does. The end counts what the UTM signed
// against the cheques stored and what the program told of the others.
//
//     bench_crashsoak rounds [proxy|relay|serial]   (every road by default)

#include "fixtures/corerig.h"
#include "fixtures/fakeutm.h"
#include "fixtures/m180simulator.h"
#include "fixtures/proxycheque.h"
#include "fixtures/ptypair.h"
#include "fixtures/vcomregistersim.h"
#include "fixtures/vcomrelaystream.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSharedMemory>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSystemSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#ifndef TESSARIN_PROGRAM
#error "TESSARIN_PROGRAM must name the program file"
#endif

namespace {

// Upper limit of a single wait for the program: its start, its end, a log line or an answer. It
// has to stay far above the longest hold of a cheque, which is just under 2 * BoundMs = 3000 ms,
// or a slow round would count as a failure.
const int WaitMs = 60000;
// The connection time-out of the settings: the bound a cheque has at the
// stop. The UTM holds a cheque from 0 to twice as long.
const int BoundMs = 1500;
// The register's number in the XML of the proxy and relay roads; the M180 frames carry
// RegisterNumber instead.
const quint32 Kassa = 9;
const quint32 RegisterNumber = 77;

// The road decides the settings written in setUp(), the simulator that is built, the signs of
// readiness awaited in start() and the way cheque() posts.
enum RoadKind { ProxyRoad, RelayRoad, SerialRoad };

// Where the program ends in a cheque's exchange.
enum Moment { WhileTheUtmHoldsIt, SoonAfterTheStart, OnceTheRegisterHeard, MomentCount };

// Polls the condition from the bench's own thread. Events are processed between the checks because
// QProcess notices the program's end through them, so a condition on its state would otherwise
// stay stale.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with no
    // time left.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// Binding to port 0 lets the system pick a free port. The probe is closed on return, which leaves
// the port for the program to listen on.
quint16 freeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The cheque number of a cheque's XML, -1 for none.
qint64 chequeNumberOf(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    // With no element skipped, each call steps into the first child of the last element, so the
    // search goes down one branch and ends at its first closing tag. A Cheque without a number
    // attribute gives 0, not -1.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("Cheque"))
            return reader.attributes().value(QStringLiteral("number")).toLongLong();
    }
    return -1;
}

// One road from its settings to its counts: a private home folder, the fake UTM, the simulated
// register and the program's process. setUp() comes first, then the rounds, then report(), which
// stops the program. Cheque numbers rise from 1 and are not reused for another cheque, so one
// number ties together the UTM's requests, the rows in bills and the log's lines.
class Road
{
public:
    explicit Road(RoadKind kind)
        : m_kind(kind)
    {
    }

    // The program must be gone before the leftovers are released, since a shared segment is freed
    // only when the last process attached to it lets go. The temporary folder still exists here,
    // as members are destroyed after this body.
    ~Road()
    {
        if (m_program && m_program->state() != QProcess::NotRunning) {
            m_program->kill();
            m_program->waitForFinished(WaitMs);
        }
        releaseLeftOvers();
    }

    // Also used as the name of the database connection in report().
    QString name() const
    {
        return m_kind == ProxyRoad ? QStringLiteral("proxy")
            : m_kind == RelayRoad  ? QStringLiteral("relay")
                                   : QStringLiteral("serial (M180)");
    }

    // Prepares everything that stays the same over the restarts, then starts the program for the
    // first time. The settings are written once, so each restart reads the same ports and paths.
    bool setUp()
    {
        if (!m_dir.isValid() || !m_utm.start())
            return fail(QStringLiteral("no folder or no fake UTM"));
        QDir().mkpath(tmpFolder());
        QDir().mkpath(home());
        QByteArray ini
            = "[network]\nutm_host=127.0.0.1\nutm_port=" + QByteArray::number(m_utm.port())
            + "\nutm_update_store_interval=0\nconnection_timeout=" + QByteArray::number(BoundMs)
            + "\n[requisites]\nfsrar_id=" + CoreRig::FsrarId + "\n[cr]\nautosearch=false\n";
        if (m_kind == ProxyRoad) {
            // Chosen before the settings are written, because the program and cheque() must use
            // the same port in all the rounds.
            m_proxyPort = freeTcpPort();
            ini += "[proxy]\nenabled=true\nlisten_port=" + QByteArray::number(m_proxyPort) + "\n";
        } else {
            // The program opens the slave end by its path while the simulator works on the master
            // end. The pair belongs to the bench, so the line outlives each killed program.
            if (!m_pty.isValid())
                return fail(m_pty.errorText());
            ini += QByteArray("cashtype=") + (m_kind == RelayRoad ? "M_115" : "M_180")
                + "\nport=" + QFile::encodeName(m_pty.slavePath()) + "\n";
            if (m_kind == RelayRoad)
                m_m115.reset(new VcomRegisterSim(m_pty.takeMaster()));
            else
                m_m180.reset(new M180Simulator(m_pty));
        }
        QFile file(home() + QStringLiteral("/tessarin_egais.ini"));
        if (!file.open(QIODevice::WriteOnly) || file.write(ini) != ini.size())
            return fail(QStringLiteral("the settings file cannot be written"));
        // Closing flushes the settings to the disk before the program is started to read them.
        file.close();
        return start();
    }

    // One round: a cheque or two undisturbed, one more while the program
    // ends, the restart, the unanswered one posted again.
    bool round()
    {
        QRandomGenerator *random = QRandomGenerator::global();
        // bounded(2) gives 0 or 1, so one or two cheques go through first. They show that the
        // restarted program works before it is ended again.
        const int undisturbed = 1 + random->bounded(2);
        for (int i = 0; i < undisturbed; ++i) {
            if (!cheque(m_next++).whole)
                return fail(QStringLiteral("an undisturbed cheque got no answer"));
        }
        const Moment moment = Moment(random->bounded(int(MomentCount)));
        const int signalNumber = random->bounded(2) == 0 ? SIGKILL : SIGTERM;
        const qint64 number = m_next++;
        // The process number is copied here so that the killer thread can send the signal without
        // touching the QProcess, which belongs to this thread.
        const qint64 pid = m_program->processId();
        std::unique_ptr<std::thread> killer;
        // Up to two callers may want to end the program in one round. Only the first exchange()
        // finds false and sends the signal; a second signal could reach a process that has since
        // been given the same number.
        std::atomic<bool> signalled(false);
        const auto end = [pid, signalNumber, &signalled] {
            if (!signalled.exchange(true))
                ::kill(pid_t(pid), signalNumber);
        };
        if (moment == WhileTheUtmHoldsIt) {
            // The hold is 0 to 2999 ms against a stop's bound of 1500 ms: with 700 ms the answer
            // can still come within the bound, with 2400 ms it comes past it.
            FakeUtm::Fault hold
                = FakeUtm::Fault::delay(random->bounded(2 * BoundMs), QStringLiteral("/xml"), 1);
            hold.method = "POST";
            // Ties the signal to the UTM's side of the exchange, so the program is ended with the
            // cheque already sent and its answer still outstanding.
            hold.hook = end;
            m_utm.addFault(hold);
        } else if (moment == SoonAfterTheStart) {
            // 0 to 39 ms, counted from just before the posting. A thread of its own does the
            // waiting because cheque() blocks this one until the answer or the program's end.
            const int afterMs = random->bounded(40);
            killer.reset(new std::thread([afterMs, end] {
                std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
                end();
            }));
        }
        Outcome outcome = cheque(number);
        // Once the register heard (also when the UTM never had the cheque).
        end();
        // The thread refers to the local flag, so it must finish before this method returns. If
        // the register heard its answer first, the signal has been sent already and the thread's
        // own call does nothing.
        if (killer)
            killer->join();
        // A hold that no request used up would delay the repeated cheque, and its hook would refer
        // to this round's flag after the round is over.
        m_utm.clearFaults();
        ++m_ends[signalNumber == SIGKILL ? 0 : 1];
        // waitForFinished() also returns false for a process that has already ended, so it is
        // asked only while the program still runs.
        if (alive() && !m_program->waitForFinished(WaitMs))
            return fail(QStringLiteral("the program did not end"));
        if (!start())
            return false;
        // A register that heard no whole answer posts the cheque again; an
        // M180 told its cheque is refused voids it.
        if (!outcome.whole) {
            // The repeat carries the same number, which is how a cheque signed just before the end
            // can come to be signed twice; report() looks for exactly that.
            ++m_repeats;
            if (!cheque(number).whole)
                return fail(QStringLiteral("a repeated cheque got no answer"));
        }
        ++m_rounds;
        return true;
    }

    // The counts of the road; false when the database cannot be read.
    bool report()
    {
        // Closes the program's standard input and gives it up to WaitMs to end, so that the
        // database and the log are read in their final state once it has.
        if (m_program && m_program->state() != QProcess::NotRunning) {
            m_program->closeWriteChannel();
            m_program->waitForFinished(WaitMs);
        }
        // Counts the cheque posts the fake UTM recorded, by cheque number, whether or not the
        // program heard the answer. A document without a cheque falls under -1, which the loop
        // below does not visit.
        QHash<qint64, int> signedTimes;
        for (const FakeUtm::Request &request : m_utm.requests()) {
            if (request.method != "POST" || request.path != QLatin1String("/xml"))
                continue;
            const FakeUtm::Part *part = request.part(QStringLiteral("xml_file"));
            if (part)
                ++signedTimes[chequeNumberOf(part->content)];
        }
        QHash<qint64, int> rows;
        // Stays -1 when the database does not open or the query fails, which tells an unreadable
        // database from an empty table.
        int allRows = -1;
        {
            // The connection and its query live in this inner block because removeDatabase() below
            // requires that no object still uses the connection.
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name());
            database.setDatabaseName(home() + QStringLiteral("/data/db.nlv"));
            if (database.open()) {
                QSqlQuery query(database);
                if (query.exec(QStringLiteral("select bill_no from bills"))) {
                    allRows = 0;
                    while (query.next()) {
                        ++rows[query.value(0).toLongLong()];
                        ++allRows;
                    }
                }
            }
            database.close();
        }
        QSqlDatabase::removeDatabase(name());
        if (allRows < 0)
            return fail(QStringLiteral("the database cannot be read"));
        const QStringList told = toldLines();
        const auto isTold = [&told](qint64 number) {
            // The text after the number closes it off: a search for cheque 1 does not match a line
            // about cheque 12.
            const QString cheque = QStringLiteral("Чек №%1 ККМ ").arg(number);
            for (const QString &line : told) {
                if (line.contains(cheque))
                    return true;
            }
            return false;
        };
        int signedOnce = 0;
        int twice = 0;
        int twiceUntold = 0;
        int withoutRow = 0;
        int withoutRowUntold = 0;
        int rowsTwice = 0;
        int toldCheques = 0;
        // Every number given out, m_next being the next free one. A cheque signed, lost at the
        // kill and signed again on the repeat has two signatures and one row, so it counts as
        // twice. One signature and no row counts as withoutRow. Either is also untold when no log
        // line names it.
        for (qint64 number = 1; number < m_next; ++number) {
            const int times = signedTimes.value(number);
            // Counts the cheques signed at least once; those signed more often are included.
            signedOnce += times > 0 ? 1 : 0;
            rowsTwice += rows.value(number) > 1 ? 1 : 0;
            const bool told = isTold(number);
            toldCheques += told ? 1 : 0;
            if (times > 1) {
                ++twice;
                twiceUntold += told ? 0 : 1;
            }
            if (times > 0 && rows.value(number) == 0) {
                ++withoutRow;
                withoutRowUntold += told ? 0 : 1;
            }
        }
        std::printf("%s: rounds %d (SIGKILL %d, SIGTERM %d), cheques posted %lld (%d posted "
                    "again after a restart), signed by the UTM %d, rows in bills %d (cheques with "
                    "two rows %d), signed twice %d (untold %d), signed without a row %d (untold "
                    "%d), cheques told %d\n",
                    qPrintable(name()), m_rounds, m_ends[0], m_ends[1], m_next - 1, m_repeats,
                    signedOnce, allRows, rowsTwice, twice, twiceUntold, withoutRow,
                    withoutRowUntold, toldCheques);
        // Brings a finished road's figures out at once, also when the output goes to a file and a
        // later road is interrupted.
        std::fflush(stdout);
        return true;
    }

    QString failure() const { return m_failure; }

private:
    struct Outcome
    {
        // The register heard a whole answer: a verdict, a signed answer or a
        // refusal.
        bool whole = false;
    };

    // Events are processed first, because the state changes only once QProcess has handled the
    // news of the program's end.
    bool alive()
    {
        QCoreApplication::processEvents();
        return m_program->state() != QProcess::NotRunning;
    }

    QString home() const { return m_dir.filePath(QStringLiteral("home")); }
    QString tmpFolder() const { return m_dir.filePath(QStringLiteral("tmp")); }

    // Returns false so that a caller can report and leave in one statement. The first reason is
    // kept, since later failures mostly follow from it.
    bool fail(const QString &why)
    {
        if (m_failure.isEmpty()) {
            // The end of the program's log tells what it was doing.
            const QStringList lines = logText().split(QLatin1Char('\n'));
            // The log's text is put in last: earlier on, a percent sign with a digit in it would
            // be taken as a place for the next argument.
            m_failure = QStringLiteral("%1, round %2: %3 (program state %4, exit status %5, code "
                                       "%6); the log's last lines:\n%7")
                            .arg(name())
                            .arg(m_rounds + 1)
                            .arg(why)
                            .arg(m_program ? int(m_program->state()) : -1)
                            .arg(m_program ? int(m_program->exitStatus()) : -1)
                            .arg(m_program ? m_program->exitCode() : -1)
                            .arg(lines.mid(qMax(0, lines.size() - 60)).join(QLatin1Char('\n')));
        }
        return false;
    }

    // The log's text since the bench last read it, added to what it read.
    const QString &logText()
    {
        const QDir logs(home() + QStringLiteral("/logs"));
        for (const QString &file : logs.entryList(QDir::Files, QDir::Name)) {
            QFile log(logs.filePath(file));
            if (!log.open(QIODevice::ReadOnly))
                continue;
            // A reference into the hash, so raising it below moves the file's stored position. It
            // counts bytes, and a file seen for the first time starts at 0.
            qint64 &read = m_logRead[file];
            if (log.size() <= read)
                continue;
            log.seek(read);
            const QByteArray more = log.readAll();
            // Whole lines only.
            const int end = more.lastIndexOf('\n');
            // An unfinished line waits for the next call, which also keeps a multi-byte character
            // from being cut. From "abc\nde" four bytes are taken, and "de" is read again later.
            if (end < 0)
                continue;
            m_log += QString::fromUtf8(more.left(end + 1));
            read += end + 1;
        }
        return m_log;
    }

    // The log's lines that tell the cashier of a cheque: warnings.
    QStringList toldLines()
    {
        // A line counts when it names a cheque and also holds one of the four words below; the
        // cheque's number alone is not enough, as ordinary lines may name it too.
        QStringList told;
        for (const QString &line : logText().split(QLatin1Char('\n'))) {
            if (line.contains(QStringLiteral("Чек №"))
                && (line.contains(QStringLiteral("продажа"))
                    || line.contains(QStringLiteral("повторно"))
                    || line.contains(QStringLiteral("неполон"))
                    || line.contains(QStringLiteral("без ответа"))))
                told << line;
        }
        return told;
    }

    // The collected log spans all the starts, so the text's presence proves nothing. With three
    // earlier occurrences seen is 3, and only a fourth shows that this start got there. A program
    // that ends meanwhile cuts the wait short and gives false.
    bool waitForLog(const QString &text, int seen)
    {
        return waitUntil(
                   [&] {
                       return m_program->state() == QProcess::NotRunning
                           || logText().count(text) > seen;
                   },
                   WaitMs)
            && m_program->state() != QProcess::NotRunning;
    }

    // Starts the program and returns only once its road can carry a cheque. Without this a cheque
    // posted too early would look like one lost at the kill.
    bool start()
    {
        const QString working = QStringLiteral("Обмен с УТМ запущен");
        const QString relay = QStringLiteral("Интервал проверки канала установлен");
        const QString found = QStringLiteral("ККМ найдена");
        const QString &log = logText();
        // These counts are taken before the launch; taken later, they could already include the
        // new program's lines and the wait would run out.
        const int workingSeen = log.count(working);
        const int relaySeen = log.count(relay);
        const int foundSeen = log.count(found);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Qt derives the keys of shared memory and semaphores from files in the temporary folder,
        // so a folder of its own keeps this program's instance guard apart from that of other
        // copies.
        env.insert(QStringLiteral("TMPDIR"), tmpFolder());
        env.insert(QStringLiteral("TESSARIN_EGAIS_HOME"), home());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TESSARIN_TEST_DRIVEN"), QStringLiteral("1"));
        // Also destroys the previous QProcess, whose program round() has already seen end.
        m_program.reset(new QProcess);
        m_program->setProcessEnvironment(env);
        // The program writes its log to the program folder too.
        m_program->setStandardOutputFile(QProcess::nullDevice());
        m_program->setStandardErrorFile(QProcess::nullDevice());
        m_program->start(QStringLiteral(TESSARIN_PROGRAM), QStringList());
        if (!m_program->waitForStarted(WaitMs))
            return fail(QStringLiteral("the program did not start"));
        if (m_kind == SerialRoad) {
            if (!waitForLog(found, foundSeen))
                return fail(QStringLiteral("the register was not found"));
            // Counted before the query is sent, so that only a new answer satisfies the wait. The
            // exchange shows that the line works in both directions after the restart.
            const int answered = m_m180->count(M180Simulator::StateAnswer);
            m_m180->send(M180Simulator::stateQuery());
            if (!waitUntil([&] { return m_m180->count(M180Simulator::StateAnswer) > answered; },
                           WaitMs))
                return fail(QStringLiteral("the state query was not answered"));
        }
        if (m_kind == RelayRoad && !waitForLog(relay, relaySeen))
            return fail(QStringLiteral("the relay did not start"));
        // The waits may follow a different order from the log's: a line written during an earlier
        // wait still raises the count above the one taken before the launch.
        if (!waitForLog(working, workingSeen))
            return fail(QStringLiteral("the program did not start working with the UTM"));
        // The proxy listens in a thread of its own, which may come later.
        if (m_kind == ProxyRoad
            && !waitUntil(
                [this] {
                    // The connection is only opened and dropped, with no request sent, so the
                    // probe leaves no cheque behind.
                    QTcpSocket probe;
                    probe.connectToHost(QHostAddress::LocalHost, m_proxyPort);
                    return probe.waitForConnected(1000);
                },
                WaitMs))
            return fail(QStringLiteral("the proxy does not listen"));
        return true;
    }

    // Posts one cheque and waits for its answer. Silence is not reported as a failure here,
    // because it is expected when the program is being ended: each early return leaves whole false
    // and round() decides what that means.
    Outcome cheque(qint64 number)
    {
        Outcome outcome;
        if (m_kind == ProxyRoad) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_proxyPort);
            if (!socket.waitForConnected(WaitMs))
                return outcome;
            socket.write(ProxyCheque::post(ProxyCheque::xml(Kassa, number)));
            QByteArray answer;
            QDeadlineTimer deadline(WaitMs);
            // Three ways out: a whole answer, the time limit, or the connection lost as the
            // program ends.
            while (!ProxyCheque::isWholeAnswer(answer) && !deadline.hasExpired()
                   && socket.state() == QAbstractSocket::ConnectedState) {
                socket.waitForReadyRead(100);
                answer += socket.readAll();
            }
            // Bytes that arrived along with the close can still be in the socket's buffer. An
            // answer cut off halfway stays incomplete and does not count as heard.
            answer += socket.readAll();
            outcome.whole = ProxyCheque::isWholeAnswer(answer);
        } else if (m_kind == RelayRoad) {
            const QByteArray request = ProxyCheque::post(ProxyCheque::xml(Kassa, number));
            const int streamMs = 5000;
            // The second stream is sent only if the first succeeded, and the results that mean
            // success differ: 1 for the first, 0 for the second.
            const bool posted
                = sendRelayStream(*m_m115, 0, VcomRegisterSim::Bytes(263, 0), streamMs) == 1
                && sendRelayStream(*m_m115, 1,
                                   VcomRegisterSim::Bytes(request.begin(), request.end()), streamMs)
                    == 0;
            if (!posted)
                return outcome;
            VcomRegisterSim::Bytes answer;
            const bool read = readRelayAnswer(
                *m_m115, [this] { return alive(); }, &answer, WaitMs);
            if (read) {
                outcome.whole = ProxyCheque::isWholeAnswer(
                    QByteArray(reinterpret_cast<const char *>(answer.data()), int(answer.size())));
            }
            // The register closes its connection.
            if (alive())
                sendRelayStream(*m_m115, 2, VcomRegisterSim::Bytes{1}, 2000);
        } else {
            M180Simulator::Position position;
            position.crNumber = RegisterNumber;
            position.billNumber = quint32(number);
            // The one position is not alcohol, and the header's counts of 0 and 1 must agree with
            // it, as must the register and cheque numbers in both.
            position.alcohol = false;
            M180Simulator::CloseHeader header;
            header.crNumber = RegisterNumber;
            header.billNumber = quint32(number);
            header.alcPositionsCount = 0;
            header.nonAlcPositionsCount = 1;
            // Drops frames kept from before, so that the answer to an earlier cheque is not taken
            // for this one's.
            m_m180->forgetFrames();
            m_m180->send(M180Simulator::positionReport(position)
                         + M180Simulator::closeRequest(header));
            // The register waits for its verdict while the program runs.
            M180Simulator::Frame answer;
            QDeadlineTimer deadline(WaitMs);
            // Waits in slices of 100 ms so that the program's end is noticed soon, not after the
            // full WaitMs.
            while (answer.isNull() && alive() && !deadline.hasExpired())
                answer = m_m180->take(M180Simulator::CloseAnswer, 100);
            // The program may have answered just before it ended, with the frame still on the line
            // when the loop stopped, so the register listens a little longer.
            if (answer.isNull())
                answer = m_m180->take(M180Simulator::CloseAnswer, 300);
            // Any close answer counts as whole, a refusal included, so round() does not post this
            // cheque again.
            if (!answer.isNull()) {
                outcome.whole = true;
                m_m180->send(M180Simulator::billPrinted());
            }
        }
        return outcome;
    }

    void releaseLeftOvers()
    {
        // A killed program leaves its instance guard's segment and
        // semaphores in the system: freed through the same keys.
        const QByteArray savedTmp = qgetenv("TMPDIR");
        // The keys depend on the temporary folder, so the bench takes on the program's folder for
        // the time of the release; under its own it would reach other objects.
        qputenv("TMPDIR", QFile::encodeName(tmpFolder()));
        {
            // Attaching and detaching makes the bench the segment's last user, and with the last
            // detach the system frees it. If there is no segment, attach() fails and nothing is
            // left to do.
            QSharedMemory segment(QStringLiteral("TE_SHARED_MEM"));
            if (segment.attach())
                segment.detach();
        }
        // A semaphore opened with Create belongs to the object that opened it and is removed from
        // the system with it, here at the end of the same statement.
        for (const QString &key :
             {QStringLiteral("TE_SYSTEM_SEMAPHORE"), QStringLiteral("TE_SHARED_MEM")})
            QSystemSemaphore(key, 1, QSystemSemaphore::Create);
        qputenv("TMPDIR", savedTmp);
    }

    const RoadKind m_kind;
    QTemporaryDir m_dir;
    // Lives through all the restarts, so its list of requests covers the whole road.
    FakeUtm m_utm;
    // Declared before the simulators and so destroyed after them, as the M180's simulator is built
    // on it.
    PtyPair m_pty;
    std::unique_ptr<VcomRegisterSim> m_m115;
    std::unique_ptr<M180Simulator> m_m180;
    quint16 m_proxyPort = 0;
    std::unique_ptr<QProcess> m_program;
    QHash<QString, qint64> m_logRead;
    QString m_log;
    qint64 m_next = 1;
    int m_rounds = 0;
    int m_repeats = 0;
    // Ends by SIGKILL first, by SIGTERM second.
    int m_ends[2] = {0, 0};
    QString m_failure;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = args.size() == 2 || args.size() == 3;
    // toInt() clears ok for a word that is not a number; zero and negative counts are turned away
    // below.
    const int rounds = ok ? args.at(1).toInt(&ok) : 0;
    QList<RoadKind> kinds{ProxyRoad, RelayRoad, SerialRoad};
    if (ok && args.size() == 3) {
        const QString road = args.at(2);
        // An unknown road gives an empty list, which leads to the usage text.
        kinds = road == QLatin1String("proxy") ? QList<RoadKind>{ProxyRoad}
            : road == QLatin1String("relay")   ? QList<RoadKind>{RelayRoad}
            : road == QLatin1String("serial")  ? QList<RoadKind>{SerialRoad}
                                               : QList<RoadKind>();
        ok = !kinds.isEmpty();
    }
    if (!ok || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_crashsoak rounds [proxy|relay|serial]\n");
        return 2;
    }
    int failed = 0;
    for (RoadKind kind : kinds) {
        // Destroyed at the end of each pass, so one road's program and leftovers are gone before
        // the next road starts.
        Road road(kind);
        QElapsedTimer clock;
        clock.start();
        bool ran = road.setUp();
        for (int i = 0; ran && i < rounds; ++i)
            ran = road.round();
        // A failure ends this road only. Its counts are still reported below, the next roads still
        // run, and the exit status becomes 1.
        if (!ran) {
            std::printf("STOPPED: %s\n", qPrintable(road.failure()));
            ++failed;
        }
        if (!road.report())
            std::printf("STOPPED: %s\n", qPrintable(road.failure()));
        std::printf("  run: %.1f s\n", clock.elapsed() / 1000.0);
    }
    return failed == 0 ? 0 : 1;
}
