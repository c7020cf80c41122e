#include "fixtures/recordingcommandrunner.h"
#include "sys/commandrunner.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

// Only harmless programs run here: true, false, sh with its own script,
// touch and sleep.
class TestCommandRunner : public QObject
{
    Q_OBJECT

private slots:
    void exitCodes_data();
    void exitCodes();
    void refusesWhatIsNotAnAbsoluteProgram_data();
    void refusesWhatIsNotAnAbsoluteProgram();
    void argumentsReachNoShell();
    void timeoutEndsTheProgram();
    void startsDetached();
    void instanceCanBeReplaced();
};

void TestCommandRunner::exitCodes_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("true") << "/bin/true" << QStringList() << 0;
    QTest::newRow("false") << "/bin/false" << QStringList() << 1;
    QTest::newRow("exit code 3") << "/bin/sh" << QStringList{"-c", "echo failing; exit 3"} << 3;
    QTest::newRow("killed") << "/bin/sh" << QStringList{"-c", "kill -9 $$"} << -1;
}

void TestCommandRunner::exitCodes()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    CommandRunner runner;
    QCOMPARE(runner.run(program, arguments, 30000), exitCode);
}

void TestCommandRunner::refusesWhatIsNotAnAbsoluteProgram_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("warning");
    QTest::newRow("relative") << "true"
                              << "Program refused, its path is not absolute";
    QTest::newRow("missing") << "/nonexistent/program"
                             << "Program not found";
    QTest::newRow("folder") << "/bin"
                            << "Program not found";
    QTest::newRow("not executable") << ""
                                    << "Program not found";
}

void TestCommandRunner::refusesWhatIsNotAnAbsoluteProgram()
{
    QFETCH(QString, program);
    QFETCH(QString, warning);
    QTemporaryDir tmp;
    if (program.isEmpty()) {
        // A plain file without execute permission.
        program = tmp.filePath("plain");
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    CommandRunner runner;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QCOMPARE(runner.run(program, {}, 1000), -1);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QVERIFY(!runner.startDetached(program, {}));
}

void TestCommandRunner::argumentsReachNoShell()
{
    QTemporaryDir tmp;
    const QString odd = tmp.filePath("a; touch b $(touch c) 'q' \"d\" *");
    CommandRunner runner;
    QCOMPARE(runner.run("/usr/bin/touch", {odd}, 30000), 0);
    QVERIFY(QFileInfo::exists(odd));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files).size(), 1);
}

void TestCommandRunner::timeoutEndsTheProgram()
{
    CommandRunner runner;
    QElapsedTimer timer;
    timer.start();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Program ran out of time"));
    QCOMPARE(runner.run("/bin/sleep", {"30"}, 300), -1);
    QVERIFY(timer.elapsed() < 20000);
}

void TestCommandRunner::startsDetached()
{
    QTemporaryDir tmp;
    const QString marker = tmp.filePath("started");
    CommandRunner runner;
    QVERIFY(runner.startDetached("/usr/bin/touch", {marker}));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 10000);
}

void TestCommandRunner::instanceCanBeReplaced()
{
    CommandRunner *system = CommandRunner::instance();
    QVERIFY(system);
    {
        RecordingCommandRunner recording;
        CommandRunner::setInstance(&recording);
        QCOMPARE(CommandRunner::instance(), &recording);
        CommandRunner::instance()->startDetached("/bin/true", {"x"});
        QCOMPARE(recording.lines(), QStringList{"/bin/true x"});
    }
    // A runner that is gone is no longer used.
    QCOMPARE(CommandRunner::instance(), system);
}

QTEST_GUILESS_MAIN(TestCommandRunner)
#include "tst_commandrunner.moc"
