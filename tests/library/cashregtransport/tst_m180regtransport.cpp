// The M180 register transport against a simulated register on a
// pseudo-terminal, run as the cash-register service runs it: in a worker
// thread, polled by a timer there.

#include "cashregtransport/m180regtransport.h"
#include "db/dbbillscontroller.h"
#include "db/dbproductscontroller.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/logcapture.h"
#include "fixtures/m180simulator.h"
#include "fixtures/ptypair.h"
#include "fixtures/qrreference.h"
#include "fixtures/runin.h"
#include "fixtures/simulatedregister.h"
#include "fixtures/testhome.h"
#include "fixtures/waitfor.h"
#include "records/conversions.h"
#include "settings/settings.h"

#include <QNetworkInterface>
#include <QTextCodec>
#include <QtEndian>
#include <QtTest>

#include <unistd.h>

namespace {

using Sim = M180Simulator;

const QString AlcoholEan = "4600000000017";
const QString BeerEan = "4600000000024";
const QString JuiceEan = "4600000000031";
// The three codes above are put in the products table by seedDatabase(); this one is left out on
// purpose.
const QString UnknownEan = "4600000000048";
const QString Mark1 = "22N00001BT3LNZ3L5K711FO90504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O0";
// Differs from Mark1 in its last character alone, and so does SoldMark: they stand for separate
// bottles of one product, and the transport has to tell them apart by the whole mark.
const QString Mark2 = "22N00001BT3LNZ3L5K711FO90504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O1";
const QString SoldMark = "22N00001BT3LNZ3L5K711FO90504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O2";
// A mark of an alcohol code the products table does not hold.
const QString UnknownMark = "22N00009ZZ3LNZ3L5K711FO90504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O3";
const QString VodkaName = "Водка Столичная";

// The test's waits, far below the register's real ones.
const int PollMs = 20;
// Used by Rig and checkCr(). Every wait has to stay well below the 5 seconds that Rig's own loops
// allow.
M180RegTransport::Timing fastTiming()
{
    M180RegTransport::Timing timing;
    timing.readWaitMs = 5;
    timing.readPauseMs = 5;
    timing.exchangeTimeoutMs = 1000;
    timing.exchangePauseMs = 10;
    // How long the beginning of a frame may wait for its rest before it is given up.
    // framesAcrossReads() pauses 100 ms between reads, so this must stay clearly above that or
    // sound frames would be dropped half way.
    timing.staleTailMs = 1000;
    return timing;
}

// The transport's signals, taken into the test's thread.
class Relay : public QObject
{
    Q_OBJECT

public:
    // The transport emits in the worker thread, and a relay that lives in the test's thread
    // receives these signals through its event loop. The spies listen to the relay, so their lists
    // are filled and read in one thread. Nothing arrives until the test lets events run, as
    // qWait() and QTRY_COMPARE do.
    explicit Relay(BaseRegTransport *transport)
    {
        connect(transport, &BaseRegTransport::message, this, &Relay::message);
        connect(transport, &BaseRegTransport::crError, this, &Relay::crError);
        connect(transport, &BaseRegTransport::closeBillRequest, this, &Relay::closeBillRequest);
        connect(transport, &BaseRegTransport::closeBillLeft, this, &Relay::closeBillLeft);
        connect(transport, &BaseRegTransport::stateQueryFromCr, this, &Relay::stateQueryFromCr);
        connect(transport, &BaseRegTransport::commandRebootFromCr, this,
                &Relay::commandRebootFromCr);
        connect(transport, &BaseRegTransport::commandShutdownFromCr, this,
                &Relay::commandShutdownFromCr);
    }

signals:
    void message(ServiceMessage message);
    void crError(ServiceError error);
    void closeBillRequest(BillItem bill);
    void closeBillLeft(BillItem bill);
    void stateQueryFromCr();
    void commandRebootFromCr();
    void commandShutdownFromCr();
};

// A register on a pseudo-terminal and the transport serving it from a
// worker thread.
class Rig
{
public:
    // With pingReplies, the transport is first checked as the service checks
    // it, the register answering its ping with those replies.
    explicit Rig(const QList<QByteArray> &pingReplies = {})
        : cr(pty)
    {
        // The replies have to be scripted before the transport sends its ping, so this comes ahead
        // of everything else.
        const bool checked = !pingReplies.isEmpty();
        if (checked)
            cr.script(Sim::Ping, pingReplies);
        CashboxSettings settings;
        settings.portName = pty.slavePath();
        settings.type = CashboxSettings::M_180;
        // Has no parent, since Qt does not move an object with a parent to another thread; the
        // destructor deletes it instead.
        transport = new M180RegTransport(settings);
        transport->setTiming(fastTiming());
        // The relay and its spies are connected before the thread starts, so signals emitted
        // during the check and the opening are counted too.
        relay.reset(new Relay(transport));
        messages.reset(new QSignalSpy(relay.data(), &Relay::message));
        errors.reset(new QSignalSpy(relay.data(), &Relay::crError));
        closeRequests.reset(new QSignalSpy(relay.data(), &Relay::closeBillRequest));
        stateQueries.reset(new QSignalSpy(relay.data(), &Relay::stateQueryFromCr));
        reboots.reset(new QSignalSpy(relay.data(), &Relay::commandRebootFromCr));
        shutdowns.reset(new QSignalSpy(relay.data(), &Relay::commandShutdownFromCr));
        transport->moveToThread(&thread);
        thread.start();
        // Runs in the worker thread in the order the tests rely on: the check, then opening, then
        // reset, and the polling last. Bytes that come in behind the ping answer must survive this
        // sequence; chequeRightAfterTheFirstPing() depends on it.
        run([this, checked] {
            if (checked)
                found = transport->checkCr();
            transport->open();
            transport->reset();
            // Created in the worker thread, because a QTimer can be started only from the thread
            // it lives in. As the transport's child it is deleted together with it.
            auto *timer = new QTimer(transport);
            QObject::connect(timer, &QTimer::timeout, transport, &M180RegTransport::poll);
            timer->start(PollMs);
        });
    }
    ~Rig()
    {
        // The transport is deleted in its own thread while that thread's event loop still runs,
        // which also stops the timer there. Then the thread is ended and waited for, since a
        // QThread must not be destroyed while it runs.
        run([this] { delete transport; });
        thread.quit();
        thread.wait();
    }

    // Callers pass lambdas that refer to their own local variables, so the function has to be
    // finished when this returns.
    void run(const std::function<void()> &fn) { runIn(transport, fn); }
    // A poll may run between two calls of this. Tests that need both codes in before the next pass
    // call sendBarcode() twice within one run().
    void scan(const QString &code)
    {
        run([&] { transport->sendBarcode(code); });
    }
    // An answer of 1 allows the close and 2 refuses it; on the line these become 0 and 1.
    void closeBill(quint8 answer, const QString &url, const QString &sign)
    {
        run([&] { transport->closeBill(answer, url, sign); });
    }

    QStringList texts() const
    {
        QStringList list;
        for (const QList<QVariant> &arguments : qAsConst(*messages))
            list << arguments.at(0).value<ServiceMessage>().message;
        return list;
    }
    // Waits up to 5 seconds and lets events run meanwhile, without which no message would arrive.
    // Messages are not used up: a text that came earlier in the test is found as well, so this
    // says that it came, not when.
    bool hasMessage(const QString &text)
    {
        QElapsedTimer clock;
        clock.start();
        while (!texts().contains(text) && clock.elapsed() < 5000)
            QTest::qWait(5);
        return texts().contains(text);
    }
    // Every frame the register sent before this has been handled.
    bool sync()
    {
        // A state query is put behind whatever was sent before, and frames are handled in order,
        // so once its signal arrives the earlier ones are done. The query itself gets no answer,
        // since nothing here calls stateResponseToCr(), and therefore adds no frame to those the
        // tests count.
        const int before = stateQueries->count();
        cr.send(Sim::stateQuery());
        QElapsedTimer clock;
        clock.start();
        while (stateQueries->count() == before && clock.elapsed() < 5000)
            QTest::qWait(5);
        return stateQueries->count() > before;
    }
    // Needs at least one request in the spy, so tests wait for the count first.
    BillItem lastRequest() const { return closeRequests->last().at(0).value<BillItem>(); }

    // The order of these members matters: the register is built on the terminal and has to be
    // destroyed before it, which the reverse order of destruction gives.
    PtyPair pty;
    Sim cr;
    QThread thread;
    // A plain pointer, because the deletion has to take place in the worker thread and not when
    // the members go.
    M180RegTransport *transport = nullptr;
    bool found = false;
    QScopedPointer<Relay> relay;
    // Declared after the relay they watch, so they are destroyed before it.
    QScopedPointer<QSignalSpy> messages, errors, closeRequests, stateQueries, reboots, shutdowns;
};

ProductItem product(const QString &name, const QString &alcCode, const QString &ean, int type)
{
    return SimulatedRegister::product(name, alcCode, ean, type);
}

// Products of the scans, and a cheque that sold SoldMark and the beer.
bool seedDatabase()
{
    // The vodka gets the alcohol code taken from Mark1, which links the marks of the scans to this
    // product. The types 0, 1 and 100 differ in how they may be sold: beer and juice can go by EAN
    // alone, as the dialogues show.
    DbProductsController products;
    if (products.insertProduct(product(VodkaName, alcCodeFromPdf417(Mark1), AlcoholEan, 0)) <= 0
        || products.insertProduct(product("Пиво Жигулевское", "0000000000000000101", BeerEan, 1))
            <= 0
        || products.insertProduct(product("Сок яблочный", "0000000000000000102", JuiceEan, 100))
            <= 0)
        return false;
    // The beer is a copy of the bottle's position with its own number and EAN and with no mark.
    // SoldMark is thereby known as sold, while the beer can be sold again, having no mark to
    // recognise.
    BillItem bill = SimulatedRegister::soldCheque(AlcoholEan, SoldMark);
    BillPositionItem beer = bill.positions.first();
    beer.pos = 2;
    beer.ean = BeerEan;
    beer.pdf.clear();
    bill.positions << beer;
    return DbBillsController().insertBill(bill) > 0;
}

QString codeOf(const QString &alias)
{
    static const QMap<QString, QString> codes{
        {"ALC", AlcoholEan},     {"BEER", BeerEan},         {"JUICE", JuiceEan},
        {"UNKNOWN", UnknownEan}, {"MARK1", Mark1},          {"MARK2", Mark2},
        {"SOLD", SoldMark},      {"SHORT", "460000000001"}, {"UMARK", UnknownMark}};
    // A word without an entry is returned as it is, so a step may also contain a code itself.
    return codes.value(alias, alias);
}

QString nameField(const QByteArray &payload)
{
    // The name field of the product answer. It ends at the first zero byte, or after 24 bytes if
    // the name fills it and indexOf() gives -1.
    QByteArray bytes = payload.mid(26, 24);
    bytes.truncate(bytes.indexOf('\0') < 0 ? 24 : bytes.indexOf('\0'));
    return QTextCodec::codecForName("IBM866")->toUnicode(bytes);
}

// The image block's rows as modules, a set bit dark, least significant
// bit first.
QList<QByteArray> imageRows(const QByteArray &payload)
{
    // The block's header takes 15 bytes, the last three of them height, bytes a line and width.
    const int height = quint8(payload.at(12));
    const int lineSize = quint8(payload.at(13));
    const int width = quint8(payload.at(14));
    QList<QByteArray> rows;
    for (int y = 0; y < height; ++y) {
        QByteArray row;
        // Module x is bit x % 8 of byte x / 8 in its line: x = 10 is bit 2 of the second byte.
        // Lines are filled up to whole bytes, so the loop stops at the width and leaves the
        // filling bits out.
        for (int x = 0; x < width; ++x)
            row += (quint8(payload.at(15 + y * lineSize + x / 8)) >> (x % 8)) & 1 ? '#' : ' ';
        rows.append(row);
    }
    return rows;
}

struct Block
{
    // Stays -1 if no block came, a number the register does not ask for, so a comparison with the
    // expected number fails.
    int block = -1;
    bool stop = false;
    bool image = false;
    QByteArray data;
};

Block takeBlock(Sim &cr)
{
    const Sim::Frame frame = cr.take(Sim::QrBlock);
    Block block;
    // Leaves before the payload is indexed, as a frame that did not come has none.
    if (frame.isNull())
        return block;
    // Number, stop flag and image flag, then three bytes of image sizes that are left to
    // imageRows(); the data begins at offset 15.
    block.block = int(Sim::field(frame.payload, 8, 2));
    block.stop = frame.payload.at(10) != 0;
    block.image = frame.payload.at(11) != 0;
    block.data = frame.payload.mid(15);
    return block;
}

// The URL and the signature are sent in blocks of 24 characters, the last one filled up with
// blanks, so expected data is written as text + blanks(24 - length).
QByteArray blanks(int n)
{
    return QByteArray(n, ' ');
}

// Cheque 12 of goods without marks, as the register asks to close it.
Sim::CloseHeader unmarkedCheque()
{
    // With no alcohol positions in the header, the transport's empty copy of the cheque agrees
    // with the register, and the request can be sent without scans or reports.
    Sim::CloseHeader header;
    header.alcPositionsCount = 0;
    header.nonAlcPositionsCount = 1;
    return header;
}

// The register asks for the first three blocks of the QR code: the image
// and the URL's two blocks. The second of those; empty when the first block
// held no image.
QByteArray urlTail(Sim &cr)
{
    // The requests go out together and are answered in order. For the short URLs used here the
    // first 24 characters are the same and the last three hold the number, so the second URL
    // block, "d=1" or "d=2" and blanks, tells whose receipt is being printed.
    for (quint16 block : {1, 2, 3})
        cr.send(Sim::qrRequest(block));
    const bool image = takeBlock(cr).image;
    takeBlock(cr);
    const QByteArray tail = takeBlock(cr).data;
    return image ? tail : QByteArray();
}

// What the transport did with the register's bytes, taken read by read
// into its receive step.
struct Outcome
{
    int queries = 0;
    int errors = 0;
    int closeRequests = 0;
    int closeAnswers = 0;
    int skipped = 0;
    int dropped = 0;
    // All the counts in one line, so two outcomes can be compared as text and a failure shows
    // which of them differ.
    QString text() const
    {
        return QStringLiteral("state queries %1, errors %2, close requests %3, close answers "
                              "%4, bytes skipped %5, tail bytes dropped %6")
            .arg(queries)
            .arg(errors)
            .arg(closeRequests)
            .arg(closeAnswers)
            .arg(skipped)
            .arg(dropped);
    }
};

// The count in each warning that starts with the text.
int countedIn(const QStringList &warnings, const QString &start)
{
    // The number is what stands between the given start and the next blank: a warning that goes on
    // with "3 (112233)" adds 3. Several warnings add up, so it does not matter whether bytes were
    // passed over one by one or together.
    int total = 0;
    for (const QString &w : warnings) {
        if (w.startsWith(start))
            total += w.mid(start.size()).section(QLatin1Char(' '), 0, 0).toInt();
    }
    return total;
}

// Hands bytes straight to receive() instead of the terminal, where the system could join or split
// them, so the boundaries between reads are exactly those of the list. Counts are taken before and
// after, and the result is what this call added, so one rig can be fed many times.
Outcome feed(Rig &rig, const QList<QByteArray> &reads)
{
    LogCapture log;
    const int queries = rig.stateQueries->count();
    const int errors = rig.errors->count();
    const int requests = rig.closeRequests->count();
    const int answers = rig.cr.count(Sim::CloseAnswer);
    // Each read has its own run(), so the rig's timer may poll between two of them, as it does in
    // service.
    for (const QByteArray &read : reads)
        rig.run([&] { rig.transport->receive(read); });
    // A pass writes the answers due; they reach the register.
    rig.run([&] { rig.transport->poll(); });
    // Gives the written answers time to reach the register and the queued signals time to reach
    // the spies before the counts are taken.
    QTest::qWait(50);
    QCoreApplication::processEvents();
    Outcome o;
    o.queries = rig.stateQueries->count() - queries;
    o.errors = rig.errors->count() - errors;
    o.closeRequests = rig.closeRequests->count() - requests;
    o.closeAnswers = rig.cr.count(Sim::CloseAnswer) - answers;
    o.skipped = countedIn(log.warnings(), QStringLiteral("Пропущено байт от ККМ вне посылок: "));
    o.dropped = countedIn(log.warnings(),
                          QStringLiteral("Посылка от ККМ не пришла целиком, отброшено байт: "));
    return o;
}

} // namespace

// Each test builds its own Rig: a register at one end of a pseudo-terminal, the transport in a
// worker thread at the other. The test plays the rest, scanning codes, giving the core's verdict
// and checking the frames and signals that come out. take() picks frames by type, so order is
// checked separately where it matters; sync() is used before anything is said not to have
// happened. checkCr() and noChannel() work without a Rig and call the transport directly.
class TestM180RegTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void wholeCheque();
    void longUrlAndSignature();
    void dialogues_data();
    void dialogues();
    void framesAcrossReads_data();
    void framesAcrossReads();
    void emptyFrameOrNoiseAheadOfTheReports_data();
    void emptyFrameOrNoiseAheadOfTheReports();
    void loneTypeCodeByteOnAnIdleLine_data();
    void loneTypeCodeByteOnAnIdleLine();
    void byteStreamsAsTheTransportReadsThem_data();
    void byteStreamsAsTheTransportReadsThem();
    void soundStreamSplitAtEveryOffset();
    void reportDuringThePing();
    void spoiltPingAnswerWhileAVerdictIsAwaited();
    void spoiltPingAnswerAskedAgain_data();
    void spoiltPingAnswerAskedAgain();
    void longCheque_data();
    void longCheque();
    void closeRequestRepeatedWhileTheCoreDecides_data();
    void closeRequestRepeatedWhileTheCoreDecides();
    void closeRequestAfterAnAllowedOne_data();
    void closeRequestAfterAnAllowedOne();
    void anotherChequeWhileTheFirstAwaitsItsVerdict_data();
    void anotherChequeWhileTheFirstAwaitsItsVerdict();
    void repeatCrossingTheQrTransfer_data();
    void repeatCrossingTheQrTransfer();
    void chequeRightAfterTheFirstPing_data();
    void chequeRightAfterTheFirstPing();
    void framesWithoutTheirFields_data();
    void framesWithoutTheirFields();
    void stateAnswer();
    void stateAddress_data();
    void stateAddress();
    void controlCommands_data();
    void controlCommands();
    void qrWithoutSymbol_data();
    void qrWithoutSymbol();
    void checkCr_data();
    void checkCr();
    void noChannel();

private:
    // A new database for each test row: what one row sells must not count as sold in the next.
    QScopedPointer<DbTestDatabase> m_db;
};

void TestM180RegTransport::initTestCase()
{
    // Signals that cross threads are queued, and Qt can queue only argument types it knows by
    // name; without this the relay would get nothing.
    qRegisterMetaType<ServiceMessage>("ServiceMessage");
    qRegisterMetaType<ServiceError>("ServiceError");
    qRegisterMetaType<BillItem>("BillItem");
    qRegisterMetaType<ServiceState>("ServiceState");
    // The expected QR symbol is drawn by an external tool, so its absence is reported once here
    // and not as a strange difference in wholeCheque().
    QVERIFY2(!QrReference::tool("qrencode").isEmpty(),
             "qrencode missing: run scripts/install-deps.sh");
}

void TestM180RegTransport::init()
{
    // Runs before each data row as well as each test, so products, the sold cheque and the
    // settings are the same for all of them.
    m_db.reset(new DbTestDatabase(1));
    QVERIFY(m_db->isValid());
    QVERIFY(seedDatabase());
    Settings::restoreDefaults();
}

void TestM180RegTransport::cleanup()
{
    // Settings are shared by the whole process; a row that turns on sales by EAN or sets ids must
    // not leave them to the next.
    Settings::restoreDefaults();
    m_db.reset();
}

void TestM180RegTransport::wholeCheque()
{
    Rig rig;
    rig.scan(AlcoholEan);
    // Byte 4 of the payload is the indication. After an EAN it is 2, the request to scan the mark.
    QCOMPARE(Sim::field(rig.cr.take(Sim::Indicate).payload, 4, 1), 2u);
    QVERIFY(rig.hasMessage("Отсканируйте PDF-417"));

    rig.scan(Mark1);
    QVERIFY(!rig.cr.take(Sim::Ping).isNull());
    const Sim::Frame answer = rig.cr.take(Sim::BarcodeAnswer);
    QVERIFY(!answer.isNull());
    // The same layout that barcodeMessageFields() checks: status at 5, product id at 6, code at
    // 10, price at 22 and name at 26.
    QCOMPARE(answer.payload.size(), 52);
    QCOMPARE(Sim::field(answer.payload, 5, 1), 1u);
    // The id comes from the products table, so a value above 0 shows that the product was found
    // there.
    QVERIFY(Sim::field(answer.payload, 6, 4) > 0);
    QCOMPARE(Sim::field(answer.payload, 10, 8), AlcoholEan.toULongLong());
    QCOMPARE(Sim::field(answer.payload, 22, 4), 0u);
    QCOMPARE(nameField(answer.payload), "0.5 " + VodkaName);
    QVERIFY(rig.hasMessage("0.5 " + VodkaName));
    // The answer comes after the ping, never before it.
    QVERIFY(rig.cr.frames().at(1).type == Sim::Ping);

    // The register registers the bottle and asks to close, in one read.
    Sim::Position position;
    // 45050 is shown to the cashier as 450.50, which the message below checks.
    position.price = 45050;
    position.sum = 45050;
    // The fields all get values of their own, several of them wider than 16 or 32 bits, so two
    // fields mixed up or one cut short would show in the comparison with the bill.
    Sim::CloseHeader header;
    header.crNumber = 0x01020304;
    header.billNumber = 4321;
    header.operationType = 0;
    header.positionsCount = 2;
    header.alcPositionsCount = 1;
    header.nonAlcPositionsCount = 1;
    header.totalSumm = 0x123456789A;
    header.totalDiscount = 150;
    header.totalExtras = 25;
    header.paymentByCash = 0x1122334455;
    header.paymentByCard = 0x66778899;
    header.shiftNumber = 0x0A0B;
    // Sent as one piece of bytes: the transport has to add the position first, or the close
    // request would find an empty cheque and differ in its counts.
    rig.cr.send(Sim::positionReport(position) + Sim::closeRequest(header));
    QTRY_COMPARE(rig.closeRequests->count(), 1);
    const BillItem bill = rig.lastRequest();
    QCOMPARE(bill.crNumber, quint64(0x01020304));
    QCOMPARE(bill.billNumber, 4321u);
    QCOMPARE(int(bill.operationType), 0);
    QCOMPARE(int(bill.positionsCount), 2);
    QCOMPARE(int(bill.alcPositionsCount), 1);
    QCOMPARE(int(bill.nonAlcPositionsCount), 1);
    QCOMPARE(bill.totalSumm, qint64(0x123456789A));
    QCOMPARE(qint64(bill.totalDiscount), 150);
    QCOMPARE(qint64(bill.totalExtras), 25);
    QCOMPARE(bill.paymentByCash, qint64(0x1122334455));
    QCOMPARE(bill.paymentByCard, qint64(0x66778899));
    QCOMPARE(int(bill.shiftNumber), 0x0A0B);
    QCOMPARE(bill.crDate, header.crDate);
    QCOMPARE(bill.positions.size(), 1);
    // The register's report holds no mark; EAN and mark were kept from the scans and joined to it.
    // The name is the register's own, "VODKA", and not the one from the products table.
    QCOMPARE(bill.positions.at(0).ean, AlcoholEan);
    QCOMPARE(bill.positions.at(0).pdf, Mark1);
    QCOMPARE(bill.positions.at(0).price, 45050);
    QCOMPARE(bill.positions.at(0).productName, QString("VODKA"));
    QVERIFY(
        rig.hasMessage("Регистрация позиции \r\nЧек 12, кол-во 1.000, цена 450.50, сумма 450.50"));
    // Nothing goes to the register until the core answers.
    QVERIFY(rig.sync());
    QCOMPARE(rig.cr.count(Sim::CloseAnswer), 0);

    const QString url = "https://check.egais.ru?id=1";
    rig.closeBill(1, url, "SIGNATURE");
    const Sim::Frame close = rig.cr.take(Sim::CloseAnswer);
    // Permission is nine zero bytes of payload, and their sum is a tenth.
    QCOMPARE(close.bytes, QByteArray::fromHex("556677880900") + QByteArray(10, '\0'));
    QVERIFY(rig.hasMessage("Получено разрешение на закрытие чека\r\nURL: " + url));

    rig.cr.send(Sim::qrRequest(1));
    const Block image = takeBlock(rig.cr);
    QCOMPARE(image.block, 1);
    QVERIFY(image.image && !image.stop);
    // Taking the block does not remove it from the list of frames, so the whole payload is still
    // there for the image.
    const Sim::Frame imageFrame = rig.cr.frames().last();
    // Every module is compared with the symbol another program draws for the same URL at error
    // correction level L. Another level would give another pattern.
    QCOMPARE(imageRows(imageFrame.payload), QrReference::modules(url.toUtf8(), {"-l", "L"}));

    rig.cr.send(Sim::qrRequest(2));
    // The length 0x27 is 39: 15 bytes of header and 24 of text. For text the line size is 0x18,
    // the 24 characters, while height and width are 0. The payload adds up to 2263, which leaves
    // D7.
    QCOMPARE(rig.cr.take(Sim::QrBlock).bytes,
             QByteArray::fromHex("9900AABB2700") + QByteArray(8, '\0')
                 + QByteArray::fromHex("02000000001800") + "https://check.egais.ru?i"
                 + QByteArray::fromHex("D7"));
    rig.cr.send(Sim::qrRequest(3));
    // The URL has 27 characters, so its second block holds the last three and 21 blanks.
    QCOMPARE(takeBlock(rig.cr).data, "d=1" + blanks(21));
    rig.cr.send(Sim::qrRequest(4));
    // A block of blanks separates the URL from the signature, which starts in the block after it.
    const Block firstSign = takeBlock(rig.cr);
    QCOMPARE(firstSign.block, 4);
    QCOMPARE(firstSign.data, blanks(24));
    rig.cr.send(Sim::qrRequest(5));
    QCOMPARE(takeBlock(rig.cr).data, "SIGNATURE" + blanks(15));
    // Once the data is used up, each further request gets a stop block with the number that was
    // asked for and no data.
    for (int block : {6, 7}) {
        rig.cr.send(Sim::qrRequest(quint16(block)));
        const Block stop = takeBlock(rig.cr);
        QCOMPARE(stop.block, block);
        QVERIFY(stop.stop);
        QVERIFY(stop.data.isEmpty());
    }
    QVERIFY(rig.hasMessage("Отправка QR-кода завершена"));

    rig.cr.send(Sim::billPrinted());
    QVERIFY(rig.hasMessage("Чек отпечатан"));
    QCOMPARE(rig.errors->count(), 0);
}

void TestM180RegTransport::longUrlAndSignature()
{
    Rig rig;
    // 50 characters take three blocks with 22 blanks at the end. The signature of 128 takes six
    // with 16 blanks. With the image and the blank block that makes eleven, so block 12 is the
    // stop.
    const QString url = "https://check.egais.ru?id=0ba7d4ee-6d0e-4b0b-8a4e-";
    QCOMPARE(url.size(), 50);
    QString sign;
    for (int i = 0; i < 128; ++i)
        sign += QChar('A' + i % 26);
    rig.closeBill(1, url, sign);
    QVERIFY(!rig.cr.take(Sim::CloseAnswer).isNull());

    // Gives an empty list as soon as a block has the wrong number or kind. QCOMPARE cannot be used
    // inside, as it leaves the function with a plain return; the size check after the call catches
    // the failure.
    const auto transfer = [&] {
        QList<QByteArray> blocks;
        for (quint16 n = 1; n <= 11; ++n) {
            rig.cr.send(Sim::qrRequest(n));
            const Block block = takeBlock(rig.cr);
            if (block.block != n || block.stop || block.image != (n == 1))
                return QList<QByteArray>();
            blocks << block.data;
        }
        return blocks;
    };
    const QList<QByteArray> first = transfer();
    QCOMPARE(first.size(), 11);
    QCOMPARE(first.at(1) + first.at(2) + first.at(3), url.toLatin1() + blanks(22));
    QCOMPARE(first.at(4), blanks(24));
    QByteArray signBlocks;
    for (int i = 5; i < 11; ++i)
        signBlocks += first.at(i);
    QCOMPARE(signBlocks, sign.toLatin1() + blanks(16));
    rig.cr.send(Sim::qrRequest(12));
    QVERIFY(takeBlock(rig.cr).stop);

    // A reprint starts over at the image with the same blocks.
    QCOMPARE(transfer(), first);
    rig.cr.send(Sim::qrRequest(12));
    QVERIFY(takeBlock(rig.cr).stop);

    // Block 1 in the middle of a transfer starts it over too.
    rig.cr.send(Sim::qrRequest(1));
    rig.cr.send(Sim::qrRequest(2));
    rig.cr.send(Sim::qrRequest(1));
    QVERIFY(takeBlock(rig.cr).image);
    QCOMPARE(takeBlock(rig.cr).data, first.at(1));
    QVERIFY(takeBlock(rig.cr).image);
}

// Steps of a dialogue, one a line:
//   "scan X", "scan X+Y" (in one go, no pass between), "counters N",
//   "report sale|return|cancel|refused" (the register registers a position
//   and its count follows), "close N" (close request with N alcohol
//   positions), "expect ping|cancel|barcode S|indicate C|close A",
//   "message TEXT", "requested N [PRICE]" (closeBillRequest with N
//   positions, the first at that price), "requested none", "silent ping"
//   (the next ping goes unanswered), "ean sales" (cr/enable_sells_by_ean).
// At the end every frame the program sent must have been expected.
void TestM180RegTransport::dialogues_data()
{
    QTest::addColumn<QStringList>("steps");

    // The usual start of a cheque, one bottle scanned and answered. Rows add to it what happens
    // next; the position counts only after a "report sale".
    const QStringList alcoholSale{"scan ALC", "expect indicate 2", "scan MARK1", "expect ping",
                                  "expect barcode 1"};
    // The codes may come in either order; after a mark, indication 1 asks for the EAN.
    QTest::newRow("mark first") << QStringList{
        "scan MARK1", "expect indicate 1", "message Отсканируйте EAN-13",
        "scan ALC",   "expect ping",       "expect barcode 1"};
    QTest::newRow("both codes before a pass")
        << QStringList{"scan ALC+MARK1", "expect ping", "expect barcode 1", "expect indicate 2"};
    QTest::newRow("beer by EAN") << QStringList{"ean sales",
                                                "scan BEER",
                                                "expect ping",
                                                "expect barcode 0",
                                                "message Неалкогольный товар",
                                                "message Пиво Жигулевское"};
    QTest::newRow("type 100 by EAN")
        << QStringList{"ean sales", "scan JUICE", "expect ping", "expect barcode 0"};
    // Beer is in the products table, yet with the setting off its EAN alone is not enough and the
    // mark is asked for.
    QTest::newRow("EAN sales off") << QStringList{"scan BEER", "expect indicate 2"};
    // Beer is also in the cheque that seedDatabase() stores. Having no mark, it is not taken for
    // sold before, nor as a repeat within this cheque: both positions reach the core.
    QTest::newRow("EAN sale twice, after a stored one")
        << QStringList{"ean sales",   "scan BEER", "expect ping",      "expect barcode 0",
                       "report sale", "scan BEER", "expect ping",      "expect barcode 0",
                       "report sale", "close 2",   "requested 2 45000"};
    QTest::newRow("12 characters")
        << QStringList{"scan SHORT",
                       "message Штрихкод не распознан. Попробуйте переключить раскладку "
                       "клавиатуры"};
    // The same 12 characters that give a message in the row above, scanned after an answer, make
    // the transport ping again and repeat that answer.
    QTest::newRow("12 characters answer again")
        << alcoholSale + QStringList{"scan SHORT", "expect ping", "expect barcode 1"};
    // The report puts Mark1 into the copy and raises the register's counts with it, so the second
    // scan finds no mismatch and gets status 2 for the repeated mark.
    QTest::newRow("mark already in the cheque") << alcoholSale
            + QStringList{"report sale",
                          "scan ALC",
                          "expect indicate 2",
                          "scan MARK1",
                          "expect ping",
                          "expect barcode 2",
                          "message Товар уже есть в чеке",
                          "message Этот штрихкод уже есть в чеке"};
    // Status 4 comes from the stored cheque: the mark was sold in an earlier one, not in this one.
    QTest::newRow("mark sold before")
        << QStringList{"scan ALC",    "expect indicate 2", "scan SOLD",
                       "expect ping", "expect barcode 4",  "message Товар уже продавался ранее"};
    // Neither the EAN nor the mark's alcohol code is in the table. The sale is still allowed with
    // status 1, and the cashier is told that no name will be printed.
    QTest::newRow("unknown product") << QStringList{
        "scan UNKNOWN",     "expect indicate 2",
        "scan UMARK",       "expect ping",
        "expect barcode 1", "message Товар не найден. Наименование распечатано не будет."};
    // The register counts two bottles while the program has none. The program cannot know their
    // marks, so it has the register cancel the cheque, indicates 3 and asks for the scan again
    // with 2.
    QTest::newRow("count mismatch before an answer")
        << QStringList{"counters 2",         "scan ALC+MARK1",
                       "expect ping",        "expect cancel",
                       "expect indicate 3",  "expect indicate 2",
                       "message Сброс чека", "message Аннуляция чека на кассе"};
    // Here it is the program that has a position too many. It drops its own copy and sends no
    // cancel, as the register has no bottle to cancel; the close with 0 positions that follows
    // then agrees.
    QTest::newRow("mismatch without alcohol on the register")
        << alcoholSale + QStringList{"report sale",        "counters 0",        "scan ALC+MARK2",
                                     "expect ping",        "expect indicate 3", "expect indicate 2",
                                     "message Сброс чека", "close 0",           "requested 0"};
    // An unanswered ping gives counts of zero, which agree with the empty copy, so the sale goes
    // on.
    QTest::newRow("unanswered ping reads as zeros") << QStringList{
        "silent ping", "scan ALC+MARK1", "expect ping", "expect barcode 1", "expect indicate 2"};
    // One position here against two in the request: the transport refuses by itself, and the core
    // is not asked.
    QTest::newRow("count mismatch at the close") << alcoholSale
            + QStringList{"report sale", "close 2", "expect close 1",
                          "message Несовпадение количества позиций в ККМ и в программе",
                          "requested none"};
    // A return reaches the core with its price and sum negative, though the register reports them
    // as positive.
    QTest::newRow("return") << alcoholSale
            + QStringList{"report return", "close 1", "requested 1 -45000"};
    // The second scan finds Mark1 in the cheque and gets status 2, but it also tells the transport
    // which bottle the following cancellation is for.
    QTest::newRow("sale and cancellation")
        << alcoholSale + QStringList{"report sale",   "scan ALC",    "expect indicate 2",
                                     "scan MARK1",    "expect ping", "expect barcode 2",
                                     "report cancel", "close 0",     "requested 0"};
    // A registration the register refused leaves the copy as it was, so closing with 0 positions
    // agrees.
    QTest::newRow("refused registration adds nothing")
        << alcoholSale + QStringList{"report refused", "close 0", "requested 0"};
    QTest::newRow("cancellation that finds nothing")
        << QStringList{"report cancel", "message Ошибка аннуляции. Товар не найден в чеке"};
}

void TestM180RegTransport::dialogues()
{
    QFETCH(QStringList, steps);
    // The setting is saved before the rig is built, so it is in force when the transport starts.
    if (steps.contains("ean sales")) {
        Settings::setCrEnableSellsByEan(true);
        QVERIFY(Settings().save());
    }
    Rig rig;
    // Counts the frames the steps claim; it is compared with all frames the register got once the
    // steps are done.
    int expected = 0;
    for (const QString &step : qAsConst(steps)) {
        const QStringList words = step.split(' ');
        const QString verb = words.at(0);
        const QString arg = words.value(1);
        if (verb == "scan") {
            const QStringList codes = arg.split('+');
            // Codes joined by "+" go in through one call in the worker thread, so no poll can come
            // between them.
            rig.run([&] {
                for (const QString &code : codes)
                    rig.transport->sendBarcode(codeOf(code));
            });
        } else if (verb == "counters") {
            Sim::Counters counters = rig.cr.counters();
            // Sets both counts to one number and leaves the rest of the register's state alone.
            counters.positionsCount = counters.alcPositionsCount = quint8(arg.toInt());
            rig.cr.setCounters(counters);
        } else if (verb == "silent") {
            // An empty list of replies makes the next ping go unanswered.
            rig.cr.script(Sim::Ping, {});
        } else if (verb == "report") {
            Sim::Position position;
            Sim::Counters counters = rig.cr.counters();
            position.position = quint8(counters.positionsCount + 1);
            if (arg == "return")
                position.operation = 1;
            if (arg == "cancel")
                position.operation = 2;
            if (arg == "refused")
                position.result = 1;
            // The counts are changed before the report is sent, so a ping that follows it finds
            // them in agreement.
            if (arg != "refused") {
                // A return adds a position just as a sale does; a cancellation takes one off. At 0
                // it stays 0, since -1 put into one byte would be 255 positions.
                const int change = arg == "cancel" ? -1 : 1;
                counters.positionsCount = quint8(qMax(0, counters.positionsCount + change));
                counters.alcPositionsCount = quint8(qMax(0, counters.alcPositionsCount + change));
                rig.cr.setCounters(counters);
            }
            rig.cr.send(Sim::positionReport(position));
            QVERIFY(rig.sync());
        } else if (verb == "close") {
            Sim::CloseHeader header;
            header.positionsCount = header.alcPositionsCount = quint8(arg.toInt());
            rig.cr.send(Sim::closeRequest(header));
            QVERIFY(rig.sync());
        } else if (verb == "expect") {
            ++expected;
            const QMap<QString, quint32> types{{"ping", Sim::Ping},
                                               {"cancel", Sim::CancelBill},
                                               {"barcode", Sim::BarcodeAnswer},
                                               {"indicate", Sim::Indicate},
                                               {"close", Sim::CloseAnswer}};
            // Takes a frame by its type and not the next one to arrive, so the order of "expect"
            // steps does not by itself prove the order on the line.
            const Sim::Frame frame = rig.cr.take(types.value(arg));
            QVERIFY2(!frame.isNull(), qPrintable(step));
            // Where the value to compare stands in each payload: the status of a product answer,
            // the indication, and the answer to a close request. Ping and cancel have no such
            // value.
            const QMap<QString, int> valueAt{{"barcode", 5}, {"indicate", 4}, {"close", 8}};
            if (valueAt.contains(arg))
                QCOMPARE(Sim::field(frame.payload, valueAt.value(arg), 1),
                         quint64(words.at(2).toInt()));
        } else if (verb == "message") {
            // The text begins after "message ", which is eight characters, and may contain blanks
            // itself. A failure prints the messages that did come.
            QVERIFY2(rig.hasMessage(step.mid(8)), qPrintable(rig.texts().join(" | ")));
        } else if (verb == "requested") {
            QVERIFY(rig.sync());
            if (arg == "none") {
                QCOMPARE(rig.closeRequests->count(), 0);
                continue;
            }
            // Exactly one request in the whole dialogue, so a row can close one cheque that gets
            // as far as the core.
            QCOMPARE(rig.closeRequests->count(), 1);
            const BillItem bill = rig.lastRequest();
            QCOMPARE(bill.positions.size(), arg.toInt());
            // With positions in the bill the step needs a price as its third word; "requested 0"
            // has none and must not reach the lines below.
            if (!bill.positions.isEmpty()) {
                QCOMPARE(bill.positions.at(0).price, words.at(2).toInt());
                QCOMPARE(bill.positions.at(0).sum, qint64(words.at(2).toInt()));
            }
        }
    }
    // A few more passes: nothing else goes out.
    QTest::qWait(10 * PollMs);
    QVERIFY(rig.sync());
    // Finds frames that no step asked for, such as an indication too many or a cancel that should
    // not have been sent.
    QCOMPARE(rig.cr.frames().size(), expected);
    QCOMPARE(rig.errors->count(), 0);
}

void TestM180RegTransport::framesAcrossReads_data()
{
    Sim::Position sale;
    Sim::CloseHeader close;
    const QByteArray report = Sim::positionReport(sale);
    const QByteArray request = Sim::closeRequest(close);
    // A sound request for a QR block with its last byte, the sum, raised by one; type and length
    // stay right, so the frame's end can still be found.
    QByteArray bad = Sim::qrRequest(1);
    bad[bad.size() - 1] = char(bad.at(bad.size() - 1) + 1);
    // The register gets no answer to a spoilt close request and sends the
    // request again; the position it reported stays reported once.
    QByteArray spoiltRequest = request;
    // The XOR with a non-zero number changes the sum byte whatever it was.
    spoiltRequest[spoiltRequest.size() - 1]
        = char(spoiltRequest.at(spoiltRequest.size() - 1) ^ 0x5A);
    // The head of a frame whose body never comes.
    const QByteArray stale = QByteArray::fromHex("11223344") + QByteArray::fromHex("3000") + "abc";

    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<int>("errors");
    QTest::newRow("two frames in one read")
        << QByteArray() << QList<QByteArray>{report + request} << 0;
    // The close request has 79 bytes and comes in three pieces of 20, 30 and 29, the first of them
    // directly behind the report.
    QTest::newRow("a frame split over passes")
        << QByteArray()
        << QList<QByteArray>{report + request.left(20), request.mid(20, 30), request.mid(50)} << 0;
    // Cut after three bytes, in the middle of the type code, so not even the kind of frame is
    // known after the first read.
    QTest::newRow("a head split") << QByteArray()
                                  << QList<QByteArray>{report.left(3), report.mid(3) + request}
                                  << 0;
    QTest::newRow("a bad sum between good frames")
        << QByteArray() << QList<QByteArray>{report + bad + request} << 1;
    QTest::newRow("a stale tail") << stale << QList<QByteArray>{report + request} << 1;
    // The spoilt request gives an error and does not touch the position reported ahead of it, so
    // the sound one still agrees in its counts.
    QTest::newRow("a spoilt close request sent again")
        << QByteArray() << QList<QByteArray>{report + spoiltRequest, request} << 1;
}

void TestM180RegTransport::framesAcrossReads()
{
    QFETCH(QByteArray, before);
    QFETCH(QList<QByteArray>, reads);
    QFETCH(int, errors);
    Rig rig;
    // The bottle is scanned first, so that its mark can be looked for in the cheque that comes out
    // of the frames.
    rig.scan(AlcoholEan);
    rig.scan(Mark1);
    QVERIFY(!rig.cr.take(Sim::BarcodeAnswer).isNull());
    if (!before.isEmpty()) {
        // A frame that never comes whole is dropped before the good ones.
        rig.cr.send(before);
        // Waits for the stale part to be given up. Good frames sent sooner would be taken as the
        // rest of its payload.
        QTRY_COMPARE(rig.errors->count(), errors);
    }
    for (int i = 0; i < reads.size(); ++i) {
        rig.cr.send(reads.at(i));
        // Passes go by between the reads.
        QTest::qWait(5 * PollMs);
    }
    QTRY_COMPARE(rig.closeRequests->count(), 1);
    QCOMPARE(rig.lastRequest().positions.size(), 1);
    QCOMPARE(rig.lastRequest().positions.at(0).pdf, Mark1);
    QVERIFY(rig.sync());
    // Asked again after sync(), to find a request that was handed on twice.
    QCOMPARE(rig.closeRequests->count(), 1);
    QCOMPARE(rig.errors->count(), errors);
    for (const QList<QVariant> &error : qAsConst(*rig.errors)) {
        const ServiceError value = error.at(0).value<ServiceError>();
        QCOMPARE(value.message, QString("Ошибочная посылка от ККМ"));
        QCOMPARE(value.serviceId, 0);
    }
}

void TestM180RegTransport::emptyFrameOrNoiseAheadOfTheReports_data()
{
    const QByteArray sum(1, '\0');
    QTest::addColumn<QByteArray>("ahead");
    // An empty frame comes in two forms, with and without a sum byte after its head, and both have
    // to leave the following frame readable.
    QTest::newRow("indicate answer") << Sim::frame(Sim::IndicateAnswer, QByteArray());
    QTest::newRow("indicate answer with its sum byte")
        << Sim::frame(Sim::IndicateAnswer, QByteArray()) + sum;
    QTest::newRow("wait for the mark with its sum byte")
        << Sim::frame(Sim::WaitPdf, QByteArray()) + sum;
    QTest::newRow("state query with its sum byte")
        << Sim::frame(Sim::StateQuery, QByteArray()) + sum;
    // 0x5a does not begin any type code the register sends, so it can be passed over at once.
    QTest::newRow("one noise byte") << QByteArray("\x5a");
}

void TestM180RegTransport::emptyFrameOrNoiseAheadOfTheReports()
{
    QFETCH(QByteArray, ahead);
    Rig rig;
    rig.scan(AlcoholEan);
    rig.scan(Mark1);
    QVERIFY(!rig.cr.take(Sim::BarcodeAnswer).isNull());
    Sim::Counters counters;
    // The register counts the bottle from here on, in step with the report sent below.
    counters.positionsCount = counters.alcPositionsCount = 1;
    rig.cr.setCounters(counters);
    // Each in a read of its own, as the register sends them apart.
    for (const QByteArray &bytes :
         {ahead, Sim::positionReport(Sim::Position()), Sim::closeRequest(Sim::CloseHeader())}) {
        QVERIFY(rig.cr.send(bytes));
        // Waits until the transport has read everything before the next bytes are sent, so the
        // terminal cannot join them into one read.
        QVERIFY(waitFor([&] { return rig.pty.waitingAtSlave() == 0; }));
    }
    QTRY_COMPARE(rig.closeRequests->count(), 1);
    QCOMPARE(rig.lastRequest().positions.size(), 1);
    QCOMPARE(rig.lastRequest().positions.at(0).pdf, Mark1);
    QVERIFY(rig.sync());
    QCOMPARE(rig.errors->count(), 0);
    // This message would mean that the report was lost behind the bytes ahead of it and the close
    // request found an empty cheque.
    QVERIFY(!rig.texts().contains("Несовпадение количества позиций в ККМ и в программе"));
}

void TestM180RegTransport::loneTypeCodeByteOnAnIdleLine_data()
{
    // The first byte of each type code the register sends (its lowest: the
    // codes go little-endian); four codes share 0x11.
    QTest::addColumn<QByteArray>("noise");
    for (const quint8 first : {0x11, 0x78, 0x88, 0xBB, 0x98, 0x10, 0x99, 0x21}) {
        const QByteArray noise(1, char(first));
        // The row's name is the byte in hex.
        QTest::newRow(noise.toHex().constData()) << noise;
    }
}

void TestM180RegTransport::loneTypeCodeByteOnAnIdleLine()
{
    QFETCH(QByteArray, noise);
    LogCapture log;
    Rig rig;
    rig.run([&] {
        M180RegTransport::Timing timing = rig.transport->timing();
        // Shortened so that the row does not wait a second for the byte to be given up. It is set
        // in the worker thread, where the transport uses it.
        timing.staleTailMs = 200;
        rig.transport->setTiming(timing);
    });
    QVERIFY(rig.cr.send(noise));
    // The line stays quiet until the transport gives up on the byte.
    const QString skipped = QStringLiteral("Пропущено байт от ККМ вне посылок: 1 (%1)")
                                .arg(QString::fromLatin1(noise.toHex()));
    const QString cut = QStringLiteral("Посылка от ККМ не пришла целиком, отброшено байт: 1");
    // Either warning ends the wait, so a wrong one fails at the check below and need not run into
    // the time limit. The expected warning counts the byte as noise between frames; the other
    // would call it a frame cut short.
    QVERIFY(waitFor([&] {
        const QStringList warnings = log.warnings();
        return warnings.contains(skipped) || warnings.contains(cut);
    }));
    // The byte is gone from the buffer: a frame that comes after it is read from its own first
    // byte.
    QVERIFY(rig.sync());
    QVERIFY2(log.warnings().contains(skipped), qPrintable(log.warnings().join('\n')));
    QVERIFY(!log.warnings().contains(cut));
    // The cashier is not told: the byte was never a frame.
    QCOMPARE(rig.errors->count(), 0);
}

void TestM180RegTransport::byteStreamsAsTheTransportReadsThem_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    // What the transport must make of them; -1: listed only.
    QTest::addColumn<int>("queries");
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("skipped");

    const QByteArray query = Sim::stateQuery();
    // An empty frame as the simulator builds it, head only. The rows add the sum byte where they
    // want one.
    const QByteArray empty = Sim::frame(Sim::IndicateAnswer, QByteArray());
    const QByteArray sum(1, '\0');
    const QByteArray noise("\x5a");
    QTest::newRow("a state query") << QList<QByteArray>{query} << 1 << 0 << 0;
    QTest::newRow("an empty frame, then a state query")
        << QList<QByteArray>{empty + query} << 1 << 0 << 0;
    // The sum byte belongs to the frame before it and is not counted as noise. The next two rows
    // show the same when it comes in a later read, with the query or alone.
    QTest::newRow("an empty frame with its sum byte, then a state query")
        << QList<QByteArray>{empty + sum + query} << 1 << 0 << 0;
    QTest::newRow("an empty frame, its sum byte in the next read")
        << QList<QByteArray>{empty, sum + query} << 1 << 0 << 0;
    QTest::newRow("an empty frame, its sum byte alone in the next read")
        << QList<QByteArray>{empty, sum, query} << 1 << 0 << 0;
    // The empty frame is a state query itself, so there are two with the one that follows.
    QTest::newRow("an empty state query with its sum byte")
        << QList<QByteArray>{Sim::frame(Sim::StateQuery, QByteArray()) + sum + query} << 2 << 0
        << 0;
    QTest::newRow("noise before a frame") << QList<QByteArray>{noise + query} << 1 << 0 << 1;
    QTest::newRow("noise between frames")
        << QList<QByteArray>{query + noise + query} << 2 << 0 << 1;
    QTest::newRow("noise between frames, alone in a read")
        << QList<QByteArray>{query, noise, query} << 2 << 0 << 1;
    // 11 22 33 may be the start of a type code, so the bytes have to be kept until the next read
    // shows that no head follows; then all three count as passed over.
    QTest::newRow("three noise bytes that start a head, then a frame")
        << QList<QByteArray>{QByteArray::fromHex("11 22 33"), query} << 1 << 0 << 3;
    QTest::newRow("noise after an empty frame's sum byte")
        << QList<QByteArray>{empty + sum + noise + query} << 1 << 0 << 1;
    // A byte inside a frame spoils that frame: listed.
    QByteArray inHead = query;
    // The byte shifts the rest of the first query. Only the second one is asked to come through;
    // what the spoilt bytes count as is left open.
    inHead.insert(2, noise);
    QTest::newRow("noise inside a head") << QList<QByteArray>{inHead + query} << 1 << -1 << -1;
    QByteArray inPayload = query;
    inPayload.insert(7, noise);
    QTest::newRow("noise inside a payload")
        << QList<QByteArray>{inPayload + query} << 1 << -1 << -1;
    // Every type the register sends at the bounds of its length, each
    // followed by a state query: the stream stays in step.
    QList<QByteArray> bounds;
    int markers = 0;
    for (quint32 type : {Sim::PingAnswer, Sim::PositionReport, Sim::WaitPdf, Sim::CloseRequest,
                         Sim::QrRequest, Sim::IndicateAnswer, Sim::CancelAnswer, Sim::StateQuery,
                         Sim::Control, Sim::ForceCloseAnswer, Sim::BillPrinted}) {
        for (int length : {0, 1, 72, 255}) {
            bounds << Sim::frame(type, QByteArray(length, '\x03')) + query;
            // Counts the state queries to expect: one behind every frame, and one more where the
            // frame is a state query itself. Eleven types at four lengths make 44, plus 4, so 48.
            markers += type == Sim::StateQuery ? 2 : 1;
        }
    }
    // Errors are not checked, since a frame too short for its fields may give one. That nothing is
    // passed over shows that the end of each frame was found.
    QTest::newRow("every type at its length bounds, one read each") << bounds << markers << -1 << 0;
    QByteArray all;
    for (const QByteArray &b : qAsConst(bounds))
        all += b;
    QTest::newRow("every type at its length bounds, one read")
        << QList<QByteArray>{all} << markers << -1 << 0;
    // 255 is the longest payload taken. At 256 the head is not believed, and head, payload and
    // sum, 263 bytes, are passed over until the query is found.
    QTest::newRow("a length past any the register sends")
        << QList<QByteArray>{Sim::frame(Sim::PingAnswer, QByteArray(256, '\x03')) + query} << 1 << 0
        << 6 + 256 + 1;
}

void TestM180RegTransport::byteStreamsAsTheTransportReadsThem()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(int, queries);
    QFETCH(int, errors);
    QFETCH(int, skipped);
    Rig rig;
    const Outcome o = feed(rig, reads);
    qInfo().noquote() << o.text();
    if (queries >= 0)
        QCOMPARE(o.queries, queries);
    if (errors >= 0)
        QCOMPARE(o.errors, errors);
    if (skipped >= 0)
        QCOMPARE(o.skipped, skipped);
    // None of the rows ends in an unfinished frame, so none may have a part of a frame dropped.
    QCOMPARE(o.dropped, 0);
}

void TestM180RegTransport::soundStreamSplitAtEveryOffset()
{
    // Empty frames with and without their sum byte, a report and the
    // register's queries, cut in two at every offset: read as when whole.
    Sim::Position refused;
    // A refused position adds nothing to the cheque, so the stream can be fed to one rig again and
    // again without filling it.
    refused.result = 1;
    const QByteArray stream = Sim::frame(Sim::IndicateAnswer, QByteArray()) + Sim::stateQuery()
        + Sim::frame(Sim::WaitPdf, QByteArray()) + QByteArray(1, '\0')
        + Sim::positionReport(refused) + Sim::frame(Sim::BillPrinted, QByteArray())
        + Sim::stateQuery();
    Rig rig;
    // The uncut stream sets the standard, warnings and errors included; every cut has to give the
    // same text.
    const Outcome whole = feed(rig, {stream});
    qInfo().noquote() << "whole:" << whole.text();
    QCOMPARE(whole.queries, 2);
    QStringList different;
    for (int at = 1; at < stream.size(); ++at) {
        const Outcome split = feed(rig, {stream.left(at), stream.mid(at)});
        // Differences are collected and not failed at once, so one run lists all the offsets that
        // go wrong.
        if (split.text() != whole.text())
            different << QStringLiteral("cut at %1: %2").arg(at).arg(split.text());
    }
    QVERIFY2(different.isEmpty(), qPrintable(different.join('\n')));
}

void TestM180RegTransport::reportDuringThePing()
{
    Rig rig;
    // The register's report comes before its ping answer: the answer is
    // taken by its type, the report waits for the next pass. The answer
    // counts the reported position already.
    Sim::Counters counters;
    counters.positionsCount = counters.alcPositionsCount = 1;
    // The ping is answered with two frames, and the first is not the answer. The transport has to
    // find its answer by type and keep the report.
    rig.cr.script(Sim::Ping, {Sim::positionReport(Sim::Position()), Sim::pingAnswer(counters)});
    rig.run([&] {
        rig.transport->sendBarcode(AlcoholEan);
        rig.transport->sendBarcode(Mark1);
    });
    // Status 1 though the answer counts one bottle and the copy had none yet: comparing 1 with 0
    // without regard to the waiting report would reset the cheque.
    QCOMPARE(Sim::field(rig.cr.take(Sim::BarcodeAnswer).payload, 5, 1), 1u);
    Sim::CloseHeader close;
    rig.cr.send(Sim::closeRequest(close));
    QTRY_COMPARE(rig.closeRequests->count(), 1);
    // The position in the bill is the one reported during the ping, joined to the codes that were
    // scanned before it.
    const BillItem bill = rig.lastRequest();
    QCOMPARE(bill.positions.size(), 1);
    QCOMPARE(bill.positions.at(0).ean, AlcoholEan);
    QCOMPARE(bill.positions.at(0).pdf, Mark1);
    // The register's cheque was kept.
    QCOMPARE(rig.cr.count(Sim::CancelBill), 0);
    QVERIFY(!rig.texts().contains("Сброс чека"));
    QCOMPARE(rig.errors->count(), 0);
}

void TestM180RegTransport::spoiltPingAnswerWhileAVerdictIsAwaited()
{
    Rig rig;
    // Rig has no spy for this signal, so the test adds one; closeBillLeft would mean that the
    // transport gave up the cheque waiting for its verdict.
    QSignalSpy left(rig.relay.data(), &Relay::closeBillLeft);
    rig.scan(AlcoholEan);
    rig.scan(Mark1);
    QVERIFY(!rig.cr.take(Sim::BarcodeAnswer).isNull());
    Sim::Counters counters;
    counters.positionsCount = counters.alcPositionsCount = 1;
    rig.cr.setCounters(counters);
    QVERIFY(
        rig.cr.send(Sim::positionReport(Sim::Position()) + Sim::closeRequest(Sim::CloseHeader())));
    QTRY_COMPARE(rig.closeRequests->count(), 1);

    // The UTM is slow; the cashier scans the next customer's bottle, and
    // the register's count in its ping answer is spoilt on the line to 0,
    // as a cheque left would read.
    QByteArray spoilt = Sim::pingAnswer(counters);
    // Payload byte 19 is the count of alcohol positions, behind the six bytes of the head. The sum
    // is left as it was, which makes the frame recognisable as unsound.
    spoilt[6 + 19] = '\0';
    rig.cr.script(Sim::Ping, {spoilt});
    rig.scan(AlcoholEan);
    rig.scan(Mark2);
    // Asked again, the register answers soundly: the bottle is answered
    // after the first cheque's ping, the spoilt one and the one asked again.
    QVERIFY(!rig.cr.take(Sim::BarcodeAnswer).isNull());
    QCOMPARE(rig.cr.count(Sim::Ping), 3);
    QVERIFY(rig.sync());
    QCOMPARE(left.count(), 0);

    // The verdict of the cheque the register still holds is written.
    rig.closeBill(1, "https://check.egais.ru?id=1", "SIGNATURE");
    // The answer to the close can reach the register only if the waiting cheque outlived the
    // spoilt ping.
    const Sim::Frame answer = rig.cr.take(Sim::CloseAnswer);
    QVERIFY(!answer.isNull());
    QCOMPARE(Sim::field(answer.payload, 8, 1), 0u);
    QCOMPARE(left.count(), 0);
}

void TestM180RegTransport::spoiltPingAnswerAskedAgain_data()
{
    // The byte of the ping answer spoilt on the line, counted from the
    // frame's start; the counts are the payload's bytes 18 and 19.
    QTest::addColumn<int>("spoiltByte");
    // The payload has 20 bytes, so the sum stands at 6 + 20, right behind them.
    QTest::newRow("its sum") << 6 + 20;
    QTest::newRow("the register's number") << 6 + 0;
    QTest::newRow("the cheque's number") << 6 + 16;
    // A count read as it came would reset the sale and cancel the cheque.
    QTest::newRow("the count of positions") << 6 + 18;
    QTest::newRow("the count of alcohol positions") << 6 + 19;
}

void TestM180RegTransport::spoiltPingAnswerAskedAgain()
{
    QFETCH(int, spoiltByte);
    Rig rig;
    rig.scan(AlcoholEan);
    rig.scan(Mark1);
    QVERIFY(!rig.cr.take(Sim::BarcodeAnswer).isNull());
    Sim::Counters counters;
    counters.positionsCount = counters.alcPositionsCount = 1;
    rig.cr.setCounters(counters);
    QVERIFY(rig.cr.send(Sim::positionReport(Sim::Position())));
    // The report has to be in the copy before the next scan, or the register's count of one would
    // be a true mismatch.
    QVERIFY(rig.sync());

    // The second bottle's ping is answered with a byte of the frame spoilt
    // on the line; asked again, the register answers soundly.
    QByteArray spoilt = Sim::pingAnswer(counters);
    // One flipped bit: a count of 1 becomes 0x41, which is 65. Payload and sum no longer agree,
    // whichever of the two holds the byte.
    spoilt[spoiltByte] = char(spoilt.at(spoiltByte) ^ 0x40);
    // One scripted reply, for the next ping alone; the ping sent after it is answered from the
    // counters.
    rig.cr.script(Sim::Ping, {spoilt});
    rig.run([&] {
        rig.transport->sendBarcode(AlcoholEan);
        rig.transport->sendBarcode(Mark2);
    });
    const Sim::Frame answer = rig.cr.take(Sim::BarcodeAnswer);
    QVERIFY(!answer.isNull());
    QCOMPARE(Sim::field(answer.payload, 5, 1), 1u);
    QVERIFY(rig.sync());
    // The sale goes on: the copy agrees with the register's counts.
    QVERIFY(!rig.texts().contains("Сброс чека"));
    QVERIFY(!rig.texts().contains("Несовпадение количества позиций в ККМ и в программе"));
    QCOMPARE(rig.cr.count(Sim::CancelBill), 0);
    for (const Sim::Frame &frame : rig.cr.frames()) {
        // Indication 3 is part of a reset, as the dialogues show, so its absence proves again that
        // the cheque was kept.
        if (frame.type == Sim::Indicate)
            QVERIFY(Sim::field(frame.payload, 4, 1) != 3u);
    }
    // The frame itself is told to be unsound.
    QCOMPARE(rig.errors->count(), 1);
    QCOMPARE(rig.errors->at(0).at(0).value<ServiceError>().message,
             QStringLiteral("Ошибочная посылка от ККМ"));

    // The register registers the second bottle and asks to close the
    // cheque of both: it goes to the core and its verdict to the register.
    Sim::Position second;
    second.position = 2;
    Sim::CloseHeader header;
    header.positionsCount = header.alcPositionsCount = 2;
    // Two bottles at 45000 each.
    header.totalSumm = header.paymentByCash = 90000;
    QVERIFY(rig.cr.send(Sim::positionReport(second) + Sim::closeRequest(header)));
    QTRY_COMPARE(rig.closeRequests->count(), 1);
    const BillItem bill = rig.lastRequest();
    QCOMPARE(bill.positions.size(), 2);
    QCOMPARE(bill.positions.at(0).pdf, Mark1);
    QCOMPARE(bill.positions.at(1).pdf, Mark2);
    rig.closeBill(1, "https://check.egais.ru?id=2", "SIGNATURE");
    const Sim::Frame close = rig.cr.take(Sim::CloseAnswer);
    QVERIFY(!close.isNull());
    QCOMPARE(Sim::field(close.payload, 8, 1), 0u);
}

void TestM180RegTransport::longCheque_data()
{
    // The register counts its positions in one byte: the ping before the
    // last bottle and the close request count them modulo 256.
    QTest::addColumn<int>("bottles");
    // In one byte 256 is 0, 257 is 1 and 300 is 44, while the copy holds the full number. Compared
    // directly, 0 against 256 would refuse the close.
    QTest::newRow("256 bottles") << 256;
    QTest::newRow("257 bottles, the last one after 256") << 257;
    QTest::newRow("300 bottles") << 300;
}

void TestM180RegTransport::longCheque()
{
    QFETCH(int, bottles);
    Rig rig;
    // The bottles before the last, as the register reports them.
    Sim::Position position;
    position.price = position.sum = 10000;
    QByteArray reports;
    // These bottles are reported without having been scanned, so they have no marks, but they
    // count as positions all the same. The loop stops one short, as the last bottle takes the
    // usual way through scan and answer.
    for (int i = 1; i < bottles; ++i) {
        position.position = quint8(i);
        reports += Sim::positionReport(position);
    }
    Sim::Counters counters;
    // For 257 bottles this is 256, sent as 0: the register seems to have an empty cheque when the
    // last bottle is scanned, and no reset may come of it.
    counters.positionsCount = counters.alcPositionsCount = quint8(bottles - 1);
    rig.cr.setCounters(counters);
    QVERIFY(rig.cr.send(reports));
    QVERIFY(rig.sync());

    // The last one scanned: the register gets its product answer.
    rig.scan(AlcoholEan);
    rig.scan(Mark1);
    const Sim::Frame answer = rig.cr.take(Sim::BarcodeAnswer);
    QVERIFY2(!answer.isNull(), qPrintable(rig.texts().join('\n')));
    QCOMPARE(Sim::field(answer.payload, 5, 1), 1u);
    position.position = quint8(bottles);
    Sim::CloseHeader header;
    header.positionsCount = header.alcPositionsCount = quint8(bottles);
    QVERIFY(rig.cr.send(Sim::positionReport(position) + Sim::closeRequest(header)));
    QTRY_COMPARE(rig.closeRequests->count(), 1);
    // The bill holds every bottle, not the number the header's single byte can express.
    QCOMPARE(rig.lastRequest().positions.size(), bottles);
    QCOMPARE(rig.lastRequest().positions.last().pdf, Mark1);

    rig.closeBill(1, "https://check.egais.ru?id=1", "SIGNATURE");
    const Sim::Frame close = rig.cr.take(Sim::CloseAnswer);
    QVERIFY(!close.isNull());
    QCOMPARE(Sim::field(close.payload, 8, 1), 0u);
    QCOMPARE(rig.cr.count(Sim::CancelBill), 0);
    QVERIFY(!rig.texts().contains("Несовпадение количества позиций в ККМ и в программе"));
}

void TestM180RegTransport::closeRequestRepeatedWhileTheCoreDecides_data()
{
    QTest::addColumn<bool>("bottle");
    QTest::newRow("goods without marks") << false;
    QTest::newRow("a bottle") << true;
}

void TestM180RegTransport::closeRequestRepeatedWhileTheCoreDecides()
{
    QFETCH(bool, bottle);
    Rig rig;
    // Goods without marks match the empty copy here; a bottle is the
    // position the register reported.
    Sim::CloseHeader header;
    if (!bottle) {
        header.alcPositionsCount = 0;
        header.nonAlcPositionsCount = 1;
    }
    const QByteArray close = Sim::closeRequest(header);
    // The bottle's report goes ahead of the request in the same write; the goods without marks
    // need none.
    rig.cr.send(bottle ? Sim::positionReport(Sim::Position()) + close : close);
    QVERIFY(waitFor([&] { return rig.closeRequests->count() == 1; }));
    // Left without an answer (the core waits for another UTM exchange), the
    // register asks again, more than once.
    LogCapture log;
    rig.cr.send(close);
    rig.cr.send(close);
    QVERIFY(rig.sync());
    QCOMPARE(rig.closeRequests->count(), 1);
    // Both repeats were seen and logged, and neither reached the core nor was answered.
    QCOMPARE(log.warnings().filter("Повторный запрос на закрытие чека").size(), 2);
    QCOMPARE(rig.cr.count(Sim::CloseAnswer), 0);

    // The verdict answers the register once.
    rig.closeBill(1, "https://check.egais.ru?id=1", "SIGNATURE");
    QVERIFY(!rig.cr.take(Sim::CloseAnswer).isNull());
    QVERIFY(rig.sync());
    // Three requests and one answer: the verdict is not written again for each repeat that came
    // before it.
    QCOMPARE(rig.cr.count(Sim::CloseAnswer), 1);

    // The register did not hear it and asks again: the same verdict, and
    // the cheque is not handed on a second time.
    rig.cr.send(close);
    const Sim::Frame again = rig.cr.take(Sim::CloseAnswer);
    QVERIFY(!again.isNull());
    QCOMPARE(Sim::field(again.payload, 8, 1), 0u);
    QVERIFY(rig.sync());
    QCOMPARE(rig.closeRequests->count(), 1);

    // The next cheque's request goes to the core again.
    header.billNumber += 1;
    rig.cr.send(bottle ? Sim::positionReport(Sim::Position()) + Sim::closeRequest(header)
                       : Sim::closeRequest(header));
    QVERIFY(waitFor([&] { return rig.closeRequests->count() == 2; }));
    QCOMPARE(rig.errors->count(), 0);
}

void TestM180RegTransport::closeRequestAfterAnAllowedOne_data()
{
    // What the second request differs in from cheque 12, allowed.
    QTest::addColumn<QString>("change");
    // Cheque 12 sold a bottle; the second request comes without a report
    // (the copy went with the answer): its bottles are not known here.
    QTest::addColumn<bool>("marked");
    QTest::addColumn<bool>("bottle");
    // Whether it would post the same document; a cheque whose bottles are
    // not known and that is no repeat is refused (its counts differ).
    QTest::addColumn<bool>("repeat");
    QTest::newRow("nothing: the register asks again") << "" << false << false << true;
    // The sum is not in the document.
    QTest::newRow("another sum under the number") << "sum" << false << false << true;
    // The number given again to another cheque (the register did not close
    // the first one).
    QTest::newRow("the number three minutes later") << "later" << false << false << false;
    QTest::newRow("another sum and a bottle three minutes later")
        << "sum, later" << false << true << false;
    // Without the bottles, the sum tells whether they are the same.
    QTest::newRow("a bottle's cheque asked again with another split")
        << "split" << true << false << true;
    QTest::newRow("a bottle's cheque asked again with another sum")
        << "sum" << true << false << false;
}

void TestM180RegTransport::closeRequestAfterAnAllowedOne()
{
    QFETCH(QString, change);
    QFETCH(bool, marked);
    QFETCH(bool, bottle);
    QFETCH(bool, repeat);
    Rig rig;
    // The header stays in a variable because the second request is the same one with the changes
    // of the row applied.
    Sim::CloseHeader header = marked ? Sim::CloseHeader() : unmarkedCheque();
    rig.cr.send(marked ? Sim::positionReport(Sim::Position()) + Sim::closeRequest(header)
                       : Sim::closeRequest(header));
    QVERIFY(waitFor([&] { return rig.closeRequests->count() == 1; }));
    rig.closeBill(1, "https://check.egais.ru?id=1", "SIGNATURE");
    QVERIFY(!rig.cr.take(Sim::CloseAnswer).isNull());

    if (change.contains("sum")) {
        header.totalSumm += 30000;
        header.paymentByCash += 30000;
    }
    // Moves 20000 from cash to card and leaves the total alone, so the sum still tells that the
    // cheque is the same.
    if (change.contains("split")) {
        header.paymentByCash -= 20000;
        header.paymentByCard += 20000;
    }
    // Three minutes later on the register's clock. The same number with another time is taken as
    // another cheque.
    if (change.contains("later"))
        header.crDate = header.crDate.addSecs(180);
    QByteArray frames;
    if (bottle) {
        rig.scan(AlcoholEan);
        rig.scan(Mark1);
        QVERIFY(!rig.cr.take(Sim::BarcodeAnswer).isNull());
        // One bottle and one other article: two positions, of which one is alcohol and is in the
        // copy through the scan and the report.
        header.positionsCount = 2;
        header.alcPositionsCount = 1;
        frames = Sim::positionReport(Sim::Position());
    }
    rig.cr.send(frames + Sim::closeRequest(header));
    // After this the request has been handled, so the counts of core requests below are final.
    QVERIFY(rig.sync());

    if (repeat) {
        // Allowed again at once; the core has the cheque already.
        const Sim::Frame again = rig.cr.take(Sim::CloseAnswer);
        QVERIFY(!again.isNull());
        QCOMPARE(Sim::field(again.payload, 8, 1), 0u);
        QCOMPARE(rig.closeRequests->count(), 1);
        return;
    }
    if (marked) {
        // Refused: the register was never allowed to close that cheque.
        const Sim::Frame refused = rig.cr.take(Sim::CloseAnswer);
        // The copy is empty after the first answer while the header names a bottle, and the
        // changed sum says that this is no repeat; so the transport answers 1 by itself.
        QVERIFY(!refused.isNull());
        QCOMPARE(Sim::field(refused.payload, 8, 1), 1u);
        QCOMPARE(rig.closeRequests->count(), 1);
        return;
    }
    // A cheque of its own: the core has it, and its verdict answers it.
    QCOMPARE(rig.closeRequests->count(), 2);
    // The one answer so far is the first cheque's, so the second is really waiting for the core.
    QCOMPARE(rig.cr.count(Sim::CloseAnswer), 1);
    QCOMPARE(rig.lastRequest().totalSumm, header.totalSumm);
    QCOMPARE(rig.lastRequest().crDate, header.crDate);
    QCOMPARE(rig.lastRequest().positions.size(), bottle ? 1 : 0);
    rig.closeBill(1, "https://check.egais.ru?id=2", "SIGNATURE");
    QVERIFY(!rig.cr.take(Sim::CloseAnswer).isNull());
    // The QR code has to be built from the second verdict; "d=1" here would print the receipt of
    // the first cheque.
    QCOMPARE(urlTail(rig.cr), "d=2" + blanks(21));
    QCOMPARE(rig.errors->count(), 0);
}

void TestM180RegTransport::anotherChequeWhileTheFirstAwaitsItsVerdict_data()
{
    QTest::addColumn<int>("firstVerdict");
    // The first verdict came before the register asked, not yet written.
    QTest::addColumn<bool>("verdictFirst");
    // 1 is the permission and 2 the refusal, as in closeBill(). Neither may reach the register
    // once it has gone on to another cheque.
    QTest::newRow("the first allowed") << 1 << false;
    QTest::newRow("the first refused") << 2 << false;
    QTest::newRow("the first allowed before a pass wrote it") << 1 << true;
    QTest::newRow("the first refused before a pass wrote it") << 2 << true;
}

void TestM180RegTransport::anotherChequeWhileTheFirstAwaitsItsVerdict()
{
    QFETCH(int, firstVerdict);
    QFETCH(bool, verdictFirst);
    Rig rig;
    const Sim::CloseHeader first = unmarkedCheque();
    rig.cr.send(Sim::closeRequest(first));
    QVERIFY(waitFor([&] { return rig.closeRequests->count() == 1; }));

    // The UTM is slow; the cashier cancels the waiting cheque and rings the
    // sale again, which the register numbers as the first.
    Sim::CloseHeader second = first;
    // Same number, another sum, and a minute later: enough for the transport to see another cheque
    // and not a repeat.
    second.totalSumm += 30000;
    second.paymentByCash += 30000;
    second.crDate = first.crDate.addSecs(60);
    const QString url = firstVerdict == 1 ? "https://check.egais.ru?id=1" : QString();
    const QString sign = firstVerdict == 1 ? "SIGNATURE" : QString();
    if (verdictFirst) {
        // Both calls in one run(), so no poll comes between them and the verdict is still waiting
        // to be written when the second request arrives.
        rig.run([&] {
            rig.transport->closeBill(quint8(firstVerdict), url, sign);
            rig.transport->receive(Sim::closeRequest(second));
        });
    } else {
        rig.cr.send(Sim::closeRequest(second));
        QVERIFY(rig.sync());
        // It waits for the first verdict.
        QCOMPARE(rig.closeRequests->count(), 1);
        rig.closeBill(quint8(firstVerdict), url, sign);
    }
    // The register no longer waits for the first verdict: it is not
    // written, and the second cheque goes on.
    QVERIFY(waitFor([&] { return rig.closeRequests->count() == 2; }));
    QCOMPARE(rig.lastRequest().totalSumm, second.totalSumm);
    QVERIFY(rig.sync());
    // The register reads any answer as one to its latest request; the first verdict sent now would
    // decide the second cheque.
    QCOMPARE(rig.cr.count(Sim::CloseAnswer), 0);

    // Its own verdict answers the register, with its own receipt.
    rig.closeBill(1, "https://check.egais.ru?id=2", "SIGNATURE");
    const Sim::Frame answer = rig.cr.take(Sim::CloseAnswer);
    QVERIFY(!answer.isNull());
    QCOMPARE(Sim::field(answer.payload, 8, 1), 0u);
    QCOMPARE(urlTail(rig.cr), "d=2" + blanks(21));
    QVERIFY(rig.sync());
    QCOMPARE(rig.cr.count(Sim::CloseAnswer), 1);
    QCOMPARE(rig.closeRequests->count(), 2);
    QCOMPARE(rig.errors->count(), 0);
}

void TestM180RegTransport::repeatCrossingTheQrTransfer_data()
{
    // The register asked again before it heard its 1, and goes on with the
    // QR code: the repeat and a block request come in one read.
    QTest::addColumn<int>("block");
    QTest::newRow("with the first block's request") << 1;
    QTest::newRow("with the second block's request") << 2;
}

void TestM180RegTransport::repeatCrossingTheQrTransfer()
{
    QFETCH(int, block);
    Rig rig;
    const QByteArray close = Sim::closeRequest(unmarkedCheque());
    rig.cr.send(close);
    QVERIFY(waitFor([&] { return rig.closeRequests->count() == 1; }));
    rig.closeBill(1, "https://check.egais.ru?id=1", "SIGNATURE");
    QVERIFY(!rig.cr.take(Sim::CloseAnswer).isNull());

    // Image, two URL blocks, two signature blocks, stop.
    QList<Block> blocks;
    for (int b = 1; b <= 6; ++b) {
        // In the chosen round the repeated close request goes directly ahead of the block request,
        // in one write.
        rig.cr.send(b == block ? close + Sim::qrRequest(quint16(b)) : Sim::qrRequest(quint16(b)));
        blocks << takeBlock(rig.cr);
        QCOMPARE(blocks.last().block, b);
    }
    QList<bool> images;
    for (const Block &b : qAsConst(blocks))
        images << b.image;
    // The image once: the QR code is printed once.
    QCOMPARE(images, (QList<bool>{true, false, false, false, false, false}));
    QCOMPARE(blocks.at(2).data, "d=1" + blanks(21));
    QVERIFY(blocks.last().stop);
    QVERIFY(rig.sync());
    // The repeat had its answer; the cheque went to the core once.
    QCOMPARE(rig.cr.count(Sim::CloseAnswer), 2);
    QCOMPARE(rig.closeRequests->count(), 1);
    QCOMPARE(rig.errors->count(), 0);
}

void TestM180RegTransport::chequeRightAfterTheFirstPing_data()
{
    const QByteArray ping = Sim::pingAnswer(Sim::Counters());
    const QByteArray report = Sim::positionReport(Sim::Position());
    const QByteArray close = Sim::closeRequest(Sim::CloseHeader());

    // What the register sends in answer to the first ping; after the start,
    // the rest of the close request.
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArray>("later");
    // The rows move the cheque's frames around the ping answer: directly behind it, in a later
    // write, cut in two and ahead of it. The check may read these bytes while it waits for its
    // answer and has to keep them for the polling.
    QTest::newRow("in the ping answer's write")
        << QList<QByteArray>{ping + report + close} << QByteArray();
    QTest::newRow("just after the ping answer")
        << QList<QByteArray>{ping, report + close} << QByteArray();
    QTest::newRow("the close request still coming")
        << QList<QByteArray>{ping, report + close.left(20)} << close.mid(20);
    // Repeated while the computer was away, just ahead of the ping answer.
    QTest::newRow("ahead of the ping answer")
        << QList<QByteArray>{report + close + ping} << QByteArray();
}

void TestM180RegTransport::chequeRightAfterTheFirstPing()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArray, later);
    // The register is idle until the computer answers its ping, then goes
    // on with the cheque the cashier is closing.
    Rig rig(replies);
    QVERIFY(rig.found);
    if (!later.isEmpty())
        rig.cr.send(later);
    QVERIFY(waitFor([&] { return rig.closeRequests->count() == 1; }));
    const BillItem bill = rig.lastRequest();
    QCOMPARE(bill.billNumber, 12u);
    // Nothing was scanned in this run: the position comes from the report alone, and its count has
    // to agree with the header.
    QCOMPARE(bill.positions.size(), 1);

    rig.closeBill(1, "https://check.egais.ru?id=1", "SIGNATURE");
    const Sim::Frame answer = rig.cr.take(Sim::CloseAnswer);
    QVERIFY(!answer.isNull());
    QCOMPARE(Sim::field(answer.payload, 8, 1), 0u);
    QVERIFY(rig.sync());
    QCOMPARE(rig.closeRequests->count(), 1);
    QCOMPARE(rig.errors->count(), 0);
}

void TestM180RegTransport::framesWithoutTheirFields_data()
{
    QTest::addColumn<QByteArray>("frame");
    // The 72 bytes of a full payload, without head and sum. The rows cut it short and build a new
    // frame around it, so length and sum are right and just the fields are absent.
    const QByteArray closePayload = Sim::closeRequest(Sim::CloseHeader()).mid(6, 72);
    QTest::newRow("close request of length 0") << Sim::frame(Sim::CloseRequest, {});
    QTest::newRow("close request of length 10")
        << Sim::frame(Sim::CloseRequest, closePayload.left(10));
    QTest::newRow("close request one byte short")
        << Sim::frame(Sim::CloseRequest, closePayload.left(71));
    QTest::newRow("cancel answer of length 0") << Sim::frame(Sim::CancelAnswer, {});
    QTest::newRow("position report of length 0") << Sim::frame(Sim::PositionReport, {});
    // The full payload has 10 bytes, with the block's number in the last two; this one ends in the
    // middle of the number.
    QTest::newRow("QR-block request one byte short")
        << Sim::frame(Sim::QrRequest, Sim::qrRequest(1).mid(6, 9));
    // Five bytes whose sum byte is 0xAA: read past the payload, the command
    // would be 0xAA01, a reboot.
    QByteArray control = QByteArray::fromHex("0000000001");
    // Looks for a first byte that makes the sum 0xAA, which is 0xA9, since 0xA9 + 0x01 = 0xAA.
    // Read one byte too far, 01 AA would be the command 0xAA01.
    for (int first = 0; first < 256; ++first) {
        control[0] = char(first);
        if (quint8(Sim::frame(Sim::Control, control).back()) == 0xAA)
            break;
    }
    QTest::newRow("control command of length 5") << Sim::frame(Sim::Control, control);
    // Its sum byte would stand for the register's count of alcohol positions.
    const QByteArray ping
        = Sim::frame(Sim::PingAnswer, Sim::pingAnswer(Sim::Counters()).mid(6, 19));
    // The row shows something only if the sum is not zero: a zero read as the count would look
    // like the right one.
    QVERIFY(quint8(ping.back()) != 0);
    QTest::newRow("ping answer one byte short") << ping;
}

void TestM180RegTransport::framesWithoutTheirFields()
{
    QFETCH(QByteArray, frame);
    Rig rig;
    LogCapture log;
    // The frame's own type, its first four bytes, picks the scene to play, so a row needs no other
    // column. Cases that expect an error return by themselves; the others break to the check below
    // that there was none.
    switch (quint32(Sim::field(frame, 0, 4))) {
    case Sim::CloseRequest: {
        // An empty cheque would match the zero counts of the missing header.
        rig.cr.send(frame);
        const Sim::Frame answer = rig.cr.take(Sim::CloseAnswer);
        QVERIFY(!answer.isNull());
        // Answered with a refusal, so that the register does not wait in vain.
        QCOMPARE(Sim::field(answer.payload, 8, 1), 1u);
        QVERIFY(rig.hasMessage("Ошибочный запрос закрытия чека от ККМ. Закрытие запрещено"));
        QVERIFY(rig.sync());
        QCOMPARE(rig.closeRequests->count(), 0);
        QCOMPARE(log.warnings().filter("Ошибочный запрос закрытия чека от ККМ").size(), 1);
        break;
    }
    case Sim::CancelAnswer: {
        Sim::Counters counters;
        // Two bottles on the register and none here force the cancel whose answer is under test.
        counters.positionsCount = counters.alcPositionsCount = 2;
        rig.cr.setCounters(counters);
        rig.cr.script(Sim::CancelBill, {frame});
        rig.run([&] {
            rig.transport->sendBarcode(AlcoholEan);
            rig.transport->sendBarcode(Mark1);
        });
        QVERIFY(!rig.cr.take(Sim::CancelBill).isNull());
        QCOMPARE(Sim::field(rig.cr.take(Sim::Indicate).payload, 4, 1), 3u);
        // An answer without its result byte counts as a failed cancel, and the message of success
        // must not appear.
        QVERIFY(rig.hasMessage("Ошибка аннуляции чека на кассе"));
        QVERIFY(!rig.texts().contains("Аннуляция чека на кассе"));
        break;
    }
    case Sim::PositionReport: {
        rig.scan(AlcoholEan);
        rig.scan(Mark1);
        QVERIFY(!rig.cr.take(Sim::BarcodeAnswer).isNull());
        rig.cr.send(frame);
        QVERIFY(rig.sync());
        QCOMPARE(rig.errors->count(), 1);
        // The codes wait for the register's real report.
        Sim::Counters counters;
        counters.positionsCount = counters.alcPositionsCount = 1;
        rig.cr.setCounters(counters);
        rig.cr.send(Sim::positionReport(Sim::Position()));
        rig.cr.send(Sim::closeRequest(Sim::CloseHeader()));
        QVERIFY(waitFor([&] { return rig.closeRequests->count() == 1; }));
        const BillItem bill = rig.lastRequest();
        QCOMPARE(bill.positions.size(), 1);
        QCOMPARE(bill.positions.at(0).ean, AlcoholEan);
        QCOMPARE(bill.positions.at(0).pdf, Mark1);
        return;
    }
    case Sim::QrRequest:
    case Sim::Control:
        // Both are requests the transport drops with an error: no block is sent and no command is
        // passed on.
        rig.cr.send(frame);
        QVERIFY(rig.sync());
        QCOMPARE(rig.errors->count(), 1);
        QCOMPARE(rig.cr.count(Sim::QrBlock), 0);
        QCOMPARE(rig.reboots->count(), 0);
        QCOMPARE(rig.shutdowns->count(), 0);
        return;
    case Sim::PingAnswer:
        // Read as no answer: the cheque here is as empty as the register's.
        rig.cr.script(Sim::Ping, {frame});
        rig.run([&] {
            rig.transport->sendBarcode(AlcoholEan);
            rig.transport->sendBarcode(Mark1);
        });
        QVERIFY(!rig.cr.take(Sim::BarcodeAnswer).isNull());
        QVERIFY(rig.sync());
        QCOMPARE(rig.cr.count(Sim::CancelBill), 0);
        QVERIFY(!rig.texts().contains("Сброс чека"));
        QCOMPARE(rig.errors->count(), 1);
        return;
    default:
        QFAIL("a row of an unknown frame");
    }
    QCOMPARE(rig.errors->count(), 0);
}

void TestM180RegTransport::stateAnswer()
{
    // The largest 64-bit number, with 20 digits, of which the text field has room for seven.
    Settings::setTerminalId(18446744073709551615ull);
    UtmInfo utm;
    utm.setVersion("4.2.0");
    utm.setFsrarId("030000290346");
    Settings::setLastUtmInfo(utm);
    // Differs from the id the UTM gives, so the two fields at offsets 50 and 66 cannot be mixed up
    // unnoticed.
    Settings::setFsrarId("030000111111");
    QVERIFY(Settings().save());

    Rig rig;
    rig.cr.send(Sim::stateQuery());
    // A state query makes the transport emit a signal and nothing else; the answer goes out when
    // stateResponseToCr() is called.
    QTRY_COMPARE(rig.stateQueries->count(), 1);
    ServiceState state;
    state.setUtmOnline(true);
    state.setStompOnline(true);
    // A second of room on either side, as the time is taken in the worker thread somewhere between
    // the two.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    rig.run([&] { rig.transport->stateResponseToCr(state); });
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    const Sim::Frame frame = rig.cr.take(Sim::StateAnswer);
    QVERIFY(!frame.isNull());
    const QByteArray p = frame.payload;
    QCOMPARE(p.size(), 98);
    QCOMPARE(Sim::field(p, 0, 4), 0u);
    QCOMPARE(Sim::field(p, 4, 1), 1u);
    QCOMPARE(p.mid(5, 16), QByteArray("0.6.4 ID 1844674"));
    QCOMPARE(Sim::field(p, 21, 1), 1u);
    QCOMPARE(p.mid(22, 16), QByteArray("4.2.0").leftJustified(16, '\0'));
    const QDateTime sent(QDate(2000 + p.at(40), p.at(39), p.at(38)),
                         QTime(p.at(41), p.at(42), p.at(43)));
    // The frame carries whole seconds, so the lower bound is cut to a whole second as well.
    QVERIFY2(sent >= before.addMSecs(-before.time().msec()) && sent <= after,
             qPrintable(sent.toString(Qt::ISODate)));
    QCOMPARE(Sim::field(p, 44, 1), 1u);
    QCOMPARE(Sim::field(p, 45, 1), 1u);
    // The machine's own addresses go through the same choice the transport makes; stateAddress()
    // tests that choice with fixed lists.
    const QHostAddress address(M180RegTransport::stateAddress(QNetworkInterface::allAddresses()));
    // The address is sent highest part first, while field() reads lowest byte first, so the number
    // has to be swapped: bytes 0A 00 00 05 are read as 0x0500000A. Without a usable address both
    // sides are 0.
    QCOMPARE(Sim::field(p, 46, 4), quint64(qFromBigEndian(address.toIPv4Address())));
    QCOMPARE(p.mid(50, 16), QByteArray("030000290346").leftJustified(16, '\0'));
    QCOMPARE(p.mid(66, 16), QByteArray("030000111111").leftJustified(16, '\0'));
    QCOMPARE(p.mid(82), QByteArray(16, '\0'));
}

void TestM180RegTransport::stateAddress_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("chosen");
    // Passed over are loopback, link-local and IPv6 addresses and one fixed address. Of what
    // remains the last is taken, and if nothing remains the text is empty.
    QTest::newRow("none") << QStringList{} << QString();
    QTest::newRow("loopback only") << QStringList{"127.0.0.1", "::1"} << QString();
    QTest::newRow("link-local") << QStringList{"10.0.0.5", "169.254.10.3"} << "10.0.0.5";
    QTest::newRow("the skipped address")
        << QStringList{"192.168.1.20", M180RegTransport::SkippedStateAddress} << "192.168.1.20";
    QTest::newRow("IPv6 passed over")
        << QStringList{"192.168.1.20", "fe80::1", "2001:db8::5"} << "192.168.1.20";
    QTest::newRow("the last wins")
        << QStringList{"10.0.0.5", "127.0.0.1", "192.168.1.20"} << "192.168.1.20";
    QTest::newRow("nothing qualifies")
        << QStringList{"127.0.0.1", "169.254.1.1", M180RegTransport::SkippedStateAddress}
        << QString();
}

void TestM180RegTransport::stateAddress()
{
    QFETCH(QStringList, addresses);
    QFETCH(QString, chosen);
    QList<QHostAddress> list;
    for (const QString &text : qAsConst(addresses))
        list << QHostAddress(text);
    QCOMPARE(M180RegTransport::stateAddress(list), chosen);
}

void TestM180RegTransport::controlCommands_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("reboots");
    QTest::addColumn<int>("shutdowns");
    // Two values are commands. Others, zero included, give a warning and no signal.
    QTest::newRow("reboot") << 0xAA01 << 1 << 0;
    QTest::newRow("shutdown") << 0xAA02 << 0 << 1;
    QTest::newRow("unknown") << 0xAA03 << 0 << 0;
    QTest::newRow("zero") << 0 << 0 << 0;
}

void TestM180RegTransport::controlCommands()
{
    QFETCH(int, command);
    QFETCH(int, reboots);
    QFETCH(int, shutdowns);
    LogCapture log;
    Rig rig;
    rig.cr.send(Sim::control(quint16(command)));
    QVERIFY(rig.sync());
    QTRY_COMPARE(rig.reboots->count(), reboots);
    QCOMPARE(rig.shutdowns->count(), shutdowns);
    // Ties the warning to the rows that expect neither signal, in both directions: a known command
    // must not log it.
    QCOMPARE(log.warnings().contains("Неизвестная команда"), reboots + shutdowns == 0);
}

void TestM180RegTransport::qrWithoutSymbol_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("url");
    // An answer of 0 is not a verdict; it tells the test not to call closeBill() at all.
    QTest::newRow("no verdict yet") << 0 << QString();
    QTest::newRow("refusal") << 2 << QString();
    // With its beginning the URL has 3026 characters, above the 2953 bytes that the largest QR
    // symbol holds at level L.
    QTest::newRow("URL too long") << 1 << "https://check.egais.ru?id=" + QString(3000, 'x');
}

void TestM180RegTransport::qrWithoutSymbol()
{
    QFETCH(int, answer);
    QFETCH(QString, url);
    LogCapture log;
    Rig rig;
    if (answer) {
        rig.closeBill(quint8(answer), url, QString());
        // The close is still allowed when the URL is too long for a symbol; just the printing of
        // the code falls away.
        QCOMPARE(Sim::field(rig.cr.take(Sim::CloseAnswer).payload, 8, 1),
                 quint64(answer == 1 ? 0 : 1));
    }
    // Block 1 is asked for twice, since it starts a transfer over; without a symbol it gets a stop
    // block again.
    for (quint16 n : {1, 2, 1}) {
        rig.cr.send(Sim::qrRequest(n));
        const Block block = takeBlock(rig.cr);
        QCOMPARE(block.block, int(n));
        QVERIFY(block.stop);
    }
    QVERIFY(rig.sync());
    QCOMPARE(rig.cr.count(Sim::QrBlock), 3);
    QVERIFY(!log.warnings().filter("Нет QR-кода").isEmpty());
}

void TestM180RegTransport::checkCr_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("logged");
    Sim::Counters counters;
    QTest::newRow("silence") << QList<QByteArray>{} << false << "Пустой ответ";
    // The payload is that of a real ping answer, so the type is all that is wrong with the frame.
    QTest::newRow("a wrong type") << QList<QByteArray>{Sim::frame(
        0x12121212, Sim::pingAnswer(counters).mid(6, 20))}
                                  << false << "Ошибочный ответ";
    QByteArray bad = Sim::pingAnswer(counters);
    // Byte 10 lies in the payload; one changed bit makes it disagree with the sum.
    bad[10] = char(bad.at(10) ^ 1);
    QTest::newRow("a bad sum") << QList<QByteArray>{bad} << false << "Ошибочный ответ";
    QTest::newRow("a sound answer") << QList<QByteArray>{Sim::pingAnswer(counters)} << true
                                    << "ККМ найдена\nНомер: 77\nСмена: 5\nДата ККМ: 26.01.2026 "
                                       "12:30:15\nНомер чека глоб: 1001, в смене 12";
}

void TestM180RegTransport::checkCr()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(bool, found);
    QFETCH(QString, logged);
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorText()));
    Sim cr(pty);
    cr.script(Sim::Ping, replies);
    CashboxSettings settings;
    settings.portName = pty.slavePath();
    settings.type = CashboxSettings::M_180;
    // Stays in the test's thread, with no relay or timer, because checkCr() gives its result when
    // it returns.
    M180RegTransport transport(settings);
    // Silence is waited out briefly; an answer that comes gets the usual
    // wait, whatever the machine's load.
    if (replies.isEmpty()) {
        M180RegTransport::Timing timing = fastTiming();
        timing.exchangeTimeoutMs = 300;
        transport.setTiming(timing);
    } else {
        transport.setTiming(fastTiming());
    }

    // Another model's probe reaches the register first (the finder tries
    // every model on a port): the register passes over it.
    const QByteArray probe = QByteArray::fromHex("7f020005107f03f7");
    // Written at the transport's end of the terminal, so the register receives it as if another
    // program had sent it.
    QCOMPARE(::write(pty.slaveFd(), probe.constData(), size_t(probe.size())),
             ssize_t(probe.size()));
    // The last three of the eight bytes could still begin a head, so the register has passed over
    // five and holds the rest until more comes.
    QTRY_COMPARE(cr.skipped().size(), probe.size() - 3);

    LogCapture log;
    QCOMPARE(transport.checkCr(), found);
    QVERIFY(log.messages().contains(logged));
    // The check closes the port behind it, whether it found the register or not.
    QVERIFY(!transport.isOpen());
    QCOMPARE(cr.take(Sim::Ping).bytes, QByteArray::fromHex("88992211000000"));
    // One ping even when the answer is wrong or does not come: the check does not ask again.
    QCOMPARE(cr.frames().size(), 1);
    // The last bytes of the probe could have begun a head; the ping's head
    // showed they did not.
    QCOMPARE(cr.skipped(), probe);

    // Another model's settings: the port is not touched.
    settings.type = CashboxSettings::M_130;
    M180RegTransport other(settings);
    QVERIFY(!other.checkCr());
    QVERIFY(!other.isOpen());
    // Still the one ping from before, so the second transport wrote nothing.
    QCOMPARE(cr.count(Sim::Ping), 1);
}

void TestM180RegTransport::noChannel()
{
    CashboxSettings settings;
    settings.type = CashboxSettings::M_180;
    settings.portName = "/nonexistent/tty";
    M180RegTransport transport(settings);
    QSignalSpy errors(&transport, &BaseRegTransport::crError);
    LogCapture log;
    QVERIFY(!transport.checkCr());
    QVERIFY(log.messages().contains("Не могу открыть порт"));
    // Takes away the object that talks to the port. From here on each call has nothing to write to
    // and must return without doing harm.
    delete transport.findChild<AbstractInterface *>();
    QVERIFY(!transport.checkCr());
    transport.poll();
    transport.stateResponseToCr(ServiceState());
    transport.sendBarcode(Mark1);
    transport.closeBill(1, "https://check.egais.ru?id=1", "S");
    transport.poll();
    // With no channel there is no frame to complain about, so the cashier gets no error.
    QCOMPARE(errors.count(), 0);
}

// Runs with a QCoreApplication and needs no display; the event loop is still there for timers and
// queued signals.
QTEST_GUILESS_MAIN(TestM180RegTransport)
#include "tst_m180regtransport.moc"
