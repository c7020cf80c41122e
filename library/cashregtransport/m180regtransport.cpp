#include "cashregtransport/m180regtransport.h"

#include "cashregtransport/billfromregister.h"
#include "cashregtransport/cashregmessage.h"
#include "cashregtransport/crbarcodemessage.h"
#include "cashregtransport/crbarcoderesponse.h"
#include "cashregtransport/crboxcontrolresponse.h"
#include "cashregtransport/crcancelbillrequest.h"
#include "cashregtransport/crcancelbillresponse.h"
#include "cashregtransport/crclosequeryrequest.h"
#include "cashregtransport/crclosequeryresponse.h"
#include "cashregtransport/crgeneralresponse.h"
#include "cashregtransport/crindicatemessage.h"
#include "cashregtransport/crpingrequest.h"
#include "cashregtransport/crpingresponse.h"
#include "cashregtransport/crsenddata.h"
#include "cashregtransport/crstatequeryrequest.h"
#include "cashregtransport/crwaitqrresponse.h"
#include "db/dbproductscontroller.h"
#include "records/conversions.h"
#include "records/productitem.h"
#include "settings/settings.h"
#include "version/versioninfo.h"

#include <QDebug>
#include <QNetworkInterface>
#include <QThread>

namespace {

// Frame types the register sends that carry nothing to read.
constexpr quint32 WaitPdfType = 0x12345678;
constexpr quint32 IndicateAnswerType = 0x66772211;
constexpr quint32 StateQueryType = 0xFEDCBA98;

const QString BadFrameText = QStringLiteral("Ошибочная посылка от ККМ");
const QString CountMismatchText
    = QStringLiteral("Несовпадение количества позиций в ККМ и в программе");

} // namespace

const char M180RegTransport::SkippedStateAddress[] = "192.168.56.1";

M180RegTransport::M180RegTransport(const CashboxSettings &settings, QObject *parent)
    : BaseRegTransport(settings, parent)
{
}

bool M180RegTransport::checkCr()
{
    qDebug().noquote() << QStringLiteral("Настройки: %1 %2 %3 %4 %5")
                              .arg(cashboxSettings.baudRateString(),
                                   cashboxSettings.dataBitsString(), cashboxSettings.parityString(),
                                   cashboxSettings.stopBitsString(),
                                   cashboxSettings.flowControlString());
    qDebug().noquote() << QStringLiteral("Поиск ККМ на порту %1").arg(cashboxSettings.portName);
    if (!port || cashboxSettings.type != CashboxSettings::M_180)
        return false;

    open();
    port->flush();
    port->clearInput();
    if (!isOpen()) {
        qDebug().noquote() << QStringLiteral("Не могу открыть порт");
        return false;
    }
    m_received.clear();
    m_tailAge.invalidate();
    // A register back from a wait for the computer may repeat its own
    // frames (a close request) ahead of the answer: they are its dialogue,
    // kept with what follows the answer and handled once the port is open
    // for polling, not line noise.
    bool anyInput = false;
    const QByteArray answer = awaitFrame(*port, m_received, CrPingRequest().data(),
                                         CrPingResponse::TypeCode, m_timing, &anyInput);
    const CrPingResponse ping(answer);
    const bool found
        = !answer.isEmpty() && !ping.hasError() && ping.frameType() == CrPingResponse::TypeCode;
    if (found) {
        m_received.append(port->readAll());
    } else {
        m_received.clear();
        port->clearInput();
    }
    close();

    if (!anyInput) {
        qDebug().noquote() << QStringLiteral("Пустой ответ");
        return false;
    }
    if (!found) {
        qDebug().noquote() << QStringLiteral("Ошибочный ответ");
        qDebug().noquote() << QStringLiteral("Пустой ответ");
        return false;
    }
    qDebug().noquote() << ping.foundRecord();
    setKnownRegisterNumber(ping.crNumber());
    return true;
}

void M180RegTransport::sendBarcode(const QString &code)
{
    qDebug().noquote() << QStringLiteral("Запрос на отправку штрихкода %1 ККМ").arg(code);
    // A scan of the cashier's own: its answer gets its passes afresh.
    m_unsoundPingPasses = 0;
    if (code.size() == 13) {
        qDebug().noquote() << QStringLiteral("Определен код EAN-13");
        currentEan = code;
        notify(QStringLiteral("Отсканирован штрихкод EAN-13 %1").arg(code));
        // The code reaches SQL only as a bound value.
        DbProductsController products;
        const int id = products.findByEan(code);
        const int type
            = id > 0 ? products.loadProductType(id) : DbProductsController::UnknownProductType;
        if (enableSellsByEan && id > 0 && (type == 100 || type == 1)) {
            productType = type;
            notify(QStringLiteral("Неалкогольный товар"));
            barcodeReady = true;
        } else {
            productType = 0;
            if (currentPdf.isEmpty())
                needPdf = true;
        }
    } else if (code.size() == 68) {
        qDebug().noquote() << QStringLiteral("Определен код PDF-417");
        currentPdf = code;
        productType = 0;
        notify(QStringLiteral("Отсканирован штрихкод PDF-417 %1").arg(code));
        if (currentEan.isEmpty()) {
            needEan = true;
            return;
        }
    } else {
        notify(
            QStringLiteral("Штрихкод не распознан. Попробуйте переключить раскладку клавиатуры"));
        qDebug().noquote() << QStringLiteral("Неизвестный код");
    }
    if (!currentEan.isEmpty() && !currentPdf.isEmpty())
        barcodeReady = true;
}

void M180RegTransport::closeBill(quint8 answer, const QString &url, const QString &sign)
{
    if (!takeVerdict(answer, url, sign))
        return;
    qDebug().noquote() << QStringList{QStringLiteral("Установлен флаг закрытия чека"),
                                      QStringLiteral("Статус: %1").arg(answer),
                                      QStringLiteral("URL: %1").arg(url),
                                      QStringLiteral("Подпись: %1").arg(sign)}
                              .join('\n');
    if (answer == 1)
        notify(QStringLiteral("Получено разрешение на закрытие чека\r\nURL: %1").arg(url));
    else if (answer == 2)
        notify(
            QStringLiteral("Получен запрет на закрытие чека. Сбросьте ошибку и аннулируйте чек. "));
}

void M180RegTransport::stateResponseToCr(const ServiceState &state)
{
    if (!port)
        return;
    const Settings view;
    const UtmInfo utm = Settings::lastUtmInfo();
    const CrStateQueryRequest answer(
        true, QString::number(Settings::terminalId()), programVersion(), state.isUtmOnline(),
        utm.version(), QDateTime::currentDateTime(), state.isStompOnline(), state.isStompOnline(),
        stateAddress(QNetworkInterface::allAddresses()), utm.fsrarId(), Settings::fsrarId());
    write(answer.data());
}

QString M180RegTransport::stateAddress(const QList<QHostAddress> &addresses)
{
    const QHostAddress skipped(QString::fromLatin1(SkippedStateAddress));
    QString chosen;
    for (const QHostAddress &address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback()
            || address == skipped)
            continue;
        const QString text = address.toString();
        if (text.contains(QLatin1String("169.254.")))
            continue;
        chosen = text;
    }
    return chosen;
}

void M180RegTransport::poll()
{
    if (!port)
        return;
    QByteArray bytes;
    if (port->waitForData(m_timing.readWaitMs)) {
        QThread::msleep(ulong(m_timing.readPauseMs));
        bytes = port->readAll();
    }
    receive(bytes);
    runPendingWork();
}

void M180RegTransport::receive(const QByteArray &bytes)
{
    m_received.append(bytes);
    // Line noise costs its own bytes only; the register is not told.
    const QByteArray skipped = m_received.takeSkipped();
    if (!skipped.isEmpty())
        qWarning().noquote() << QStringLiteral("Пропущено байт от ККМ вне посылок: %1 (%2)")
                                    .arg(skipped.size())
                                    .arg(QString::fromLatin1(skipped.left(64).toHex(' ')));
    bool framesTaken = false;
    while (m_received.hasFrame()) {
        framesTaken = true;
        handleFrame(m_received.takeFrame());
    }
    dropStaleTail(framesTaken);
}

void M180RegTransport::dropStaleTail(bool framesTaken)
{
    if (!m_received.hasPartial()) {
        m_tailAge.invalidate();
        return;
    }
    // A tail left after whole frames were taken is the start of a new frame.
    if (framesTaken || !m_tailAge.isValid()) {
        m_tailAge.start();
        return;
    }
    if (m_tailAge.elapsed() < m_timing.staleTailMs)
        return;
    const QByteArray tail = m_received.dropPartial();
    m_tailAge.invalidate();
    // Bytes that began a type code and never got their head are line noise,
    // as a byte that begins none is: they cost themselves alone.
    if (tail.size() < CashRegMessage::HeadSize) {
        qWarning().noquote() << QStringLiteral("Пропущено байт от ККМ вне посылок: %1 (%2)")
                                    .arg(tail.size())
                                    .arg(QString::fromLatin1(tail.toHex(' ')));
        return;
    }
    qWarning().noquote()
        << QStringLiteral("Посылка от ККМ не пришла целиком, отброшено байт: %1").arg(tail.size());
    reportBadFrame();
}

void M180RegTransport::reportBadFrame()
{
    qWarning().noquote() << BadFrameText;
    emit crError(ServiceError::crError(BadFrameText));
}

void M180RegTransport::reportShortFrame(const QString &text, int payloadLength)
{
    qWarning().noquote() << text.arg(payloadLength);
    reportBadFrame();
}

void M180RegTransport::handleFrame(const QByteArray &frame)
{
    const CrGeneralResponse general(frame, 0);
    if (general.hasError()) {
        reportBadFrame();
        return;
    }
    switch (general.frameType()) {
    case CrBarcodeResponse::TypeCode: {
        const CrBarcodeResponse report(general);
        if (!report.isComplete()) {
            // Its zeros would read as a registered position and take the
            // scanned codes.
            reportShortFrame(QStringLiteral("Неполная регистрация позиции от ККМ: %1 байт"),
                             report.payloadLength());
            break;
        }
        positionRegistered(positionReport(report),
                           {QStringLiteral("ККМ %1").arg(report.crNumber())});
        break;
    }
    case WaitPdfType:
        qDebug().noquote() << QStringLiteral("Ожидание сканирования PDF-417");
        break;
    case CrCloseQueryResponse::TypeCode:
        closeRequested(CrCloseQueryResponse(general));
        break;
    case CrWaitQrResponse::TypeCode: {
        const CrWaitQrResponse request(general);
        if (!request.isComplete()) {
            reportShortFrame(QStringLiteral("Неполный запрос блока QR-кода от ККМ: %1 байт"),
                             request.payloadLength());
            break;
        }
        sendQrBlock(request);
        break;
    }
    case CrGeneralResponse::BillPrintedType:
        qDebug().noquote() << QStringLiteral("Чек отпечатан");
        notify(QStringLiteral("Чек отпечатан"));
        qrTransferEnded();
        if (port)
            port->clearInput();
        break;
    case IndicateAnswerType:
        break;
    case CrBoxControlResponse::TypeCode: {
        const CrBoxControlResponse command(general);
        if (!command.isComplete()) {
            // Its sum byte would read as the command: a reboot, perhaps.
            reportShortFrame(QStringLiteral("Неполная команда управления от ККМ: %1 байт"),
                             command.payloadLength());
            break;
        }
        controlCommand(command);
        break;
    }
    case StateQueryType:
        qDebug().noquote() << QStringLiteral("ККМ запрашивает статус");
        emit stateQueryFromCr();
        break;
    default:
        break;
    }
}

void M180RegTransport::runPendingWork()
{
    if (barcodeReady)
        sendProductAnswer();
    if (closeResult != 0) {
        // A line that hung up took no answer: it stays owed, for the
        // register's next transport to write.
        if (write(CrCloseQueryRequest(closeResult == 1).data()) || isOpen())
            closeAnswerWritten();
    }
    if (needEan) {
        qDebug().noquote() << QStringLiteral("Ожидание сканирования EAN-13");
        write(CrIndicateMessage(CrIndicateMessage::ScanEan).data());
        needEan = false;
        notify(QStringLiteral("Отсканируйте EAN-13"));
    }
    if (needPdf) {
        qDebug().noquote() << QStringLiteral("Ожидание сканирования PDF-417");
        write(CrIndicateMessage(CrIndicateMessage::ScanPdf).data());
        needPdf = false;
        notify(QStringLiteral("Отсканируйте PDF-417"));
    }
}

void M180RegTransport::closeRequested(const CrCloseQueryResponse &response)
{
    qDebug().noquote() << QStringLiteral("Запрос на закрытие чека от ККМ");
    notify(QStringLiteral("ККМ запрашивает закрытие чека"));
    if (closeRequestSettled(billHeader(response), response.isComplete(), response.payloadLength()))
        return;
    if (sameCount(bill.alcPositionsCount, bill.positions.size())) {
        requestVerdict();
        return;
    }
    qDebug().noquote()
        << QStringList{QStringLiteral("Несовпадение количества позиций в чеке"),
                       QStringLiteral("ККМ вернула число %1, из них алкогольных %2,")
                           .arg(bill.positionsCount)
                           .arg(bill.alcPositionsCount),
                       QStringLiteral("сохраненных позиций %1").arg(bill.positions.size())}
               .join('\n');
    notify(CountMismatchText);
    refuseClosing();
}

void M180RegTransport::controlCommand(const CrBoxControlResponse &response)
{
    qDebug().noquote() << QStringLiteral("Получена команда управления от ККМ");
    switch (response.command()) {
    case CrBoxControlResponse::Reboot:
        qDebug().noquote() << QStringLiteral("Получена команда на перезагрузку");
        emit commandRebootFromCr();
        break;
    case CrBoxControlResponse::Shutdown:
        qDebug().noquote() << QStringLiteral("Получена команда на выключение");
        emit commandShutdownFromCr();
        break;
    default:
        qWarning().noquote() << QStringLiteral("Неизвестная команда");
        break;
    }
}

void M180RegTransport::sendProductAnswer()
{
    qDebug().noquote() << QStringLiteral("Отправка штрихкода %1 ККМ").arg(currentEan);
    // Told once a scan, not at every pass that asks the register again.
    if (m_unsoundPingPasses == 0)
        notify(QStringLiteral("Введите цену и секцию на ККМ"));
    // An unanswered ping reads as zeros: with an empty cheque the answer
    // still goes, otherwise the counts differ and the sale is reset. So does
    // a short one, whose sum byte would read as a count. One whose sum does
    // not match may carry a spoilt count, which would cancel the cashier's
    // cheque: the register is asked again, and while no sound answer has
    // come the scan waits for the next pass, which asks once more, for a
    // few passes; then the scan is given up. So is a short one (its length
    // field spoilt), one that came as bytes making no frame, and one cut off
    // by the line's loss: the copy stays for the register's next transport.
    QList<QByteArray> ahead;
    QByteArray answer;
    bool sound = false;
    bool spoilt = false;
    for (int attempt = 0; attempt < PingAttempts; ++attempt) {
        // The frames ahead of the last answer, those of the spoilt ones
        // among them, are still in the buffer.
        ahead.clear();
        answer = exchangeFrame(CrPingRequest().data(), CrPingResponse::TypeCode, &ahead);
        if (answer.isEmpty()) {
            // Bytes came and made no frame (the answer's type code spoilt):
            // no silence to read as zeros.
            spoilt = spoilt || m_received.hasSkipped();
            break;
        }
        if (!CrPingResponse(answer).isComplete()) {
            reportShortFrame(QStringLiteral("Неполный ответ ККМ на запрос состояния: %1 байт"),
                             CrPingResponse(answer).payloadLength());
            answer.clear();
            spoilt = true;
            continue;
        }
        if (!CrPingResponse(answer).hasError()) {
            sound = true;
            break;
        }
        qWarning().noquote() << QStringLiteral("Ответ ККМ на запрос состояния испорчен: %1")
                                    .arg(QString::fromLatin1(answer.toHex(' ')));
        reportBadFrame();
        spoilt = true;
    }
    if (!sound && !isOpen()) {
        qWarning().noquote() << QStringLiteral("Связь с ККМ потеряна до ответа на запрос "
                                               "состояния: штрихкод не отправлен");
        return;
    }
    if (!sound && spoilt) {
        // A line that spoils every answer would have the register asked
        // every pass for ever.
        if (++m_unsoundPingPasses >= UnsoundPingPasses) {
            giveUpScan();
            return;
        }
        qWarning().noquote() << QStringLiteral("Нет исправного ответа ККМ на запрос состояния: "
                                               "штрихкод будет отправлен позже");
        return;
    }
    m_unsoundPingPasses = 0;
    const CrPingResponse ping(answer);
    // The register's reports that came before its answer are in its counts
    // already; they are handled in the next pass.
    QList<PositionReport> held;
    for (const QByteArray &frame : qAsConst(ahead)) {
        const CrBarcodeResponse report(frame);
        if (!report.hasError() && report.frameType() == CrBarcodeResponse::TypeCode
            && report.isComplete())
            held << positionReport(report);
    }
    // Only a sound answer tells that the register left its cheque: a count
    // spoilt to 0 would take the cheque awaiting its verdict for one left.
    if (sound)
        openChequeCounted(ping.alcPositionsCount() - alcoholPositionsChange(held));
    if (sameCount(ping.alcPositionsCount(), bill.positions.size() + alcoholPositionsChange(held))) {
        quint8 status
            = productType == 0 ? CrBarcodeMessage::AlcoholWithMark : CrBarcodeMessage::SoldByEan;
        const bool inBill = isPdfInBill();
        if (inBill) {
            qDebug().noquote() << QStringLiteral("Товар уже есть в чеке");
            notify(QStringLiteral("Товар уже есть в чеке"));
            status = CrBarcodeMessage::MarkInBill;
        } else if (isBottleSold()) {
            qDebug().noquote() << QStringLiteral("Товар уже продавался ранее");
            notify(QStringLiteral("Товар уже продавался ранее"));
            status = CrBarcodeMessage::MarkSoldBefore;
        }
        DbProductsController products;
        const int id
            = productType != 0 ? products.findByEan(currentEan) : products.findByPdf417(currentPdf);
        const ProductItem product = id > 0 ? products.loadProduct(id) : ProductItem();
        QString name;
        if (product.id <= 0) {
            qWarning().noquote()
                << QStringList{QStringLiteral("Товар не найден"),
                               QStringLiteral("Алкокод %1").arg(alcCodeFromPdf417(currentPdf)),
                               QStringLiteral("PDF417 %1").arg(currentPdf)}
                       .join('\n');
            notify(QStringLiteral("Товар не найден. Наименование распечатано не будет."));
        } else {
            name = ProductItem::displayName(product);
            qDebug().noquote() << QStringLiteral("Товар определен") << name;
            notify(name);
        }
        write(CrBarcodeMessage(currentEan, status, name, 0, product.id > 0 ? product.id : 0, 0, 0)
                  .data());
        if (inBill)
            notify(QStringLiteral("Этот штрихкод уже есть в чеке"));
    } else {
        qDebug().noquote()
            << QStringList{QStringLiteral("Несовпадение количества позиций в чеке при регистрации"),
                           QStringLiteral("ККМ вернула число %1, из них алкогольных %2,")
                               .arg(ping.positionsCount())
                               .arg(ping.alcPositionsCount()),
                           QStringLiteral("сохраненных позиций %1").arg(bill.positions.size())}
                   .join('\n');
        notify(CountMismatchText);
        bill.clear();
        currentEan.clear();
        currentPdf.clear();
        // The reports held back belong to the cheque that goes now.
        for (int i = 0; i < held.size(); ++i)
            m_received.takeFrame(CrBarcodeResponse::TypeCode);
        notify(QStringLiteral("Сброс чека"));
        if (ping.alcPositionsCount() != 0)
            cancelRegisterBill();
        write(CrIndicateMessage(CrIndicateMessage::BillReset).data());
    }
    barcodeReady = false;
}

void M180RegTransport::giveUpScan()
{
    // Both codes go: the bottle scanned again pairs with none of this one.
    // The register's cheque and the copy of it stay as they are.
    barcodeReady = false;
    currentEan.clear();
    currentPdf.clear();
    m_unsoundPingPasses = 0;
    const QString text = QStringLiteral("Штрихкод не отправлен: нет исправного ответа ККМ на "
                                        "запрос состояния. Отсканируйте товар снова");
    qWarning().noquote() << text;
    notify(text);
}

void M180RegTransport::cancelRegisterBill()
{
    const QByteArray answer
        = exchangeFrame(CrCancelBillRequest().data(), CrCancelBillResponse::TypeCode);
    // No answer, or one without its result byte, would read as result 0, a
    // cancellation that did not happen.
    const CrCancelBillResponse response(answer);
    if (response.isComplete() && !response.hasError() && response.ok()) {
        qDebug().noquote() << QStringLiteral("Аннуляция чека на кассе");
        notify(QStringLiteral("Аннуляция чека на кассе"));
    } else {
        qWarning().noquote() << QStringLiteral("Ошибка аннуляции чека на кассе");
        notify(QStringLiteral("Ошибка аннуляции чека на кассе"));
    }
}

void M180RegTransport::sendQrBlock(const CrWaitQrResponse &request)
{
    notify(QStringLiteral("Отправка QR-кода кассе"));
    qDebug().noquote() << QStringLiteral("Запрос печати QR-кода от ККМ");
    qDebug().noquote() << QStringList{QStringLiteral("ККМ %1").arg(request.crNumber()),
                                      QStringLiteral("Чек %1").arg(request.billNumber()),
                                      QStringLiteral("Блок %1").arg(request.block())}
                              .join('\n');
    const qint16 block = qint16(request.block());
    const QByteArray stopBlock = CrSendData(block, true, false, 0, 0, 0, QByteArray()).data();

    // The transfer goes on from another transport: the register asks for
    // the block it has come to.
    const bool resumed = !qrImage && resumeQrOfAllowed(request.crNumber(), request.billNumber());
    if (!qrImage) {
        qDebug().noquote() << QStringLiteral("Создание QR-кода для URL %1").arg(billUrl);
        if (!createQr(billUrl)) {
            // No verdict yet, a refusal or a URL too long for a symbol: the
            // register gets nothing to print.
            qWarning().noquote()
                << QStringLiteral("Нет QR-кода для печати: URL \"%1\"").arg(billUrl);
            write(stopBlock);
            qrTransferEnded();
            return;
        }
        qrPart = 0;
        qrParts = 1;
        qrStage = 0;
        if (resumed)
            seekQrBlock(request.block());
    }
    if (request.block() == 1) {
        qDebug().noquote() << QStringLiteral("Повторная отправка подотчета");
        qrPart = 0;
        qrParts = 1;
        qrStage = 0;
    }

    switch (qrStage) {
    case 0: {
        ++qrPart;
        qDebug().noquote()
            << QStringLiteral("Отправляю часть %1 из %2 QR-кода").arg(qrPart).arg(qrParts);
        write(CrSendData(block, false, true, quint8(qrImage->height()),
                         quint8(qrImage->bytesPerLine()), quint8(qrImage->width()), getQrDump())
                  .data());
        break;
    }
    case 1:
    case 2: {
        const bool url = qrStage == 1;
        const QByteArray bytes = textBlock(url ? billUrl : m_transferSign);
        ++qrPart;
        qDebug().noquote() << (url ? QStringLiteral("Отправляю часть %1 из %2 URL: ")
                                   : QStringLiteral("Отправляю часть %1 из %2 SIGN: "))
                                  .arg(qrPart)
                                  .arg(qrParts)
                + QString::fromLatin1(bytes);
        write(CrSendData(block, false, false, 0, quint8(bytes.size()), 0, bytes).data());
        break;
    }
    default:
        qDebug().noquote() << QStringLiteral("Отправляю флаг STOP");
        notify(QStringLiteral("Отправка QR-кода завершена"));
        write(stopBlock);
        qrTransferEnded();
        return;
    }
    nextQrStage();
}

void M180RegTransport::seekQrBlock(quint16 block)
{
    // Block 1 is the image, then the URL's blocks, then the signature's.
    if (block <= 1)
        return;
    int index = block - 2;
    const quint8 urlParts = blockCount(billUrl.size());
    if (index < urlParts) {
        qrStage = 1;
        qrPart = quint8(index);
        qrParts = urlParts;
        return;
    }
    index -= urlParts;
    m_transferSign = QString(TextBlockSize, ' ') + billSign;
    const quint8 signParts = blockCount(m_transferSign.size());
    if (index < signParts) {
        qrStage = 2;
        qrPart = quint8(index);
        qrParts = signParts;
        return;
    }
    qrStage = 3;
}

void M180RegTransport::nextQrStage()
{
    // A stage with nothing to send (an empty text) is passed at once.
    while (qrStage < 3 && qrPart >= qrParts) {
        qrPart = 0;
        if (qrStage == 0) {
            qrStage = 1;
            qrParts = blockCount(billUrl.size());
            qDebug().noquote() << QStringLiteral("QR-код отправлен. Подготовка к отправке URL");
        } else if (qrStage == 1) {
            qrStage = 2;
            // A copy per transfer: a reprint sends the same signature blocks.
            m_transferSign = QString(TextBlockSize, ' ') + billSign;
            qrParts = blockCount(m_transferSign.size());
            qDebug().noquote() << QStringLiteral("URL отправлен. Подготовка к отправке подписи");
        } else {
            qrStage = 3;
            qDebug().noquote() << QStringLiteral("Подпись отправлена");
        }
    }
}

quint8 M180RegTransport::blockCount(int length)
{
    const int count = (length + TextBlockSize - 1) / TextBlockSize;
    if (count > MaxTextBlocks) {
        qWarning().noquote() << QStringLiteral("Текст длиной %1 не помещается в %2 блоков, "
                                               "отправлено будет начало")
                                    .arg(length)
                                    .arg(MaxTextBlocks);
        return quint8(MaxTextBlocks);
    }
    return quint8(count);
}

QByteArray M180RegTransport::textBlock(const QString &text) const
{
    QByteArray bytes = windows1251(text.mid(qrPart * TextBlockSize, TextBlockSize));
    bytes.truncate(TextBlockSize);
    return bytes.leftJustified(TextBlockSize, ' ');
}

QByteArray M180RegTransport::exchangeFrame(const QByteArray &request, quint32 answerType,
                                           QList<QByteArray> *ahead)
{
    if (!isOpen())
        return QByteArray();
    return awaitFrame(*port, m_received, request, answerType, m_timing, nullptr, ahead);
}

QByteArray M180RegTransport::awaitFrame(RS232Interface &channel, M180FrameSplitter &received,
                                        const QByteArray &request, quint32 answerType,
                                        const Timing &timing, bool *anyInput,
                                        QList<QByteArray> *ahead)
{
    QElapsedTimer clock;
    clock.start();
    const QByteArray first = channel.exchange(request, qint16(timing.exchangeTimeoutMs),
                                              qint16(timing.exchangePauseMs));
    if (anyInput)
        *anyInput = !first.isEmpty();
    received.append(first);
    for (;;) {
        const QByteArray answer = received.takeFrame(answerType, ahead);
        if (!answer.isEmpty())
            return answer;
        const qint64 left = timing.exchangeTimeoutMs - clock.elapsed();
        if (left <= 0 || !channel.waitForData(int(left)))
            return QByteArray();
        QThread::msleep(ulong(timing.exchangePauseMs));
        const QByteArray more = channel.readAll();
        if (anyInput && !more.isEmpty())
            *anyInput = true;
        received.append(more);
    }
}

QByteArray M180RegTransport::handOverReceived()
{
    // A frame's start cut off by the line would spoil the first frame the
    // next transport reads: it goes.
    QByteArray bytes;
    const QList<QByteArray> frames = m_received.takeFrames();
    for (const QByteArray &frame : frames)
        bytes += frame;
    m_received.clear();
    m_tailAge.invalidate();
    return bytes;
}

void M180RegTransport::takeOverReceived(const QByteArray &frames)
{
    if (frames.isEmpty())
        return;
    const QList<QByteArray> mine = m_received.takeFrames();
    const QByteArray tail = m_received.dropPartial();
    m_received.clear();
    m_received.append(frames);
    for (const QByteArray &frame : mine)
        m_received.append(frame);
    m_received.append(tail);
}

bool M180RegTransport::write(const QByteArray &frame)
{
    return port && port->writeData(frame) == frame.size();
}
