/*
 * Checks DevEvent as a plain value: its defaults, the names it derives from its numbers, its
 * comparison and its passage through QVariant. The tables hold type and kind as numbers, so a
 * renumbering in the class shows up here.
 */
#include "devwatcher/devevent.h"

#include <QtTest>

class TestDevEvent : public QObject
{
    Q_OBJECT

private slots:
    void defaultIsNoEvent();
    void names_data();
    void names();
    void equality_data();
    void equality();
};

// A fresh event has type 255, which reads as "noop"; 0 would be wrong as a default, since it means
// "connected".
void TestDevEvent::defaultIsNoEvent()
{
    const DevEvent e;
    QCOMPARE(e.type, 255);
    QCOMPARE(e.kind, 0);
    QVERIFY(e.port.isEmpty());
    QVERIFY(e.params.isEmpty());
    QCOMPARE(e.typeName(), QStringLiteral("noop"));
    QCOMPARE(e.kindName(), QStringLiteral("UNKNOWN"));
}

void TestDevEvent::names_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<QString>("kindName");
    QTest::newRow("M115 connected") << 0 << 3 << "connected"
                                    << "M_115";
    QTest::newRow("M180 disconnected") << 1 << 1 << "disconnected"
                                       << "M_180";
    QTest::newRow("M130 noop") << 255 << 2 << "noop"
                               << "M_130";
    // Numbers outside the known set still give a text, and type and kind have different fallbacks.
    QTest::newRow("unknown type and kind") << 7 << 9 << "unknown event"
                                           << "UNKNOWN";
}

void TestDevEvent::names()
{
    QFETCH(int, type);
    QFETCH(int, kind);
    QFETCH(QString, typeName);
    QFETCH(QString, kindName);
    DevEvent e;
    e.type = type;
    e.kind = kind;
    QCOMPARE(e.typeName(), typeName);
    QCOMPARE(e.kindName(), kindName);
}

void TestDevEvent::equality_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<bool>("equal");
    // The field the second event changes; -1 changes nothing.
    QTest::newRow("same") << -1 << true;
    QTest::newRow("type") << 0 << false;
    QTest::newRow("kind") << 1 << false;
    QTest::newRow("port") << 2 << false;
    QTest::newRow("a parameter's value") << 3 << false;
    QTest::newRow("one parameter more") << 4 << false;
}

void TestDevEvent::equality()
{
    QFETCH(int, field);
    QFETCH(bool, equal);
    DevEvent a;
    a.type = 0;
    a.kind = 3;
    a.port = QStringLiteral("/dev/ttyACM0");
    a.params = {1, QStringLiteral("x")};
    // Starts as an equal copy, so the one field changed below is the only possible cause of a
    // difference.
    DevEvent b = a;
    switch (field) {
    case 0:
        b.type = 1;
        break;
    case 1:
        b.kind = 1;
        break;
    case 2:
        b.port = QStringLiteral("/dev/ttyACM1");
        break;
    case 3:
        b.params[1] = QStringLiteral("y");
        break;
    case 4:
        // Here b holds three parameters and a still two, so comparing only the common entries
        // would wrongly find them equal.
        b.params << 2;
        break;
    default:
        break;
    }
    QCOMPARE(a == b, equal);
    QCOMPARE(a != b, !equal);
    // Storing the event in a QVariant and taking it out must lose no field that the comparison
    // looks at.
    QCOMPARE(QVariant::fromValue(b).value<DevEvent>() == b, true);
}

QTEST_GUILESS_MAIN(TestDevEvent)
#include "tst_devevent.moc"
