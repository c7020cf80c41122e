/*
 * Drives a serial line through a termios descriptor, with m_fd at -1 while no port is open. Reads,
 * writes and waits first go through isOpen(), which asks the line itself, so a hang-up surfaces at
 * the next operation. close() and lineLost() both drop the notifier, close the descriptor and
 * reset m_fd. The polling flag is looked at only in open(), so it has to be set before that call.
 */
#include "interfaces/rs232interface.h"

#include "interfaces/rs232settingsbase.h"
#include "interfaces/termiosport.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QSocketNotifier>
#include <QThread>

RS232Interface::Timings RS232Interface::timings;

RS232Interface::RS232Interface(QObject *parent)
    : AbstractInterface(parent)
{
}

RS232Interface::~RS232Interface()
{
    close();
}

void RS232Interface::prepare() { }

void RS232Interface::open(AbstractSettings *settings)
{
    // The port is held exclusively, so the old descriptor has to go before the same port can be
    // opened again.
    close();
    // The cast gives null for a null pointer as well as for settings of another kind, such as
    // TcpSettings; both end in the error below.
    const auto *line = dynamic_cast<const RS232SettingsBase *>(settings);
    if (!line) {
        opened = false;
        const QString text
            = tr("%1: cannot open port (%2)").arg(portName(), tr("no serial line settings"));
        qWarning().noquote() << text;
        emit onInterfaceError(text);
        return;
    }
    qDebug().noquote() << QStringLiteral("Opening port %1").arg(line->portName);
    // Set before the attempt, so that portName() also names a port that failed to open.
    m_hasPort = true;
    m_portName = line->portName;

    const TermiosLine termiosLine{line->baudRate, line->dataBits, line->parity, line->stopBits,
                                  line->flowControl};
    const int fd = termiosPortOpen(m_portName.toLocal8Bit().constData(), &termiosLine);
    if (fd < 0) {
        opened = false;
        const QString text = tr("%1: cannot open port (%2)")
                                 .arg(m_portName, QString::fromLocal8Bit(termiosPortErrorText(fd)));
        qWarning().noquote() << text;
        emit onInterfaceError(text);
        return;
    }
    m_fd = fd;
    opened = true;
    flush();
    if (!polling) {
        // The notifier fires only while the channel's thread runs an event loop.
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &RS232Interface::onDataReady);
    }
}

void RS232Interface::close()
{
    if (!m_hasPort) {
        qDebug() << "Port already deleted";
        return;
    }
    qDebug().noquote() << QStringLiteral("Closing port %1").arg(m_portName);
    // isOpen() may itself find the line gone and close it through lineLost(), which leaves nothing
    // to do here.
    if (!isOpen()) {
        qDebug() << "Port already closed";
        return;
    }
    flush();
    // The notifier goes before the descriptor: the system may give the closed number to another
    // file, which would then be watched by mistake.
    dropNotifier();
    termiosPortClose(m_fd);
    m_fd = -1;
    opened = false;
}

void RS232Interface::flush()
{
    if (isOpen())
        termiosPortDrain(m_fd, timings.drainMs);
}

void RS232Interface::clearInput()
{
    if (isOpen())
        termiosPortClearInput(m_fd);
}

// More than a query: on a hang-up it closes the port and emits onInterfaceError, so a directly
// connected slot runs inside whichever operation asked.
bool RS232Interface::isOpen()
{
    if (m_fd < 0)
        return false;
    // Polling reads take a hung-up line for a silent one, and its writes
    // fail one by one: the line itself is asked.
    if (termiosPortHungUp(m_fd)) {
        lineLost();
        return false;
    }
    return true;
}

void RS232Interface::lineLost()
{
    const QString text = tr("%1: the port hung up").arg(m_portName);
    qWarning().noquote() << text;
    dropNotifier();
    termiosPortClose(m_fd);
    m_fd = -1;
    opened = false;
    // Emitted last, when the channel already counts as closed: a slot that asks isOpen() gets
    // false and does not lead back here.
    emit onInterfaceError(text);
}

void RS232Interface::dropNotifier()
{
    if (!m_notifier)
        return;
    // Its own activation may be what closes the channel (the line found gone
    // in onDataReady, or the bytes' receiver closing it): it is silenced now
    // and goes once that activation has been delivered.
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    // Cleared now and not when the deferred deletion runs, so a second call returns at the top and
    // a reopened channel can hold a new notifier.
    m_notifier.clear();
}

QString RS232Interface::typeName()
{
    return QStringLiteral("RS232");
}

QString RS232Interface::portName()
{
    return m_hasPort ? m_portName : QString();
}

void RS232Interface::write(const QByteArray &data)
{
    writeData(data);
}

bool RS232Interface::waitForData(const int &msecs)
{
    // The port is checked at least once, even with a zero timeout. With the default step of 50 ms,
    // a wait of 120 ms looks at about 0, 50 and 100 ms and a last time at 150, so it can overrun
    // by a step. A timeout of -1 never expires.
    QDeadlineTimer deadline(msecs);
    do {
        if (!isOpen())
            return false;
        if (available() > 0)
            return true;
        QThread::msleep(ulong(timings.waitStepMs));
    } while (!deadline.hasExpired());
    return available() > 0;
}

qint64 RS232Interface::writeData(const QByteArray &data)
{
    if (!isOpen())
        return 0;
    // Logged before the write, so the dump holds the whole request even when the port takes only
    // part of it.
    if (logging)
        writeToLog(data, LogOut);
    return writeToPort(data);
}

QByteArray RS232Interface::readAll()
{
    if (!isOpen())
        return QByteArray();
    const QByteArray data = readFromPort(-1);
    if (logging)
        writeToLog(data, LogIn);
    return data;
}

QByteArray RS232Interface::read(quint16 maxSize)
{
    if (!isOpen())
        return QByteArray();
    const QByteArray data = readFromPort(maxSize);
    if (logging)
        writeToLog(data, LogIn);
    return data;
}

void RS232Interface::onDataReady()
{
    if (!isOpen())
        return;
    // If the line is lost during this read, lineLost() has already run and m_fd is -1, so the
    // check below does not report it twice.
    const QByteArray data = readFromPort(-1);
    if (data.isEmpty()) {
        // Bytes taken by an earlier read leave nothing behind; still readable
        // with nothing to read is a hang-up, and the notifier, left enabled,
        // would fire without end.
        if (m_fd >= 0 && termiosPortWaitReadable(m_fd, 0) == 1)
            lineLost();
        return;
    }
    if (logging)
        writeToLog(data, LogIn);
    emit onDataRead(data);
}

qint64 RS232Interface::available() const
{
    if (m_fd < 0)
        return 0;
    const long count = termiosPortAvailable(m_fd);
    // A negative count is an error code and is taken as no bytes waiting.
    return count > 0 ? count : 0;
}

qint64 RS232Interface::writeToPort(const QByteArray &data)
{
    if (data.isEmpty())
        return 0;
    const long written
        = termiosPortWrite(m_fd, data.constData(), size_t(data.size()), timings.writeStallMs);
    if (written < 0) {
        qWarning().noquote() << tr("%1: cannot write to port (%2)")
                                    .arg(
                                        m_portName,
                                        QString::fromLocal8Bit(termiosPortErrorText(int(written))));
        // Other errors, a stalled line among them, leave the port open for another try.
        if (termiosPortHungUp(m_fd))
            lineLost();
        return -1;
    }
    // A short write is logged but is no error: 10 of 64 bytes returns 10, so a caller that needs
    // the whole request sent must compare the count.
    if (written < data.size())
        qWarning().noquote()
            << tr("%1: the port took %2 of %3 bytes").arg(m_portName).arg(written).arg(data.size());
    return written;
}

QByteArray RS232Interface::readFromPort(qint64 maxSize)
{
    QByteArray data;
    char buffer[4096];
    while (maxSize < 0 || data.size() < maxSize) {
        // With a maxSize of 5000, the first pass asks for 4096 bytes and, if it gets them all, the
        // second for 904. A negative maxSize reads until nothing is waiting.
        const qint64 want = maxSize < 0 ? qint64(sizeof buffer)
                                        : qMin<qint64>(sizeof buffer, maxSize - data.size());
        const long got = termiosPortRead(m_fd, buffer, size_t(want));
        // Bytes gathered before the hang-up are still returned.
        if (got < 0 && termiosPortHungUp(m_fd)) {
            lineLost();
            break;
        }
        if (got <= 0)
            break;
        data.append(buffer, int(got));
    }
    return data;
}
