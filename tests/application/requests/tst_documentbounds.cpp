#include "records/actitem.h"
#include "records/waybillitem.h"
#include "requests/documentbounds.h"

#include <QtTest>

namespace {

// A character outside the basic plane: two UTF-16 units, one character of
// the schema.
const QString Astral = QString::fromUcs4(U"\U0001F377");

} // namespace

// The texts of the posted documents against the EGAIS schemas' bounds: what
// is dropped from free text, and how a number's bound follows the identity
// made of it. The documents as posted are checked with xmllint by the core's
// and the windows' tests.
class TestDocumentBounds : public QObject
{
    Q_OBJECT

private slots:
    void xmlTextDropsWhatXmlCannotCarry_data();
    void xmlTextDropsWhatXmlCannotCarry();
    void numberBoundFollowsTheIdentity_data();
    void numberBoundFollowsTheIdentity();
};

void TestDocumentBounds::xmlTextDropsWhatXmlCannotCarry_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kept");

    QTest::newRow("plain") << QStringLiteral("Бой & <скол>") << QStringLiteral("Бой & <скол>");
    QTest::newRow("control characters") << QStringLiteral("a\x01\x08\x0b\x0c\x0e\x1f"
                                                          "b")
                                        << QStringLiteral("ab");
    QTest::newRow("tab and line ends")
        << QStringLiteral("a\tb\nc\rd") << QStringLiteral("a\tb\nc\rd");
    QTest::newRow("NUL") << QString(QChar(0)) + QStringLiteral("a") << QStringLiteral("a");
    QTest::newRow("non-characters") << QStringLiteral("a") + QChar(0xFFFE) + QChar(0xFFFF)
            + QStringLiteral("b") << QStringLiteral("ab");
    QTest::newRow("delete and C1 controls, which XML carries")
        << QStringLiteral("a\x7f") + QChar(0x85) << QStringLiteral("a\x7f") + QChar(0x85);
    QTest::newRow("surrogate pair") << Astral + QStringLiteral("a") << Astral + QStringLiteral("a");
    QTest::newRow("half a pair, alone") << QStringLiteral("a") + Astral.at(0) + QStringLiteral("b")
            + Astral.at(1) << QStringLiteral("ab");
}

void TestDocumentBounds::xmlTextDropsWhatXmlCannotCarry()
{
    QFETCH(QString, text);
    QFETCH(QString, kept);
    QCOMPARE(DocumentBounds::xmlText(text), kept);
}

// A stock act's identity is its date, "_" and its number; a waybill's its
// number, "_" and its date: the number keeps what the identity leaves of 50
// characters. Characters are counted as the schema counts them.
void TestDocumentBounds::numberBoundFollowsTheIdentity_data()
{
    QTest::addColumn<int>("type"); // 0 a waybill
    QTest::addColumn<bool>("dated");
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("fits");

    const QString five = QStringLiteral("12345");
    for (int type : {int(ActItem::WriteOff), int(ActItem::UnfixBarcode), 0}) {
        const QString t = QString::number(type);
        QTest::newRow(qPrintable(t + QStringLiteral(": 39")))
            << type << true << five.repeated(7) + "1234" << true;
        QTest::newRow(qPrintable(t + QStringLiteral(": 40")))
            << type << true << five.repeated(8) << false;
        QTest::newRow(qPrintable(t + QStringLiteral(": 39 astral")))
            << type << true << Astral.repeated(39) << true;
        QTest::newRow(qPrintable(t + QStringLiteral(": 40 astral")))
            << type << true << Astral.repeated(40) << false;
    }
    QTest::newRow("write-off undated: 49")
        << int(ActItem::WriteOff) << false << five.repeated(9) + "1234" << true;
    QTest::newRow("write-off undated: 50")
        << int(ActItem::WriteOff) << false << five.repeated(10) << false;
    QTest::newRow("waybill act: 50")
        << int(ActItem::Confirmation) << true << five.repeated(10) << true;
    QTest::newRow("waybill act: 51")
        << int(ActItem::Confirmation) << true << five.repeated(10) + "1" << false;
    QTest::newRow("repeal: 50") << int(ActItem::RepealRequest) << true << five.repeated(10) << true;
    QTest::newRow("inner blank") << int(ActItem::WriteOff) << true << QStringLiteral("1 5") << true;
    QTest::newRow("inner tab") << int(ActItem::WriteOff) << true << QStringLiteral("1\t5") << true;
    QTest::newRow("inner line break")
        << int(ActItem::WriteOff) << true << QStringLiteral("1\n5") << false;
    QTest::newRow("tab at the end")
        << int(ActItem::WriteOff) << true << QStringLiteral("15\t") << false;
    QTest::newRow("no-break space at the end")
        << int(ActItem::WriteOff) << true << QStringLiteral("15") + QChar(0xA0) << true;
    QTest::newRow("empty") << int(ActItem::Confirmation) << true << QString() << false;
}

void TestDocumentBounds::numberBoundFollowsTheIdentity()
{
    QFETCH(int, type);
    QFETCH(bool, dated);
    QFETCH(QString, number);
    QFETCH(bool, fits);

    const QDate date = dated ? QDate(2024, 2, 7) : QDate();
    QStringList problems;
    if (type == 0) {
        WaybillItem waybill;
        waybill.number = number;
        waybill.date = QDateTime(date, QTime(0, 0));
        waybill.makeIdentity();
        problems = DocumentBounds::waybillProblems(waybill);
    } else {
        ActItem act;
        act.type = type;
        act.actNumber = number;
        act.actDate = date;
        problems = DocumentBounds::actProblems(act);
    }
    QVERIFY2(problems.isEmpty() == fits, qPrintable(problems.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestDocumentBounds)
#include "tst_documentbounds.moc"
