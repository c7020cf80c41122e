#ifndef INITCONFIG_H
#define INITCONFIG_H

#include <QLocale>
#include <QMultiMap>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QVariant>

// Base of the settings views: one ini file read and written value by value,
// and the program's work folder tree. Building one makes sure the work,
// logs, versions and configuration folders and the README warning exist.
class InitConfig
{
public:
    explicit InitConfig(const QString &iniPath);
    virtual ~InitConfig();

    virtual QString workDir() const;
    virtual QString logsDir() const;
    virtual QString runDir() const;
    virtual int keepLogsDays() const;
    virtual QMultiMap<QString, QString> ignoreLogs() const;
    virtual QString versionsDir() const;
    virtual QString translationsDir() const;
    virtual QString configDir() const;
    virtual QLocale locale() const;
    virtual void setLocale(const QLocale &locale);
    virtual QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    virtual void setValue(const QString &key, const QVariant &value);

    // The default of "workDir": the all-users folder and the program name.
    static QString defaultWorkDir();

protected:
    QSettings *settings() const { return m_settings.data(); }

private:
    Q_DISABLE_COPY(InitConfig)

    void writeReadme() const;

    QPointer<QSettings> m_settings;
};

#endif // INITCONFIG_H
