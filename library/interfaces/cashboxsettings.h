#ifndef CASHBOXSETTINGS_H
#define CASHBOXSETTINGS_H

#include "interfaces/rs232settingsbase.h"

#include <QMetaType>
#include <QString>

// The settings of the workstation's cash register: its serial line, its
// model and what the M115/185 channel needs.
class CashboxSettings : public RS232SettingsBase
{
public:
    // Register models.
    enum Type { UNKNOWN = 0, M_180 = 1, M_130 = 2, M_115 = 3 };

    CashboxSettings();
    CashboxSettings(const CashboxSettings &other);
    CashboxSettings &operator=(const CashboxSettings &other);
    ~CashboxSettings() override;

    // "M_180", "M_130" or "M_115" in any case, blanks around ignored; any
    // other text is UNKNOWN.
    void setType(const QString &text);
    QString typeName() const;
    static QString typeName(int type);

    quint8 brokenPipeBehavior() const { return m_brokenPipeBehavior; }
    void setBrokenPipeBehavior(quint8 value) { m_brokenPipeBehavior = value; }
    int pipeCheckInterval() const { return m_pipeCheckInterval; }
    void setPipeCheckInterval(const int &value) { m_pipeCheckInterval = value; }
    QString utmHost() const { return m_utmHost; }
    void setUtmHost(const QString &value) { m_utmHost = value; }
    QString utmPort() const { return m_utmPort; }
    void setUtmPort(const QString &value) { m_utmPort = value; }
    bool portLogging() const { return m_portLogging; }
    void setPortLogging(bool value) { m_portLogging = value; }

    int type = UNKNOWN;

private:
    // What the M115/185 channel does when its pipe breaks; the settings
    // file's default.
    quint8 m_brokenPipeBehavior = 2;
    // Milliseconds between the link checks of the M115/185 channel; the
    // settings file's default.
    int m_pipeCheckInterval = 20000;
    // The UTM to which the M115/185 channel relays the register's own
    // connections.
    QString m_utmHost;
    QString m_utmPort;
    bool m_portLogging = false;
};

Q_DECLARE_METATYPE(CashboxSettings)

#endif // CASHBOXSETTINGS_H
