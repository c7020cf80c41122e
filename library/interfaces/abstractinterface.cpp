/*
 * Makes the channel for a given name and supplies the fallbacks for operations that a channel does
 * not override. exchange() is built on the virtual writeData, waitForData and readAll, so one
 * request and answer cycle serves the serial and the TCP channel alike. writeToLog is the hex dump
 * that both call when their logging flag is set.
 */
#include "interfaces/abstractinterface.h"

#include "interfaces/rs232interface.h"
#include "interfaces/tcpinterface.h"
#include "logger/logcategories.h"
#include "logger/logthreadid.h"

#include <QDebug>
#include <QThread>

QPointer<AbstractInterface> AbstractInterface::create(const QString &name)
{
    AbstractInterface *channel = nullptr;
    if (name == QLatin1String("rs232"))
        channel = new RS232Interface(nullptr);
    else if (name == QLatin1String("tcp"))
        channel = new TcpInterface(nullptr);
    // init() logs the virtual typeName(), so it runs on the finished object; in the base
    // constructor the derived override would not be reachable yet.
    if (channel)
        channel->init();
    return channel;
}

AbstractInterface::AbstractInterface(QObject *parent)
    : QObject(parent)
{
}

AbstractInterface::~AbstractInterface() = default;

void AbstractInterface::clearInput() { }

bool AbstractInterface::isOpen()
{
    return opened;
}

void AbstractInterface::write(const QString &text)
{
    write(text.toUtf8());
}

void AbstractInterface::write(const QByteArray &) { }

bool AbstractInterface::waitForData(const int &)
{
    return false;
}

qint64 AbstractInterface::writeData(const QByteArray &)
{
    return 0;
}

QByteArray AbstractInterface::readAll()
{
    return QByteArray();
}

QByteArray AbstractInterface::read(quint16)
{
    return QByteArray();
}

QByteArray AbstractInterface::exchange(const QByteArray &request, qint16 timeout, qint16 pause)
{
    // A failed write (negative) has no answer to wait for either.
    if (writeData(request) <= 0)
        return QByteArray();
    if (!waitForData(timeout))
        return QByteArray();
    // Only the start of the answer has been awaited so far, and bytes that arrive after this pause
    // are not in the result. A negative pause counts as zero, because msleep takes an unsigned
    // number.
    QThread::msleep(pause > 0 ? pause : 0);
    return readAll();
}

void AbstractInterface::init()
{
    qDebug().noquote() << tr("%1 interface created").arg(typeName());
}

void AbstractInterface::writeToLog(const QByteArray &data, logDirection direction)
{
    if (data.isEmpty() || !lcPortExchange().isDebugEnabled())
        return;
    QString marker;
    if (direction == LogOut)
        marker = QStringLiteral(" << ");
    else if (direction == LogIn)
        marker = QStringLiteral(" >> ");
    QString hex;
    hex.reserve(data.size() * 3);
    // No leading zero is added: 0x05 becomes "5 " and 0x1F becomes "1F ". The cast to quint8 keeps
    // bytes from 0x80 up from turning negative.
    for (char byte : data)
        hex += QString::number(quint8(byte), 16).toUpper() + QLatin1Char(' ');
    qCDebug(lcPortExchange) << qPrintable(QStringLiteral("T%1").arg(logThreadId())) << portName()
                            << marker << hex;
}
