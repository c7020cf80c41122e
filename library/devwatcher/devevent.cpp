/*
 * Compares device events and names them for logs; equality covers all four fields, so a mere port
 * change makes a different event.
 */
#include "devwatcher/devevent.h"

#include "interfaces/cashboxsettings.h"

bool DevEvent::operator==(const DevEvent &other) const
{
    return type == other.type && kind == other.kind && port == other.port && params == other.params;
}

QString DevEvent::typeName() const
{
    switch (type) {
    case Connected:
        return QStringLiteral("connected");
    case Disconnected:
        return QStringLiteral("disconnected");
    case Noop:
        return QStringLiteral("noop");
    // The type is a plain int, so it can hold numbers outside the enum.
    default:
        return QStringLiteral("unknown event");
    }
}

QString DevEvent::kindName() const
{
    return CashboxSettings::typeName(kind);
}
