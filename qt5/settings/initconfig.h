#ifndef INITCONFIG_H
#define INITCONFIG_H

#include <QLocale>
#include <QMultiMap>
#include <QString>
#include <QVariant>

class IniValues;

// Base of the settings views: one ini file read and written value by value,
// and the program's work folder tree. Building one makes sure the work,
// logs, versions and configuration folders and the README warning exist.
//
// Every read takes the file as it is on disk, as QSettings reads it
// (IniValues); every write changes the key's line alone (IniDocument): the
// rest of the file stays as its editor left it.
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
    // The key's value as QSettings reads it from the file, or the default
    // when the file has no such key (or cannot be read).
    virtual QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    // Writes the value's text under the key at once; a failure is logged.
    virtual void setValue(const QString &key, const QVariant &value);

    // The default of "workDir": the all-users folder and the program name.
    static QString defaultWorkDir();

protected:
    QString iniPath() const { return m_iniPath; }

private:
    Q_DISABLE_COPY(InitConfig)

    void writeReadme() const;

    QString m_iniPath;
    // The file as the constructor read it, while it runs.
    const IniValues *m_building = nullptr;
};

#endif // INITCONFIG_H
