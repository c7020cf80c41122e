// The register finder over pseudo-terminals that the port list names, each
// with a register simulator of one model (or a silent one) on its other end:
// which register is found, on which port and with which line, which ports
// are never touched, and how a search is cut short.

#include "cashregtransport/cashregfinder.h"
#include "cashregtransport/m130link.h"
#include "cashregtransport/m130regtransport.h"
#include "fixtures/logcapture.h"
#include "fixtures/m130register.h"
#include "fixtures/m130waits.h"
#include "fixtures/m180simulator.h"
#include "fixtures/ptypair.h"
#include "fixtures/testhome.h"
#include "fixtures/vcomregistersim.h"
#include "fixtures/vcomwaits.h"
#include "interfaces/serialportlist.h"

#include <QtTest>

#include <memory>
#include <thread>

namespace {

constexpr int WaitMs = 5000; // for what must come; reached only on failure

// Passed to waitFrame() to wait for bytes the program sent, leaving aside what the simulator
// itself wrote.
bool fromProgram(const VcomRegisterSim::Frame &frame)
{
    return frame.fromProgram;
}

// One port of the test's list: a pseudo-terminal and what sits on its other
// end.
struct Port
{
    enum Model { Nothing, M180, M130, M115 };

    // Starts the one simulator that fits the model. The members are built before this body runs,
    // so the pseudo-terminal already exists here. The M115 simulator takes over the master end,
    // while the finder opens the slave end by its path.
    explicit Port(Model model)
        : model(model)
    {
        switch (model) {
        case M180:
            m180.reset(new M180Simulator(pty));
            break;
        case M130:
            m130.reset(new M130Register(pty));
            break;
        case M115:
            m115.reset(new VcomRegisterSim(pty.takeMaster()));
            break;
        case Nothing:
            // A device that hears the probes and never answers.
            m115.reset(new VcomRegisterSim(pty.takeMaster()));
            m115->setSilent(true);
            break;
        }
    }

    // The name of the system's list ("pts/3"), the location a channel opens.
    SerialPortList::Port listed(const QString &name = QString(),
                                const QString &description = QString()) const
    {
        // mid(5) cuts off "/dev/", so "/dev/pts/3" is listed as "pts/3". A name given by the test
        // replaces only the listed name; the location still leads to the real pseudo-terminal, so
        // a port can be listed as ttyAMA0 and yet have a working register behind it.
        return {name.isEmpty() ? pty.slavePath().mid(5) : name, pty.slavePath(), description};
    }

    // Whether a probe of the program reached this port.
    bool touched() const
    {
        // Bytes a simulator could not read as a frame count too, since the M115 greeting is noise
        // to the other models. The last return serves both M115 and Nothing, which share the m115
        // member, so that pointer is set whenever the first two are null.
        if (m180)
            return !m180->frames().isEmpty() || !m180->skipped().isEmpty();
        if (m130)
            return m130->link().skippedBytes() > 0 || !m130->programFrames().isEmpty();
        return m115->logSize() > 0;
    }

    const Model model;
    // Declared before the simulators and therefore destroyed after them.
    PtyPair pty;
    std::unique_ptr<M180Simulator> m180;
    std::unique_ptr<M130Register> m130;
    std::unique_ptr<VcomRegisterSim> m115;
};

// The M115 check of a search waits out a port without an M115 quickly; from
// the port of an M115 on, it waits for the hand-shake as long as the program
// does. A log capture must be on.
class M115CheckWaits
{
public:
    // The short waits begin with this object. Each M115 in the list gets a trigger on the log line
    // that announces the check of its port, and the first one to fire ends the short waits. With
    // no M115 in the list they last as long as the object.
    explicit M115CheckWaits(const std::vector<const Port *> &ports)
    {
        for (const Port *port : ports) {
            if (port->model != Port::M115)
                continue;
            // The trigger captures this, so the object must stay where it was made.
            m_triggers.emplace_back(new LogCapture::Trigger(
                QStringLiteral("Поиск М115/М185 на порту ") + port->pty.slavePath(),
                [this] { m_silence.reset(); }));
        }
    }

private:
    // Declared before the triggers, so they are destroyed first and none can fire on a pointer
    // that is already gone.
    std::unique_ptr<ShortVcomWaits> m_silence{new ShortVcomWaits};
    std::vector<std::unique_ptr<LogCapture::Trigger>> m_triggers;
};

// A record the finder is to leave alone when it finds nothing.
CashboxSettings untouchedRecord()
{
    // The port, type, speed, parity and flow control differ from those of a candidate port, so a
    // finder that writes into the record on failure is noticed.
    CashboxSettings r;
    r.portName = QStringLiteral("ttyS7");
    r.type = CashboxSettings::M_130;
    r.baudRate = 9600;
    r.parity = 2;
    r.flowControl = 1;
    return r;
}

void compareRecords(const CashboxSettings &actual, const CashboxSettings &expected)
{
    // A failed QCOMPARE returns from this helper only. The test is marked as failed, but the
    // caller goes on with its next line.
    QCOMPARE(actual.portName, expected.portName);
    QCOMPARE(actual.type, expected.type);
    QCOMPARE(actual.baudRate, expected.baudRate);
    QCOMPARE(actual.dataBits, expected.dataBits);
    QCOMPARE(actual.parity, expected.parity);
    QCOMPARE(actual.stopBits, expected.stopBits);
    QCOMPARE(actual.flowControl, expected.flowControl);
}

} // namespace

class tst_CashRegFinder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void candidatePortsLeaveOutForeignPorts_data();
    void candidatePortsLeaveOutForeignPorts();
    void m180OnSecondPortAfterM115CheckOnBoth();
    void findsModelInOrder_data();
    void findsModelInOrder();
    void noPortsEveryProbeFails();
    void wrongTypeCodeThenNextPort();
    void abortDuringM115Probe();
    void abortBeforeStartHasNoEffect();

private:
    // Both are members so that they last for the whole run and not just for initTestCase().
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<LoweredM130Waits> m_m130Waits;
};

void tst_CashRegFinder::initTestCase()
{
    // The transports read their settings from the program folder.
    m_home.reset(new TestHome);
    QVERIFY(m_home->isValid());
    lowerVcomWaits();
    // The waits are static, so setting them once covers the finders made in all the tests. They
    // bound how long a silent port holds up a search.
    CashRegFinder::waits.pingTimeoutMs = 300;
    CashRegFinder::waits.pingPauseMs = 10;
    m_m130Waits.reset(new LoweredM130Waits);
    M130Link::waits.answerMs = 300;
}

void tst_CashRegFinder::cleanup()
{
    // The port list is static too. Qt Test calls this after each test function and data row, even
    // a failed one, so no list reaches the next search.
    SerialPortList::reset();
}

void tst_CashRegFinder::candidatePortsLeaveOutForeignPorts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("candidate");

    QTest::newRow("plain port") << "ttyUSB0"
                                << "USB-Serial Controller" << true;
    QTest::newRow("ttyAMA0") << "ttyAMA0"
                             << "" << false;
    QTest::newRow("ttyACM1") << "ttyACM1"
                             << "" << false;
    // Only ttyAMA0 itself is left out, not the names that begin like it.
    QTest::newRow("ttyAMA1 is another board port") << "ttyAMA1"
                                                   << "" << true;
    QTest::newRow("names compared in their case") << "TTYACM0"
                                                  << "" << true;
    // The description is searched for the word anywhere and in any case: "MERCURY-115F" and "Kassa
    // Mercury" both rule the port out.
    QTest::newRow("MERCURY") << "ttyUSB1"
                             << "MERCURY-115F" << false;
    QTest::newRow("Mercury in mixed case") << "ttyUSB1"
                                           << "Kassa Mercury" << false;
}

void tst_CashRegFinder::candidatePortsLeaveOutForeignPorts()
{
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(bool, candidate);

    // The first port is always a candidate, so the list is never empty and first() below is valid;
    // the row's own port comes second.
    SerialPortList::setPorts(
        {{"ttyS0", "/dev/ttyS0", "16550A"}, {name, "/dev/" + name, description}});
    const QList<CashboxSettings> list = CashRegFinder::candidatePorts();
    QCOMPARE(list.size(), candidate ? 2 : 1);
    // The record gets the location, not the listed name.
    QCOMPARE(list.first().portName, QStringLiteral("/dev/ttyS0"));
    if (candidate)
        QCOMPARE(list.last().portName, "/dev/" + name);
    // A candidate starts with the line settings 57600, 8, 0, 0, 0 and an unknown type; the type is
    // known only once a probe succeeds.
    for (const CashboxSettings &c : list) {
        QCOMPARE(c.baudRate, 57600);
        QCOMPARE(c.dataBits, 8);
        QCOMPARE(c.parity, 0);
        QCOMPARE(c.stopBits, 0);
        QCOMPARE(c.flowControl, 0);
        QCOMPARE(c.type, int(CashboxSettings::UNKNOWN));
    }
}

void tst_CashRegFinder::m180OnSecondPortAfterM115CheckOnBoth()
{
    Port silent(Port::Nothing);
    Port m180(Port::M180);
    SerialPortList::setPorts({silent.listed(), m180.listed()});

    // The capture has to exist before the waits object, whose triggers depend on it.
    LogCapture log;
    const M115CheckWaits waits({&silent, &m180});
    CashRegFinder finder;
    // Starts from a foreign record, so the comparison below proves that each compared field was
    // overwritten, parity and flow control included.
    CashboxSettings found = untouchedRecord();
    QVERIFY(finder.start(found));

    CashboxSettings expected;
    expected.portName = m180.pty.slavePath();
    expected.type = CashboxSettings::M_180;
    expected.baudRate = 57600;
    compareRecords(found, expected);

    // The M115 check said hello on both ports before the first ping.
    QVERIFY(silent.m115->waitFrame(fromProgram, 0, WaitMs));
    // The M180 simulator skipped the M115 greeting as bytes outside any frame, and these came
    // first.
    QVERIFY(m180.m180->skipped().startsWith("qQ"));
    QCOMPARE(m180.m180->count(M180Simulator::Ping), 1);
    const QStringList messages = log.messages();
    const int lastM115 = messages.indexOf("Поиск М115/М185 на порту " + m180.pty.slavePath());
    // The M115 line of the second port is compared with the M180 line of the first. Its later
    // place shows that the M115 check goes over the whole list before any ping.
    const int firstPing = messages.indexOf("Поиск M180 на порту " + silent.pty.slavePath());
    QVERIFY(lastM115 >= 0);
    QVERIFY2(firstPing > lastM115, qPrintable(messages.join('\n')));
    QVERIFY(messages.contains("Пустой ответ"));
    QVERIFY(messages.contains("Найдена ККМ Меркурий М180"));
    QCOMPARE(messages.last(), "Устройство " + m180.pty.slavePath());
    // value(0) gives an empty string when no message matches, so the comparison fails cleanly and
    // nothing is read out of range.
    const QString record = messages.filter("Номер: ").value(0);
    QCOMPARE(record,
             QStringLiteral("ККМ найдена\nНомер: 77\nСмена: 5\nДата ККМ: 26.01.2026 12:30:15\n"
                            "Номер чека глоб: 1001, в смене 12"));
}

void tst_CashRegFinder::findsModelInOrder_data()
{
    QTest::addColumn<QList<int>>("models");
    QTest::addColumn<QStringList>("names"); // empty: the pseudo-terminal's
    QTest::addColumn<QStringList>("descriptions");
    // As the rows show, 1 is an M180, 2 an M130 and 3 an M115/185. When nothing is to be found,
    // the port is -1 and is not used.
    QTest::addColumn<int>("type"); // 0: nothing found
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("foundRecord");

    QTest::newRow("an M130, its port let go by the probe")
        << QList<int>{Port::Nothing, Port::M130} << QStringList{"", ""} << QStringList{"", ""} << 2
        << 1 << "Найдена ККМ Меркурий М130";
    // In this row and the next the register that wins sits on the second port. The search goes
    // model by model, M115, then M180, then M130, and the order of the ports counts only within
    // one model.
    QTest::newRow("an M115 before an M180")
        << QList<int>{Port::M180, Port::M115} << QStringList{"", ""} << QStringList{"", ""} << 3
        << 1 << "Найдена ККМ Меркурий М115/185";
    QTest::newRow("an M180 before an M130")
        << QList<int>{Port::M130, Port::M180} << QStringList{"", ""} << QStringList{"", ""} << 1
        << 1 << "Найдена ККМ Меркурий М180";
    // In this row and the ones after it a register that would answer is present, so only the
    // choice of candidate ports can explain that nothing is found.
    QTest::newRow("an M180 listed as ttyAMA0")
        << QList<int>{Port::M180} << QStringList{"ttyAMA0"} << QStringList{""} << 0 << -1 << "";
    QTest::newRow("an M180 listed as ttyACM0")
        << QList<int>{Port::M180} << QStringList{"ttyACM0"} << QStringList{""} << 0 << -1 << "";
    QTest::newRow("an M115 described MERCURY")
        << QList<int>{Port::M115} << QStringList{""} << QStringList{"MERCURY"} << 0 << -1 << "";
    QTest::newRow("an M180 described Mercury")
        << QList<int>{Port::M180} << QStringList{""} << QStringList{"Mercury"} << 0 << -1 << "";
}

void tst_CashRegFinder::findsModelInOrder()
{
    QFETCH(QList<int>, models);
    QFETCH(QStringList, names);
    QFETCH(QStringList, descriptions);
    QFETCH(int, type);
    QFETCH(int, port);
    QFETCH(QString, foundRecord);

    // Held by pointer, so the addresses in listedPorts stay valid while this vector grows.
    std::vector<std::unique_ptr<Port>> ports;
    std::vector<const Port *> listedPorts;
    QList<SerialPortList::Port> list;
    for (int i = 0; i < models.size(); ++i) {
        ports.emplace_back(new Port(Port::Model(models.at(i))));
        QVERIFY2(ports.back()->pty.isValid(), qPrintable(ports.back()->pty.errorText()));
        listedPorts.push_back(ports.back().get());
        list << ports.back()->listed(names.at(i), descriptions.at(i));
    }
    SerialPortList::setPorts(list);

    LogCapture log;
    const M115CheckWaits waits(listedPorts);
    CashRegFinder finder;
    CashboxSettings found = untouchedRecord();
    QCOMPARE(finder.start(found), type != 0);
    if (type == 0) {
        compareRecords(found, untouchedRecord());
        // It is not enough that the register goes unfound: no byte may have been sent to a port
        // that was left out.
        for (const auto &p : ports)
            QVERIFY(!p->touched());
        QCOMPARE(log.messages().last(), QStringLiteral("ККМ не найдена"));
        return;
    }
    QCOMPARE(found.type, type);
    QCOMPARE(found.portName, ports.at(size_t(port))->pty.slavePath());
    QVERIFY(log.messages().contains(foundRecord));
    // Null except in the row where an M130 is found. The simulator is left to settle before its
    // list of problems is read.
    if (M130Register *reg = ports.at(size_t(port))->m130.get()) {
        QVERIFY(reg->settle());
        QVERIFY2(reg->problems().isEmpty(), qPrintable(reg->problems().join('\n')));
    }
}

void tst_CashRegFinder::noPortsEveryProbeFails()
{
    SerialPortList::setPorts({});
    LogCapture log;
    CashRegFinder finder;
    CashboxSettings r = untouchedRecord();
    // The probes are called directly first: with no ports they return false and leave the record
    // alone, as start() does after them.
    QVERIFY(!finder.probeM180(r));
    QVERIFY(!finder.probeM130(r));
    compareRecords(r, untouchedRecord());
    QVERIFY(!finder.start(r));
    compareRecords(r, untouchedRecord());
    // The capture has been on since before the two probes, so the exact list also shows that they
    // logged nothing, and that start() adds no line of its own for the M180 and M130 passes.
    QCOMPARE(log.messages(),
             QStringList({"Начат поиск ККМ", "Поиск М115/М185...", "ККМ не найдена"}));
}

void tst_CashRegFinder::wrongTypeCodeThenNextPort()
{
    Port wrong(Port::M180);
    Port right(Port::M180);
    // A sound frame, but not the ping's answer.
    wrong.m180->script(M180Simulator::Ping, {M180Simulator::indicateAnswer()});
    SerialPortList::setPorts({wrong.listed(), right.listed()});

    LogCapture log;
    const M115CheckWaits waits({&wrong, &right});
    CashRegFinder finder;
    CashboxSettings found;
    QVERIFY(finder.start(found));
    QCOMPARE(found.portName, right.pty.slavePath());
    QCOMPARE(found.type, int(CashboxSettings::M_180));
    const QStringList messages = log.messages();
    const int wrongPing = messages.indexOf("Поиск M180 на порту " + wrong.pty.slavePath());
    const int rightPing = messages.indexOf("Поиск M180 на порту " + right.pty.slavePath());
    // Checked before the next line: with an index of -1, wrongPing + 1 would be 0 and the first
    // message of the log would be compared.
    QVERIFY(wrongPing >= 0);
    QCOMPARE(messages.value(wrongPing + 1), QStringLiteral("Ошибочный ответ"));
    QVERIFY(rightPing > wrongPing);
}

void tst_CashRegFinder::abortDuringM115Probe()
{
    Port silent(Port::Nothing);
    Port m180(Port::M180);
    SerialPortList::setPorts({silent.listed(), m180.listed()});

    LogCapture log;
    const M115CheckWaits waits({&silent, &m180});
    CashRegFinder finder;
    // Aborted while the first port's hand-shake waits.
    std::thread aborter([&] {
        // Waiting for the first frame places the abort inside the probe. An abort that came before
        // start() would have no effect, and the search would go on to find the M180.
        if (silent.m115->waitFrame(fromProgram, 0, WaitMs))
            finder.abort();
    });
    CashboxSettings r = untouchedRecord();
    // The result is only stored here. A check that failed before join() would leave the function
    // with the thread still joinable, and its destructor would then end the program.
    const bool found = finder.start(r);
    aborter.join();

    QVERIFY(!found);
    compareRecords(r, untouchedRecord());
    // Not even the M115 greeting was sent to the second port, so the abort ended that pass as well
    // as the current probe.
    QVERIFY(!m180.touched());
    const QStringList messages = log.messages();
    QVERIFY(messages.contains("Отмена поиска..."));
    QCOMPARE(messages.last(), QStringLiteral("ККМ не найдена"));
    // The M in this filter is the Latin letter, as in the lines of the later passes. The M115
    // lines are written with the Cyrillic one, so they do not match although that check did run.
    QVERIFY(messages.filter("Поиск M1").isEmpty());
}

void tst_CashRegFinder::abortBeforeStartHasNoEffect()
{
    Port m180(Port::M180);
    SerialPortList::setPorts({m180.listed()});
    LogCapture log;
    const M115CheckWaits waits({&m180});
    CashRegFinder finder;
    // start() must not be stopped by an abort left over from before it, so the register is still
    // found.
    finder.abort();
    CashboxSettings r;
    QVERIFY(finder.start(r));
    QCOMPARE(r.type, int(CashboxSettings::M_180));
}

// Makes a QCoreApplication, so the searches run without a display.
QTEST_GUILESS_MAIN(tst_CashRegFinder)
#include "tst_cashregfinder.moc"
