// What every register transport shares: its channel, the QR picture the
// register prints, the program's copy of the open cheque and the sold-mark
// lookup.

#include "cashregtransport/baseregtransport.h"
#include "db/dbbillscontroller.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/ptypair.h"
#include "fixtures/qrreference.h"
#include "fixtures/testhome.h"
#include "settings/settings.h"

#include <QtTest>

#include <malloc.h>

namespace {

// The two marks differ in the eighth and the last character alone, so a lookup that compares less
// than the whole string could confuse them.
const QString MarkA = "22N00001BT3LNZ3L5K711FO9'0504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O0";
const QString MarkB = "22N00002BT3LNZ3L5K711FO9'0504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O1";

// The model operations do nothing: the base is what is tested.
class Transport : public BaseRegTransport
{
public:
    using BaseRegTransport::BaseRegTransport;

    // These bodies are inert, so no test here depends on a model's protocol. The
    // using-declarations further down make the named base members public in this class, which lets
    // a test set the state directly and read it back.
    bool checkCr() override { return false; }
    int pollInterval() override { return 0; }
    void sendBarcode(const QString &) override { }
    void closeBill(quint8, const QString &, const QString &) override { }
    void poll() override { }
    void stateResponseToCr(const ServiceState &) override { }

    using BaseRegTransport::barcodeReady;
    using BaseRegTransport::bill;
    using BaseRegTransport::billSign;
    using BaseRegTransport::billUrl;
    using BaseRegTransport::closeResult;
    using BaseRegTransport::currentEan;
    using BaseRegTransport::currentPdf;
    using BaseRegTransport::enableSellsByEan;
    using BaseRegTransport::needEan;
    using BaseRegTransport::needPdf;
    using BaseRegTransport::port;
    using BaseRegTransport::productType;
    using BaseRegTransport::qrImage;
    using BaseRegTransport::qrPart;
    using BaseRegTransport::qrParts;
    using BaseRegTransport::qrStage;
};

// Builds a position with a fixed quantity of 1000. The sign of the price follows the operation: a
// return gets -45000 and anything else 45000. An empty pdf stands for a product sold without a
// mark.
BillPositionItem position(int pos, const QString &ean, const QString &pdf,
                          quint8 operation = BillPositionItem::Sale)
{
    BillPositionItem item;
    item.pos = pos;
    item.operation = operation;
    item.ean = ean;
    item.pdf = pdf;
    item.quantity = 1000;
    item.price = operation == BillPositionItem::Return ? -45000 : 45000;
    return item;
}

// Writes one cheque through the controller and reports success when insertBill() gives a positive
// value. A test database has to be open before the call.
bool storeBill(quint32 number, const QList<BillPositionItem> &positions)
{
    BillItem bill;
    bill.idClient = 1;
    bill.crNumber = 77;
    bill.billNumber = number;
    // The cheque number becomes the seconds, so cheques 1, 2 and 3 are one second apart in the
    // order they were sold. Numbers 60 apart would share a time.
    bill.crDate = QDateTime(QDate(2026, 1, 26), QTime(12, 0, number % 60));
    bill.positions = positions;
    return DbBillsController().insertBill(bill) > 0;
}

// The dump's rows as modules: bit x % 8 of byte x / 8, a set bit dark.
QList<QByteArray> dumpRows(const QByteArray &dump, int lineSize, int width)
{
    // Inverse of registerRows() for the visible part. With a line of 4 bytes and a width of 29,
    // module 28 is bit 4 of byte 3, and bits 5 to 7 of that byte are not looked at. lineSize must
    // be positive, or the loop would not advance; an incomplete last line is dropped.
    QList<QByteArray> rows;
    for (int offset = 0; offset + lineSize <= dump.size(); offset += lineSize) {
        QByteArray row;
        for (int x = 0; x < width; ++x)
            row += (quint8(dump.at(offset + x / 8)) >> (x % 8)) & 1 ? '#' : ' ';
        rows.append(row);
    }
    return rows;
}

// The rows the register is to get for those modules: a set bit dark, bit
// x % 8 of byte x / 8, the bits past the width and the fill bytes zero.
QByteArray registerRows(const QList<QByteArray> &modules, int lineSize)
{
    QByteArray rows;
    for (const QByteArray &line : modules) {
        // Starting from zeros is what fixes the padding. For 45 modules in a line of 8 bytes the
        // last module is bit 4 of byte 5, so bits 5 to 7 of that byte and the whole of bytes 6 and
        // 7 stay zero. A line may not hold more than 8 * lineSize modules.
        QByteArray row(lineSize, '\0');
        for (int x = 0; x < line.size(); ++x) {
            if (line.at(x) == '#')
                row[x / 8] = char(quint8(row.at(x / 8)) | (1 << (x % 8)));
        }
        rows += row;
    }
    return rows;
}

} // namespace

// Qt Test runs initTestCase() first, then the other private slots in order, and feeds a test from
// the slot that has its name with _data added. The tests make their own transports and share no
// members.
class TestBaseRegTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void construction();
    void channelOnThePort();
    void qrDumpIsTheSymbol_data();
    void qrDumpIsTheSymbol();
    void qrDumpRowsCarryOnlyTheSymbol_data();
    void qrDumpRowsCarryOnlyTheSymbol();
    void failedQrLeavesNoPicture();
    void removePositionTakesTheFirstMatch();
    void resetKeepsTheQrTransfer();
    void marksInTheChequeAndSold();
};

void TestBaseRegTransport::initTestCase()
{
    // The two dump tests take their expected modules from QrReference. A failure here stops the
    // whole run, so a missing tool is reported once with its remedy.
    QVERIFY2(!QrReference::tool("qrencode").isEmpty(),
             "qrencode missing: run scripts/install-deps.sh");
}

void TestBaseRegTransport::construction()
{
    TestHome home;
    QVERIFY(home.isValid());
    // The settings are static and outlive the test, so they are put to defaults before the first
    // transport and again at the end; otherwise the EAN flag set below would reach the later
    // tests.
    Settings::restoreDefaults();
    CashboxSettings settings;
    settings.portName = "/dev/ttyS7";
    settings.type = CashboxSettings::M_180;
    {
        Transport transport(settings);
        QCOMPARE(transport.settings().portName, QString("/dev/ttyS7"));
        QCOMPARE(transport.settings().type, int(CashboxSettings::M_180));
        QVERIFY(transport.port);
        // As a child of the transport, the port is deleted together with it.
        QCOMPARE(transport.port->parent(), &transport);
        QVERIFY(transport.port->logging);
        QVERIFY(!transport.enableSellsByEan);
        QVERIFY(!transport.isOpen());
        QVERIFY(transport.getQrDump().isEmpty());
    }

    // Read from the settings file when the transport is made.
    Settings::setCrEnableSellsByEan(true);
    // The order matters: the flag is saved as true, then the value in memory goes back to false.
    // The true seen in the next transport can then come only from the file.
    QVERIFY(Settings().save());
    Settings::restoreDefaults();
    QVERIFY(!Settings::crEnableSellsByEan());
    Transport transport(settings);
    QVERIFY(transport.enableSellsByEan);
    Settings::restoreDefaults();
}

void TestBaseRegTransport::channelOnThePort()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorText()));
    CashboxSettings settings;
    settings.portName = pty.slavePath();
    settings.baudRate = 57600;
    Transport transport(settings);

    QVERIFY(transport.open());
    QVERIFY(transport.isOpen());
    QCOMPARE(transport.port->portName(), pty.slavePath());
    // Open already: nothing is reopened.
    QVERIFY(transport.open());
    // Closing keeps the port object, so the same transport can be opened again.
    transport.close();
    QVERIFY(!transport.isOpen());
    QVERIFY(transport.open());

    // Deletes the port behind the transport's back. The guarded pointer turns null, and isOpen(),
    // open() and close() must all cope with that; for close() the test is simply that it returns.
    delete transport.port.data();
    QVERIFY(transport.port.isNull());
    QVERIFY(!transport.isOpen());
    QVERIFY(!transport.open());
    transport.close();

    // A port that is not there does not open.
    settings.portName = pty.slavePath() + "-missing";
    Transport missing(settings);
    QVERIFY(!missing.open());
    QVERIFY(!missing.isOpen());
}

void TestBaseRegTransport::qrDumpIsTheSymbol_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("lineSize");
    // Version 1 has 21 modules a side, and a margin of 4 on both sides gives 29. That many bits
    // fit in 4 bytes, so this row has spare bits but no whole fill byte.
    QTest::newRow("version 1") << "12345" << 29 << 4;
    // 45 less the margins is 37 modules, which is version 5. 45 bits take 6 bytes, and QImage
    // rounds a line up to a multiple of 4, hence 8: this row covers the whole fill bytes.
    QTest::newRow("a receipt URL")
        << "https://check.egais.ru?id=0ba7d4ee-6d0e-4b0b-8a4e-c9bd1c1d5d30&dt=2601261200&cn="
           "030000290346"
        << 45 << 8;
}

void TestBaseRegTransport::qrDumpIsTheSymbol()
{
    QFETCH(QString, text);
    QFETCH(int, side);
    QFETCH(int, lineSize);
    Transport transport(CashboxSettings{});
    QVERIFY(transport.createQr(text));
    QVERIFY(transport.qrImage);
    QCOMPARE(transport.qrImage->size(), QSize(side, side));
    QCOMPARE(transport.qrImage->bytesPerLine(), lineSize);

    const QByteArray dump = transport.getQrDump();
    // The dump keeps the picture's line padding: 29 * 4 = 116 bytes for the first row, 45 * 8 =
    // 360 for the second.
    QCOMPARE(dump.size(), side * lineSize);
    // The reference has to use the same error correction level, L, since another level gives other
    // modules for the same text.
    const QList<QByteArray> expected = QrReference::modules(text.toUtf8(), {"-l", "L"});
    QCOMPARE(expected.size(), side);
    QCOMPARE(dumpRows(dump, lineSize, side), expected);
}

void TestBaseRegTransport::qrDumpRowsCarryOnlyTheSymbol_data()
{
    // The same symbols serve both tests. The side column is not fetched here, because the rows are
    // compared with their padding included.
    qrDumpIsTheSymbol_data();
}

void TestBaseRegTransport::qrDumpRowsCarryOnlyTheSymbol()
{
    QFETCH(QString, text);
    QFETCH(int, lineSize);
    // As MALLOC_PERTURB_ does: fresh heap memory is not zero, so a byte the
    // picture leaves unwritten shows.
    mallopt(M_PERTURB, 0xA5);
    Transport transport(CashboxSettings{});
    const bool made = transport.createQr(text);
    const QByteArray dump = transport.getQrDump();
    // Switched off before the first check, because a failed QVERIFY leaves the function at once
    // and the setting would stay on for the rest of the process. That is why the result of
    // createQr() is kept in a variable.
    mallopt(M_PERTURB, 0);
    QVERIFY(made);
    const QByteArray expected
        = registerRows(QrReference::modules(text.toUtf8(), {"-l", "L"}), lineSize);
    QCOMPARE(dump.toHex(' '), expected.toHex(' '));
}

void TestBaseRegTransport::failedQrLeavesNoPicture()
{
    Transport transport(CashboxSettings{});
    QVERIFY(transport.createQr("first"));
    QVERIFY(!transport.getQrDump().isEmpty());

    // Too long for any symbol: the earlier picture goes too.
    QVERIFY(!transport.createQr(QString(3000, 'x')));
    QVERIFY(transport.qrImage.isNull());
    QVERIFY(transport.getQrDump().isEmpty());
    QVERIFY(!transport.createQr(QString()));
    QVERIFY(transport.getQrDump().isEmpty());

    // A failure is not lasting: the next text gives a picture again, and clearQr() then ends in
    // the same empty state as a failed createQr().
    QVERIFY(transport.createQr("again"));
    transport.clearQr();
    QVERIFY(transport.qrImage.isNull());
    QVERIFY(transport.getQrDump().isEmpty());
}

void TestBaseRegTransport::removePositionTakesTheFirstMatch()
{
    Transport transport(CashboxSettings{});
    // Positions 1 and 3 carry the same EAN and mark, 2 has the EAN with another mark, and 4 has no
    // mark. Removing the first match leaves 2, 3 and 4 in order, with their pos numbers unchanged.
    transport.bill.positions
        = {position(1, "4600000000001", MarkA), position(2, "4600000000001", MarkB),
           position(3, "4600000000001", MarkA), position(4, "4600000000002", QString())};
    transport.currentEan = "4600000000001";
    transport.currentPdf = MarkA;
    QVERIFY(transport.removePosition());
    QCOMPARE(transport.bill.positions.size(), 3);
    QCOMPARE(transport.bill.positions.at(0).pos, 2);
    QCOMPARE(transport.bill.positions.at(1).pos, 3);
    QCOMPARE(transport.bill.positions.at(2).pos, 4);

    // The EAN and the mark must both match.
    transport.currentEan = "4600000000002";
    // Position 3 has this mark but another EAN, position 4 has this EAN but no mark, so neither
    // goes.
    QVERIFY(!transport.removePosition());
    QCOMPARE(transport.bill.positions.size(), 3);

    // A product sold by its EAN alone.
    transport.currentPdf.clear();
    // An empty current mark matches the empty mark of position 4. With that position gone, the
    // same call finds nothing and returns false.
    QVERIFY(transport.removePosition());
    QCOMPARE(transport.bill.positions.size(), 2);
    QVERIFY(!transport.removePosition());
}

void TestBaseRegTransport::resetKeepsTheQrTransfer()
{
    Transport transport(CashboxSettings{});
    QVERIFY(transport.createQr("https://check.egais.ru?id=1"));
    // Taken before reset(), to be compared byte by byte after it.
    const QByteArray dump = transport.getQrDump();
    transport.currentEan = "4600000000001";
    transport.currentPdf = MarkA;
    transport.billUrl = "https://check.egais.ru?id=1";
    transport.billSign = "SIGN";
    transport.needEan = transport.needPdf = transport.barcodeReady = true;
    transport.closeResult = 2;
    transport.qrPart = 3;
    transport.qrParts = 5;
    transport.qrStage = 2;
    transport.productType = 100;
    transport.enableSellsByEan = true;
    transport.bill.crNumber = 77;
    transport.bill.positions = {position(1, "4600000000001", MarkA)};

    transport.reset();

    // What belongs to the scanned product and to the open cheque is cleared, the cheque back to a
    // default BillItem.
    QVERIFY(transport.currentEan.isEmpty());
    QVERIFY(transport.currentPdf.isEmpty());
    QVERIFY(transport.billUrl.isEmpty());
    QVERIFY(!transport.needEan);
    QVERIFY(!transport.needPdf);
    QVERIFY(!transport.barcodeReady);
    QCOMPARE(transport.closeResult, 0);
    QVERIFY(transport.bill == BillItem());

    // The picture, the sign and the part counters survive, so a transfer at part 3 of 5 keeps its
    // place. The product type and the EAN setting stay as well.
    QCOMPARE(transport.getQrDump(), dump);
    QCOMPARE(transport.billSign, QString("SIGN"));
    QCOMPARE(int(transport.qrPart), 3);
    QCOMPARE(int(transport.qrParts), 5);
    QCOMPARE(transport.qrStage, 2);
    QCOMPARE(transport.productType, 100);
    QVERIFY(transport.enableSellsByEan);
}

void TestBaseRegTransport::marksInTheChequeAndSold()
{
    DbTestDatabase database(1);
    QVERIFY(database.isValid());
    // A sold, B sold and returned, and a product sold by its EAN alone.
    QVERIFY(storeBill(1, {position(1, "4600000000001", MarkA)}));
    QVERIFY(storeBill(
        2, {position(1, "4600000000001", MarkB), position(2, "4600000000002", QString())}));
    // The return is stored after the sale in cheque 2 and cancels it, so mark B counts as not
    // sold.
    QVERIFY(storeBill(3, {position(1, "4600000000001", MarkB, BillPositionItem::Return)}));

    Transport transport(CashboxSettings{});
    const struct
    {
        // The third mark shares its first 67 characters with sold mark A, so a match on the
        // beginning alone would give a wrong true.
        QString mark;
        bool sold;
    } cases[] = {{MarkA, true}, {MarkB, false}, {MarkA.left(67) + "Z", false}, {QString(), false}};
    for (const auto &c : cases) {
        transport.currentPdf = c.mark;
        QVERIFY2(transport.isBottleSold() == c.sold, qPrintable(c.mark));
    }
    // Counted by the table, the unmarked sale would make every EAN sale
    // "sold before".
    QVERIFY(DbBillsController().isBottleSold(QString()));

    // The same for the open cheque: a mark is in it once scanned for a
    // position; no mark is in it, whatever positions lack one.
    transport.bill.positions
        = {position(1, "4600000000002", QString()), position(2, "4600000000001", MarkA)};
    transport.currentPdf = MarkA;
    QVERIFY(transport.isPdfInBill());
    // Mark B is in the database but not among these positions: this lookup concerns the open
    // cheque alone.
    transport.currentPdf = MarkB;
    QVERIFY(!transport.isPdfInBill());
    transport.currentPdf.clear();
    QVERIFY(!transport.isPdfInBill());
}

// The test needs no display: this main makes a QCoreApplication. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestBaseRegTransport)
#include "tst_baseregtransport.moc"
