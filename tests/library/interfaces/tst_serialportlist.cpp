/*
 * Checks the list of serial ports in both its states: left alone it mirrors QSerialPortInfo, and a
 * test can replace it with fixed ports or with a function that is asked for them. The replacement
 * is shared by the whole process, so cleanup() takes it away after each test.
 */
#include "interfaces/serialportlist.h"

#include "fixtures/ptypair.h"
#include "interfaces/cashboxsettings.h"
#include "interfaces/rs232interface.h"

#include <QSerialPortInfo>
#include <QtTest>

class TestSerialPortList : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void withoutATestListTheSystemsListShows();
    void aTestListReplacesItAndItsPortsOpen();
};

void TestSerialPortList::cleanup()
{
    // Runs after a failed test too, so a replaced list does not reach the next one.
    SerialPortList::reset();
}

void TestSerialPortList::withoutATestListTheSystemsListShows()
{
    const QList<QSerialPortInfo> system = QSerialPortInfo::availablePorts();
    const QList<SerialPortList::Port> ports = SerialPortList::available();
    QCOMPARE(ports.size(), system.size());
    for (int i = 0; i < ports.size(); ++i) {
        // Compared by position: the order has to be the system's as well.
        QCOMPARE(ports.at(i).name, system.at(i).portName());
        QCOMPARE(ports.at(i).systemLocation, system.at(i).systemLocation());
        QCOMPARE(ports.at(i).description, system.at(i).description());
    }
}

void TestSerialPortList::aTestListReplacesItAndItsPortsOpen()
{
    PtyPair first;
    PtyPair second;
    QVERIFY(first.isValid() && second.isValid());
    SerialPortList::setPorts({{first.slavePath(), first.slavePath(), QStringLiteral("MERCURY")},
                              {second.slavePath(), second.slavePath(), QString()}});
    const QList<SerialPortList::Port> ports = SerialPortList::available();
    QCOMPARE(ports.size(), 2);
    QCOMPARE(ports.at(0).description, QStringLiteral("MERCURY"));
    for (const SerialPortList::Port &port : ports) {
        CashboxSettings settings;
        settings.portName = port.name;
        RS232Interface channel;
        channel.open(&settings);
        QVERIFY2(channel.isOpen(), qPrintable(port.name));
    }

    // A source is asked each time, so a test can plug a port in or out.
    int calls = 0;
    // The function refers to locals of this test, so it must not be asked after the test returns;
    // reset() below drops it.
    SerialPortList::setSource([&] {
        ++calls;
        return calls == 1 ? QList<SerialPortList::Port>{} : ports;
    });
    QVERIFY(SerialPortList::available().isEmpty());
    // The second call gives both ports; an empty list kept from the first would fail here.
    QCOMPARE(SerialPortList::available().size(), 2);

    SerialPortList::reset();
    QCOMPARE(SerialPortList::available().size(), QSerialPortInfo::availablePorts().size());
}

QTEST_GUILESS_MAIN(TestSerialPortList)
#include "tst_serialportlist.moc"
