/*
 * Opens one service's ini settings once their folder is ensured, and owns the QSettings object.
 */
#include "settings/basedaemonsettings.h"

#include "common/commonfunctions.h"
#include "settings/initconfig.h"

BaseDaemonSettings::BaseDaemonSettings(const QString &iniPath, const QString &name)
    : m_name(name)
{
    QString configDir;
    {
        // Building it also makes the work folder tree.
        const InitConfig config(iniPath);
        configDir = config.configDir();
    }
    ensurePath(configDir, PermCreatedFolder);
    m_settings
        = new QSettings(QStringLiteral("%1/%2.conf").arg(configDir, m_name), QSettings::IniFormat);
}

BaseDaemonSettings::~BaseDaemonSettings()
{
    // The QPointer is null if the object was already deleted, so nothing is freed twice.
    delete m_settings.data();
}
