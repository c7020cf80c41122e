// The soak run at its smallest size: every kind of load and fault once or
// more, checked only for losses and duplicates (the figures are the
// benchmark's).
// ctest-label: realtime

#include "fixtures/soakdriver.h"

#include <QtTest>

class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void nothingIsLostOrDoubledUnderLoadAndFaults();
};

void TestSoak::nothingIsLostOrDoubledUnderLoadAndFaults()
{
    SoakDriver soak(SoakDriver::smallest());
    const bool ran = soak.run();
    QVERIFY2(ran && soak.problems().isEmpty(), qPrintable(soak.problems().join('\n')));
}

QTEST_GUILESS_MAIN(TestSoak)
#include "tst_soak.moc"
