/*
 * Looks for the register among the serial ports by a description that contains MERCURY in any
 * letter case, and reports the outcome as a device event.
 */
#include "devwatcher/m115devagent.h"

#include "interfaces/cashboxsettings.h"
#include "interfaces/serialportlist.h"

DevEvent M115DevAgent::probe()
{
    DevEvent event;
    event.kind = CashboxSettings::M_115;
    event.type = DevEvent::Disconnected;
    const QList<SerialPortList::Port> ports = SerialPortList::available();
    for (const SerialPortList::Port &port : ports) {
        if (!port.description.contains(QLatin1String("MERCURY"), Qt::CaseInsensitive))
            continue;
        // Without a system location, the bare port name has to serve.
        event.port = port.systemLocation.isEmpty() ? port.name : port.systemLocation;
        event.type = DevEvent::Connected;
        break;
    }
    return event;
}
