/*
 * Checks where a daemon's settings file lies and when the file and its folder come into being. The
 * path follows from a main ini and the daemon's name; iniPath() names an ini that is absent unless
 * a test writes it, so the defaults apply. Every test starts in a fresh temporary folder, and
 * init() points ALLUSERSPROFILE into it before any settings object is built.
 */
#include "settings/basedaemonsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Opens up what the base keeps for the services that derive from it.
class DaemonSettings : public BaseDaemonSettings
{
public:
    using BaseDaemonSettings::BaseDaemonSettings;
    using BaseDaemonSettings::settings;
};

} // namespace

class TestBaseDaemonSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void fileLiesInTheConfigFolder();
    void workDirEntryMovesTheFile();
    void missingConfigFolderIsMade();
    void fileIsWrittenOnlyWhenSomethingIsStored();

private:
    QString iniPath() const { return m_tmp->filePath("tessarin_egais.ini"); }
    QString defaultConfigDir() const { return m_tmp->filePath("allusers/tessarin_egais/.config"); }

    QScopedPointer<QTemporaryDir> m_tmp;
};

void TestBaseDaemonSettings::init()
{
    // Replacing the pointer deletes the former QTemporaryDir, which removes its folder, so no test
    // sees files left by the one before.
    m_tmp.reset(new QTemporaryDir);
    QVERIFY(m_tmp->isValid());
    qputenv("ALLUSERSPROFILE", m_tmp->filePath("allusers").toUtf8());
}

void TestBaseDaemonSettings::fileLiesInTheConfigFolder()
{
    const DaemonSettings daemon(iniPath(), QStringLiteral("cashreg"));
    QCOMPARE(daemon.name(), QString("cashreg"));
    QCOMPARE(daemon.settings()->fileName(), defaultConfigDir() + "/cashreg.conf");
    QCOMPARE(daemon.settings()->format(), QSettings::IniFormat);
}

void TestBaseDaemonSettings::workDirEntryMovesTheFile()
{
    const QString workDir = m_tmp->filePath("elsewhere");
    {
        // The inner scope matters: the destructor of QSettings writes pending changes to disk, so
        // the daemon built next finds the entry.
        QSettings ini(iniPath(), QSettings::IniFormat);
        ini.setValue("workDir", workDir);
    }
    const DaemonSettings daemon(iniPath(), QStringLiteral("proxy"));
    QCOMPARE(daemon.settings()->fileName(), workDir + "/.config/proxy.conf");
    QVERIFY(QFileInfo(workDir + "/.config").isDir());
}

void TestBaseDaemonSettings::missingConfigFolderIsMade()
{
    // Without this check the one after construction would also pass for a folder that had been
    // there all along.
    QVERIFY(!QFileInfo::exists(defaultConfigDir()));
    const DaemonSettings daemon(iniPath(), QStringLiteral("cashreg"));
    QVERIFY(QFileInfo(defaultConfigDir()).isDir());
    QVERIFY(
        QFile::exists(QStringLiteral("%1/README.%2").arg(defaultConfigDir(), QLocale().name())));
    // The folder, and the file of another daemon, come back after removal.
    QVERIFY(QDir(defaultConfigDir()).removeRecursively());
    // The first object is still alive here, so making the folder can't be something done just once
    // per process.
    const DaemonSettings other(iniPath(), QStringLiteral("devwatcher"));
    QVERIFY(QFileInfo(defaultConfigDir()).isDir());
}

void TestBaseDaemonSettings::fileIsWrittenOnlyWhenSomethingIsStored()
{
    const QString path = defaultConfigDir() + "/cashreg.conf";
    {
        DaemonSettings daemon(iniPath(), QStringLiteral("cashreg"));
        QVERIFY(!QFileInfo::exists(path));
        daemon.settings()->setValue(BaseDaemonSettings::SettingsDateKey, "2024-01-02");
        daemon.settings()->setValue(BaseDaemonSettings::SettingsDescriptionKey, "test");
        // QSettings may hold changes in memory; sync() forces them out, so the status and the file
        // can be checked at once.
        daemon.settings()->sync();
        QCOMPARE(daemon.settings()->status(), QSettings::NoError);
        QVERIFY(QFileInfo::exists(path));
    }
    const DaemonSettings reread(iniPath(), QStringLiteral("cashreg"));
    // The keys are spelled out instead of using the constants, so a changed constant fails here
    // before it orphans entries already stored.
    QCOMPARE(reread.settings()->value("settingsDate").toString(), QString("2024-01-02"));
    QCOMPARE(reread.settings()->value("settingsDescription").toString(), QString("test"));
}

// Runs on QCoreApplication, so no display is needed. The moc output is included below because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestBaseDaemonSettings)
#include "tst_basedaemonsettings.moc"
