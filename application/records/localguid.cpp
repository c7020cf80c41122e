/*
 * Builds text GUIDs by putting the terminal id and an underscore before a key.
 */
#include "records/localguid.h"

#include "settings/settings.h"

namespace LocalGuid {

quint64 terminalId()
{
    // Built for the settings reread it brings; the getter below is static.
    const Settings settings;
    Q_UNUSED(settings)
    return Settings::terminalId();
}

QString make(const QString &key)
{
    if (key.isEmpty())
        return QString();
    return withTerminalId(key);
}

QString withTerminalId(const QString &rest)
{
    return QStringLiteral("%1_%2").arg(QString::number(terminalId()), rest);
}

} // namespace LocalGuid
