/*
 * Carries on the dialogue with an M130 register: each pass of poll() handles held frames, reads at
 * most one new frame and then writes what is owed. Frames go through dispatch() to a handler
 * chosen by their command. While a request waits for its answer, the register's own frames are put
 * into m_deferred for a later pass, so they are not handled in the middle of that request. The
 * register number, once read, identifies the cheques, and qrStage remembers how far the QR
 * transfer has come. Held frames and the number can move to another transport through handOver()
 * and takeOver().
 */
#include "cashregtransport/m130regtransport.h"

#include "cashregtransport/billfromregister.h"
#include "cashregtransport/m130barcodemessage.h"
#include "cashregtransport/m130barcoderesponse.h"
#include "cashregtransport/m130cancelbillrequest.h"
#include "cashregtransport/m130cancelbillresponse.h"
#include "cashregtransport/m130closequeryrequest.h"
#include "cashregtransport/m130closequeryresponse.h"
#include "cashregtransport/m130generalresponse.h"
#include "cashregtransport/m130indicatemessage.h"
#include "cashregtransport/m130pingrequest.h"
#include "cashregtransport/m130pingresponse.h"
#include "cashregtransport/m130senddata.h"
#include "cashregtransport/m130waitqrresponse.h"

#include <QDebug>
#include <QThread>

#include <utility>

// One set of waits serves all M130 transports of the process, so a change affects each of them.
M130RegTransport::Waits M130RegTransport::waits;

namespace {

const int ean13Length = 13;
const int pdf417Length = 68;
const quint8 address = M130RegMessage::linkAddress;

enum QrStage : int { ImageStage = 0, UrlStage = 1, SignStage = 2, StopStage = 3 };

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace

// link is given the pointer that port holds once the base constructor has run; a port object put
// in its place later would not reach link.
M130RegTransport::M130RegTransport(const CashboxSettings &settings, QObject *parent)
    : BaseRegTransport(settings, parent)
    , link(port.data())
{
}

// Returns the link's result code. A repeated frame also returns Ok, but with data emptied and
// repeated set, so a caller must test repeated before it uses data.
int M130RegTransport::receiveFrame(QByteArray &data, bool &repeated)
{
    repeated = false;
    quint8 number = 0;
    const int result = link.waitDataFromKKM(address, M130Link::maxDataLength, data, &number);
    // After a restart the register's numbers begin anew, so an equal number no longer points to a
    // repeat. The remembered frame has to go before the comparison below, because the frame just
    // read may already belong to the new numbering.
    if (link.restarts() != m_restartsSeen) {
        m_restartsSeen = link.restarts();
        forgetLastFrame();
    }
    if (result != M130Link::Ok)
        return result;
    // The protocol itself compares no numbers; a fiscal document handled
    // twice could reach the UTM twice.
    if (m_lastFrameValid && number == m_lastFrameNumber && data == m_lastFrame) {
        // Number and bytes both matched to get here. Equal bytes under another number, as from two
        // like reports in a row, pass as a new frame.
        qWarning().noquote() << QStringLiteral(
                                    "Посылка от ККМ пришла повторно и пропущена: номер %1, %2")
                                    .arg(number)
                                    .arg(hex(data));
        data.clear();
        repeated = true;
        return result;
    }
    m_lastFrameValid = true;
    m_lastFrameNumber = number;
    m_lastFrame = data;
    return result;
}

void M130RegTransport::forgetLastFrame()
{
    m_lastFrameValid = false;
    m_lastFrameNumber = 0;
    m_lastFrame.clear();
}

// Without forgetting the last frame, the first one after a reset could be skipped as a repeat of
// one from before it.
void M130RegTransport::reset()
{
    BaseRegTransport::reset();
    forgetLastFrame();
}

// Returns the whole frame that answers command, or empty data when the link fails or the tries run
// out. A frame with an error is returned whatever its command, so the caller must still test
// hasError().
QByteArray M130RegTransport::awaitAnswer(quint8 command)
{
    // Enough for the register's own frames that may queue up before an
    // answer; a register that never answers does not hold the pass.
    const int maxFrames = 8;
    for (int i = 0; i < maxFrames; ++i) {
        QByteArray data;
        bool repeated = false;
        if (receiveFrame(data, repeated) != M130Link::Ok)
            return QByteArray();
        // A skipped repeat uses up one of the eight tries too.
        if (repeated)
            continue;
        const M130GeneralResponse general(data, 0);
        const int frameCommand = general.frameCommand();
        if (general.hasError() || frameCommand == command)
            return data;
        // The range leans on the order of the enum: commands 1 to 4 are the ones dispatch()
        // handles, while 5 to 7 answer the program's own requests. A new command must keep to this
        // split.
        if (frameCommand >= M130RegMessage::Barcode
            && frameCommand <= M130RegMessage::BillPrinted) {
            qDebug().noquote() << QStringLiteral("Посылка от ККМ вместо ответа, обработка в "
                                                 "следующем проходе: %1")
                                      .arg(hex(data));
            m_deferred.append(data);
            continue;
        }
        // A late answer to an earlier request (an indication's): its zeros
        // would read as this answer's counts.
        qWarning().noquote() << QStringLiteral("Запоздалый ответ ККМ пропущен: %1").arg(hex(data));
    }
    return QByteArray();
}

// Opens the port if needed and accepts the register only when its ping answer has no error and
// names the model M_130. An M_115 is turned down, and its number is not stored.
bool M130RegTransport::checkCr()
{
    if (!port)
        return false;
    if (!isOpen() && !open())
        return false;
    // A register back from a wait for the program may ask again first (its
    // close query): that frame is kept and handled once the port is open for
    // polling.
    const M130PingResponse answer = ping();
    // Silence fails without the message about an unsupported cashbox, which is left for a register
    // that did answer.
    if (answer.data().isEmpty())
        return false;
    if (answer.hasError() || answer.model() != CashboxSettings::M_130) {
        qWarning().noquote() << tr("Unsupported cashbox");
        return false;
    }
    setRegisterNumber(answer.crNumber());
    // The ping answer carries only the cheque number within the shift.
    qDebug().noquote() << QStringLiteral("ККМ найдена") << QStringLiteral("Номер: %1").arg(crNumber)
                       << QStringLiteral("Смена: %1").arg(answer.shiftNumber())
                       << QStringLiteral("Дата ККМ: %1")
                              .arg(answer.crDate().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")))
                       << QStringLiteral("Номер чека глоб: %1, в смене %2")
                              .arg(answer.shiftBillNumber())
                              .arg(answer.shiftBillNumber());
    return true;
}

// A ping that could not be sent and one that got no answer look the same to the caller: both give
// a response with empty data().
M130PingResponse M130RegTransport::ping()
{
    if (link.sendDataFrame(address, M130PingRequest().data()) != M130Link::Ok)
        return M130PingResponse(QByteArray());
    return M130PingResponse(awaitAnswer(M130RegMessage::Ping));
}

// A separate flag records that the number was read, because 0 cannot tell it: a register whose
// number is not numeric is stored as 0 as well.
void M130RegTransport::setRegisterNumber(quint64 number)
{
    crNumber = qint64(number);
    m_crNumberRead = true;
    setKnownRegisterNumber(number);
}

// Pings only while no number has been read. That ping may append frames to m_deferred, so no
// caller may be iterating over the list at that moment.
bool M130RegTransport::haveRegisterNumber()
{
    if (m_crNumberRead)
        return true;
    qDebug().noquote() << QStringLiteral("Запрос номера ККМ");
    const M130PingResponse answer = ping();
    if (answer.hasError() || answer.model() != CashboxSettings::M_130)
        return false;
    setRegisterNumber(answer.crNumber());
    return true;
}

// Takes the held frames out of this transport, so that a frame has one holder and is not handled
// twice. The number is copied and stays here too.
M130RegTransport::Handover M130RegTransport::handOver()
{
    Handover handover;
    handover.crNumberRead = m_crNumberRead;
    handover.crNumber = crNumber;
    handover.heldFrames = std::exchange(m_deferred, QList<QByteArray>());
    return handover;
}

// Frames already held here keep their place ahead of the ones taken over. A number the other
// transport had not read is not set, which leaves haveRegisterNumber() to ask for it.
void M130RegTransport::takeOver(const Handover &handover)
{
    if (handover.crNumberRead)
        setRegisterNumber(quint64(handover.crNumber));
    m_deferred.append(handover.heldFrames);
}

// Collects the two codes of a bottle in either order and tells them apart by length alone: 13
// characters or 68. It writes nothing to the register but raises flags, which poll() serves in its
// next pass.
void M130RegTransport::sendBarcode(const QString &code)
{
    qDebug().noquote() << QStringLiteral("Запрос на отправку штрихкода %1 ККМ").arg(code);
    switch (code.size()) {
    case ean13Length:
        qDebug().noquote() << QStringLiteral("Определен код EAN-13");
        currentEan = code;
        notify(QStringLiteral("Отсканирован штрихкод EAN-13 %1").arg(code));
        if (currentPdf.isEmpty())
            needPdf = true;
        break;
    case pdf417Length:
        qDebug().noquote() << QStringLiteral("Определен код PDF-417");
        currentPdf = code;
        notify(QStringLiteral("Отсканирован штрихкод PDF-417 %1").arg(code));
        if (currentEan.isEmpty()) {
            needEan = true;
            return;
        }
        break;
    default:
        notify(
            QStringLiteral("Штрихкод не распознан. Попробуйте переключить раскладку клавиатуры"));
        qDebug().noquote() << QStringLiteral("Неизвестный код");
        break;
    }
    if (!currentEan.isEmpty() && !currentPdf.isEmpty())
        barcodeReady = true;
}

// Answer 1 permits closing and 2 forbids it; another value that takeVerdict() accepts is logged
// without a notice to the user. A verdict it turns down ends here.
void M130RegTransport::closeBill(quint8 answer, const QString &url, const QString &sign)
{
    if (!takeVerdict(answer, url, sign))
        return;
    qDebug().noquote() << QStringLiteral("Установлен флаг закрытия чека")
                       << QStringLiteral("Статус: %1").arg(answer)
                       << QStringLiteral("URL: %1").arg(url)
                       << QStringLiteral("Подпись: %1").arg(sign);
    if (answer == 1)
        notify(QStringLiteral("Получено разрешение на закрытие чека\r\nURL: %1").arg(billUrl));
    else if (answer == 2)
        notify(
            QStringLiteral("Получен запрет на закрытие чека. Сбросьте ошибку и аннулируйте чек. "));
}

bool M130RegTransport::createQr(const QString &text)
{
    if (!BaseRegTransport::createQr(text))
        return false;
    // The M130 takes the leftmost pixel in the most significant bit; the
    // conversion keeps every pixel's value, so a set bit stays dark.
    *qrImage = qrImage->convertToFormat(QImage::Format_Mono);
    qDebug().noquote() << QStringLiteral("QR-код %1x%2, байт в строке %3")
                              .arg(qrImage->width())
                              .arg(qrImage->height())
                              .arg(qrImage->bytesPerLine());
    return true;
}

// Packs the rows without the padding of QImage, whose lines are aligned to four bytes: at 37
// pixels a line takes 8 bytes, of which (37 + 7) / 8 = 5 are copied. The result is empty without
// an image. The image must have one bit per pixel, as createQr() leaves it.
QByteArray M130RegTransport::getQrDump() const
{
    QByteArray dump;
    if (!qrImage || qrImage->isNull())
        return dump;
    const int width = qrImage->width();
    const int lineSize = (width + 7) / 8;
    // At a width of 37 the last byte holds 37 % 8 = 5 pixels, so the mask is FF shifted by 3, cut
    // to F8, and the three unused bits go out as 0.
    const quint8 mask = width % 8 == 0 ? quint8(0xFF) : quint8(0xFF << (8 - width % 8));
    QString rows;
    dump.reserve(lineSize * qrImage->height());
    for (int y = 0; y < qrImage->height(); ++y) {
        QByteArray row(reinterpret_cast<const char *>(qrImage->constScanLine(y)), lineSize);
        row[lineSize - 1] = char(quint8(row.at(lineSize - 1)) & mask);
        rows += QLatin1Char('\n') + hex(row);
        dump.append(row);
    }
    qDebug().noquote() << rows;
    return dump;
}

// The list is emptied before the loop because handlers may add to it: closeQuery() puts a query
// back, and awaitAnswer() holds new frames. Those wait for the next call instead of changing the
// list being walked.
void M130RegTransport::handleFramesRead()
{
    const QList<QByteArray> deferred = std::exchange(m_deferred, QList<QByteArray>());
    for (const QByteArray &frame : deferred)
        dispatch(frame);
}

// The writes come after the reading, so a closeResult set while a frame is dispatched is answered
// in the same pass. Without a port or any input the pass still goes on to them.
void M130RegTransport::poll()
{
    // What came in place of an answer in the pass before goes first.
    handleFramesRead();

    bool received = false;
    QByteArray data;
    if (port && port->waitForData(waits.inputMs)) {
        // Input has begun to arrive by now; the pause gives the rest of the frame time to come in.
        // A wait of 0 skips it.
        if (waits.settleMs > 0)
            QThread::msleep(ulong(waits.settleMs));
        bool repeated = false;
        const int result = receiveFrame(data, repeated);
        if (result == M130Link::Ok)
            received = !repeated;
        else
            qWarning().noquote() << QStringLiteral("WAIT_DATA ERR: %1").arg(result);
    }
    if (received)
        dispatch(data);

    if (barcodeReady)
        sendEan();
    // A result of 1 sends the permission and any other non-zero value a refusal. If the write
    // fails while the port stays open, the answer still counts as written and is not sent again in
    // the next pass.
    if (closeResult != 0) {
        // A line that hung up took no answer: it stays owed, for the
        // register's next transport to write.
        if (link.sendDataFrame(address, M130CloseQueryRequest(closeResult == 1).data())
                == M130Link::Ok
            || isOpen())
            closeAnswerWritten();
    }
    // The request for the code is written once and its result is not looked at: the flag falls and
    // the user is notified either way.
    if (needEan) {
        qDebug().noquote() << QStringLiteral("Ожидание сканирования EAN-13");
        link.sendDataFrame(address, M130IndicateMessage(M130IndicateMessage::AskEan13).data());
        needEan = false;
        notify(QStringLiteral("Отсканируйте EAN-13"));
    }
    if (needPdf) {
        qDebug().noquote() << QStringLiteral("Ожидание сканирования PDF-417");
        link.sendDataFrame(address, M130IndicateMessage(M130IndicateMessage::AskPdf417).data());
        needPdf = false;
        notify(QStringLiteral("Отсканируйте PDF-417"));
    }
}

// Serves new and held frames alike, so a handler cannot assume that its frame has just arrived.
void M130RegTransport::dispatch(const QByteArray &data)
{
    const M130GeneralResponse general(data, 0);
    if (general.hasError()) {
        const QString text = QStringLiteral("Ошибочная посылка от ККМ");
        qWarning().noquote() << text << hex(data);
        emit crError(ServiceError::crError(text));
        return;
    }
    switch (general.frameCommand()) {
    case M130RegMessage::Barcode:
        positionRegistered(positionReport(M130BarcodeResponse(data)), {});
        break;
    case M130RegMessage::CloseQuery:
        closeQuery(data);
        break;
    case M130RegMessage::WaitQr:
        qrBlockRequest(data);
        break;
    case M130RegMessage::BillPrinted:
        chequePrinted();
        break;
    // Answers that nobody waited for, such as one to an indication written by poll(), end here
    // without effect.
    default:
        break;
    }
}

// A query ends in one of four ways: it is put off until the register number is known, settled by
// closeRequestSettled(), passed on for a verdict, or refused because the position counts differ.
void M130RegTransport::closeQuery(const QByteArray &data)
{
    M130CloseQueryResponse response(data);
    // A query with an error is not put off for the sake of the number; it goes on to
    // closeRequestSettled() marked as incomplete.
    const bool complete = !response.hasError();
    // The query carries no register number: the cheque is judged, and goes
    // on, only under the number the register gave.
    if (complete && !haveRegisterNumber()) {
        qWarning().noquote() << QStringLiteral("Номер ККМ не получен: запрос на закрытие чека №%1 "
                                               "отложен")
                                    .arg(response.billNumber());
        // Put at the front, the query stays ahead of the frames that the failed ping may just have
        // added, and the next pass tries it first.
        m_deferred.prepend(data);
        return;
    }
    notify(QStringLiteral("ККМ запрашивает закрытие чека"));
    response.setCrNumber(quint64(crNumber));
    qDebug().noquote() << QStringLiteral("Запрос на закрытие чека от ККМ %1: %2")
                              .arg(crNumber)
                              .arg(response.billNumber());
    if (closeRequestSettled(billHeader(response), complete, data.size()))
        return;
    // The decision compares alcohol positions with the saved ones, and the total goes into the
    // warning alone. A cheque of 5 positions, 2 of them alcoholic, agrees with 2 saved bottles.
    if (sameCount(bill.alcPositionsCount, bill.positions.size())) {
        requestVerdict();
        return;
    }
    qWarning().noquote() << QStringLiteral("Несовпадение количества позиций в чеке")
                         << QStringLiteral("ККМ вернула число %1, из них алкогольных %2,")
                                .arg(bill.positionsCount)
                                .arg(bill.alcPositionsCount)
                         << QStringLiteral("сохраненных позиций %1").arg(bill.positions.size());
    notify(QStringLiteral("Несовпадение количества позиций в ККМ и в программе"));
    refuseClosing();
}

// Sends one frame for each request, so the register sets the pace. The order is image, URL,
// signature and then STOP, and qrStage moves on once a block has been built.
void M130RegTransport::qrBlockRequest(const QByteArray &data)
{
    notify(QStringLiteral("Отправка QR-кода кассе"));
    M130WaitQrResponse request(data);
    request.setCrNumber(quint64(crNumber));
    qDebug().noquote() << QStringLiteral("Запрос печати QR-кода от ККМ")
                       << QStringLiteral("Блок %1").arg(request.block())
                       << QStringLiteral("Чек %1").arg(request.billNumber());
    // The transfer goes on from another transport: the register asks for
    // the block it has come to (1 the image, 2 the URL, 3 the signature).
    const bool resumed = !qrImage && resumeQrOfAllowed(quint64(crNumber), request.billNumber());
    if (!qrImage) {
        qDebug().noquote() << QStringLiteral("Создание QR-кода для URL %1").arg(billUrl);
        createQr(billUrl);
        qrPart = 0;
        qrParts = 1;
        qrStage = ImageStage;
        // A request for block 2 resumes at 2 - 1 = 1, the URL, and block 3 at the signature. Block
        // 9 would give 8 and is capped at StopStage, so the register gets a STOP.
        if (resumed && request.block() > 1)
            qrStage = qMin(int(request.block()) - 1, int(StopStage));
    }
    // Block 1 starts the transfer over even when the stage has moved on; otherwise a repeated
    // first request would be answered with the URL.
    if (request.block() == 1) {
        qDebug().noquote() << QStringLiteral("Повторная отправка подотчета");
        qrPart = 0;
        qrParts = 1;
        qrStage = ImageStage;
    }
    const QByteArray frame = qrBlockFrame(request.block());
    qDebug().noquote() << hex(frame);
    link.sendDataFrame(address, frame);

    // Building a block raises qrPart to 1 of 1, so the stage changes within the same call. When no
    // image could be built, qrPart is still 0 and the method leaves here, with qrStage already at
    // StopStage.
    if (qrPart != qrParts)
        return;
    switch (qrStage) {
    case ImageStage:
        qDebug().noquote() << QStringLiteral("QR-код отправлен. Подготовка к отправке URL");
        qrStage = UrlStage;
        qrPart = 0;
        qrParts = 1;
        break;
    case UrlStage:
        qDebug().noquote() << QStringLiteral("URL отправлен. Подготовка к отправке SIGN");
        qrStage = SignStage;
        qrPart = 0;
        qrParts = 1;
        break;
    case SignStage:
        qDebug().noquote() << QStringLiteral("SIGN отправлен. Подготовка к отправке флага STOP");
        qrStage = StopStage;
        break;
    default:
        break;
    }
}

// The content follows from qrStage; block is merely copied into the frame, so the caller must set
// the stage first. Content that cannot be sent turns into a STOP, and the stage stays there for
// later requests.
QByteArray M130RegTransport::qrBlockFrame(quint16 block)
{
    if (qrStage >= StopStage)
        return stopBlockFrame(block);

    QByteArray frame;
    if (qrStage == ImageStage) {
        // No symbol: an empty URL (a refusal, or no verdict yet) or one too
        // long for any symbol. The register gets nothing to print.
        if (!qrImage || qrImage->isNull()) {
            qWarning().noquote() << QStringLiteral("Нет QR-кода для URL \"%1\": печать QR-кода "
                                                   "прекращена")
                                        .arg(billUrl);
            qrStage = StopStage;
            return stopBlockFrame(block);
        }
        const QByteArray dump = getQrDump();
        ++qrPart;
        qDebug().noquote()
            << QStringLiteral("Отправляю часть %1 из %2 QR-кода").arg(qrPart).arg(qrParts);
        // The row size is rounded up as in getQrDump(), so that it fits the rows in the dump: 37
        // pixels are announced as 5 bytes.
        frame = M130SendData(block, 0, 1, quint8(qrImage->height()),
                             quint8((qrImage->width() + 7) / 8), quint8(qrImage->width()), dump)
                    .data();
    } else {
        QByteArray text;
        if (qrStage == UrlStage) {
            text = windows1251(billUrl);
            ++qrPart;
            qDebug().noquote()
                << QStringLiteral("Отправляю часть %1 из %2 URL: ").arg(qrPart).arg(qrParts)
                    + QString::fromLatin1(text);
        } else {
            // The leading carriage return means that even an empty signature gives a text of one
            // byte.
            text = windows1251(QStringLiteral("\r") + billSign);
            ++qrPart;
            qDebug().noquote()
                << QStringLiteral("Отправляю часть %1 из %2 SIGN: ").arg(qrPart).arg(qrParts)
                    + QString::fromLatin1(text);
        }
        frame = M130SendData(block, 0, 0, 0, quint8(text.size()), 0, text).data();
    }
    // A block longer than one frame is not built at all (the image of a
    // long URL); the register is told to stop instead.
    if (frame.isEmpty()) {
        qWarning().noquote()
            << QStringLiteral("Блок %1 QR-кода не помещается в посылку: печать QR-кода прекращена")
                   .arg(block);
        qrStage = StopStage;
        return stopBlockFrame(block);
    }
    return frame;
}

// Does more than build a frame: it notifies the user and ends the transfer on this side. Call it
// only when the frame is going to be sent. The 1 after the block number sets a STOP apart from
// blocks with content, which carry 0 there.
QByteArray M130RegTransport::stopBlockFrame(quint16 block)
{
    qDebug().noquote() << QStringLiteral("Отправляю флаг STOP");
    notify(QStringLiteral("Отправка QR-кода завершена"));
    qrTransferEnded();
    return M130SendData(block, 1, 0, 0, 0, 0, QByteArray()).data();
}

void M130RegTransport::chequePrinted()
{
    qDebug().noquote() << QStringLiteral("Чек отпечатан");
    notify(QStringLiteral("Чек отпечатан"));
    qrTransferEnded();
    // Bytes still unread are dropped, so they cannot be taken for frames of the next cheque.
    if (port)
        port->clearInput();
}

// Sends the barcode only if the register and the saved cheque agree on the alcohol positions;
// otherwise the sale is reset. An early return leaves barcodeReady set, so poll() tries again,
// while the other paths clear it at the end.
void M130RegTransport::sendEan()
{
    qDebug().noquote() << QStringLiteral("Отправка штрихкода %1 ККМ").arg(currentEan);
    notify(QStringLiteral("Введите цену и секцию на ККМ"));

    // A failed ping reads as zero counts. Against a copy with bottles, an
    // answer that came spoilt, or none as the line was lost, is not acted
    // on: the register keeps its cheque, the next pass asks again (a lost
    // line's transport goes, and the copy with it to the register's next).
    const int heldBefore = m_deferred.size();
    const M130PingResponse answer = ping();
    if (answer.hasError() && !bill.positions.isEmpty() && (!answer.data().isEmpty() || !isOpen())) {
        qWarning().noquote() << QStringLiteral("Нет исправного ответа ККМ на запрос состояния: "
                                               "штрихкод будет отправлен позже");
        return;
    }
    // Reports that came ahead of the ping answer are in the register's count but not yet in bill.
    // With 2 saved positions, a held change of 1 and an answer of 3, the check below compares 3
    // with 2 + 1, and openChequeCounted() gets 3 - 1 = 2.
    const int held = heldAlcoholPositionsChange(heldBefore);
    // Only a ping the register answered tells that it left its cheque.
    if (!answer.hasError())
        openChequeCounted(answer.alcPositionsCount() - held);
    if (sameCount(answer.alcPositionsCount(), bill.positions.size() + held)) {
        // A failed ping carries no number: the cheque keeps the one it had.
        if (!answer.hasError())
            setRegisterNumber(answer.crNumber());
        // Status 2 marks a PDF-417 that the cheque already holds and 1 a new one; the barcode is
        // sent in both cases.
        const quint8 status = isPdfInBill() ? 2 : 1;
        link.sendDataFrame(address, M130BarcodeMessage(currentEan, status).data());
        if (status == 2)
            notify(QStringLiteral("Этот штрихкод уже есть в чеке"));
    } else {
        qWarning().noquote() << QStringLiteral("Несовпадение количества позиций в чеке при "
                                               "регистрации")
                             << QStringLiteral("ККМ вернула число %1, из них алкогольных %2,")
                                    .arg(answer.positionsCount())
                                    .arg(answer.alcPositionsCount())
                             << QStringLiteral("сохраненных позиций %1").arg(bill.positions.size());
        notify(QStringLiteral("Несовпадение количества позиций в ККМ и в программе"));
        // The reports held back belong to the cheque that goes now.
        for (int i = m_deferred.size() - 1; i >= heldBefore; --i) {
            // Walking from the end keeps the remaining indices valid after a removal. Frames held
            // before the ping and those with other commands stay.
            if (M130GeneralResponse(m_deferred.at(i), 0).frameCommand() == M130RegMessage::Barcode)
                m_deferred.removeAt(i);
        }
        // The register's own count is passed, so a count of 0, which a failed ping gives too,
        // resets the sale without a cancellation.
        resetSale(answer.alcPositionsCount());
    }
    barcodeReady = false;
}

// Counts from heldBefore on, the frames that arrived during the ping. They are read but not
// removed, because bill has yet to take them in when they are dispatched.
int M130RegTransport::heldAlcoholPositionsChange(int heldBefore) const
{
    QList<PositionReport> reports;
    for (int i = heldBefore; i < m_deferred.size(); ++i) {
        const QByteArray &frame = m_deferred.at(i);
        if (M130GeneralResponse(frame, 0).frameCommand() == M130RegMessage::Barcode)
            reports << positionReport(M130BarcodeResponse(frame));
    }
    return alcoholPositionsChange(reports);
}

// Clears the held frames when the transport stops: a close query gets a permission or a refusal, a
// request for a QR block gets a STOP, and other frames are dropped without an answer.
void M130RegTransport::settleHeldFrames()
{
    // A held close query is judged under the register's number; frames the
    // register sends ahead of its answer are settled with the others.
    bool closeQueryHeld = false;
    for (const QByteArray &frame : qAsConst(m_deferred))
        closeQueryHeld = closeQueryHeld
            || M130GeneralResponse(frame, 0).frameCommand() == M130RegMessage::CloseQuery;
    const bool keepCloseQueries = restarting();
    // The order of the conditions spares the register a ping when no close query needs judging.
    // The ping may add to m_deferred, so it must come before the list is taken out below.
    const bool numberKnown = closeQueryHeld && !keepCloseQueries && haveRegisterNumber();
    const QList<QByteArray> held = std::exchange(m_deferred, QList<QByteArray>());
    for (const QByteArray &frame : held) {
        const M130GeneralResponse general(frame, 0);
        if (general.hasError())
            continue;
        switch (general.frameCommand()) {
        case M130RegMessage::CloseQuery: {
            // Refused now, it would meet the verdict on the same cheque the
            // next transport writes: the register would hear both.
            if (keepCloseQueries) {
                // Back in m_deferred, the query can travel to the next transport through
                // handOver().
                m_deferred.append(frame);
                break;
            }
            // The repeat of a cheque allowed already is allowed again; a
            // cheque without a verdict is refused.
            M130CloseQueryResponse query(frame);
            query.setCrNumber(quint64(crNumber));
            const BillIdentity asked = askedCheque(billHeader(query));
            QString url;
            // Without a number read from the register, the cheque's identity would rest on an
            // unconfirmed crNumber, so the query is refused even if its cheque number fits. The
            // url is needed for the call and is not used afterwards.
            const bool allowed = !query.hasError() && numberKnown
                && (isAllowedCheque(asked) || isStoredCheque(asked, url));
            if (allowed)
                qWarning().noquote() << QStringLiteral("Транспорт ККМ остановлен: повторный "
                                                       "запрос на закрытие чека №%1, закрытие уже "
                                                       "разрешено")
                                            .arg(asked.billNumber());
            else
                qWarning().noquote() << QStringLiteral("Транспорт ККМ остановлен: запрос на "
                                                       "закрытие чека отклонён");
            link.sendDataFrame(address, M130CloseQueryRequest(allowed).data());
            break;
        }
        case M130RegMessage::WaitQr: {
            const M130WaitQrResponse request(frame);
            link.sendDataFrame(address, stopBlockFrame(request.block()));
            break;
        }
        default:
            break;
        }
    }
}

// The argument is the count on the register's side: if it is not 0, the register's cheque has to
// be cancelled as well as the copy here.
void M130RegTransport::resetSale(quint8 alcPositionsCount)
{
    bill.clear();
    // The bottle being registered is dropped along with the cheque, so both of its codes must be
    // scanned again.
    currentEan.clear();
    currentPdf.clear();
    notify(QStringLiteral("Сброс чека"));
    if (alcPositionsCount != 0) {
        link.sendDataFrame(address, M130CancelBillRequest().data());
        // No answer gives empty data, which counts as an error, so silence is reported as a failed
        // cancellation.
        const M130CancelBillResponse answer(awaitAnswer(M130RegMessage::CancelBill));
        if (!answer.hasError()) {
            qDebug().noquote() << QStringLiteral("Аннуляция чека на кассе");
            notify(QStringLiteral("Аннуляция чека на кассе"));
        } else {
            qWarning().noquote() << QStringLiteral("Ошибка аннуляции чека на кассе");
            notify(QStringLiteral("Ошибка аннуляции чека на кассе"));
        }
    }
    link.sendDataFrame(address, M130IndicateMessage(M130IndicateMessage::BillReset).data());
    // The answer is read to take it off the line, and its content is not used. Frames of the
    // register that come before it are held for a later pass.
    awaitAnswer(M130RegMessage::Indicate);
}
