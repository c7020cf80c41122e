/*
 * Lists serial ports through a replaceable source, guarded by g_lock; while g_source is empty, the
 * system is asked anew on each call.
 */
#include "interfaces/serialportlist.h"

#include <QMutex>
#include <QSerialPortInfo>

namespace {

QMutex g_lock;
SerialPortList::Source g_source;

QList<SerialPortList::Port> systemPorts()
{
    QList<SerialPortList::Port> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos)
        ports.append({info.portName(), info.systemLocation(), info.description()});
    return ports;
}

} // namespace

QList<SerialPortList::Port> SerialPortList::available()
{
    Source source;
    {
        QMutexLocker lock(&g_lock);
        // Copied under the lock but called outside it, so a slow source blocks nobody and may
        // itself call setSource().
        source = g_source;
    }
    return source ? source() : systemPorts();
}

void SerialPortList::setSource(Source source)
{
    QMutexLocker lock(&g_lock);
    g_source = std::move(source);
}

void SerialPortList::setPorts(const QList<Port> &ports)
{
    // The lambda keeps its own copy of the list.
    setSource([ports] { return ports; });
}

void SerialPortList::reset()
{
    setSource(Source());
}
