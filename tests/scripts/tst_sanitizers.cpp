// The sanitized suite's options (tests/CMakeLists.txt) still catch the kinds
// of fault the suite was there to catch: the options that make it faster
// must not make a check read nothing.

#include <QProcess>
#include <QtTest>

#ifndef TESSARIN_SANITIZER_PROBE
#error "TESSARIN_SANITIZER_PROBE must name the probe program"
#endif

class TestSanitizers : public QObject
{
    Q_OBJECT

private slots:
    void faultIsCaught_data();
    void faultIsCaught();
};

void TestSanitizers::faultIsCaught_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("report");
    // The bool and enum load checks see an uninitialised heap value only
    // when new memory is filled with a pattern that is no valid value.
    QTest::newRow("an uninitialised heap bool") << "uninitialised-bool"
                                                << "not a valid value for type 'bool'";
    // Freed memory waits poisoned in the quarantine.
    QTest::newRow("memory freed 16 MB of frees earlier") << "freed-16mb-earlier"
                                                         << "heap-use-after-free";
}

void TestSanitizers::faultIsCaught()
{
#ifndef TESSARIN_SANITIZED
    QSKIP("only the sanitized build runs with the sanitizers' options");
#endif
    QFETCH(QString, mode);
    QFETCH(QString, report);
    // The probe inherits the suite's ASAN_OPTIONS and UBSAN_OPTIONS.
    QProcess probe;
    probe.start(QStringLiteral(TESSARIN_SANITIZER_PROBE), {mode});
    QVERIFY(probe.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
    QVERIFY2(probe.exitStatus() == QProcess::CrashExit || probe.exitCode() != 0,
             qPrintable(QStringLiteral("ran to its end unseen:\n") + err));
    QVERIFY2(err.contains(report), qPrintable(err));
}

QTEST_GUILESS_MAIN(TestSanitizers)
#include "tst_sanitizers.moc"
