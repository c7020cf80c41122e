/*
 * Runs the channel over a QTcpSocket used in a blocking way: open() creates the socket and waits
 * for the connection, close() deletes it. m_socket is a QPointer and turns null by itself on
 * deletion, which the other methods rely on. isOpen() asks the socket's state, so a dropped link
 * counts as closed while the object still exists. Failures to open are thrown here, where the
 * serial channel signals them.
 */
#include "interfaces/tcpinterface.h"

#include "interfaces/interfaceexception.h"
#include "interfaces/tcpsettings.h"

#include <QTcpSocket>

TcpInterface::TcpInterface(QObject *parent)
    : AbstractInterface(parent)
{
}

TcpInterface::~TcpInterface()
{
    close();
}

void TcpInterface::prepare() { }

void TcpInterface::open(AbstractSettings *settings)
{
    close();
    const auto *tcp = dynamic_cast<const TcpSettings *>(settings);
    // By now the previous link is closed, so a failed open does not leave it in use.
    if (!tcp)
        throw new InterfaceException(InterfaceException::CannotOpenPort, typeName(),
                                     QStringLiteral("no TCP settings"));
    m_socket = new QTcpSocket(this);
    m_socket->connectToHost(tcp->host, quint16(tcp->port), QIODevice::ReadWrite,
                            QAbstractSocket::AnyIPProtocol);
    if (!m_socket->waitForConnected(connectTimeoutMs)) {
        opened = false;
        // Taken before the socket that holds it is deleted. It is passed as the name, so it stands
        // in front of ": cannot connect to host".
        const QString error = m_socket->errorString();
        delete m_socket;
        throw new InterfaceException(InterfaceException::CannotConnect, error);
    }
    opened = true;
    flush();
}

void TcpInterface::close()
{
    if (!m_socket)
        return;
    if (m_socket->isOpen()) {
        m_socket->flush();
        m_socket->close();
    }
    delete m_socket;
    opened = false;
}

void TcpInterface::flush()
{
    if (isOpen())
        m_socket->flush();
}

void TcpInterface::clearInput()
{
    if (isOpen())
        m_socket->readAll();
}

bool TcpInterface::isOpen()
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

QString TcpInterface::typeName()
{
    return QStringLiteral("TCP/IP");
}

QString TcpInterface::portName()
{
    if (!m_socket)
        return QString();
    return QStringLiteral("%1:%2").arg(m_socket->peerName()).arg(m_socket->peerPort());
}

bool TcpInterface::waitForData(const int &msecs)
{
    if (!isOpen())
        return false;
    // Buffered bytes count at once; waitForReadyRead alone waits for new ones and could time out
    // on an answer already here.
    return m_socket->bytesAvailable() > 0 || m_socket->waitForReadyRead(msecs);
}

qint64 TcpInterface::writeData(const QByteArray &data)
{
    if (!isOpen())
        return 0;
    // The count is what the socket accepted into its buffer, not what the peer has received.
    const qint64 written = m_socket->write(data);
    if (logging)
        writeToLog(data, LogOut);
    m_socket->flush();
    return written;
}

QByteArray TcpInterface::readAll()
{
    if (!isOpen())
        return QByteArray();
    m_socket->flush();
    const QByteArray data = m_socket->readAll();
    if (logging)
        writeToLog(data, LogIn);
    return data;
}
