/*
 * Checks a TCP channel on the loopback address: an exchange with a live server, a connection
 * refused, and an open without settings. A failed open throws an InterfaceException by pointer,
 * and the tests look at its code and at the state the channel is left in.
 */
#include "interfaces/tcpinterface.h"

#include "interfaces/interfaceexception.h"
#include "interfaces/tcpsettings.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Answers every request with "re:" and the request, from a thread of its own:
// the channel blocks the test's thread while it waits.
class AnsweringServer : public QObject
{
    Q_OBJECT

public:
    // A QTcpServer and its sockets work in the thread that made them, so listen() is run there.
    // The blocking call also returns only once m_port is set, so port() needs no lock afterwards.
    AnsweringServer()
    {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(this, &AnsweringServer::listen, Qt::BlockingQueuedConnection);
    }
    // The server is deleted in its own thread while that thread's event loop still runs. After
    // quit() nobody would serve the blocking call, and it would wait forever.
    ~AnsweringServer() override
    {
        QMetaObject::invokeMethod(this, &AnsweringServer::shutDown, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }

private:
    void listen()
    {
        m_server = new QTcpServer(this);
        // Without a port given, the system picks a free one. If listening failed, serverPort()
        // gives 0, which the test checks for.
        m_server->listen(QHostAddress::LocalHost);
        m_port = m_server->serverPort();
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server->nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket,
                    [socket] { socket->write("re:" + socket->readAll()); });
        });
    }
    void shutDown() { delete m_server; }

    QThread m_thread;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
};

} // namespace

class TestTcpInterface : public QObject
{
    Q_OBJECT

private slots:
    void exchangeWithAServer();
    void refusedConnectionThrowsCode4();
    void wrongSettingsThrow();
};

void TestTcpInterface::exchangeWithAServer()
{
    AnsweringServer server;
    QVERIFY(server.port() != 0);
    std::unique_ptr<AbstractInterface> channel(
        AbstractInterface::create(QStringLiteral("tcp")).data());
    QVERIFY(channel);
    TcpSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server.port();
    channel->open(&settings);
    QVERIFY(channel->isOpen());
    QCOMPARE(channel->portName(), QStringLiteral("127.0.0.1:%1").arg(server.port()));

    QCOMPARE(channel->exchange("ping", 5000, 50), QByteArray("re:ping"));
    // The byte-array write and read of the base do nothing.
    channel->write(QByteArray("lost"));
    QVERIFY(channel->read(10).isEmpty());

    channel->close();
    QVERIFY(!channel->isOpen());
    // Once closed, the channel gives an empty answer and throws nothing.
    QCOMPARE(channel->exchange("ping", 100, 0), QByteArray());
}

void TestTcpInterface::refusedConnectionThrowsCode4()
{
    quint16 port = 0;
    {
        // Finds a port that was free a moment ago; the probe goes at the end of the block, so
        // nobody listens there and the connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    TcpInterface channel;
    TcpSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    std::unique_ptr<InterfaceException> caught;
    try {
        channel.open(&settings);
    } catch (InterfaceException *e) {
        // Thrown as a pointer, the exception belongs to whoever catches it, so it is handed to an
        // owner that deletes it.
        caught.reset(e);
    }
    QVERIFY(caught);
    QCOMPARE(caught->code(), int(InterfaceException::CannotConnect));
    QVERIFY2(caught->message().endsWith(QStringLiteral(": cannot connect to host")),
             qPrintable(caught->message()));
    QVERIFY(!channel.isOpen());
    QVERIFY(channel.portName().isEmpty());
}

void TestTcpInterface::wrongSettingsThrow()
{
    TcpInterface channel;
    std::unique_ptr<InterfaceException> caught;
    try {
        // Null settings give CannotOpenPort, a code apart from the CannotConnect of a refused
        // connection.
        channel.open(nullptr);
    } catch (InterfaceException *e) {
        caught.reset(e);
    }
    QVERIFY(caught);
    QCOMPARE(caught->code(), int(InterfaceException::CannotOpenPort));
    QVERIFY(!channel.isOpen());
}

QTEST_GUILESS_MAIN(TestTcpInterface)
#include "tst_tcpinterface.moc"
