#ifndef DEVEVENT_H
#define DEVEVENT_H

#include <QMetaType>
#include <QString>
#include <QVariantList>

// What the device watcher saw of a device: plugged in, pulled out or no
// change, which kind of device and on which port.
class DevEvent
{
public:
    enum Type { Connected = 0, Disconnected = 1, Noop = 255 };

    bool operator==(const DevEvent &other) const;
    bool operator!=(const DevEvent &other) const { return !(*this == other); }

    // "connected", "disconnected", "noop", or "unknown event".
    QString typeName() const;
    // The register type text of the kind (3 is "M_115").
    QString kindName() const;

    int type = Noop;
    // Numbered like the register types of CashboxSettings.
    int kind = 0;
    // The port of a connected device.
    QString port;
    QVariantList params;
};

Q_DECLARE_METATYPE(DevEvent)

#endif // DEVEVENT_H
