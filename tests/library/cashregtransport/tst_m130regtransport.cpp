// The M130 transport against a simulated register on a pseudo-terminal: the
// transport runs in a worker thread as in the cash-register service, the
// register answers from its own.

#include "cashregtransport/m130regtransport.h"

#include "cashregtransport/m130link.h"
#include "cashregtransport/m130regmessage.h"
#include "fixtures/logcapture.h"
#include "fixtures/m130register.h"
#include "fixtures/m130waits.h"
#include "fixtures/ptypair.h"
#include "fixtures/qrreference.h"
#include "fixtures/runin.h"
#include "fixtures/testhome.h"
#include "fixtures/waitfor.h"

#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QString Ean = "4600682000013";
const QString MarkA = "22N00001BT3LNZ3L5K711FO9'0504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O";
const QString MarkB = "22N00002BT3LNZ3L5K711FO9'0504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O";
const QString Url
    = "https://check.egais.ru?id=0ba7d4ee-6d0e-4b0b-8a4e-c9bd1c1d5d30&dt=2601261200&cn="
      "030000290346";
const QString Sign = "3A1F9C0B22D4E57F";
const QString LayoutText = "Штрихкод не распознан. Попробуйте переключить раскладку клавиатуры";

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

class Transport : public M130RegTransport
{
public:
    using M130RegTransport::bill;
    using M130RegTransport::crNumber;
    using M130RegTransport::M130RegTransport;
    using M130RegTransport::qrImage;
};

// The rows of an image block as modules: bit 7 - x % 8 of byte x / 8.
QList<QByteArray> dumpRows(const QByteArray &dump, int lineSize, int width)
{
    QList<QByteArray> rows;
    for (int offset = 0; offset + lineSize <= dump.size(); offset += lineSize) {
        QByteArray row;
        for (int x = 0; x < width; ++x)
            row += (quint8(dump.at(offset + x / 8)) >> (7 - x % 8)) & 1 ? '#' : ' ';
        rows.append(row);
    }
    return rows;
}

// The transport in its thread, the register on the other end of the line.
struct Rig
{
    // The service's finder opens the port (checkCr) before the polls.
    explicit Rig(bool openPort = true)
        : reg(pty)
    {
        reg.setNumber("00000000012345");
        CashboxSettings settings;
        settings.type = CashboxSettings::M_130;
        settings.portName = pty.slavePath();
        settings.baudRate = 57600;
        transport = new Transport(settings);
        transport->moveToThread(&thread);
        messages.reset(new QSignalSpy(transport, &BaseRegTransport::message));
        errors.reset(new QSignalSpy(transport, &BaseRegTransport::crError));
        closeRequests.reset(new QSignalSpy(transport, &BaseRegTransport::closeBillRequest));
        thread.start();
        if (openPort)
            in([](Transport &t) { t.open(); });
    }
    ~Rig()
    {
        transport->deleteLater();
        thread.quit();
        thread.wait();
    }

    void in(const std::function<void(Transport &)> &fn)
    {
        runIn(transport, [&] { fn(*transport); });
    }
    bool checkCr()
    {
        bool found = false;
        in([&](Transport &t) { found = t.checkCr(); });
        return found;
    }
    void poll()
    {
        in([](Transport &t) { t.poll(); });
        reg.settle();
    }
    void scan(const QString &code)
    {
        in([&](Transport &t) { t.sendBarcode(code); });
    }
    // The register's frame, then the pass that takes it once the frame has
    // come through the line: the pty hands bytes over on its own time, late
    // on a busy machine.
    void fromRegister(const QByteArray &data)
    {
        reg.send(data);
        pollWhenArrived();
    }
    // The same frame, under the number it had before, as the register sends
    // again what it saw no acknowledgment of.
    void againFromRegister(const QByteArray &data)
    {
        reg.sendAgain(data);
        pollWhenArrived();
    }
    void pollWhenArrived()
    {
        QVERIFY(waitFor([&] { return pty.waitingAtSlave() > 0; }));
        poll();
    }
    QStringList messageTexts()
    {
        QStringList texts;
        for (const QList<QVariant> &args : qAsConst(*messages))
            texts << args.at(0).value<ServiceMessage>().message;
        messages->clear();
        return texts;
    }
    // The program's data frames from the index on.
    QList<QByteArray> sentSince(int from) { return reg.received().mid(from); }
    // The EAN-13, then the mark, each taken by a pass as the poll timer
    // would: the register is asked for the mark, then gets the code.
    void scanBottle(const QString &mark)
    {
        scan(Ean);
        poll();
        scan(mark);
        poll();
    }
    // A bottle scanned and registered by the register.
    void sellBottle(const QString &mark)
    {
        scanBottle(mark);
        M130Register::Position position;
        position.price = 45000;
        position.sum = 45000;
        fromRegister(M130Register::positionData(position));
        messages->clear();
    }

    PtyPair pty;
    M130Register reg;
    QThread thread;
    Transport *transport = nullptr;
    QScopedPointer<QSignalSpy> messages;
    QScopedPointer<QSignalSpy> errors;
    QScopedPointer<QSignalSpy> closeRequests;
};

QByteArray indication(quint8 code)
{
    return QByteArray("\x03\x06", 2) + char(code);
}

QByteArray closeAnswer(bool allowed)
{
    return QByteArray("\x03\x02", 2) + char(allowed ? 0 : 1) + QByteArray(4, '\0');
}

const QByteArray PingData = QByteArray("\x03\x05", 2);

// The data of an EAN-13 frame for the register, written out.
QByteArray barcodeData(quint8 status)
{
    return hex("030100") + char(status)
        + hex("0000"
              "130000820660040000"
              "e8030000"
              "00"
              "00000000"
              "00")
        + QByteArray(32, '\0') + hex("0000");
}

QByteArray stopData(quint16 block)
{
    return hex("030301"
               "00000000")
        + char(block & 0xFF) + char(block >> 8) + hex("00000000");
}

} // namespace

class TestM130RegTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void checkCrFindsAnM130_data();
    void checkCrFindsAnM130();
    void wholeCheque();
    void qrImageIsTheSymbol_data();
    void qrImageIsTheSymbol();
    void scannedCodes_data();
    void scannedCodes();
    void countMismatchBeforeSending_data();
    void countMismatchBeforeSending();
    void positionsOfTheCheque_data();
    void positionsOfTheCheque();
    void closeQueryChecked_data();
    void closeQueryChecked();
    void longCheque_data();
    void longCheque();
    void verdictsAnswered_data();
    void verdictsAnswered();
    void stopBlockWithoutSymbol_data();
    void stopBlockWithoutSymbol();
    void failedPingKeepsTheNumber_data();
    void failedPingKeepsTheNumber();
    void unsoundData();
    void fiveBadFrames();
    void registerFrameInPlaceOfAnAnswer_data();
    void registerFrameInPlaceOfAnAnswer();
    void frameSentAgainHandledOnce();
    void closeQueryRepeatedWhileTheCoreDecides();
    void closeQueryUnderTheRegistersNumber_data();
    void closeQueryUnderTheRegistersNumber();
    void checkCrKeepsACloseQueryBeforeItsAnswer();
    void equalFrameAfterARestartIsNew();

private:
    std::unique_ptr<LoweredM130Waits> m_waits;
    QScopedPointer<TestHome> m_home;
};

void TestM130RegTransport::initTestCase()
{
    QVERIFY2(!QrReference::tool("qrencode").isEmpty(),
             "qrencode missing: run scripts/install-deps.sh");
    qRegisterMetaType<BillItem>();
    qRegisterMetaType<ServiceMessage>();
    qRegisterMetaType<ServiceError>();
    m_home.reset(new TestHome);
    QVERIFY(m_home->isValid());
}

void TestM130RegTransport::init()
{
    m_waits.reset(new LoweredM130Waits);
    // A long answer wait costs nothing: the register answers at once.
    M130Link::waits.answerMs = 3000;
    M130RegMessage::setFrameCounter(0);
}

void TestM130RegTransport::cleanup()
{
    m_waits.reset();
    M130RegMessage::setFrameCounter(0);
}

void TestM130RegTransport::checkCrFindsAnM130_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("an M130") << 1 << false << true << QStringList();
    QTest::newRow("an M115") << 2 << false << false << QStringList{"Unsupported cashbox"};
    QTest::newRow("silence") << 1 << true << false << QStringList();
}

void TestM130RegTransport::checkCrFindsAnM130()
{
    QFETCH(int, model);
    QFETCH(bool, silent);
    QFETCH(bool, found);
    QFETCH(QStringList, warnings);
    Rig rig(false);
    QVERIFY2(rig.pty.isValid(), qPrintable(rig.pty.errorText()));
    rig.reg.setModel(quint8(model));
    if (silent) {
        M130Link::waits.answerMs = 20;
        rig.reg.setFrameAnswers(QList<M130LinkPeer::Answer>()
                                << M130LinkPeer::Silence << M130LinkPeer::Silence
                                << M130LinkPeer::Silence << M130LinkPeer::Silence
                                << M130LinkPeer::Silence << M130LinkPeer::Silence);
    }
    LogCapture log;
    QCOMPARE(rig.checkCr(), found);
    QCOMPARE(log.warnings(), warnings);
    bool open = false;
    qint64 number = -1;
    rig.in([&](Transport &t) {
        open = t.isOpen();
        number = t.crNumber;
    });
    QVERIFY(open);
    QCOMPARE(number, found ? qint64(12345) : qint64(0));
    QVERIFY(rig.reg.settle());
    // A frame left unanswered may still be on its way to the register.
    const int frames = silent ? 6 : 1;
    QVERIFY(waitFor([&] { return rig.reg.link().programFrames().size() >= frames; }));
    QCOMPARE(rig.reg.link().programFrames().size(), frames);
    if (found) {
        const QString record = log.messages().filter("ККМ найдена").value(0);
        QVERIFY2(record.contains("Номер: 12345") && record.contains("Смена: 1")
                     && record.contains("Дата ККМ: 26.01.2026 12:00:00"),
                 qPrintable(record));
    }
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::wholeCheque()
{
    Rig rig(false);
    rig.reg.setShift(7, 3, QDateTime(QDate(2026, 1, 26), QTime(12, 0)));
    QVERIFY(rig.checkCr());
    QCOMPARE(rig.reg.received(), QList<QByteArray>{PingData});

    // The EAN-13 alone: the register is to ask for the mark.
    rig.scan(Ean);
    rig.poll();
    QCOMPARE(rig.sentSince(1), QList<QByteArray>{indication(2)});
    QCOMPARE(rig.messageTexts(),
             QStringList({"Отсканирован штрихкод EAN-13 4600682000013", "Отсканируйте PDF-417"}));

    // The mark: a ping for the counts, then the code, numbered in sequence.
    rig.scan(MarkA);
    rig.poll();
    QCOMPARE(rig.sentSince(2), QList<QByteArray>({PingData, barcodeData(1)}));
    const QList<M130LinkPeer::Frame> frames = rig.reg.programFrames();
    QCOMPARE(frames.size(), 4);
    for (int i = 0; i < frames.size(); ++i)
        QCOMPARE(frames.at(i).number(), i);
    QCOMPARE(
        rig.messageTexts(),
        QStringList({"Отсканирован штрихкод PDF-417 " + MarkA, "Введите цену и секцию на ККМ"}));

    M130Register::Position position;
    position.billNumber = 42;
    position.productCode = 17;
    position.quantity = 1000;
    position.price = 45000;
    position.sum = 45000;
    position.name = "Водка";
    rig.fromRegister(M130Register::positionData(position));
    QCOMPARE(
        rig.messageTexts(),
        QStringList{"Регистрация позиции \r\nЧек 42, кол-во 1.000, цена 450.00, сумма 450.00"});

    M130Register::CloseQuery query;
    query.billNumber = 42;
    query.positionsCount = 2;
    query.alcPositionsCount = 1;
    query.nonAlcPositionsCount = 1;
    query.totalSumm = 51000;
    query.totalDiscount = 120;
    query.totalExtras = 30;
    query.paymentByCash = 20000;
    query.paymentByCard = 31000;
    query.shiftNumber = 7;
    query.date = QDateTime(QDate(2026, 1, 26), QTime(12, 34, 56));
    rig.fromRegister(M130Register::closeQueryData(query));
    QCOMPARE(rig.closeRequests->size(), 1);
    const BillItem bill = rig.closeRequests->at(0).at(0).value<BillItem>();
    QCOMPARE(bill.crNumber, quint64(12345));
    QCOMPARE(bill.billNumber, quint32(42));
    QCOMPARE(bill.shiftNumber, quint32(7));
    QCOMPARE(bill.crDate, query.date);
    QCOMPARE(bill.operationType, quint8(0));
    QCOMPARE(bill.positionsCount, 2);
    QCOMPARE(bill.alcPositionsCount, 1);
    QCOMPARE(bill.nonAlcPositionsCount, 1);
    QCOMPARE(bill.totalSumm, qint64(51000));
    QCOMPARE(bill.totalDiscount, quint32(120));
    QCOMPARE(bill.totalExtras, quint32(30));
    QCOMPARE(bill.paymentByCash, qint64(20000));
    QCOMPARE(bill.paymentByCard, qint64(31000));
    QCOMPARE(bill.positions.size(), 1);
    QCOMPARE(bill.positions.at(0).ean, Ean);
    QCOMPARE(bill.positions.at(0).pdf, MarkA);
    QCOMPARE(bill.positions.at(0).price, 45000);
    QCOMPARE(bill.positions.at(0).quantity, quint32(1000));
    QCOMPARE(bill.positions.at(0).crCode, quint32(17));
    QCOMPARE(rig.messageTexts(), QStringList{"ККМ запрашивает закрытие чека"});

    rig.in([](Transport &t) { t.closeBill(1, Url, Sign); });
    QCOMPARE(rig.messageTexts(),
             QStringList{"Получено разрешение на закрытие чека\r\nURL: " + Url});
    const int beforeClose = rig.reg.received().size();
    rig.poll();
    QCOMPARE(rig.sentSince(beforeClose), QList<QByteArray>{closeAnswer(true)});
    int positions = -1;
    rig.in([&](Transport &t) { positions = t.bill.positions.size(); });
    QCOMPARE(positions, 0);

    // Blocks 1 to 5: image, URL, signature, stop, stop; block 1 again.
    const QList<QByteArray> symbol = QrReference::modules(Url.toUtf8(), {"-l", "L"});
    QCOMPARE(symbol.size(), 45);
    const QList<int> blocks = {1, 2, 3, 4, 5, 1};
    for (int i = 0; i < blocks.size(); ++i) {
        const quint16 block = quint16(blocks.at(i));
        const int before = rig.reg.received().size();
        rig.fromRegister(M130Register::qrRequestData(42, block));
        const QList<QByteArray> sent = rig.sentSince(before);
        QCOMPARE(sent.size(), 1);
        const QByteArray data = sent.at(0);
        const QByteArray head = data.left(13);
        const QByteArray body = data.mid(13);
        const QByteArray blockBytes = QByteArray(1, char(block)) + '\0';
        if (i == 0 || i == 5) {
            QCOMPARE(head,
                     hex("030300"
                         "00000000")
                         + blockBytes + hex("012d062d"));
            QCOMPARE(body.size(), 45 * 6);
            QCOMPARE(dumpRows(body, 6, 45), symbol);
            for (int row = 0; row < 45; ++row)
                QCOMPARE(quint8(body.at(row * 6 + 5)) & 0x07, 0);
        } else if (i == 1) {
            QCOMPARE(head,
                     hex("030300"
                         "00000000")
                         + blockBytes + hex("0000") + char(Url.size()) + '\0');
            QCOMPARE(body, Url.toLatin1());
        } else if (i == 2) {
            QCOMPARE(head,
                     hex("030300"
                         "00000000")
                         + blockBytes + hex("0000") + char(1 + Sign.size()) + '\0');
            QCOMPARE(body, "\r" + Sign.toLatin1());
        } else {
            QCOMPARE(data, stopData(block));
        }
    }
    rig.messageTexts();
    rig.fromRegister(M130Register::chequePrintedData());
    QCOMPARE(rig.messageTexts(), QStringList{"Чек отпечатан"});

    QVERIFY(rig.errors->isEmpty());
    // Every frame of the register acknowledged once: position, close query,
    // six block requests, cheque printed and the two ping answers.
    QCOMPARE(rig.reg.acknowledged(), 11);
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::qrImageIsTheSymbol_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("lineSize");
    QTest::addColumn<int>("mask");
    QTest::newRow("29 pixels") << "12345" << 29 << 4 << 0xF8;
    QTest::newRow("45 pixels") << Url << 45 << 6 << 0xF8;
}

void TestM130RegTransport::qrImageIsTheSymbol()
{
    QFETCH(QString, text);
    QFETCH(int, side);
    QFETCH(int, lineSize);
    QFETCH(int, mask);
    Transport transport(CashboxSettings{});
    QVERIFY(transport.createQr(text));
    QCOMPARE(transport.qrImage->size(), QSize(side, side));
    const QByteArray dump = transport.getQrDump();
    QCOMPARE(dump.size(), side * lineSize);
    QCOMPARE(dumpRows(dump, lineSize, side), QrReference::modules(text.toUtf8(), {"-l", "L"}));
    for (int row = 0; row < side; ++row)
        QCOMPARE(quint8(dump.at(row * lineSize + lineSize - 1)) & ~mask & 0xFF, 0);

    // A text no symbol holds: no picture, nothing to dump.
    QVERIFY(!transport.createQr(QString(8000, 'x')));
    QVERIFY(!transport.qrImage);
    QVERIFY(transport.getQrDump().isEmpty());
}

void TestM130RegTransport::scannedCodes_data()
{
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<QString>("lastMessage");
    QTest::newRow("a mark first") << QStringList{MarkA} << QList<QByteArray>{indication(1)}
                                  << "Отсканируйте EAN-13";
    QTest::newRow("an EAN-13 first")
        << QStringList{Ean} << QList<QByteArray>{indication(2)} << "Отсканируйте PDF-417";
    QTest::newRow("12 characters")
        << QStringList{Ean.left(12)} << QList<QByteArray>() << LayoutText;
    QTest::newRow("14 characters") << QStringList{Ean + "0"} << QList<QByteArray>() << LayoutText;
    // The flags stay: the mark is still awaited.
    QTest::newRow("EAN-13, then 14 characters")
        << QStringList{Ean, Ean + "0"} << QList<QByteArray>{indication(2)}
        << "Отсканируйте PDF-417";
}

void TestM130RegTransport::scannedCodes()
{
    QFETCH(QStringList, codes);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QString, lastMessage);
    Rig rig;
    for (const QString &code : qAsConst(codes))
        rig.scan(code);
    rig.poll();
    QCOMPARE(rig.reg.received(), sent);
    QCOMPARE(rig.messageTexts().last(), lastMessage);
    // Nothing is left to send.
    rig.poll();
    QCOMPARE(rig.reg.received(), sent);
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::countMismatchBeforeSending_data()
{
    QTest::addColumn<int>("alcPositions");
    QTest::addColumn<bool>("cancelFails");
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<QString>("cancelMessage");
    const QByteArray cancel("\x03\x07", 2);
    QTest::newRow("register has more")
        << 2 << false << QList<QByteArray>{PingData, cancel, indication(3)}
        << "Аннуляция чека на кассе";
    QTest::newRow("cancellation fails")
        << 2 << true << QList<QByteArray>{PingData, cancel, indication(3)}
        << "Ошибка аннуляции чека на кассе";
    QTest::newRow("register has none")
        << 0 << false << QList<QByteArray>{PingData, indication(3)} << QString();
}

void TestM130RegTransport::countMismatchBeforeSending()
{
    QFETCH(int, alcPositions);
    QFETCH(bool, cancelFails);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QString, cancelMessage);
    Rig rig;
    rig.sellBottle(MarkA);
    rig.reg.setCounts(alcPositions, alcPositions);
    rig.reg.setCancelFails(cancelFails);
    const int before = rig.reg.received().size();
    rig.scan(Ean);
    rig.poll();
    rig.scan(MarkB);
    rig.messageTexts();
    rig.poll();
    QCOMPARE(rig.sentSince(before), QList<QByteArray>{indication(2)} + sent);
    QStringList expected{"Введите цену и секцию на ККМ",
                         "Несовпадение количества позиций в ККМ и в программе", "Сброс чека"};
    if (!cancelMessage.isEmpty())
        expected << cancelMessage;
    QCOMPARE(rig.messageTexts(), expected);
    int positions = -1;
    rig.in([&](Transport &t) { positions = t.bill.positions.size(); });
    QCOMPARE(positions, 0);
    // The codes went with the cheque: a new mark alone waits for its EAN-13.
    const int after = rig.reg.received().size();
    rig.scan(MarkA);
    rig.poll();
    QCOMPARE(rig.sentSince(after), QList<QByteArray>{indication(1)});
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::positionsOfTheCheque_data()
{
    QTest::addColumn<QString>("secondMark");
    QTest::addColumn<int>("secondOperation");
    QTest::addColumn<quint8>("status");
    QTest::addColumn<QList<qint32>>("prices");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("a second sale")
        << MarkB << 0 << quint8(1) << QList<qint32>{45000, 30000} << QStringList();
    QTest::newRow("a return") << MarkB << 1 << quint8(1) << QList<qint32>{45000, -30000}
                              << QStringList();
    QTest::newRow("the mark again, cancelled") << MarkA << 2 << quint8(2) << QList<qint32>()
                                               << QStringList{"Этот штрихкод уже есть в чеке"};
    QTest::newRow("a cancellation of nothing")
        << MarkB << 2 << quint8(1) << QList<qint32>{45000}
        << QStringList{"Ошибка аннуляции. Товар не найден в чеке"};
}

void TestM130RegTransport::positionsOfTheCheque()
{
    QFETCH(QString, secondMark);
    QFETCH(int, secondOperation);
    QFETCH(quint8, status);
    QFETCH(QList<qint32>, prices);
    QFETCH(QStringList, messages);
    Rig rig;
    rig.sellBottle(MarkA);
    const int before = rig.reg.received().size();
    rig.scanBottle(secondMark);
    QCOMPARE(rig.sentSince(before),
             QList<QByteArray>({indication(2), PingData, barcodeData(status)}));
    M130Register::Position position;
    position.position = 2;
    position.operation = quint8(secondOperation);
    position.price = 30000;
    position.sum = 30000;
    LogCapture log;
    rig.fromRegister(M130Register::positionData(position));
    const QStringList notes{"Этот штрихкод уже есть в чеке",
                            "Ошибка аннуляции. Товар не найден в чеке"};
    QStringList userTexts;
    for (const QString &text : rig.messageTexts()) {
        if (notes.contains(text))
            userTexts << text;
    }
    QCOMPARE(userTexts, messages);

    QList<qint32> kept;
    QList<qint64> sums;
    rig.in([&](Transport &t) {
        for (const BillPositionItem &item : qAsConst(t.bill.positions)) {
            kept << item.price;
            sums << item.sum;
        }
    });
    QCOMPARE(kept, prices);
    for (int i = 0; i < kept.size(); ++i)
        QCOMPARE(sums.at(i), qint64(kept.at(i)));
    QCOMPARE(log.warnings().filter("Товар не найден").size(), secondOperation == 2 && status == 1);
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::closeQueryChecked_data()
{
    QTest::addColumn<int>("alcPositions");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::newRow("counts match") << 1 << 88 << 1 << QList<QByteArray>();
    QTest::newRow("count mismatch") << 2 << 88 << 0 << QList<QByteArray>{closeAnswer(false)};
    // Read as zero counts, which an empty cheque would match.
    QTest::newRow("87 bytes") << 0 << 87 << 0 << QList<QByteArray>{closeAnswer(false)};
}

void TestM130RegTransport::closeQueryChecked()
{
    QFETCH(int, alcPositions);
    QFETCH(int, length);
    QFETCH(int, requests);
    QFETCH(QList<QByteArray>, sent);
    Rig rig;
    if (length == 88)
        rig.sellBottle(MarkA);
    M130Register::CloseQuery query;
    query.positionsCount = quint8(alcPositions);
    query.alcPositionsCount = quint8(alcPositions);
    const int before = rig.reg.received().size();
    rig.fromRegister(M130Register::closeQueryData(query).left(length));
    QCOMPARE(rig.closeRequests->size(), requests);
    QCOMPARE(rig.sentSince(before), sent);
    if (requests == 0)
        QCOMPARE(rig.messageTexts().size(), 2);
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::longCheque_data()
{
    // The register counts its positions in one byte: the ping before the
    // last bottle and the close query count them modulo 256.
    QTest::addColumn<int>("bottles");
    QTest::newRow("256 bottles") << 256;
    QTest::newRow("257 bottles, the last one after 256") << 257;
    QTest::newRow("300 bottles") << 300;
}

void TestM130RegTransport::longCheque()
{
    QFETCH(int, bottles);
    M130RegTransport::waits.settleMs = 0;
    const RS232Interface::Timings timings = RS232Interface::timings;
    const std::shared_ptr<void> restore(nullptr,
                                        [timings](void *) { RS232Interface::timings = timings; });
    RS232Interface::timings.waitStepMs = 1;
    // Hundreds of frames: the line's waits for a frame to come through are
    // lowered further.
    M130Link::waits.controlReadMs = 5;
    M130Link::waits.dataReadMs = 5;
    Rig rig;
    // The bottles before the last, registered as the register reports them
    // to the passes of a poll timer.
    rig.in([](Transport &t) {
        auto *timer = new QTimer(&t);
        QObject::connect(timer, &QTimer::timeout, &t, [&t] { t.poll(); });
        timer->start(1);
    });
    M130Register::Position position;
    position.price = position.sum = 10000;
    for (int i = 1; i < bottles; ++i) {
        position.position = quint8(i);
        rig.reg.send(M130Register::positionData(position));
    }
    QVERIFY(rig.reg.settle());
    rig.in([](Transport &t) { delete t.findChild<QTimer *>(); });
    int registered = 0;
    rig.in([&](Transport &t) { registered = t.bill.positions.size(); });
    QCOMPARE(registered, bottles - 1);
    rig.messageTexts();
    // The last one scanned: its EAN-13 goes to the register.
    const int before = rig.reg.received().size();
    rig.scanBottle(MarkA);
    QCOMPARE(rig.sentSince(before), QList<QByteArray>({indication(2), PingData, barcodeData(1)}));
    position.position = quint8(bottles);
    rig.fromRegister(M130Register::positionData(position));

    M130Register::CloseQuery query;
    query.positionsCount = query.alcPositionsCount = quint8(bottles);
    rig.fromRegister(M130Register::closeQueryData(query));
    QVERIFY2(!rig.messageTexts().contains("Несовпадение количества позиций в ККМ и в программе"),
             "counts");
    QCOMPARE(rig.closeRequests->size(), 1);
    QCOMPARE(rig.closeRequests->first().at(0).value<BillItem>().positions.size(), bottles);
    rig.in([](Transport &t) { t.closeBill(1, Url, Sign); });
    rig.poll();
    QCOMPARE(rig.reg.received().last(), closeAnswer(true));
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::verdictsAnswered_data()
{
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<int>("messages");
    QTest::newRow("0: nothing") << 0 << QList<QByteArray>() << 0;
    QTest::newRow("1: allowed") << 1 << QList<QByteArray>{closeAnswer(true)} << 1;
    QTest::newRow("2: refused") << 2 << QList<QByteArray>{closeAnswer(false)} << 1;
    QTest::newRow("3: refused") << 3 << QList<QByteArray>{closeAnswer(false)} << 0;
}

void TestM130RegTransport::verdictsAnswered()
{
    QFETCH(int, verdict);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(int, messages);
    Rig rig;
    rig.in([&](Transport &t) { t.closeBill(quint8(verdict), Url, Sign); });
    QCOMPARE(rig.messageTexts().size(), messages);
    rig.poll();
    QCOMPARE(rig.reg.received(), sent);
    // Answered once.
    rig.poll();
    QCOMPARE(rig.reg.received(), sent);
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::stopBlockWithoutSymbol_data()
{
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("url");
    QTest::addColumn<quint16>("block");
    // At frame number 0.
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("no verdict yet, block 4") << -1 << QString() << quint16(4)
                                             << hex("7F020180"
                                                    "7F"
                                                    "00"
                                                    "030301000000000400000000"
                                                    "00"
                                                    "7F03"
                                                    "F5");
    // Asked for in BCD, echoed in binary.
    QTest::newRow("a refusal, block 10") << 2 << QString() << quint16(10)
                                         << hex("7F020180"
                                                "7F"
                                                "00"
                                                "030301000000000A00000000"
                                                "00"
                                                "7F03"
                                                "EF");
    // 65 x 9 = 585 image bytes: no frame of 600 bytes holds them.
    QTest::newRow("a 260-character URL")
        << 1 << "https://check.egais.ru?id=" + QString(234, 'a') << quint16(1)
        << hex("7F020180"
               "7F"
               "00"
               "030301000000000100000000"
               "00"
               "7F03"
               "F8");
}

void TestM130RegTransport::stopBlockWithoutSymbol()
{
    QFETCH(int, verdict);
    QFETCH(QString, url);
    QFETCH(quint16, block);
    QFETCH(QByteArray, frame);
    Rig rig;
    LogCapture log;
    if (verdict >= 0) {
        // A refusal comes without URL and signature.
        const QString sign = verdict == 1 ? Sign : QString();
        rig.in([&](Transport &t) { t.closeBill(quint8(verdict), url, sign); });
        // The close answer goes first.
        rig.poll();
    }
    rig.fromRegister(M130Register::qrRequestData(1, block));
    const QList<M130LinkPeer::Frame> frames = rig.reg.programFrames();
    QCOMPARE(frames.size(), verdict >= 0 ? 2 : 1);
    const M130LinkPeer::Frame stop = frames.last();
    // The frame after the head as given; the head numbered in sequence.
    QCOMPARE(stop.bytes.mid(5), frame.mid(5));
    QCOMPARE(stop.number(), frames.size() - 1);
    if (stop.number() == 0)
        QCOMPARE(stop.bytes, frame);
    QVERIFY(!log.warnings().filter("QR").isEmpty());
    QVERIFY(rig.messageTexts().contains("Отправка QR-кода завершена"));
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::failedPingKeepsTheNumber_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("no data") << int(M130Register::NoData);
    QTest::newRow("garbled") << int(M130Register::Garbled);
}

void TestM130RegTransport::failedPingKeepsTheNumber()
{
    QFETCH(int, answer);
    Rig rig;
    QVERIFY(rig.checkCr());
    rig.reg.setPingAnswers({M130Register::PingAnswer(answer)});
    const int before = rig.reg.received().size();
    rig.sellBottle(MarkA);
    // The failed ping counts as an empty cheque, as the program's is: the
    // code still goes.
    QCOMPARE(rig.sentSince(before), QList<QByteArray>({indication(2), PingData, barcodeData(1)}));
    M130Register::CloseQuery query;
    query.positionsCount = 1;
    query.alcPositionsCount = 1;
    rig.fromRegister(M130Register::closeQueryData(query));
    QCOMPARE(rig.closeRequests->size(), 1);
    QCOMPARE(rig.closeRequests->at(0).at(0).value<BillItem>().crNumber, quint64(12345));
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::unsoundData()
{
    Rig rig;
    rig.scan(Ean);
    LogCapture log;
    rig.fromRegister(hex("050100"));
    QCOMPARE(rig.errors->size(), 1);
    const ServiceError error = rig.errors->at(0).at(0).value<ServiceError>();
    QCOMPARE(error.message, QString("Ошибочная посылка от ККМ"));
    QCOMPARE(error.serviceId, 0);
    QVERIFY(!log.warnings().filter("Ошибочная посылка от ККМ").isEmpty());
    // The pass went on.
    QCOMPARE(rig.reg.received(), QList<QByteArray>{indication(2)});
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::fiveBadFrames()
{
    Rig rig;
    rig.scan(MarkA);
    LogCapture log;
    rig.reg.send(M130Register::chequePrintedData(), 5);
    rig.pollWhenArrived();
    QCOMPARE(rig.reg.link().replies(), QList<quint8>({0xC6, 0xC6, 0xC6, 0xC6, 0xC6}));
    QCOMPARE(log.warnings().filter("WAIT_DATA").value(0), QString("WAIT_DATA ERR: 30"));
    QCOMPARE(rig.reg.received(), QList<QByteArray>{indication(1)});
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::registerFrameInPlaceOfAnAnswer_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("lateAnswer");
    QTest::newRow("a report in place of the ping answer") << false << false;
    QTest::newRow("a report before the answers of a reset sale") << true << false;
    QTest::newRow("a late indication answer in place of the ping answer") << false << true;
}

void TestM130RegTransport::registerFrameInPlaceOfAnAnswer()
{
    QFETCH(bool, cancel);
    QFETCH(bool, lateAnswer);
    Rig rig;
    M130Register::Position position;
    position.price = 45000;
    position.sum = 45000;
    if (cancel) {
        // The register holds more than the program and the report: the sale
        // is reset.
        rig.sellBottle(MarkA);
        rig.reg.setCounts(3, 3);
        position.position = 2;
    }
    if (lateAnswer) {
        // One bottle in the cheque on both sides; the answer to the
        // indication comes late, just before the ping answer.
        rig.sellBottle(MarkA);
        rig.reg.setBeforeAnswer(QByteArray("\x03\x06\x00\x00", 4));
    } else {
        // The ping answer counts the reported position (the register's real
        // counts).
        rig.reg.setBeforeAnswer(M130Register::positionData(position));
    }
    const int before = rig.reg.received().size();
    rig.scanBottle(cancel || lateAnswer ? MarkB : MarkA);
    const QStringList texts = rig.messageTexts();
    QVERIFY2(!texts.contains("Сброс чека") || cancel, qPrintable(texts.join(" | ")));
    if (lateAnswer) {
        QCOMPARE(rig.sentSince(before),
                 QList<QByteArray>({indication(2), PingData, barcodeData(1)}));
        int positions = -1;
        rig.in([&](Transport &t) { positions = t.bill.positions.size(); });
        QCOMPARE(positions, 1);
        QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
        return;
    }
    // The report is handled by the pass after the exchange, unless the
    // register's cheque it belongs to was cancelled.
    rig.poll();
    const QStringList later = rig.messageTexts();
    QVERIFY2(later.filter("Регистрация позиции").isEmpty() == cancel,
             qPrintable(later.join(" | ")));
    if (cancel) {
        int positions = -1;
        rig.in([&](Transport &t) { positions = t.bill.positions.size(); });
        QCOMPARE(positions, 0);
        const QByteArray cancelData("\x03\x07", 2);
        QCOMPARE(rig.sentSince(before),
                 QList<QByteArray>({indication(2), PingData, cancelData, indication(3)}));
        QVERIFY2(texts.contains("Аннуляция чека на кассе"), qPrintable(texts.join(" | ")));
        QVERIFY(!texts.contains("Ошибка аннуляции чека на кассе"));
    } else {
        QCOMPARE(rig.sentSince(before),
                 QList<QByteArray>({indication(2), PingData, barcodeData(1)}));
        // The cheque holds the reported position: the close finds no mismatch.
        M130Register::CloseQuery query;
        query.positionsCount = 1;
        query.alcPositionsCount = 1;
        rig.fromRegister(M130Register::closeQueryData(query));
        QCOMPARE(rig.closeRequests->size(), 1);
        const BillItem bill = rig.closeRequests->at(0).at(0).value<BillItem>();
        QCOMPARE(bill.positions.size(), 1);
        QCOMPARE(bill.positions.at(0).ean, Ean);
        QCOMPARE(bill.positions.at(0).pdf, MarkA);
    }
    QCOMPARE(rig.errors->size(), 0);
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::frameSentAgainHandledOnce()
{
    Rig rig;
    rig.sellBottle(MarkA);
    M130Register::CloseQuery query;
    query.positionsCount = 1;
    query.alcPositionsCount = 1;
    const QByteArray close = M130Register::closeQueryData(query);
    rig.fromRegister(close);
    QCOMPARE(rig.closeRequests->size(), 1);
    // The acknowledgment was lost: the register sends the same frame again,
    // which is acknowledged and not handled twice.
    const int acknowledged = rig.reg.acknowledged();
    rig.againFromRegister(close);
    QCOMPARE(rig.reg.acknowledged(), acknowledged + 1);
    QCOMPARE(rig.closeRequests->size(), 1);
    rig.in([](Transport &t) { t.closeBill(1, Url, Sign); });
    rig.poll();
    // Other bytes under the same number are a new frame: the next cheque.
    query.billNumber = 2;
    query.alcPositionsCount = 0;
    query.nonAlcPositionsCount = 1;
    rig.againFromRegister(M130Register::closeQueryData(query));
    QCOMPARE(rig.closeRequests->size(), 2);
    QCOMPARE(rig.closeRequests->at(1).at(0).value<BillItem>().billNumber, quint32(2));
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::closeQueryRepeatedWhileTheCoreDecides()
{
    Rig rig;
    QVERIFY(rig.checkCr());
    const int afterCheck = rig.reg.received().size();
    M130Register::CloseQuery query;
    query.positionsCount = 1;
    query.nonAlcPositionsCount = 1;
    query.totalSumm = 45000;
    query.paymentByCash = 45000;
    query.date = QDateTime(QDate(2026, 1, 26), QTime(12, 31, 40));
    const QByteArray close = M130Register::closeQueryData(query);
    rig.fromRegister(close);
    QCOMPARE(rig.closeRequests->size(), 1);
    // Left without an answer, the register asks again: a new frame under a
    // new number, which the repeat skip does not know.
    LogCapture log;
    rig.fromRegister(close);
    rig.fromRegister(close);
    QCOMPARE(rig.closeRequests->size(), 1);
    QCOMPARE(log.warnings().filter("Повторный запрос на закрытие чека").size(), 2);
    QCOMPARE(rig.sentSince(afterCheck), QList<QByteArray>());

    // The verdict answers the register once.
    rig.in([](Transport &t) { t.closeBill(1, Url, Sign); });
    rig.poll();
    rig.poll();
    QCOMPARE(rig.sentSince(afterCheck), QList<QByteArray>{closeAnswer(true)});

    // The register did not hear it and asks again: the same verdict, and
    // the cheque is not handed on a second time.
    rig.fromRegister(close);
    rig.poll();
    QCOMPARE(rig.sentSince(afterCheck), (QList<QByteArray>{closeAnswer(true), closeAnswer(true)}));
    QCOMPARE(rig.closeRequests->size(), 1);

    // The number given again to another cheque (another sum, three minutes
    // later) is a cheque of its own: it goes to the core.
    query.totalSumm = 46000;
    query.paymentByCash = 46000;
    query.date = query.date.addSecs(180);
    rig.fromRegister(M130Register::closeQueryData(query));
    QCOMPARE(rig.closeRequests->size(), 2);
    QCOMPARE(rig.closeRequests->at(1).at(0).value<BillItem>().totalSumm, qint64(46000));
    QCOMPARE(rig.sentSince(afterCheck).size(), 2);

    // So does the next number.
    rig.in([](Transport &t) { t.closeBill(1, Url, Sign); });
    rig.poll();
    query.billNumber = 2;
    rig.fromRegister(M130Register::closeQueryData(query));
    QCOMPARE(rig.closeRequests->size(), 3);
    QCOMPARE(rig.errors->size(), 0);
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::closeQueryUnderTheRegistersNumber_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<int>("failedPings");
    QTest::newRow("the number read by the check") << true << 0;
    QTest::newRow("no number read yet") << false << 0;
    QTest::newRow("no number read, the first ping unanswered") << false << 1;
}

void TestM130RegTransport::closeQueryUnderTheRegistersNumber()
{
    QFETCH(bool, checked);
    QFETCH(int, failedPings);
    // The close query carries no register number; the transport hands the
    // cheque on only under one the register gave.
    Rig rig;
    if (checked)
        QVERIFY(rig.checkCr());
    QList<M130Register::PingAnswer> pings;
    for (int i = 0; i < failedPings; ++i)
        pings << M130Register::NoData;
    rig.reg.setPingAnswers(pings);
    const int before = rig.reg.received().size();
    M130Register::CloseQuery query;
    query.billNumber = 42;
    query.positionsCount = 1;
    query.nonAlcPositionsCount = 1;
    rig.fromRegister(M130Register::closeQueryData(query));
    // A ping that brought no number leaves the query for the next pass.
    for (int i = 0; i < failedPings; ++i) {
        QCOMPARE(rig.closeRequests->size(), 0);
        rig.poll();
    }
    QCOMPARE(rig.closeRequests->size(), 1);
    const BillItem bill = rig.closeRequests->at(0).at(0).value<BillItem>();
    QCOMPARE(bill.crNumber, quint64(12345));
    QCOMPARE(bill.billNumber, quint32(42));
    QList<QByteArray> pingsSent;
    for (int i = checked ? 0 : 1 + failedPings; i > 0; --i)
        pingsSent << PingData;
    QCOMPARE(rig.sentSince(before), pingsSent);
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::checkCrKeepsACloseQueryBeforeItsAnswer()
{
    Rig rig(false);
    // Back after the program was away, the register asks again to close
    // its cheque before it answers the ping.
    M130Register::CloseQuery query;
    query.billNumber = 42;
    query.positionsCount = 1;
    query.nonAlcPositionsCount = 1;
    rig.reg.setBeforeAnswer(M130Register::closeQueryData(query));
    LogCapture log;
    QVERIFY(rig.checkCr());
    QVERIFY(log.warnings().filter("Unsupported cashbox").isEmpty());
    QCOMPARE(rig.closeRequests->size(), 0);
    // The first pass hands it to the core.
    rig.poll();
    QCOMPARE(rig.closeRequests->size(), 1);
    QCOMPARE(rig.closeRequests->at(0).at(0).value<BillItem>().billNumber, quint32(42));
    QCOMPARE(rig.reg.acknowledged(), 2);
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

void TestM130RegTransport::equalFrameAfterARestartIsNew()
{
    Rig rig;
    const QByteArray request = M130Register::qrRequestData(42, 1);
    rig.fromRegister(request);
    QCOMPARE(rig.reg.received().size(), 1);
    // The register restarts; its numbering starts again, and its first frame
    // is the same request under the same number.
    rig.reg.sendRestart();
    rig.pollWhenArrived();
    rig.fromRegister(request);
    QCOMPARE(rig.reg.received().size(), 2);
    QCOMPARE(rig.reg.acknowledged(), 2);
    QVERIFY2(rig.reg.problems().isEmpty(), qPrintable(rig.reg.problems().join('\n')));
}

QTEST_GUILESS_MAIN(TestM130RegTransport)
#include "tst_m130regtransport.moc"
