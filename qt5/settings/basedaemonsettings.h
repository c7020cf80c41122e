#ifndef BASEDAEMONSETTINGS_H
#define BASEDAEMONSETTINGS_H

#include <QPointer>
#include <QSettings>
#include <QString>

// Base of the settings file of one named background service: "<name>.conf"
// in ini format in the configuration folder of the program's work folder.
class BaseDaemonSettings
{
public:
    // Keys for the date and the description of a daemon's settings.
    static constexpr char SettingsDateKey[] = "settingsDate";
    static constexpr char SettingsDescriptionKey[] = "settingsDescription";

    // iniPath is the program's own ini file, which may move the work folder.
    BaseDaemonSettings(const QString &iniPath, const QString &name);
    virtual ~BaseDaemonSettings();

    QString name() const { return m_name; }

protected:
    QSettings *settings() const { return m_settings.data(); }

private:
    Q_DISABLE_COPY(BaseDaemonSettings)

    QPointer<QSettings> m_settings;
    QString m_name;
};

#endif // BASEDAEMONSETTINGS_H
