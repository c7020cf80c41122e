/*
 * Tests the request that posts a sales cheque, checking the XML it builds, its upload to a fake
 * UTM and its refusal of bad parameters. Each request gets a pointer to a bill, and the seller's
 * name and address come from the shared settings, which init() restores. Upload tests compare the
 * received document with an expected file, and chequeLines() pins the layout line by line. A
 * further test changes one aspect of a bill at a time and requires that the document and the
 * bill's identity() either both stay the same or both change.
 */
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/egaissamples.h"
#include "fixtures/fakeutm.h"
#include "fixtures/requesttests.h"
#include "fixtures/testhome.h"
#include "fixtures/uploadrun.h"
#include "fixtures/xmlcompare.h"
#include "fixtures/xmltestutils.h"
#include "requests/sendbillrequest.h"
#include "settings/settings.h"

#include <QtTest>

namespace {

using RequestTests::pointer;

} // namespace

class TestSendBillRequest : public RequestTest
{
    Q_OBJECT

private slots:
    // The settings of every test, and more.
    void init();

    void postedCheques_data();
    void postedCheques();
    void chequeLines();
    void oneDocumentOneCheque_data();
    void oneDocumentOneCheque();
    void billParameterErrors_data();
    void billParameterErrors();
};

// Qt Test calls this before each test function and again for each data row. The name and address
// that postedCheques() writes for one row therefore do not leak into the next. The reset goes
// first, so that the seller's details are laid over known settings.
void TestSendBillRequest::init()
{
    RequestTests::resetSettings();
    Settings::setInn(QStringLiteral("7714698320"));
    Settings::setKpp(QStringLiteral("771401001"));
    Settings::setOrgName(QStringLiteral("ООО \"Тессарин-Опт\""));
    Settings::setOrgAddress(QStringLiteral("Москва, ул. Расковой, д. 14"));
}

void TestSendBillRequest::postedCheques_data()
{
    // A column can hold a BillItem because the type is known to Qt's meta-type system; QFETCH must
    // name exactly the same type.
    QTest::addColumn<BillItem>("bill");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");

    const QString name = QStringLiteral("ООО \"Тессарин-Опт\"");
    const QString address = QStringLiteral("Москва, ул. Расковой, д. 14");
    // Register 2^32, a sale, one of 5 hundredths and a return.
    QTest::newRow("three bottles")
        << EgaisSamples::cheque() << name << address << "bill_three_bottles.xml";
    // A copy with its own list of positions, so clearing it leaves the bill of the first row
    // alone.
    BillItem empty = EgaisSamples::cheque();
    empty.positions.clear();
    QTest::newRow("no bottles") << empty << name << address << "bill_no_bottles.xml";

    // Every value is an attribute value: quotes, ampersands, angle brackets
    // and placeholder names all arrive as the text they are.
    BillItem odd = EgaisSamples::cheque();
    odd.crDate = QDateTime(QDate(2024, 12, 31), QTime(21, 45, 59));
    odd.positions = odd.positions.mid(0, 1);
    odd.positions[0].ean = QStringLiteral("46\"01\"&<2>");
    // The mark, name and address contain placeholder names that must survive as text. If filled-in
    // values were scanned for placeholders again, "@KPP@" would turn into the KPP from the
    // settings.
    odd.positions[0].pdf = QStringLiteral("@BILL@&@KPP@");
    QTest::newRow("escaped") << odd << QStringLiteral("ООО \"Вина & <Коньяки>\" @INN@")
                             << QStringLiteral("г. \"Москва\" & @ORG_NAME@") << "bill_escaped.xml";
}

void TestSendBillRequest::postedCheques()
{
    QFETCH(BillItem, bill);
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, expected);

    FakeUtm utm;
    QVERIFY(utm.start());
    utm.applyToSettings();
    // Replaces the values set by init(), and must happen before the request is prepared because
    // the document takes them from the settings.
    Settings::setOrgName(name);
    Settings::setOrgAddress(address);

    SendBillRequest request({{SendBillRequest::KeyBill, pointer(&bill)}});
    QCOMPARE(request.requestType(), int(AbstractRequest::Post));
    QCOMPARE(request.url(), utm.baseUrl() + QStringLiteral("xml"));
    const UploadRun run = UploadRun::run(request);
    QVERIFY(run.prepared);
    QVERIFY2(run.ok, qPrintable(run.errorText));

    const QString wrong = UploadRun::checkReceived(utm.lastRequest(), QStringLiteral("/xml"),
                                                   QStringLiteral("bill.xml"), run.document);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const QString diff = RequestTests::differenceFromExpected(run.document, expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // The receipt address that goes back to the register.
    const UtmReplyItem reply = request.utmReply();
    QVERIFY2(reply.url.startsWith(QLatin1String("https://check.egais.ru?id=")),
             qPrintable(reply.url));
    QVERIFY(!reply.sign.isEmpty());
}

void TestSendBillRequest::chequeLines()
{
    Settings::setOrgName(QStringLiteral("ООО \"Тессарин-Опт\""));
    BillItem bill = EgaisSamples::cheque();
    SendBillRequest request({{SendBillRequest::KeyBill, pointer(&bill)}});
    QVERIFY(request.prepare());
    QStringList lines = request.bodyLines();
    QCOMPARE(lines.size(), 15);
    // The time ends in hour and minute, 0907, with no seconds.
    QCOMPARE(lines.at(3), QStringLiteral("datetime=\"0503170907\""));
    QCOMPARE(lines.at(7), QStringLiteral("name=\"ООО &quot;Тессарин-Опт&quot;\""));
    QCOMPARE(lines.at(10), QStringLiteral(">"));
    // The third bottle is the return, so its price is written with a minus sign and two decimals.
    QCOMPARE(lines.at(13),
             QStringLiteral("<Bottle barcode=\"%1\" ean=\"4601234567893\" price=\"-250.00\"/>")
                 .arg(bill.positions.at(2).pdf));
    QCOMPARE(lines.at(14), QStringLiteral("</Cheque>"));

    // Without bottles the element closes right after its start tag.
    bill.positions.clear();
    // The same request is prepared again after the bill has changed. It must read the bill through
    // the pointer anew and replace the old lines, not add to them.
    QVERIFY(request.prepare());
    lines = request.bodyLines();
    QCOMPARE(lines.size(), 12);
    QCOMPARE(lines.at(10), QStringLiteral(">"));
    QCOMPARE(lines.at(11), QStringLiteral("</Cheque>"));
}

void TestSendBillRequest::oneDocumentOneCheque_data()
{
    // What a second close request of the register differs in from the first.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("sameCheque");
    // Rows marked true change things that must not reach the document: payment split, discount,
    // total, counts and seconds. Rows marked false change what the document is made of, including
    // the order of the bottles.
    QTest::newRow("nothing") << "" << true;
    QTest::newRow("cash moved to the card") << "split" << true;
    QTest::newRow("a discount and extras") << "discount" << true;
    QTest::newRow("another total") << "total" << true;
    QTest::newRow("another count of goods without marks") << "count" << true;
    QTest::newRow("another second of the minute") << "second" << true;
    QTest::newRow("the next minute") << "minute" << false;
    QTest::newRow("another register") << "register" << false;
    QTest::newRow("another shift") << "shift" << false;
    QTest::newRow("another number") << "number" << false;
    QTest::newRow("another mark") << "mark" << false;
    QTest::newRow("another EAN") << "ean" << false;
    QTest::newRow("another price") << "price" << false;
    QTest::newRow("a bottle fewer") << "fewer" << false;
    QTest::newRow("the bottles in another order") << "order" << false;
}

void TestSendBillRequest::oneDocumentOneCheque()
{
    QFETCH(QString, change);
    QFETCH(bool, sameCheque);
    BillItem first = EgaisSamples::cheque();
    first.crDate.setTime(QTime(9, 7, 10));
    first.positionsCount = 4;
    first.alcPositionsCount = 3;
    first.nonAlcPositionsCount = 1;
    first.totalSumm = 20000;
    first.paymentByCash = 20000;
    BillItem second = first;
    if (change == "split") {
        // Cash goes from 20000 to 15000 and the card takes the other 5000, so the total stays as
        // it was.
        second.paymentByCash -= 5000;
        second.paymentByCard += 5000;
    } else if (change == "discount") {
        second.totalDiscount = 150;
        second.totalExtras = 20;
    } else if (change == "total") {
        second.totalSumm += 100;
    } else if (change == "count") {
        // Both counts move together to keep the bill consistent: 5 positions, of which 3 are
        // alcoholic and 2 are not.
        second.positionsCount += 1;
        second.nonAlcPositionsCount += 1;
    } else if (change == "second") {
        // From 09:07:10 this gives 09:07:55, still the same minute, so seconds must be dropped and
        // not rounded. Adding 60 in the next case gives 09:08:10 and a different cheque.
        second.crDate = first.crDate.addSecs(45);
    } else if (change == "minute") {
        second.crDate = first.crDate.addSecs(60);
    } else if (change == "register") {
        second.crNumber += 1;
    } else if (change == "shift") {
        second.shiftNumber += 1;
    } else if (change == "number") {
        second.billNumber += 1;
    } else if (change == "mark") {
        // The second bottle takes the first one's mark, so the bill now holds the same mark twice.
        second.positions[1].pdf = first.positions.at(0).pdf;
    } else if (change == "ean") {
        second.positions[1].ean = QStringLiteral("4601234567817");
    } else if (change == "price") {
        second.positions[1].price += 1;
    } else if (change == "fewer") {
        second.positions.removeLast();
    } else if (change == "order") {
        second.positions.move(0, 1);
    }
    // Takes the bill by value, so the pointer refers to a copy that lives until the lines are
    // returned. A failed prepare() gives an empty list.
    const auto document = [](BillItem bill) {
        SendBillRequest request({{SendBillRequest::KeyBill, pointer(&bill)}});
        return request.prepare() ? request.bodyLines() : QStringList();
    };
    const QStringList posted = document(first);
    // Without this check, two failed preparations would compare equal and pass the rows that
    // expect the same cheque.
    QVERIFY(!posted.isEmpty());

    // One cheque is what posts one document.
    QCOMPARE(document(second) == posted, sameCheque);
    // identity() has to agree with the document in each row. A field added to one of them must be
    // added to the other.
    QCOMPARE(second.identity() == first.identity(), sameCheque);
}

void TestSendBillRequest::billParameterErrors_data()
{
    RequestTests::addMisgivenRows(QStringLiteral("BILL"), "text");
}

// The wrong value is the text "345", which looks like a number but is no pointer to a bill. After
// the refusal there must be no receipt address either.
void TestSendBillRequest::billParameterErrors()
{
    QFETCH(int, form);
    QFETCH(QString, message);

    RequestTests::Refusal refusal;
    QVERIFY(refusal.isReady());

    const QVariantMap parameters
        = RequestTests::misgiven(SendBillRequest::KeyBill, form, QStringLiteral("345"));
    SendBillRequest request(parameters);
    const QString wrong = refusal.check(request, message, QStringLiteral("sendbillrequest.cpp"));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY(request.utmReply().url.isEmpty());
}

QTEST_GUILESS_MAIN(TestSendBillRequest)
#include "tst_sendbillrequest.moc"
