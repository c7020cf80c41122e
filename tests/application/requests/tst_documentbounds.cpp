#include "fixtures/egaissamples.h"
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
    void waybillValuesHaveTheirFormats_data();
    void waybillValuesHaveTheirFormats();
    void chargeOnLineHasItsBounds_data();
    void chargeOnLineHasItsBounds();
    void actLinesHaveTheirBounds_data();
    void actLinesHaveTheirBounds();
    void queryValuesHaveTheirBounds_data();
    void queryValuesHaveTheirBounds();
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
    // The charge-on act writes no identity: its number keeps the 50.
    QTest::newRow("charge-on: 40") << int(ActItem::ChargeOn) << true << five.repeated(8) << true;
    QTest::newRow("charge-on: 50") << int(ActItem::ChargeOn) << true << five.repeated(10) << true;
    QTest::newRow("charge-on: 51")
        << int(ActItem::ChargeOn) << true << five.repeated(10) + "1" << false;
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
        // A line, which every stock act needs.
        ActItem act = type == ActItem::Confirmation || type == ActItem::RepealRequest
            ? ActItem()
            : EgaisSamples::stockAct(type);
        act.type = type;
        act.actNumber = number;
        act.actDate = date;
        problems = DocumentBounds::actProblems(act);
    }
    QVERIFY2(problems.isEmpty() == fits, qPrintable(problems.join(QLatin1Char('\n'))));
}

// The values of a waybill's organisations and lines that the schemas give a
// format: the KPP nine digits (written in the second and third formats for
// every Russian legal entity, in the first only when there is one), the
// product kind code up to 5 characters, the form A's number as any number.
void TestDocumentBounds::waybillValuesHaveTheirFormats_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("field"); // "kpp", "productCode", "alcCode", "formA", "quantity"
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("fits");

    for (int version : {1, 2, 3}) {
        const auto row
            = [version](const char *name, const char *field, const QString &value, bool fits) {
                  QTest::addRow("%d: %s", version, name)
                      << version << QString::fromLatin1(field) << value << fits;
              };
        row("sample", "", QString(), true);
        row("KPP of nine digits", "kpp", QStringLiteral("770101001"), true);
        row("KPP of eight", "kpp", QStringLiteral("77010100"), false);
        row("KPP of ten", "kpp", QStringLiteral("7701010011"), false);
        row("KPP with a letter", "kpp", QStringLiteral("77010100A"), false);
        row("KPP with a blank", "kpp", QStringLiteral("770101001 "), false);
        row("KPP empty", "kpp", QString(), version == 1);
        row("kind code of 5", "productCode", QStringLiteral("12345"), true);
        row("kind code of 6", "productCode", QStringLiteral("123456"), false);
        row("kind code empty", "productCode", QString(), false);
        row("kind code with a blank at the end", "productCode", QStringLiteral("200 "), false);
        row("form A of 50", "formA", QStringLiteral("FA-").leftJustified(50, QLatin1Char('1')),
            true);
        row("form A of 51", "formA", QStringLiteral("FA-").leftJustified(51, QLatin1Char('1')),
            false);
        row("form A empty", "formA", QString(), false);
        row("form A with a control character", "formA", QStringLiteral("FA-1") + QChar(1), false);
        row("alc code of 64", "alcCode", QString(64, QLatin1Char('1')), true);
        row("alc code of 65", "alcCode", QString(65, QLatin1Char('1')), false);
        row("alc code empty", "alcCode", QString(), false);
        row("alc code with a blank at the end", "alcCode", QStringLiteral("0150320000003476150 "),
            false);
        row("quantity of 1", "quantity", QStringLiteral("1"), true);
        row("quantity of 0", "quantity", QStringLiteral("0"), false);
    }
}

void TestDocumentBounds::waybillValuesHaveTheirFormats()
{
    QFETCH(int, version);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, fits);

    WaybillItem waybill = EgaisSamples::outgoingWaybill();
    waybill.xmlVersion = qint8(version);
    QCOMPARE(waybill.consignee.kind(), PersonItem::UL);
    if (field == QLatin1String("kpp"))
        waybill.consignee.kpp = value;
    else if (field == QLatin1String("productCode"))
        waybill.positions[0].product.productCode = value;
    else if (field == QLatin1String("formA"))
        waybill.positions[0].currFormARegId = value;
    else if (field == QLatin1String("alcCode"))
        waybill.positions[0].product.egaisCode = value;
    else if (field == QLatin1String("quantity"))
        waybill.positions[0].quantity = value.toUInt();
    const QStringList problems = DocumentBounds::waybillProblems(waybill);
    QVERIFY2(problems.isEmpty() == fits, qPrintable(problems.join(QLatin1Char('\n'))));
}

// The number of the waybill that a charge-on line's form A names is kept as
// it is typed: 50 characters, no blank at an end. The product's code has the
// bounds it has on a waybill.
void TestDocumentBounds::chargeOnLineHasItsBounds_data()
{
    QTest::addColumn<QString>("field"); // "ttn", "alcCode"
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("fits");
    QTest::newRow("sample") << "" << QString() << true;
    QTest::newRow("TTN of 50") << "ttn" << QString(50, QLatin1Char('7')) << true;
    QTest::newRow("TTN of 51") << "ttn" << QString(51, QLatin1Char('7')) << false;
    QTest::newRow("TTN with a blank at the end") << "ttn" << QStringLiteral("ТТН-5 ") << false;
    QTest::newRow("alc code empty") << "alcCode" << QString() << false;
    QTest::newRow("alc code of 65") << "alcCode" << QString(65, QLatin1Char('1')) << false;
}

void TestDocumentBounds::chargeOnLineHasItsBounds()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, fits);

    ActItem act = EgaisSamples::stockAct(ActItem::ChargeOn);
    QVERIFY(!act.positions.isEmpty());
    if (field == QLatin1String("ttn"))
        act.positions[0].informA.setTtnNumber(value);
    else if (field == QLatin1String("alcCode"))
        act.positions[0].product.egaisCode = value;
    const QStringList problems = DocumentBounds::actProblems(act);
    QVERIFY2(problems.isEmpty() == fits, qPrintable(problems.join(QLatin1Char('\n'))));
}

// A stock act's content takes at least one line; the charge-ons', the
// write-offs' and the transfers' lines a quantity above 0; a charge-on
// line's form A a quantity above 0 and the number of its waybill. Each is
// told with what it names.
void TestDocumentBounds::actLinesHaveTheirBounds_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("field"); // "lines", "quantity", "formAQuantity", "ttn"
    QTest::addColumn<QString>("told"); // empty when it fits

    const QString noLines = QStringLiteral("В акте нет ни одной строки");
    const QString zero = QStringLiteral("Количество строки 2 должно быть больше нуля");
    for (int type :
         {int(ActItem::ChargeOn), int(ActItem::WriteOff), int(ActItem::ChargeOnShop),
          int(ActItem::WriteOffShop), int(ActItem::TransferToShop), int(ActItem::TransferFromShop),
          int(ActItem::FixBarcode), int(ActItem::UnfixBarcode)}) {
        const QString t = QString::number(type);
        QTest::newRow(qPrintable(t + QStringLiteral(": sample"))) << type << "" << QString();
        QTest::newRow(qPrintable(t + QStringLiteral(": no lines"))) << type << "lines" << noLines;
    }
    for (int type : {int(ActItem::ChargeOn), int(ActItem::WriteOff), int(ActItem::ChargeOnShop),
                     int(ActItem::WriteOffShop), int(ActItem::TransferToShop),
                     int(ActItem::TransferFromShop)}) {
        QTest::newRow(qPrintable(QString::number(type) + QStringLiteral(": a line of 0")))
            << type << "quantity" << zero;
    }
    QTest::newRow("4: form A of quantity 0")
        << int(ActItem::ChargeOn) << "formAQuantity"
        << QStringLiteral("Количество в справке А строки 2 должно быть больше нуля");
    QTest::newRow("4: form A without its TTN number")
        << int(ActItem::ChargeOn) << "ttn"
        << QStringLiteral("Номер ТТН в справке А строки 2 не указан");
}

void TestDocumentBounds::actLinesHaveTheirBounds()
{
    QFETCH(int, type);
    QFETCH(QString, field);
    QFETCH(QString, told);

    ActItem act = EgaisSamples::stockAct(type);
    QCOMPARE(act.positions.size(), 2);
    if (field == QLatin1String("lines"))
        act.positions.clear();
    else if (field == QLatin1String("quantity"))
        act.positions[1].quantity = 0;
    else if (field == QLatin1String("formAQuantity"))
        act.positions[1].informA.setQuantity(0);
    else if (field == QLatin1String("ttn"))
        act.positions[1].informA.setTtnNumber(QString());
    const QStringList problems = DocumentBounds::actLineProblems(act);
    QCOMPARE(problems, told.isEmpty() ? QStringList() : QStringList{told});
    // Every road that posts the act is told them.
    QCOMPARE(DocumentBounds::actProblems(act), problems);
}

// A query parameter's value takes 255 characters, neither a line break nor
// a blank at either end; an empty one is posted as it stands.
void TestDocumentBounds::queryValuesHaveTheirBounds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("fits");

    const QString inn = QStringLiteral("ИНН");
    QTest::newRow("INN") << inn << "7701010010" << true;
    QTest::newRow("empty value") << QStringLiteral("ФОРМА2") << "" << true;
    QTest::newRow("empty name and value") << ""
                                          << "" << true;
    QTest::newRow("255") << inn << QString(255, QLatin1Char('7')) << true;
    QTest::newRow("256") << inn << QString(256, QLatin1Char('7')) << false;
    QTest::newRow("255 astral") << inn << Astral.repeated(255) << true;
    QTest::newRow("blank at the start") << inn << " 7701010010" << false;
    QTest::newRow("line break inside") << inn << "7701\n010010" << false;
    QTest::newRow("control character")
        << inn << QStringLiteral("7701") + QChar(1) + QStringLiteral("010010") << false;
    QTest::newRow("name of 51") << QString(51, QLatin1Char('N')) << "7701010010" << false;
}

void TestDocumentBounds::queryValuesHaveTheirBounds()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, fits);

    const QStringList problems = DocumentBounds::queryProblems(name, value);
    QVERIFY2(problems.isEmpty() == fits, qPrintable(problems.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestDocumentBounds)
#include "tst_documentbounds.moc"
