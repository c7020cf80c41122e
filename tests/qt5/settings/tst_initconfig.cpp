/*
 * Covers the folder tree and the single values InitConfig takes from one ini file. init()
 * redirects ALLUSERSPROFILE into a temporary folder, writeIni() lays down test.ini, and
 * constructing InitConfig on that path makes the folders, so this order has to be kept. Folder
 * tests then look at the disk, while value tests go through setValue() and read back, partly by a
 * second object or plain QSettings. MovedConfig shows which results follow an overridden workDir()
 * and which were settled during construction.
 */
#include "common/commonfunctions.h"
#include "settings/initconfig.h"

#include <QtTest>

class TestInitConfig : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void defaultFolderTree();
    void workDirEntryMovesEveryFolder();
    void logsDirEntryMovesOnlyLogs();
    void readmeWrittenOnceAndRestored();
    void ignoreLogs_data();
    void ignoreLogs();
    void singleValuesReachTheFile();
    void keepLogsDaysAndLocale();
    void derivedWorkDirMovesFolderOperations();

private:
    QString writeIni(const QString &content);

    QScopedPointer<QTemporaryDir> m_tmp;
    QByteArray m_savedProfile;
};

namespace {

// Moves the work folder by an override instead of an ini entry. While the base constructor runs,
// the derived part doesn't exist yet, so a virtual call made there reaches InitConfig's own
// workDir(), not this one.
class MovedConfig : public InitConfig
{
public:
    MovedConfig(const QString &ini, const QString &work)
        : InitConfig(ini)
        , m_work(work)
    {
    }
    QString workDir() const override { return m_work; }

private:
    QString m_work;
};

// Text mode turns CR LF into a plain line feed and empty lines are dropped, so the comparison
// doesn't depend on the platform. A file that can't be opened gives an empty list, which then
// fails against the expected lines.
QStringList readmeLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

void TestInitConfig::init()
{
    m_tmp.reset(new QTemporaryDir);
    QVERIFY(m_tmp->isValid());
    m_savedProfile = qgetenv("ALLUSERSPROFILE");
    qputenv("ALLUSERSPROFILE", m_tmp->filePath("allusers").toUtf8());
}

void TestInitConfig::cleanup()
{
    // Qt Test calls cleanup() after a failed test too, so the redirected folder doesn't outlive
    // the test that set it.
    qputenv("ALLUSERSPROFILE", m_savedProfile);
}

// Replaces the whole file with the content in UTF-8 and returns its path, or a null string if it
// can't be opened. The QFile is closed by its destructor on return, so the bytes are on disk
// before the caller builds a config. Empty content gives an existing file without entries, which
// leaves every setting at its default.
QString TestInitConfig::writeIni(const QString &content)
{
    const QString path = m_tmp->filePath("test.ini");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(content.toUtf8());
    return path;
}

void TestInitConfig::defaultFolderTree()
{
    const QString ini = writeIni("[requisites]\ninn=7700000000\n");
    const QString work = m_tmp->filePath("allusers/tessarin_egais");
    InitConfig config(ini);

    QCOMPARE(InitConfig::defaultWorkDir(), work);
    QCOMPARE(config.workDir(), work);
    QCOMPARE(config.logsDir(), work + "/logs");
    QCOMPARE(config.runDir(), work + "/run");
    QCOMPARE(config.versionsDir(), work + "/versions");
    QCOMPARE(config.translationsDir(), work + "/translations");
    QCOMPARE(config.configDir(), work + "/.config");

    for (const QString &folder : {work, work + "/logs", work + "/versions", work + "/.config"}) {
        QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder));
        const QFileDevice::Permissions perms = QFileInfo(folder).permissions();
        // The mask keeps just the bits named in PermRwxAll, so other flags QFileInfo reports don't
        // upset the comparison.
        QVERIFY2((perms & PermRwxAll) == PermCreatedFolder, qPrintable(folder));
    }
    // The all-users folder made on the way is owner and group only as well.
    QVERIFY(!QFileInfo(m_tmp->filePath("allusers")).permissions().testFlag(QFile::ReadOther));
    // Both paths were asked for above, which shows that asking for a path doesn't make its folder.
    QVERIFY(!QFileInfo::exists(work + "/run"));
    QVERIFY(!QFileInfo::exists(work + "/translations"));
}

void TestInitConfig::workDirEntryMovesEveryFolder()
{
    const QString moved = m_tmp->filePath("moved");
    // The entry stands above any section header, so it is read as a key without a group.
    InitConfig config(writeIni("workDir=" + moved + "\n"));
    QCOMPARE(config.workDir(), moved);
    QCOMPARE(config.logsDir(), moved + "/logs");
    QCOMPARE(config.configDir(), moved + "/.config");
    QVERIFY(QFileInfo(moved + "/logs").isDir());
    QVERIFY(QFileInfo(moved + "/versions").isDir());
    QVERIFY(QFileInfo::exists(QStringLiteral("%1/.config/README.%2").arg(moved, QLocale().name())));
    QVERIFY(!QFileInfo::exists(InitConfig::defaultWorkDir()));
}

void TestInitConfig::logsDirEntryMovesOnlyLogs()
{
    // Neither "elsewhere" nor "logs" exists yet, so both levels have to be made.
    const QString logs = m_tmp->filePath("elsewhere/logs");
    InitConfig config(writeIni("logsDir=" + logs + "\n"));
    QCOMPARE(config.logsDir(), logs);
    QCOMPARE(config.workDir(), InitConfig::defaultWorkDir());
    QCOMPARE(config.versionsDir(), InitConfig::defaultWorkDir() + "/versions");
    QVERIFY(QFileInfo(logs).isDir());
    QVERIFY(!QFileInfo::exists(InitConfig::defaultWorkDir() + "/logs"));
}

void TestInitConfig::readmeWrittenOnceAndRestored()
{
    const QString ini = writeIni(QString());
    // The file's ending is the name of the current default locale, for example README.en_US, so
    // the path is composed here just as the check needs it.
    const QString readme = QStringLiteral("%1/.config/README.%2")
                               .arg(InitConfig::defaultWorkDir(), QLocale().name());
    const QStringList lines{"!!!!!!!!!!!!!!!!!!!!WARNING!!!!!!!!!!!!!!!!!!!!",
                            "This folder is system!",
                            "Do not change config files the folder contains!"};
    {
        InitConfig config(ini);
        QCOMPARE(readmeLines(readme), lines);
    }

    // Any content the user left there stays.
    QFile file(readme);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("mine\n");
    file.close();
    {
        InitConfig config(ini);
    }
    QCOMPARE(readmeLines(readme), QStringList{"mine"});

    // The README and the logs folder go, but .config itself stays. The README must therefore be
    // restored because it is missing, not because its folder had to be made anew.
    QVERIFY(QFile::remove(readme));
    QVERIFY(QDir(InitConfig::defaultWorkDir() + "/logs").removeRecursively());
    {
        InitConfig config(ini);
    }
    QCOMPARE(readmeLines(readme), lines);
    QVERIFY(QFileInfo(InitConfig::defaultWorkDir() + "/logs").isDir());
}

void TestInitConfig::ignoreLogs_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QList<QPair<QString, QString>>>("entries");

    using Entries = QList<QPair<QString, QString>>;
    // A null string tells the test to store no entry at all, which differs from storing an empty
    // one.
    QTest::newRow("missing") << QString() << Entries();
    // A slash parts the entries and a point parts category from level; blanks around the pieces
    // are dropped.
    QTest::newRow("two parts with blanks")
        << " network.debug / stomp.info " << Entries{{"network", "debug"}, {"stomp", "info"}};
    QTest::newRow("inner blanks trimmed") << "proxy . warning" << Entries{{"proxy", "warning"}};
    // The first entry has three pieces and the second has one. Just x.y splits into exactly two
    // and is kept.
    QTest::newRow("wrong piece counts skipped") << "a.b.c/alone/x.y" << Entries{{"x", "y"}};
    // The category name itself must hold no point.
    QTest::newRow("category with a point") << "port.exchange.debug" << Entries();
    // Splitting at the slashes gives four parts, three of them empty; these must not turn into
    // entries with an empty category.
    QTest::newRow("empty parts skipped") << "//stomp.debug/" << Entries{{"stomp", "debug"}};
    // The result is a multimap, so both levels of one category survive; in a plain map the second
    // would replace the first.
    QTest::newRow("one category twice")
        << "stomp.debug/stomp.info" << Entries{{"stomp", "debug"}, {"stomp", "info"}};
}

void TestInitConfig::ignoreLogs()
{
    using Entries = QList<QPair<QString, QString>>;
    QFETCH(QString, value);
    QFETCH(Entries, entries);

    InitConfig config(writeIni(QString()));
    if (!value.isNull())
        config.setValue("ignoreLogs", value);
    const QMultiMap<QString, QString> result = config.ignoreLogs();
    // The sizes are compared because the loop below finds missing entries but wouldn't notice
    // surplus ones.
    QCOMPARE(result.size(), entries.size());
    for (const auto &entry : entries)
        QVERIFY2(result.contains(entry.first, entry.second), qPrintable(entry.first));
}

void TestInitConfig::singleValuesReachTheFile()
{
    const QString ini = writeIni(QString());
    InitConfig writer(ini);
    // Built before the value is written, so the reader can't have picked it up during its
    // construction.
    InitConfig reader(ini);

    QCOMPARE(reader.value("group/key", "fallback"), QVariant("fallback"));
    writer.setValue("group/key", QStringLiteral("значение"));
    // The other object sees the change at once, through the file.
    QCOMPARE(reader.value("group/key").toString(), QStringLiteral("значение"));
    QSettings direct(ini, QSettings::IniFormat);
    QCOMPARE(direct.value("group/key").toString(), QStringLiteral("значение"));

    // And a change made to the file behind its back is read too.
    direct.setValue("other", 42);
    // Without this the new value could still be in the memory of the QSettings object, and the
    // file would hold nothing new to read.
    direct.sync();
    QCOMPARE(reader.value("other").toInt(), 42);
}

void TestInitConfig::keepLogsDaysAndLocale()
{
    const QString ini = writeIni(QString());
    InitConfig config(ini);
    QCOMPARE(config.keepLogsDays(), 30);
    config.setValue("keepLogsDays", "7");
    QCOMPARE(config.keepLogsDays(), 7);
    // The default of 30 stands for a missing entry only. One that is present but isn't a number
    // comes out as 0.
    config.setValue("keepLogsDays", "week");
    QCOMPARE(config.keepLogsDays(), 0);

    // No locale entry has been stored yet, so the system's locale is the answer.
    QCOMPARE(config.locale().name(), QLocale::system().name());
    config.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // A second object on the same ini shows that setLocale() stored the choice in the file and
    // didn't just keep it in the first object.
    InitConfig other(ini);
    QCOMPARE(other.locale().name(), QStringLiteral("en_US"));
    QCOMPARE(QSettings(ini, QSettings::IniFormat).value("locale").toString(),
             QStringLiteral("en_US"));
}

void TestInitConfig::derivedWorkDirMovesFolderOperations()
{
    const QString moved = m_tmp->filePath("derived");
    MovedConfig config(writeIni(QString()), moved);
    // The folder operations follow the override...
    QCOMPARE(config.logsDir(), moved + "/logs");
    QCOMPARE(config.configDir(), moved + "/.config");
    // ...but construction prepared the tree of the base class.
    QVERIFY(QFileInfo(InitConfig::defaultWorkDir() + "/logs").isDir());
    // The moved folder was only named by the calls above; neither they nor the constructor made
    // it.
    QVERIFY(!QFileInfo::exists(moved));
}

QTEST_GUILESS_MAIN(TestInitConfig)
#include "tst_initconfig.moc"
