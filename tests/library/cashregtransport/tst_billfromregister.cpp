/*
 * Checks that the answers of two register models, the M180 and the M130, turn into the same cheque
 * records. Two templates fill an answer of either type with the same values; billPosition() makes
 * a position from a barcode answer, and setHeader() copies a close query into a bill. The header
 * comes after the positions, so setHeader() must leave alone the positions and the fields that the
 * query does not carry.
 */
#include "cashregtransport/billfromregister.h"

#include <QtTest>

namespace {

template<typename Response>
Response barcodeResponse(quint8 position, quint8 operation, qint32 price)
{
    Response r;
    r.setPosition(position);
    r.setOperation(operation);
    r.setProductCode(4000000001u);
    r.setQuantity(1000);
    r.setPrice(price);
    // The sum is unsigned, so a return's price loses its sign here: -45050 gives 45050.
    r.setSum(static_cast<quint32>(price < 0 ? -price : price));
    r.setText(QStringLiteral("VODKA 0.5"));
    r.setSection(3);
    return r;
}

template<typename Response>
Response closeQuery()
{
    // The figures agree with each other: 2 + 1 = 3 positions, and 50050 in cash with 100000 by
    // card make the total of 150050.
    Response r;
    r.setBillNumber(345);
    r.setShiftNumber(65535);
    r.setCrDate(QDateTime(QDate(2024, 3, 5), QTime(10, 15, 30)));
    r.setOperationType(0);
    r.setPositionsCount(3);
    r.setAlcPositionsCount(2);
    r.setNonAlcPositionsCount(1);
    r.setTotalSumm(150050);
    r.setTotalDiscount(50);
    r.setTotalExtras(0);
    r.setPaymentByCash(50050);
    r.setPaymentByCard(100000);
    return r;
}

} // namespace

class TestBillFromRegister : public QObject
{
    Q_OBJECT

private slots:
    void positionFromM180Answer();
    void positionFromM130Answer();
    void headerFromM180CloseQuery();
    void headerFromM130CloseQuery();
    void registerChequeKeepsItsPositions();
};

void TestBillFromRegister::positionFromM180Answer()
{
    // 255 is the largest quint8, so the position number must not turn negative on its way into
    // pos.
    const BillPositionItem p = billPosition(barcodeResponse<CrBarcodeResponse>(255, 1, -45050));
    QCOMPARE(p.pos, 255);
    QCOMPARE(int(p.operation), 1);
    QCOMPARE(p.crCode, 4000000001u);
    QCOMPARE(p.quantity, 1000u);
    QCOMPARE(p.price, -45050);
    QCOMPARE(p.sum, qint64(45050));
    QCOMPARE(p.productName, QStringLiteral("VODKA 0.5"));
    QCOMPARE(int(p.section), 3);
    // The transport sets the codes it passed for the position.
    QVERIFY(p.ean.isEmpty());
    QVERIFY(p.pdf.isEmpty());
    QCOMPARE(p.id, qint64(-1));
    QCOMPARE(p.idBill, qint64(-1));
}

void TestBillFromRegister::positionFromM130Answer()
{
    M130BarcodeResponse r = barcodeResponse<M130BarcodeResponse>(2, 0, 19990);
    // The largest 32-bit sum has to arrive as 4294967295; passing through a signed 32-bit value
    // would make it -1.
    r.setSum(0xFFFFFFFFu);
    r.setText(QStringLiteral("Вино красное"));
    const BillPositionItem p = billPosition(r);
    QCOMPARE(p.pos, 2);
    QCOMPARE(int(p.operation), 0);
    QCOMPARE(p.price, 19990);
    QCOMPARE(p.sum, qint64(0xFFFFFFFFLL));
    QCOMPARE(p.productName, QStringLiteral("Вино красное"));
    // An answer with nothing set gives a default position, so the conversion adds no values of its
    // own.
    QVERIFY(billPosition(M130BarcodeResponse()) == BillPositionItem());
}

void TestBillFromRegister::headerFromM180CloseQuery()
{
    CrCloseQueryResponse r = closeQuery<CrCloseQueryResponse>();
    r.setCrNumber(4294967295u);
    BillItem bill;
    // These two fields are set beforehand to show that setHeader() does not reset the bill.
    bill.url = QStringLiteral("kept");
    bill.localId = 4;
    setHeader(bill, r);
    QCOMPARE(bill.crNumber, quint64(4294967295u));
    QCOMPARE(bill.shiftNumber, 65535u);
    QCOMPARE(bill.billNumber, 345u);
    QCOMPARE(bill.crDate, QDateTime(QDate(2024, 3, 5), QTime(10, 15, 30)));
    QCOMPARE(bill.positionsCount, 3);
    QCOMPARE(bill.alcPositionsCount, 2);
    QCOMPARE(bill.nonAlcPositionsCount, 1);
    QCOMPARE(bill.totalSumm, qint64(150050));
    QCOMPARE(bill.totalDiscount, 50u);
    QCOMPARE(bill.paymentByCash, qint64(50050));
    QCOMPARE(bill.paymentByCard, qint64(100000));
    QCOMPARE(bill.url, QStringLiteral("kept"));
    QCOMPARE(bill.localId, 4);
}

void TestBillFromRegister::headerFromM130CloseQuery()
{
    M130CloseQueryResponse r = closeQuery<M130CloseQueryResponse>();
    // This number does not fit in 32 bits, so the register number has to stay 64 bits wide all the
    // way.
    r.setCrNumber(123456789012345ULL);
    r.setOperationType(1);
    BillItem bill;
    setHeader(bill, r);
    QCOMPARE(bill.crNumber, quint64(123456789012345ULL));
    QCOMPARE(int(bill.operationType), 1);
    QCOMPARE(bill.billNumber, 345u);

    // The same header by the other route, billHeader() and then BillItem::setHeader(), must give
    // an equal bill.
    const BillHeader header = billHeader(r);
    BillItem direct;
    direct.setHeader(header);
    QVERIFY(direct == bill);
}

void TestBillFromRegister::registerChequeKeepsItsPositions()
{
    // A register transport adds each registered position, then the header.
    BillItem bill;
    bill.addPosition(billPosition(barcodeResponse<CrBarcodeResponse>(1, 0, 100000)));
    bill.addPosition(billPosition(barcodeResponse<CrBarcodeResponse>(2, 0, 50050)));
    bill.addPosition(billPosition(barcodeResponse<CrBarcodeResponse>(3, 1, -100000)));
    // Applied last, as the header's count of 3 must not replace or clear the three positions
    // already added.
    setHeader(bill, closeQuery<CrCloseQueryResponse>());
    QCOMPARE(bill.positions.size(), 3);
    QCOMPARE(bill.positions.at(2).pos, 3);
    QCOMPARE(int(bill.positions.at(2).operation), 1);
    QCOMPARE(bill.positionsCount, 3);

    // The next cheque starts from a cleared record.
    bill.clear();
    QVERIFY(bill.positions.isEmpty());
    QCOMPARE(bill.totalSumm, qint64(0));
}

QTEST_GUILESS_MAIN(TestBillFromRegister)
#include "tst_billfromregister.moc"
