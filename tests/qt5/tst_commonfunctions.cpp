/*
 * Exercises ensurePath() and programDir() against real folders. Qt Test runs each private slot as
 * its own case, and each slot makes its own QTemporaryDir, removed when the slot returns, so no
 * folder carries over to the next. Only the environment variable set in the last slot outlives its
 * case.
 */
#include "common/commonfunctions.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

class TestCommonFunctions : public QObject
{
    Q_OBJECT

private slots:
    void ensurePathCreatesNestedFoldersWithPermissions();
    void ensurePathLeavesExistingFolderAlone();
    void ensurePathReportsFailure();
    void programDirFollowsEnvironment();
};

void TestCommonFunctions::ensurePathCreatesNestedFoldersWithPermissions()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath("a/b/c");
    QVERIFY(ensurePath(path, PermCreatedFolder));
    QVERIFY(QFileInfo(path).isDir());
    const QFileDevice::Permissions perms = QFileInfo(path).permissions();
    // A common umask of 022 strips group write from a new folder, so a plain mkdir would fail
    // here.
    QVERIFY(perms.testFlag(QFileDevice::WriteGroup));
    QVERIFY(perms.testFlag(QFileDevice::ExeOwner));
    QVERIFY(!perms.testFlag(QFileDevice::WriteOther));
    QVERIFY(!perms.testFlag(QFileDevice::ReadOther));
}

void TestCommonFunctions::ensurePathLeavesExistingFolderAlone()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("keep");
    QVERIFY(QDir().mkdir(path));
    const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
        | QFileDevice::ExeUser;
    QVERIFY(QFile::setPermissions(path, own));
    QVERIFY(ensurePath(path, PermRwxAll));
    // The owner-only set masks to 0x7700; a group or other bit added by ensurePath() would make
    // one of the last two digits non-zero.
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
    QTemporaryDir tmp;
    // Holds for the whole process, so a slot added after this one would see it too.
    qputenv("TESSARIN_EGAIS_HOME", tmp.path().toUtf8());
    QCOMPARE(programDir(), QDir::cleanPath(tmp.path()));
}

QTEST_GUILESS_MAIN(TestCommonFunctions)
#include "tst_commonfunctions.moc"
