// The M115/185 transport in a worker thread, as the cash-register service
// runs it, against the VCOM register simulator on a pseudo-terminal: what a
// scanned code becomes on the register, and what the user is told.

#include "cashregtransport/m115regtransport.h"
#include "db/dbbillscontroller.h"
#include "db/dbproductscontroller.h"
#include "fixtures/dbstatementlog.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/ptypair.h"
#include "fixtures/runin.h"
#include "fixtures/simulatedregister.h"
#include "fixtures/vcomregistersim.h"
#include "fixtures/vcomwaits.h"
#include "fixtures/waitfor.h"
#include "m115regtransport/vcomwrapper.h"
#include "records/conversions.h"

#include <QTextCodec>
#include <QtTest>

using Sim = VcomRegisterSim;

namespace {

constexpr int WaitMs = 5000;

// SoldMark differs from Mark in its last character only, so it leads to the same product, but it
// is also in the cheque that seedDatabase() stores. UnknownMark leads to no stored product.
const QString Mark = "22N00001BT3LNZ3L5K711FO90504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O0";
const QString SoldMark = "22N00001BT3LNZ3L5K711FO90504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O2";
const QString UnknownMark = "22N00009ZZ3LNZ3L5K711FO90504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O3";
const QString VodkaName = "Водка Столичная";

// Seven bits at a time, the lowest first, with the top bit set on each byte but the last. 500 is
// 0x1F4: the loop writes 0x74 | 0x80 = 0xF4 and shifts to 3, which becomes the last byte, 0x03.
// Zero still gives one byte.
QByteArray varint(quint64 v)
{
    QByteArray out;
    while (v >= 0x80) {
        out += char((v & 0x7F) | 0x80);
        v >>= 7;
    }
    return out + char(v);
}

// A Protocol Buffers field of wire type 2: key, length, bytes. Tag 6 gives the key 6 << 3 | 2 =
// 0x32. The length counts encoded bytes, so text has to be encoded before it comes here.
QByteArray field(int tag, const QByteArray &bytes)
{
    return varint(quint64(tag << 3 | 2)) + varint(quint64(bytes.size())) + bytes;
}

// Wire type 0 leaves the low three bits of the key clear: number(10, 500) is 50 F4 03.
QByteArray number(int tag, quint64 value)
{
    return varint(quint64(tag << 3)) + varint(value);
}

QByteArray cp1251(const QString &text)
{
    return QTextCodec::codecForName("CP1251")->fromUnicode(text);
}

// The goods form the register is to get for a code.
QByteArray eanGoods(quint64 ean)
{
    return number(2, 1) + number(5, ean);
}

QByteArray markGoods(const QString &mark, const QString &name, quint32 volume)
{
    // The comparison is byte for byte, so the order of the fields counts, and empty ones are
    // written too: for a mark of no product the volume is 50 00 and the name 7A 00.
    return number(2, 1) + number(3, 4) + field(6, mark.toLatin1()) + number(10, volume)
        + field(15, cp1251(name));
}

// Needs the test database to exist. The cheque is tried only after the product went in, and a
// failure of either fails initTestCase(), which keeps the tests from running.
bool seedDatabase()
{
    const ProductItem vodka
        = SimulatedRegister::product(VodkaName, alcCodeFromPdf417(Mark), "4607004650097", 0);
    if (DbProductsController().insertProduct(vodka) <= 0)
        return false;
    return DbBillsController().insertBill(SimulatedRegister::soldCheque(vodka.ean, SoldMark)) > 0;
}

// The transport in a thread of its own, the register on the other end.
struct Rig
{
    PtyPair pty;
    std::unique_ptr<Sim> sim;
    QThread thread;
    // Owned by the rig but living in the other thread, so the tests call it through runIn() and
    // the destructor deletes it there.
    M115RegTransport *transport = nullptr;
    // Lives in the test's thread. As the context of both connections it makes the worker's signals
    // arrive queued, so the two lists change in this thread alone and need no lock; they fill only
    // while its events are processed.
    QObject receiver;
    QStringList messages;
    QStringList errors;

    Rig()
    {
        sim.reset(new Sim(pty.takeMaster()));
        CashboxSettings settings;
        settings.portName = pty.slavePath();
        settings.type = CashboxSettings::M_115;
        settings.setPipeCheckInterval(0);
        settings.setUtmHost(QStringLiteral("localhost"));
        settings.setUtmPort(QStringLiteral("8080"));
        transport = new M115RegTransport(settings);
        QObject::connect(transport, &BaseRegTransport::message, &receiver,
                         [this](const ServiceMessage &m) { messages << m.message; });
        QObject::connect(transport, &BaseRegTransport::crError, &receiver,
                         [this](const ServiceError &e) { errors << e.message; });
        // The connections made before the move stay right: Qt decides between a direct and a
        // queued call when the signal is emitted.
        transport->moveToThread(&thread);
        thread.start();
    }
    ~Rig()
    {
        // The transport has to go while its thread still runs, so that it is destroyed where it
        // lives. Only then is the thread stopped, and waited for, since destroying a running
        // QThread is fatal.
        runIn(transport, [this] { delete transport; });
        thread.quit();
        thread.wait();
    }
};

} // namespace

class tst_M115RegTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sendBarcode_data();
    void sendBarcode();
    void checkCrTriesFiveTimes();
    void wrapperErrorReachesCrError();

private:
    std::unique_ptr<DbTestDatabase> database;
};

void tst_M115RegTransport::initTestCase()
{
    qRegisterMetaType<ServiceError>();
    qRegisterMetaType<ServiceMessage>();
    lowerVcomWaits();
    database.reset(new DbTestDatabase(1));
    QVERIFY(database->isValid());
    QVERIFY(seedDatabase());
}

void tst_M115RegTransport::sendBarcode_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("channel"); // 0: nothing sent
    QTest::addColumn<int>("cmd");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("lookup");

    const QString pdf = QStringLiteral("Отсканирован штрихкод PDF-417 %1");
    // Filled with what the stored product is expected to have, so that displayName() gives the
    // text the user is shown. The capacity of 500 is also the volume in the goods form below.
    ProductItem vodka;
    vodka.name = VodkaName;
    vodka.capacity = 500;
    vodka.productType = 0;
    vodka.egaisCode = alcCodeFromPdf417(Mark);
    const QString display = ProductItem::displayName(vodka);

    QTest::newRow("EAN-13") << "4607004650097"
                            << QStringList{"Отсканирован штрихкод EAN-13 4607004650097"} << 20 << 7
                            << eanGoods(4607004650097ULL) << false;
    QTest::newRow("EAN-8") << "46070040" << QStringList{"Отсканирован штрихкод EAN-8 46070040"}
                           << 20 << 7 << eanGoods(46070040ULL) << false;
    QTest::newRow("mark of a known product") << Mark << QStringList{pdf.arg(Mark), display} << 20
                                             << 7 << markGoods(Mark, VodkaName, 500) << true;
    QTest::newRow("mark of no product")
        << UnknownMark
        << QStringList{pdf.arg(UnknownMark), "Товар не найден. Наименование распечатано не будет."}
        << 20 << 7 << markGoods(UnknownMark, QString(), 0) << true;
    // The sold mark still finds its product and shows its name, but the register gets a text on
    // channel 1 in place of the goods form.
    QTest::newRow("sold mark") << SoldMark
                               << QStringList{pdf.arg(SoldMark), display,
                                              "Товар уже продавался ранее"}
                               << 1 << 9 << field(2, cp1251("Товар продавался ранее!")) << true;
    QTest::newRow("12 characters")
        << "460700465009"
        << QStringList{"Штрихкод не распознан. Попробуйте переключить раскладку клавиатуры"} << 0
        << 0 << QByteArray() << false;
}

void tst_M115RegTransport::sendBarcode()
{
    QFETCH(QString, code);
    QFETCH(QStringList, messages);
    QFETCH(int, channel);
    QFETCH(int, cmd);
    QFETCH(QByteArray, sent);
    QFETCH(bool, lookup);

    Rig rig;
    bool opened = false;
    runIn(rig.transport, [&] { opened = rig.transport->open(); });
    QVERIFY(opened);
    QStringList statements;
    // The log lives only around sendBarcode() and in the same thread, so statements run by open()
    // are not counted. The list is copied out before the log goes.
    runIn(rig.transport, [&] {
        DbStatementLog log;
        rig.transport->sendBarcode(code);
        statements = log.statements();
    });
    // The messages are queued, so they may still be on their way when runIn() returns.
    QVERIFY(waitFor([&] { return rig.messages.size() >= messages.size(); }));
    QCOMPARE(rig.messages, messages);
    QCOMPARE(!statements.isEmpty(), lookup);
    const std::vector<Sim::Message> got = rig.sim->messages();
    if (channel == 0) {
        QVERIFY(got.empty());
        return;
    }
    QCOMPARE(got.size(), size_t(1));
    QCOMPARE(int(got[0].channel), channel);
    QCOMPARE(int(got[0].cmd), cmd);
    QCOMPARE(
        QByteArray(reinterpret_cast<const char *>(got[0].bytes.data()), int(got[0].bytes.size()))
            .toHex(' '),
        sent.toHex(' '));
    QVERIFY(rig.errors.isEmpty());
}

void tst_M115RegTransport::checkCrTriesFiveTimes()
{
    Rig rig;
    rig.sim->setSilent(true);
    // Starts at the opposite of the expected result, so a call that never ran would fail the test.
    bool found = true;
    {
        const ShortVcomWaits silence;
        runIn(rig.transport, [&] { found = rig.transport->checkCr(); });
    }
    QVERIFY(!found);
    QCOMPARE(rig.sim->framesFromProgram(VCOM_HELLO).size(),
             size_t(M115RegTransport::CheckAttempts));

    // The same transport has to find the register again after the failed check. The shortened
    // waits ended with the block above.
    rig.sim->setSilent(false);
    runIn(rig.transport, [&] { found = rig.transport->checkCr(); });
    QVERIFY(found);
}

void tst_M115RegTransport::wrapperErrorReachesCrError()
{
    Rig rig;
    rig.sim->setSilent(true);
    bool opened = true;
    {
        const ShortVcomWaits silence;
        runIn(rig.transport, [&] { opened = rig.transport->open(); });
    }
    QVERIFY(!opened);
    QVERIFY(waitFor([&] { return !rig.errors.isEmpty(); }));
    QCOMPARE(rig.errors, QStringList{"Handshake error"});
}

QTEST_GUILESS_MAIN(tst_M115RegTransport)
#include "tst_m115regtransport.moc"
