#include "settings/initconfig.h"

#include "common/commonfunctions.h"
#include "settings/inidocument.h"
#include "settings/inivalues.h"

#include <QDebug>
#include <QFile>
#include <QObject>
#include <QTextStream>

InitConfig::InitConfig(const QString &iniPath)
    : m_iniPath(iniPath)
{
    // Each folder below asks for its key: the file is read once for all of
    // them (one that cannot be read, or is past the bound, gives the
    // defaults, as value() does: no folder comes from a file not read).
    IniValues file;
    QString error;
    IniValues::readFile(m_iniPath, &file, &error);
    m_building = &file;
    // The folders are those of this class, whatever a derived view overrides.
    ensurePath(InitConfig::workDir(), PermCreatedFolder);
    ensurePath(InitConfig::logsDir(), PermCreatedFolder);
    ensurePath(InitConfig::versionsDir(), PermCreatedFolder);
    ensurePath(InitConfig::configDir(), PermCreatedFolder);
    writeReadme();
    m_building = nullptr;
}

InitConfig::~InitConfig() = default;

QString InitConfig::defaultWorkDir()
{
    // Joined with "/": Qt takes it on every platform.
    return allUsersDir() + QLatin1String("/tessarin_egais");
}

QString InitConfig::workDir() const
{
    return value(QStringLiteral("workDir"), defaultWorkDir()).toString();
}

QString InitConfig::logsDir() const
{
    return value(QStringLiteral("logsDir"), workDir() + QLatin1String("/logs")).toString();
}

QString InitConfig::runDir() const
{
    // The run folder stays under the work folder: it has no key of its own.
    return workDir() + QLatin1String("/run");
}

int InitConfig::keepLogsDays() const
{
    return value(QStringLiteral("keepLogsDays"), 30).toInt();
}

QMultiMap<QString, QString> InitConfig::ignoreLogs() const
{
    QMultiMap<QString, QString> result;
    const QStringList parts = value(QStringLiteral("ignoreLogs"), QString())
                                  .toString()
                                  .split(QLatin1Char('/'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (const QString &part : parts) {
        const QStringList pieces = part.trimmed().split(QLatin1Char('.'), Qt::KeepEmptyParts);
        if (pieces.size() == 2)
            result.insert(pieces.at(0).trimmed(), pieces.at(1).trimmed());
    }
    return result;
}

QString InitConfig::versionsDir() const
{
    return workDir() + QLatin1String("/versions");
}

QString InitConfig::translationsDir() const
{
    return workDir() + QLatin1String("/translations");
}

QString InitConfig::configDir() const
{
    return workDir() + QLatin1String("/.config");
}

QLocale InitConfig::locale() const
{
    return QLocale(value(QStringLiteral("locale"), QLocale::system().name()).toString());
}

void InitConfig::setLocale(const QLocale &locale)
{
    setValue(QStringLiteral("locale"), locale.name());
}

QVariant InitConfig::value(const QString &key, const QVariant &defaultValue) const
{
    if (m_building)
        return m_building->value(key, defaultValue);
    IniValues file;
    QString error;
    if (!IniValues::readFile(m_iniPath, &file, &error))
        return defaultValue;
    return file.value(key, defaultValue);
}

void InitConfig::setValue(const QString &key, const QVariant &value)
{
    QString error;
    const bool list
        = value.userType() == QMetaType::QStringList || value.userType() == QMetaType::QVariantList;
    const QStringList items = value.toStringList();
    const QString text = value.toString();
    // A list as QSettings writes one: its text would be empty.
    const auto change = [&](IniDocument &file, const IniValues &) {
        if (list)
            file.setValue(key, items);
        else
            file.setValue(key, text);
    };
    if (!IniDocument::edit(m_iniPath, change, &error))
        qWarning().noquote()
            << QStringLiteral("Не удалось записать %1 в файл %2: %3").arg(key, m_iniPath, error);
}

void InitConfig::writeReadme() const
{
    const QString path = QStringLiteral("%1/README.%2").arg(configDir(), QLocale().name());
    if (QFile::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << QObject::tr("!!!!!!!!!!!!!!!!!!!!WARNING!!!!!!!!!!!!!!!!!!!!") << '\n'
        << QObject::tr("This folder is system!") << '\n'
        << QObject::tr("Do not change config files the folder contains!") << '\n';
}
