/*
 * Checks the shared helpers that create folders, find base folders, print lists and variants to
 * streams, and choose a text codec. The folder tests work on real paths under a QTemporaryDir,
 * while the environment tests change variables of the whole process, so they rely on the tests
 * running one after another. The printer tests send a value through QTextStream and QDebug and
 * compare the layouts, with Indent and debugText as common ground.
 */
#include "common/commonfunctions.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestCommonFunctions : public QObject
{
    Q_OBJECT

private slots:
    void ensurePathCreatesEveryLevelWithPermissions();
    void ensurePathLeavesExistingFolderAlone();
    void ensurePathReportsFailure();
    void programDirFollowsEnvironment();
    void allUsersDirFollowsEnvironment();
    void debugIndentStartsContinuationLine();
    void stringListPrinters();
    void variantPrinters_data();
    void variantPrinters();
    void codecByNameFallsBackToLocale();
};

namespace {

const QString Indent(15, QLatin1Char(' '));

// The debug stream is a temporary that writes into text and is gone before text is returned. The
// blank QDebug puts after the last item stays in the result, so an expected debug text can end in
// one.
QString debugText(const std::function<void(QDebug)> &print)
{
    QString text;
    print(QDebug(&text));
    return text;
}

} // namespace

void TestCommonFunctions::ensurePathCreatesEveryLevelWithPermissions()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath("a/b/c");
    QVERIFY(ensurePath(path, PermCreatedFolder));
    QVERIFY(QFileInfo(path).isDir());
    // Every level made here is owner and group only, whatever the umask.
    for (const QString &level : {tmp.filePath("a"), tmp.filePath("a/b"), path}) {
        const QFileDevice::Permissions perms = QFileInfo(level).permissions();
        // Group write shows that the mode does not come from the umask: under 022 a plain mkdir
        // would give 0755, which lacks it.
        QVERIFY2(perms.testFlag(QFileDevice::WriteGroup), qPrintable(level));
        QVERIFY2(perms.testFlag(QFileDevice::ExeOwner), qPrintable(level));
        QVERIFY2(!perms.testFlag(QFileDevice::WriteOther), qPrintable(level));
        QVERIFY2(!perms.testFlag(QFileDevice::ReadOther), qPrintable(level));
    }
    // The folder above the new levels keeps its own.
    QVERIFY(QFileInfo(tmp.path()).permissions() == QFileDevice::Permissions(0x7700));
}

void TestCommonFunctions::ensurePathLeavesExistingFolderAlone()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("keep");
    QVERIFY(QDir().mkdir(path));
    // On Unix Qt reports the current user's rights beside the owner's. The test owns the folder,
    // so both sets are named to match what is read back.
    const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
        | QFileDevice::ExeUser;
    QVERIFY(QFile::setPermissions(path, own));
    QVERIFY(ensurePath(path, PermRwxAll));
    QCOMPARE(QFileInfo(path).permissions() & 0x7777, own & 0x7777);
}

void TestCommonFunctions::ensurePathReportsFailure()
{
    QTemporaryDir tmp;
    // A plain file where a folder should go can never become a folder.
    QFile blocker(tmp.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!ensurePath(tmp.filePath("file/sub"), PermCreatedFolder));
}

void TestCommonFunctions::programDirFollowsEnvironment()
{
    const QByteArray saved = qgetenv("TESSARIN_EGAIS_HOME");
    QTemporaryDir tmp;
    qputenv("TESSARIN_EGAIS_HOME", tmp.path().toUtf8() + "/");
    // The slash appended to the variable must not appear in the result. programDir() is called
    // again below with the variable removed, so a path remembered from this call would fail there.
    QCOMPARE(programDir(), QDir::cleanPath(tmp.path()));
    qunsetenv("TESSARIN_EGAIS_HOME");
    QCOMPARE(programDir(), QCoreApplication::applicationDirPath());
    qputenv("TESSARIN_EGAIS_HOME", saved);
}

void TestCommonFunctions::allUsersDirFollowsEnvironment()
{
    const QByteArray saved = qgetenv("ALLUSERSPROFILE");
    qputenv("ALLUSERSPROFILE", "/srv/shared//profile/");
    QCOMPARE(allUsersDir(), QStringLiteral("/srv/shared/profile"));
    qunsetenv("ALLUSERSPROFILE");
    QCOMPARE(allUsersDir(), QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    qputenv("ALLUSERSPROFILE", saved);
}

void TestCommonFunctions::debugIndentStartsContinuationLine()
{
    QString text;
    QTextStream stream(&text);
    debugIndent(stream << "head") << "next";
    stream.flush();
    QCOMPARE(text, QStringLiteral("head\n") + Indent + QStringLiteral("next"));
}

void TestCommonFunctions::stringListPrinters()
{
    const QStringList list{QStringLiteral("first \"one\""), QString(), QStringLiteral("третья")};

    QString text;
    QTextStream stream(&text);
    stream << list;
    stream.flush();
    // An empty string still takes a line, made of the indent alone, so three items give three line
    // breaks.
    QCOMPARE(text,
             "\n" + Indent + "first \"one\"" + "\n" + Indent + "\n" + Indent
                 + QStringLiteral("третья"));

    // Through the debug stream: no quotes, the separator blank after each line.
    const QString debug = debugText([&](QDebug d) { d << list; });
    QCOMPARE(debug,
             "\n" + Indent + "first \"one\" " + "\n" + Indent + " " + "\n" + Indent
                 + QStringLiteral("третья "));
    const QString tight = debugText([&](QDebug d) { d.nospace() << list; });
    QCOMPARE(tight, text);
}

void TestCommonFunctions::variantPrinters_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("lines");

    // b is put in first but a is expected first, since QVariantMap keeps its keys sorted. The
    // closing empty string stands for one more line after the bracket.
    QTest::newRow("map") << QVariant(QVariantMap{{"b", 2}, {"a", "x"}})
                         << QStringList{"{", "    \"a\": \"x\",", "    \"b\": 2", "}", ""};
    QTest::newRow("list") << QVariant(QVariantList{1, true})
                          << QStringList{"[", "    1,", "    true", "]", ""};
    QTest::newRow("string list") << QVariant(QStringList{"s"})
                                 << QStringList{"[", "    \"s\"", "]", ""};
    // Not a JSON container: one empty line.
    QTest::newRow("number") << QVariant(5) << QStringList{""};
}

void TestCommonFunctions::variantPrinters()
{
    QFETCH(QVariant, value);
    QFETCH(QStringList, lines);

    QCOMPARE(variantJsonLines(value), lines);

    QString expected;
    for (const QString &line : lines)
        expected += "\n" + Indent + line;
    QString text;
    QTextStream stream(&text);
    stream << value;
    stream.flush();
    QCOMPARE(text, expected);

    // The debug operators are checked on the concrete container types. The string list and number
    // rows hold neither a Map nor a List, so they end with the QTextStream check.
    if (value.type() == QVariant::Map) {
        const QString debug = debugText([&](QDebug d) { d.nospace() << value.toMap(); });
        QCOMPARE(debug, expected);
    } else if (value.type() == QVariant::List) {
        const QString debug = debugText([&](QDebug d) { d.nospace() << value.toList(); });
        QCOMPARE(debug, expected);
    }
}

void TestCommonFunctions::codecByNameFallsBackToLocale()
{
    QCOMPARE(codecByName("Windows-1251")->name(), QByteArray("windows-1251"));
    // Qt owns its codecs, so comparing pointers shows that the locale codec itself is returned. An
    // unknown name gives it too, where QTextCodec::codecForName would give null.
    QCOMPARE(codecByName("System"), QTextCodec::codecForLocale());
    QCOMPARE(codecByName("no such codec"), QTextCodec::codecForLocale());
    QCOMPARE(codecByName(QByteArray()), QTextCodec::codecForLocale());
}

QTEST_GUILESS_MAIN(TestCommonFunctions)
#include "tst_commonfunctions.moc"
