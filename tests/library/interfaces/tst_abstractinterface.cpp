/*
 * Checks the channel factory, the exchange log and the exception texts through what they write to
 * Qt's log. A message handler collects the messages in a global list, and takeRecords() hands them
 * over and empties it, so a test sees only what was logged since its last call. The handler stays
 * installed for the whole run, and each test starts with an empty list.
 */
#include "interfaces/abstractinterface.h"

#include "interfaces/interfaceexception.h"
#include "interfaces/rs232interface.h"
#include "interfaces/tcpinterface.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QtTest>

#include <memory>

namespace {

struct Record
{
    QString category;
    QtMsgType type;
    QString text;
};

// Qt calls the handler in whichever thread logs, so the list is touched only under this lock.
QMutex g_lock;
QList<Record> g_records;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QMutexLocker lock(&g_lock);
    g_records.append({QString::fromLatin1(context.category), type, text});
}

QList<Record> takeRecords()
{
    QMutexLocker lock(&g_lock);
    // Reading and emptying happen in one step under the lock, so a message can't fall between the
    // two and get lost.
    return std::exchange(g_records, {});
}

} // namespace

class TestAbstractInterface : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void factory_data();
    void factory();
    void writeToLog_data();
    void writeToLog();
    void writeToLogKeepsQuietWhileTheCategoryIsOff();
    void exceptionTexts_data();
    void exceptionTexts();

private:
    QtMessageHandler m_previous = nullptr;
};

void TestAbstractInterface::initTestCase()
{
    // The previous handler is kept so that cleanupTestCase() can put it back.
    m_previous = qInstallMessageHandler(recordMessage);
}

void TestAbstractInterface::init()
{
    takeRecords();
}

void TestAbstractInterface::cleanup()
{
    // Filter rules hold for the whole process. Without this reset the rule that turns the exchange
    // log off would silence later tests, even after a failed check had left its test early.
    QLoggingCategory::setFilterRules(QString());
}

void TestAbstractInterface::cleanupTestCase()
{
    qInstallMessageHandler(m_previous);
}

// An empty type name stands for "no channel expected". Names are matched with their case, so
// "RS232" finds nothing although "rs232" does.
void TestAbstractInterface::factory_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typeName");
    QTest::newRow("rs232") << "rs232"
                           << "RS232";
    QTest::newRow("tcp") << "tcp"
                         << "TCP/IP";
    QTest::newRow("upper case") << "RS232"
                                << "";
    QTest::newRow("unknown") << "usb"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestAbstractInterface::factory()
{
    QFETCH(QString, name);
    QFETCH(QString, typeName);
    // The channel has no parent, as checked below, so nothing else deletes it and the unique_ptr
    // takes it over.
    std::unique_ptr<AbstractInterface> channel(AbstractInterface::create(name).data());
    if (typeName.isEmpty()) {
        QVERIFY(!channel);
        QVERIFY(takeRecords().isEmpty());
        return;
    }
    QVERIFY(channel);
    QVERIFY(!channel->parent());
    QCOMPARE(channel->typeName(), typeName);
    QVERIFY(!channel->isOpen());
    QVERIFY(channel->portName().isEmpty());
    // init() ran before the channel was handed over.
    const QList<Record> records = takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.at(0).text, typeName + QStringLiteral(" interface created"));
}

// Bytes appear in upper-case hex without leading zeros, each followed by a blank: 7f 02 0a becomes
// "7F 2 A ". A direction that is neither in nor out gets an empty marker and is still logged.
void TestAbstractInterface::writeToLog_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("hex");
    QTest::newRow("written") << QByteArray::fromHex("7f020a") << int(AbstractInterface::LogOut)
                             << " << "
                             << "7F 2 A ";
    QTest::newRow("read") << QByteArray::fromHex("00ab10ff") << int(AbstractInterface::LogIn)
                          << " >> "
                          << "0 AB 10 FF ";
    QTest::newRow("other direction") << QByteArray("\x05", 1) << 5 << ""
                                     << "5 ";
}

void TestAbstractInterface::writeToLog()
{
    QFETCH(QByteArray, data);
    QFETCH(int, direction);
    QFETCH(QString, marker);
    QFETCH(QString, hex);
    RS232Interface channel;
    // Drops whatever building the channel logged, so that the count below covers the write alone.
    takeRecords();
    channel.writeToLog(data, AbstractInterface::logDirection(direction));
    const QList<Record> records = takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.at(0).category, QStringLiteral("port.exchange"));
    QCOMPARE(records.at(0).type, QtDebugMsg);
    // T<thread id>, then the port's name, the marker and the bytes quoted.
    const QRegularExpression layout(
        QStringLiteral("^T\\d+ \"\" \"%1\" \"%2\"$")
            .arg(QRegularExpression::escape(marker), QRegularExpression::escape(hex)));
    // The first row must give a text such as T123 "" " << " "7F 2 A ". The port name is empty
    // because no port was set, and the anchors rule out extra text at either end.
    QVERIFY2(layout.match(records.at(0).text).hasMatch(), qPrintable(records.at(0).text));

    // An empty block leaves no record, not even one with a bare marker.
    channel.writeToLog(QByteArray(), AbstractInterface::LogOut);
    QVERIFY(takeRecords().isEmpty());
}

void TestAbstractInterface::writeToLogKeepsQuietWhileTheCategoryIsOff()
{
    RS232Interface channel;
    takeRecords();
    QLoggingCategory::setFilterRules(QStringLiteral("port.exchange.debug=false"));
    channel.writeToLog(QByteArray::fromHex("7f020a"), AbstractInterface::LogOut);
    QVERIFY(takeRecords().isEmpty());
}

// A detail is appended after a colon and a blank, an empty one adds nothing, and code 9 shows the
// fallback for numbers without a text of their own.
void TestAbstractInterface::exceptionTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("message");
    QTest::newRow("0") << 0 << ""
                       << "COM3: interface not implemented";
    QTest::newRow("1") << 1 << ""
                       << "COM3: cannot open port";
    QTest::newRow("2") << 2 << ""
                       << "COM3: cannot write to port";
    QTest::newRow("3") << 3 << ""
                       << "COM3: nothing to read";
    QTest::newRow("4") << 4 << ""
                       << "COM3: cannot connect to host";
    QTest::newRow("4 with detail") << 4 << "refused"
                                   << "COM3: cannot connect to host: refused";
    QTest::newRow("other") << 9 << ""
                           << "COM3: unknown interface exception";
}

void TestAbstractInterface::exceptionTexts()
{
    QFETCH(int, code);
    QFETCH(QString, detail);
    QFETCH(QString, message);
    const InterfaceException e(code, QStringLiteral("COM3"), detail);
    QCOMPARE(e.code(), code);
    QCOMPARE(e.message(), message);
    QCOMPARE(QString::fromUtf8(e.what()), message);
    // Constructing the exception already writes its message, once and as critical, before anything
    // is thrown.
    const QList<Record> records = takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.at(0).type, QtCriticalMsg);
    QCOMPARE(records.at(0).text, message);

    // Copies, thrown or cloned, keep the code and text and log nothing more.
    std::unique_ptr<InterfaceException> copy(e.clone());
    QCOMPARE(copy->message(), message);
    try {
        e.raise();
        QFAIL("raise() returned");
    } catch (const InterfaceException &thrown) {
        // The catch names InterfaceException itself, so a raise() that threw only a base class
        // would not arrive here.
        QCOMPARE(thrown.code(), code);
        QCOMPARE(thrown.message(), message);
    }
    QVERIFY(takeRecords().isEmpty());
}

QTEST_GUILESS_MAIN(TestAbstractInterface)
#include "tst_abstractinterface.moc"
