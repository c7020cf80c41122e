#include "cashregtransport/baseregtransport.h"

#include "cashregtransport/qqrencode.h"
#include "db/dbbillscontroller.h"
#include "settings/settings.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QTextCodec>

#include <cstring>
#include <exception>
#include <utility>

BaseRegTransport::BaseRegTransport(const CashboxSettings &settings, QObject *parent)
    : QObject(parent)
    , cashboxSettings(settings)
    , port(new RS232Interface(this))
{
    port->logging = true;
    const Settings view;
    enableSellsByEan = Settings::crEnableSellsByEan();
}

BaseRegTransport::~BaseRegTransport()
{
    // The channel dies with the transport; nothing it says then may reach a
    // half-destroyed owner.
    if (port)
        port->blockSignals(true);
}

bool BaseRegTransport::registerNumber(quint64 *number) const
{
    *number = m_registerNumber;
    return m_registerNumberKnown;
}

void BaseRegTransport::setKnownRegisterNumber(quint64 number)
{
    m_registerNumber = number;
    m_registerNumberKnown = true;
}

bool BaseRegTransport::open()
{
    if (!port)
        return false;
    if (!port->isOpen())
        port->open(&cashboxSettings);
    return port->isOpen();
}

void BaseRegTransport::close()
{
    if (port)
        port->close();
}

bool BaseRegTransport::isOpen()
{
    return port && port->isOpen();
}

bool BaseRegTransport::createQr(const QString &text)
{
    qrImage.reset();
    QQREncode encoder;
    if (!encoder.encode(text, true)) {
        qWarning().noquote()
            << QStringLiteral("Не удалось построить QR-код для текста длиной %1").arg(text.size());
        return false;
    }
    // The renderer throws only without a symbol; this runs in the register's
    // thread, where an exception would end the program.
    QImage image;
    try {
        image = encoder.toImage(0);
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("Не удалось построить QR-код: %1")
                                    .arg(QString::fromLocal8Bit(error.what()));
        return false;
    }
    // The register takes the pixels least significant bit first and prints a
    // set bit dark; the renderer's picture has its light pixels set.
    image = image.convertToFormat(QImage::Format_MonoLSB);
    image.invertPixels();
    // The register takes whole rows: the bits past the width and the fill
    // bytes to the row's 32-bit end must be light, whatever the conversions
    // left there.
    const int width = image.width();
    const int used = (width + 7) / 8;
    const uchar lastByteMask = width % 8 == 0 ? uchar(0xFF) : uchar((1u << (width % 8)) - 1);
    for (int y = 0; y < image.height(); ++y) {
        uchar *row = image.scanLine(y);
        row[used - 1] &= lastByteMask;
        std::memset(row + used, 0, size_t(image.bytesPerLine() - used));
    }
    qrImage = QSharedPointer<QImage>::create(image);
    return true;
}

QByteArray BaseRegTransport::getQrDump() const
{
    QByteArray dump;
    if (!qrImage || qrImage->isNull())
        return dump;
    const int lineSize = qrImage->bytesPerLine();
    dump.reserve(lineSize * qrImage->height());
    for (int y = 0; y < qrImage->height(); ++y)
        dump.append(reinterpret_cast<const char *>(qrImage->constScanLine(y)), lineSize);
    return dump;
}

bool BaseRegTransport::isPdfInBill()
{
    // A product sold by its EAN alone has no mark: it must not match every
    // other such position.
    if (currentPdf.isEmpty())
        return false;
    for (const BillPositionItem &position : qAsConst(bill.positions)) {
        if (position.pdf == currentPdf)
            return true;
    }
    return false;
}

bool BaseRegTransport::isBottleSold()
{
    // Every stored position without a mark would count for an empty one.
    if (currentPdf.isEmpty())
        return false;
    return DbBillsController().isBottleSold(currentPdf);
}

void BaseRegTransport::reset()
{
    currentEan.clear();
    currentPdf.clear();
    billUrl.clear();
    needEan = false;
    needPdf = false;
    barcodeReady = false;
    closeResult = 0;
    m_answer = Answer::None;
    m_awaited = BillIdentity();
    m_awaitedLeft = false;
    m_awaitedOfAnother = false;
    m_holding = false;
    m_held.clear();
    m_qrTransferOpen = false;
    m_copyTakenOver = false;
    bill.clear();
}

void BaseRegTransport::clearQr()
{
    qrImage.reset();
}

bool BaseRegTransport::removePosition()
{
    for (int i = 0; i < bill.positions.size(); ++i) {
        const BillPositionItem &position = bill.positions.at(i);
        if (position.ean == currentEan && position.pdf == currentPdf) {
            bill.positions.removeAt(i);
            return true;
        }
    }
    return false;
}

void BaseRegTransport::notify(const QString &text)
{
    emit message(ServiceMessage::crMessage(text));
}

void BaseRegTransport::positionRegistered(const PositionReport &report,
                                          const QStringList &firstLogLines)
{
    const RegisterPosition &reported = report.position;
    qDebug().noquote() << QStringLiteral("Регистрация позиции чека");
    qDebug().noquote()
        << (firstLogLines
            + QStringList{QStringLiteral("Чек %1").arg(report.billNumber),
                          QStringLiteral("Операция: %1").arg(operationName(reported.operation)),
                          QStringLiteral("Результат %1").arg(report.ok ? 1 : 0),
                          QStringLiteral("Алкоголь %1").arg(report.alcohol ? 1 : 0),
                          QStringLiteral("Код продукции %1").arg(reported.productCode),
                          QStringLiteral("Кол-во %1").arg(reported.quantity),
                          QStringLiteral("Цена %1").arg(reported.price),
                          QStringLiteral("Сумма %1").arg(reported.sum)})
               .join('\n');
    if (report.ok)
        notify(QStringLiteral("Регистрация позиции \r\nЧек %1, кол-во %2, цена %3, сумма %4")
                   .arg(report.billNumber)
                   .arg(reported.quantity / 1000.0, 0, 'f', 3)
                   .arg(reported.price / 100.0, 0, 'f', 2)
                   .arg(reported.sum / 100.0, 0, 'f', 2));

    BillPositionItem position(reported);
    position.ean = currentEan;
    position.pdf = currentPdf;
    if (report.ok && report.alcohol) {
        switch (reported.operation) {
        case BillPositionItem::Sale:
            bill.addPosition(position);
            break;
        case BillPositionItem::Return:
            position.price = -position.price;
            position.sum = -position.sum;
            bill.addPosition(position);
            break;
        default:
            // removePosition looks for currentEan and currentPdf, the codes
            // the new position was given.
            if (!removePosition()) {
                qWarning().noquote()
                    << QStringLiteral("Ошибка аннуляции позиции. Товар не найден в чеке");
                notify(QStringLiteral("Ошибка аннуляции. Товар не найден в чеке"));
            }
            break;
        }
    }
    currentEan.clear();
    currentPdf.clear();
}

BillIdentity BaseRegTransport::askedCheque(const BillHeader &header) const
{
    if (sameCount(header.alcPositionsCount, bill.positions.size()))
        return BillIdentity(header, bill.positions);
    return BillIdentity::withBottlesUnknown(header);
}

bool BaseRegTransport::closeRequestSettled(const BillHeader &header, bool complete, int payloadSize)
{
    const BillIdentity asked = complete ? askedCheque(header) : BillIdentity();
    // A request that cannot be told apart is taken for the one before.
    if (!m_awaited.isNull() && !m_awaitedLeft) {
        if (!complete || asked == m_awaited) {
            qWarning().noquote() << QStringLiteral("Повторный запрос на закрытие чека №%1: ответ "
                                                   "на первый ещё не получен")
                                        .arg(header.billNumber);
            return true;
        }
        leaveAwaitedCheque();
    } else if (m_holding && (!complete || asked == m_held.identity())) {
        qWarning().noquote() << QStringLiteral("Повторный запрос на закрытие чека №%1: чек ждёт "
                                               "ответа на предыдущий")
                                    .arg(header.billNumber);
        return true;
    }
    // A cheque still held was left for this one, and its copy with it.
    if (m_holding)
        dropCopyOf(m_held.identity());
    m_holding = false;
    m_held.clear();
    if (!complete) {
        refuseIncompleteCloseRequest(payloadSize);
        return true;
    }
    // Asked again: the copy of a left cheque may have gone.
    const BillIdentity cheque = askedCheque(header);
    bill.setHeader(header);
    if (answerRepeatOfAllowed(cheque))
        return true;
    // A transport that did not hand the cheque on (another one did, or the
    // program before a restart) has none of its positions, and the counts
    // differ; once the service stops, no cheque goes to the core, which would
    // find it in the bills table. Either would refuse a cheque the UTM holds:
    // the table is asked here.
    const bool refusedOtherwise
        = m_stopping || !sameCount(bill.alcPositionsCount, bill.positions.size());
    return refusedOtherwise && (answerRepeatOfStored(cheque) || refuseRepeatOfUnconfirmed(cheque));
}

void BaseRegTransport::leaveAwaitedCheque()
{
    qWarning().noquote() << QStringLiteral("ККМ закрывает другой чек: ответ на закрытие чека №%1 "
                                           "ей не передаётся")
                                .arg(m_awaited.billNumber());
    dropCopyOf(m_awaited);
    if (m_answer != Answer::Verdict) {
        m_awaitedLeft = true;
        BillItem left;
        left.setHeader(m_awaited.header());
        left.positions = m_awaited.bottles();
        emit closeBillLeft(left);
        return;
    }
    // The verdict came and was not written yet.
    m_awaited = BillIdentity();
    m_answer = Answer::None;
    closeResult = 0;
}

void BaseRegTransport::openChequeCounted(int alcPositions)
{
    // The copy kept from the register's last transport: counting no bottle,
    // the register closed or voided that cheque while it was away.
    if (std::exchange(m_copyTakenOver, false) && sameCount(alcPositions, 0)
        && !bill.positions.isEmpty() && m_awaited.isNull() && !m_holding) {
        qWarning().noquote() << QStringLiteral("ККМ не держит чек, начатый до её отключения: "
                                               "копия чека (позиций %1) сброшена")
                                    .arg(bill.positions.size());
        bill.clear();
        return;
    }
    // A count of 0 where the copy holds 256 bottles agrees with it.
    if (sameCount(alcPositions, 0) && !sameCount(bill.positions.size(), 0) && !m_awaited.isNull()
        && !m_awaitedLeft && bill.identity() == m_awaited)
        leaveAwaitedCheque();
}

void BaseRegTransport::dropCopyOf(const BillIdentity &cheque)
{
    // A copy that is no longer that cheque's is of the one the register went
    // on to (its sale was reset meanwhile): it stays.
    if (bill.identity() == cheque)
        bill.clear();
}

void BaseRegTransport::requestVerdict()
{
    // An answer not written yet was for a request the register has left.
    closeResult = 0;
    m_answer = Answer::None;
    if (!m_awaited.isNull()) {
        qWarning().noquote() << QStringLiteral("Запрос на закрытие чека №%1 ждёт ответа на "
                                               "предыдущий запрос (чек №%2)")
                                    .arg(bill.billNumber)
                                    .arg(m_awaited.billNumber());
        m_held = bill;
        m_holding = true;
    } else {
        sendToCore(bill);
    }
    // The copy stays what the register's state is compared with until the
    // answer has been written: the register keeps the cheque open till then.
}

void BaseRegTransport::sendToCore(const BillItem &cheque)
{
    if (m_coreStopped) {
        answerWithoutCore(cheque.identity());
        return;
    }
    // The service restarts: the register's next transport hands it on.
    if (m_stopping) {
        m_held = cheque;
        m_holding = true;
        return;
    }
    m_awaited = cheque.identity();
    m_awaitedLeft = false;
    m_awaitedOfAnother = false;
    emit closeBillRequest(cheque);
}

void BaseRegTransport::answerWithoutCore(const BillIdentity &cheque)
{
    if (answerRepeatOfAllowed(cheque) || answerRepeatOfStored(cheque)) {
        qWarning().noquote() << QStringLiteral("Транспорт ККМ остановлен: повторный запрос на "
                                               "закрытие чека №%1, закрытие уже разрешено")
                                    .arg(cheque.billNumber());
        return;
    }
    qWarning().noquote() << QStringLiteral("Транспорт ККМ остановлен: запрос на закрытие "
                                           "чека №%1 отклонён")
                                .arg(cheque.billNumber());
    refuseClosing();
}

void BaseRegTransport::refuseClosing()
{
    closeResult = 2;
    m_answer = Answer::Refusal;
}

bool BaseRegTransport::takeVerdict(quint8 answer, const QString &url, const QString &sign)
{
    if (m_awaited.isNull() || !m_awaitedLeft) {
        closeResult = answer;
        billUrl = url;
        billSign = sign;
        m_answer = Answer::Verdict;
        return true;
    }
    qWarning().noquote() << QStringLiteral("Ответ %1 на закрытие чека №%2 не передан ККМ: она "
                                           "закрывает другой чек")
                                .arg(answer)
                                .arg(m_awaited.billNumber());
    m_awaited = BillIdentity();
    m_awaitedLeft = false;
    m_awaitedOfAnother = false;
    if (m_holding) {
        m_holding = false;
        const BillItem held = std::exchange(m_held, BillItem());
        sendToCore(held);
    }
    return false;
}

bool BaseRegTransport::isAllowedCheque(const BillIdentity &asked) const
{
    return !m_allowed.identity.isNull() && m_allowed.identity == asked;
}

bool BaseRegTransport::isStoredCheque(const BillIdentity &asked, QString &url) const
{
    return DbBillsController().findSignedBill(asked, url);
}

bool BaseRegTransport::answerRepeatOfStored(const BillIdentity &asked)
{
    QString url;
    if (!isStoredCheque(asked, url))
        return false;
    qWarning().noquote()
        << QStringLiteral("Чек №%1 ККМ %2 уже принят УТМ").arg(bill.billNumber).arg(bill.crNumber);
    // The cheque allowed last from now on: the table keeps no signature.
    m_allowed = AllowedCheque{asked, url, QString()};
    return answerRepeatOfAllowed(asked);
}

bool BaseRegTransport::refuseRepeatOfUnconfirmed(const BillIdentity &asked)
{
    QString url;
    QString failure;
    const DbBillsController::Repeat repeat = DbBillsController().findRepeat(asked, &url, &failure);
    if (repeat != DbBillsController::Repeat::Unconfirmed)
        return false;
    const QString text = DbBillsController::repeatText(bill, repeat, true);
    qWarning().noquote() << text;
    emit chequeNotice(ServiceMessage::crMessage(text));
    refuseClosing();
    return true;
}

bool BaseRegTransport::answerRepeatOfAllowed(const BillIdentity &asked)
{
    if (!isAllowedCheque(asked))
        return false;
    qWarning().noquote() << QStringLiteral("Повторный запрос на закрытие чека №%1: закрытие уже "
                                           "разрешено, ответ повторён")
                                .arg(bill.billNumber);
    // The QR code drawn is kept only when it is this cheque's.
    if (billUrl != m_allowed.url)
        clearQr();
    billUrl = m_allowed.url;
    billSign = m_allowed.sign;
    closeResult = 1;
    m_answer = Answer::Repeat;
    return true;
}

bool BaseRegTransport::resumeQrOfAllowed(quint64 crNumber, quint32 billNumber)
{
    if (!billUrl.isEmpty() || m_allowed.identity.isNull() || m_allowed.url.isEmpty()
        || m_allowed.identity.crNumber() != crNumber
        || m_allowed.identity.billNumber() != billNumber)
        return false;
    qWarning().noquote() << QStringLiteral("QR-код чека №%1 ККМ %2 отправляется по разрешённому "
                                           "ранее закрытию")
                                .arg(billNumber)
                                .arg(crNumber);
    billUrl = m_allowed.url;
    billSign = m_allowed.sign;
    m_qrTransferOpen = true;
    return true;
}

void BaseRegTransport::closeAnswerWritten()
{
    switch (m_answer) {
    case Answer::Verdict:
        if (!m_awaited.isNull() && closeResult == 1)
            m_allowed = AllowedCheque{m_awaited, billUrl, billSign};
        // The register closes the cheque the verdict was for (one another
        // transport handed on, without an awaited one here).
        if (m_awaited.isNull())
            bill.clear();
        else
            dropCopyOf(m_awaited);
        m_awaited = BillIdentity();
        clearQr();
        break;
    case Answer::Refusal:
        bill.clear();
        clearQr();
        break;
    case Answer::Repeat:
        // The register closes the cheque it asked about again; the QR
        // transfer under way, if any, is that cheque's: started again it
        // would print the code twice.
        bill.clear();
        break;
    case Answer::None:
        break;
    }
    m_qrTransferOpen = closeResult == 1;
    closeResult = 0;
    m_answer = Answer::None;
}

BaseRegTransport::ChequeInHand BaseRegTransport::chequeInHand() const
{
    ChequeInHand cheque;
    if (!m_awaitedOfAnother) {
        cheque.awaited = m_awaited;
        cheque.awaitedLeft = m_awaitedLeft;
    }
    cheque.held = m_held;
    cheque.holding = m_holding;
    cheque.closeResult = closeResult;
    cheque.answer = m_answer;
    cheque.url = billUrl;
    cheque.sign = billSign;
    cheque.copy = bill;
    return cheque;
}

void BaseRegTransport::takeChequeInHand(const ChequeInHand &cheque,
                                        const BillIdentity &othersAwaited)
{
    if (!cheque.isEmpty()) {
        bill = cheque.copy;
        m_copyTakenOver = !bill.positions.isEmpty();
        m_awaited = cheque.awaited;
        m_awaitedLeft = cheque.awaitedLeft;
        m_held = cheque.held;
        m_holding = cheque.holding;
        closeResult = cheque.closeResult;
        m_answer = cheque.answer;
        if (m_answer != Answer::None) {
            billUrl = cheque.url;
            billSign = cheque.sign;
        }
    }
    if (m_awaited.isNull() && !othersAwaited.isNull()) {
        m_awaited = othersAwaited;
        m_awaitedLeft = true;
        m_awaitedOfAnother = true;
    }
    // Handed on first, a cheque the register has left for the next one
    // would reach the core, which would post it.
    handleFramesRead();
    if (m_holding && m_awaited.isNull()) {
        m_holding = false;
        sendToCore(std::exchange(m_held, BillItem()));
    }
}

void BaseRegTransport::beginStop(bool programStops)
{
    m_stopping = true;
    if (!programStops)
        return;
    m_coreStopped = true;
    if (!m_holding)
        return;
    m_holding = false;
    answerWithoutCore(std::exchange(m_held, BillItem()).identity());
}

void BaseRegTransport::finishBeforeStop(int boundMs)
{
    QElapsedTimer clock;
    clock.start();
    // The core has given every answer it will give: a cheque still waiting
    // for one was handed on as it stopped taking them.
    if (m_coreStopped && !m_awaited.isNull() && !m_awaitedLeft && m_answer != Answer::Verdict)
        answerWithoutCore(std::exchange(m_awaited, BillIdentity()));
    // The first pass takes what the register sent and writes the verdict
    // delivered last; the register then prints and asks for the QR code.
    poll();
    while (m_qrTransferOpen && clock.elapsed() < boundMs)
        poll();
    settleHeldFrames();
}

int BaseRegTransport::alcoholPositionsChange(const QList<PositionReport> &reports)
{
    int change = 0;
    for (const PositionReport &report : reports) {
        if (!report.ok || !report.alcohol)
            continue;
        const quint8 operation = report.position.operation;
        change += operation == BillPositionItem::Sale || operation == BillPositionItem::Return ? 1
                                                                                               : -1;
    }
    return change;
}

void BaseRegTransport::refuseIncompleteCloseRequest(int payloadSize)
{
    qWarning().noquote()
        << QStringLiteral("Ошибочный запрос закрытия чека от ККМ: %1 байт").arg(payloadSize);
    notify(QStringLiteral("Ошибочный запрос закрытия чека от ККМ. Закрытие запрещено"));
    refuseClosing();
}

QString BaseRegTransport::operationName(quint8 operation)
{
    switch (operation) {
    case BillPositionItem::Sale:
        return QStringLiteral("продажа");
    case BillPositionItem::Return:
        return QStringLiteral("возврат");
    default:
        return QStringLiteral("аннуляция");
    }
}

QByteArray BaseRegTransport::windows1251(const QString &text)
{
    static QTextCodec *const codec = QTextCodec::codecForName("Windows-1251");
    return codec ? codec->fromUnicode(text) : text.toLatin1();
}
