#ifndef BASEREGTRANSPORT_H
#define BASEREGTRANSPORT_H

#include "errors/serviceerror.h"
#include "errors/servicemessage.h"
#include "interfaces/cashboxsettings.h"
#include "interfaces/rs232interface.h"
#include "records/billitem.h"
#include "records/registerposition.h"
#include "records/servicestate.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

// Base of the register transports, one per register model. The
// cash-register service owns one, drives it only through the virtual
// operations below and forwards its signals one to one. All of it runs in
// the service's thread: the database lookups (isBottleSold, the stored
// cheques of isStoredCheque and the models' product lookups) go through
// short-lived table controllers, which use that thread's own connection.
class BaseRegTransport : public QObject
{
    Q_OBJECT

public:
    // Copies the settings; makes the serial channel (a child, logging on) and
    // reads cr/enable_sells_by_ean.
    explicit BaseRegTransport(const CashboxSettings &settings, QObject *parent = nullptr);
    ~BaseRegTransport() override;

    // What a register reports of a position it registered, whatever its
    // model.
    struct PositionReport
    {
        RegisterPosition position;
        quint32 billNumber = 0;
        // The register took the position.
        bool ok = false;
        bool alcohol = false;
    };
    // A copy of the register's settings.
    CashboxSettings settings() const { return cashboxSettings; }
    // The register's own number, once one of its answers gave it: what the
    // service keeps the register's cheque under, whatever name its port
    // goes by. False while not known.
    bool registerNumber(quint64 *number) const;
    void setKnownRegisterNumber(quint64 number);

    // Does a register of this model answer on the settings' port?
    virtual bool checkCr() = 0;
    // Period of the service's poll timer in ms; 0: no timer.
    virtual int pollInterval() = 0;
    // A code scanned in the cash-register mode window.
    virtual void sendBarcode(const QString &code) = 0;
    // The core's answer to closeBillRequest: 1 allowed, 2 refused, with the
    // UTM's receipt URL and signature.
    virtual void closeBill(quint8 answer, const QString &url, const QString &sign) = 0;
    // One pass of the exchange with the register.
    virtual void poll() = 0;
    // The core's answer to stateQueryFromCr.
    virtual void stateResponseToCr(const ServiceState &state) = 0;

    // Opens the channel with the settings unless it is open; false when the
    // channel is gone or does not open.
    virtual bool open();
    virtual void close();
    // The channel exists and is open.
    virtual bool isOpen();
    // The QR code of the text as a picture of one pixel a module with a quiet
    // zone of 4: 1 bit a pixel, least significant bit first, a set bit a dark
    // module. False, and no picture, when the text cannot be encoded (empty,
    // or too long for a symbol).
    virtual bool createQr(const QString &text);
    // The rows of the picture from the top, each with its fill bytes to a
    // whole 32-bit word, zero like the bits past the width; empty without a
    // picture.
    virtual QByteArray getQrDump() const;
    // A position of the cheque has the mark currentPdf. An empty mark is in
    // no cheque.
    virtual bool isPdfInBill();
    // The mark currentPdf was sold before and not returned, by the stored
    // cheques. An empty mark is never sold.
    virtual bool isBottleSold();
    // Forgets the scanned codes, the URL, the pending answer, the awaited
    // verdict and the cheque; the QR code, the signature, the QR transfer's
    // stage, productType, enableSellsByEan and the allowed cheque stay.
    virtual void reset();
    virtual void clearQr();
    // Removes the first position of the cheque with the EAN currentEan and
    // the mark currentPdf; false when none has them.
    virtual bool removePosition();
    // The transport is about to go (the service stops or restarts) while
    // its channel is still open: the register's frames it acknowledged and
    // has not handled yet get their answers now, or nobody answers them.
    virtual void settleHeldFrames() { }
    // The service stops: no cheque goes to the core from this transport.
    // At the program's stop (programStops), where nothing would answer it,
    // the next pass answers a new close request here, and one held behind
    // a cheque the register left: a cheque the UTM holds is allowed again,
    // any other refused. At a restart such a cheque waits for the next
    // transport of the register, which hands it on (takeChequeInHand).
    void beginStop(bool programStops);
    // The service stops (beginStop): passes go on until the pending verdict
    // is written and the QR transfer that follows a 1 has ended, or until
    // boundMs have passed; the held frames are settled then. At the
    // program's stop the cheque whose verdict is still awaited is answered
    // here in the same way: the core has stopped.
    void finishBeforeStop(int boundMs);

    // The last cheque the register was allowed to close, kept by the
    // service from one transport to the next: its repeat is answered the
    // same way (the register did not hear the answer), never handed on.
    struct AllowedCheque
    {
        BillIdentity identity; // null: none
        QString url;
        QString sign;
    };
    AllowedCheque allowedCheque() const { return m_allowed; }
    void setAllowedCheque(const AllowedCheque &cheque) { m_allowed = cheque; }

private:
    // What the answer in closeResult is.
    enum class Answer { None, Verdict, Repeat, Refusal };

public:
    // The register's open cheque: the copy of its bottles and, from its
    // close request until the answer is written, the cheque whose verdict
    // is awaited and the one held behind it, the answer not written yet.
    // The service keeps it from one transport of the register to the next
    // (a restart, a line that hung up): the register keeps its cheque open,
    // and what it does meanwhile (a scan, the request asked again) is
    // judged against that cheque, not an empty copy.
    struct ChequeInHand
    {
        BillItem copy;
        BillIdentity awaited;
        bool awaitedLeft = false;
        BillItem held;
        bool holding = false;
        int closeResult = 0;
        Answer answer = Answer::None;
        QString url;
        QString sign;
        // No close request is under way.
        bool closeIdle() const { return awaited.isNull() && !holding && answer == Answer::None; }
        // Nothing to keep: no close request is under way, and the register
        // has no bottle in its open cheque.
        bool isEmpty() const { return closeIdle() && copy.positions.isEmpty(); }
        // The core has not answered the cheque handed on yet.
        bool verdictToCome() const { return !awaited.isNull() && answer != Answer::Verdict; }
    };
    // This register's own: a verdict awaited for another register's cheque
    // is not in it.
    ChequeInHand chequeInHand() const;
    // After reset, on the register's next transport. Without a verdict of
    // its own awaited, the one still to come for another register's cheque
    // (othersAwaited, null: none) is awaited as for a cheque the register
    // left: it answers none of this register's, which wait for it. The
    // register's frames already read are handled then, in order: what the
    // register sent since the cheque was kept (a request for its next
    // cheque) may tell it left that one. Only then does a cheque kept at a
    // restart with no verdict awaited go on to the core.
    void takeChequeInHand(const ChequeInHand &cheque, const BillIdentity &othersAwaited);
    // The verdict awaited is for another register's cheque.
    bool awaitsAnotherRegistersVerdict() const { return m_awaitedOfAnother && !m_awaited.isNull(); }

signals:
    void closeBillRequest(BillItem bill);
    // The register left the cheque handed on before its verdict came (the
    // cashier cancelled it): its header. Still waiting for the UTM, it is
    // not to go there.
    void closeBillLeft(BillItem bill);
    void crError(ServiceError error);
    void message(ServiceMessage message);
    // What the cashier is to hear of a cheque: kept for the cash-register
    // window until it shows it.
    void chequeNotice(ServiceMessage message);
    void stateQueryFromCr();
    void commandRebootFromCr();
    void commandShutdownFromCr();
    // A cheque exchange the register made with the UTM itself: the request
    // body and the UTM's answer.
    void billFromCr(QByteArray request, QByteArray response);
    // The service is to restart (stop, then start).
    void needRestart();

protected:
    // Handles the register's frames read and not handled yet (those the
    // check read ahead of the ping answer, those the register's last
    // transport held), as a pass would, without reading more.
    virtual void handleFramesRead() { }
    // "продажа", "возврат" or "аннуляция", for the log of a position report.
    static QString operationName(quint8 operation);
    // A message of the cash-register service for the user.
    void notify(const QString &text);

    // Logs the report (after the model's own first lines), tells the user,
    // and keeps a registered alcohol position in the cheque with the codes
    // scanned for it: a sale is added, a return added with negative amounts,
    // a cancellation removes it. The scanned codes are emptied.
    void positionRegistered(const PositionReport &report, const QStringList &firstLogLines);
    // The first steps of every close request, whose header the register
    // sent (complete: the frame held all of its fields); true when they
    // settle it. While the verdict on a cheque handed to the core is
    // awaited, the same cheque asked again is left alone (that verdict
    // answers it), and another cheque means the register has left the
    // awaited one (the cashier cancelled it): that verdict is not written
    // when it comes. An incomplete request is refused; a repeat of the
    // cheque allowed last is allowed again, and so is one the bills table
    // holds signed whose counts this transport's copy does not match, or
    // that comes while the service stops. Otherwise the header is now in
    // the cheque, for the model's count check.
    bool closeRequestSettled(const BillHeader &header, bool complete, int payloadSize);
    // Hands the cheque to the core and awaits its verdict; the copy of the
    // cheque stays as it is until the answer has been written (a scan
    // meanwhile compares the register's counts with it). While another
    // verdict is still to come, the cheque waits for it: each verdict meets
    // its own cheque. Once the service stops, the cheque is refused instead.
    void requestVerdict();
    // The close request is refused without asking the core.
    void refuseClosing();
    // Answers the cheque without the core, which takes none any more: the
    // cheque allowed last or one the bills table holds signed is allowed
    // again, any other refused.
    void answerWithoutCore(const BillIdentity &cheque);
    // The register answered a ping counting alcPositions alcohol positions
    // in its open cheque, the reports it sent ahead of that answer taken
    // off. None, while the copy is the cheque whose answer it awaited, means
    // the register left that cheque (the cashier cancelled it): it is left
    // here too, and the copy compared with the register's state is empty.
    // So is a copy kept from the register's last transport that the first
    // count finds gone (the register voided or closed it while away).
    void openChequeCounted(int alcPositions);
    // The core's verdict: false when it is not to be written, as the
    // register has left its cheque (a cheque waiting for it goes on to the
    // core then).
    bool takeVerdict(quint8 answer, const QString &url, const QString &sign);
    // What the close request of that header would post: the copy's bottles
    // when it counts the register's alcohol positions; otherwise they are not
    // known here (they went on with an earlier request of the cheque, or to
    // another transport).
    BillIdentity askedCheque(const BillHeader &header) const;
    // Whether the asked cheque is the last allowed one.
    bool isAllowedCheque(const BillIdentity &asked) const;
    // Whether the UTM signed the asked cheque before, by the bills table:
    // its URL into url (the table keeps no signature).
    bool isStoredCheque(const BillIdentity &asked, QString &url) const;
    // The answer in closeResult went to the register: an allowed cheque is
    // kept, and its QR transfer begins; a repeat's goes on where it is.
    void closeAnswerWritten();
    // The register printed its cheque, or was told the QR transfer stops.
    void qrTransferEnded() { m_qrTransferOpen = false; }
    // The register asks for the QR code of a cheque this transport gave no
    // answer on (its line was cut during the transfer, or the service
    // restarted): when the cheque allowed last is that register's cheque of
    // that number, its URL and signature are the ones to print. False, and
    // nothing changed, otherwise or when this transport has a URL.
    bool resumeQrOfAllowed(quint64 crNumber, quint32 billNumber);
    // The service restarts (beginStop at a restart): the register's next
    // transport answers what this one leaves.
    bool restarting() const { return m_stopping && !m_coreStopped; }
    // How the reports a register sent before its ping answer change its
    // count of alcohol positions: that answer counts them already, the
    // cheque here not yet.
    static int alcoholPositionsChange(const QList<PositionReport> &reports);
    // The register counts the positions of its cheque in one byte: a count
    // it sends is the true count modulo 256.
    static bool sameCount(int registerCount, int count)
    {
        return (registerCount - count) % 256 == 0;
    }
    // Texts for the register's printer: one byte a character whatever the
    // system's locale (UTF-8 would overflow the fixed-size blocks).
    static QByteArray windows1251(const QString &text);

    CashboxSettings cashboxSettings;
    QPointer<RS232Interface> port;
    // A mark was scanned first; its EAN-13 is still missing.
    bool needEan = false;
    // An alcohol product's EAN-13 was scanned; its mark is still missing.
    bool needPdf = false;
    // The scanned codes can be answered to the register.
    bool barcodeReady = false;
    QSharedPointer<QImage> qrImage;
    QString currentEan;
    QString currentPdf;
    // The UTM's receipt URL and signature of the last close answer.
    QString billUrl;
    QString billSign;
    // The core's last answer: 0 none pending, 1 closing allowed, 2 refused.
    int closeResult = 0;
    quint8 qrPart = 0;
    quint8 qrParts = 0;
    int qrStage = 0;
    // The program's copy of the register's open cheque.
    BillItem bill;
    // Product type of the EAN-13 scanned, 0 when the table gives none.
    int productType = 0;
    // A product found by its EAN-13 may be sold without an excise mark.
    bool enableSellsByEan = false;

private:
    bool m_registerNumberKnown = false;
    quint64 m_registerNumber = 0;
    // The asked cheque, whose header is in the copy, is the last allowed
    // one: it is allowed again with that URL and signature.
    bool answerRepeatOfAllowed(const BillIdentity &asked);
    // The same for a cheque the bills table holds signed, which becomes the
    // cheque allowed last.
    bool answerRepeatOfStored(const BillIdentity &asked);
    // A repeat of a cheque posted before and never answered (the UTM may
    // have signed it): refused and told. False for any other.
    bool refuseRepeatOfUnconfirmed(const BillIdentity &asked);
    // A close request without its header's fields would read as a zero
    // header, whose counts an empty cheque matches: a cheque of nothing
    // would reach the UTM. The register is refused instead.
    void refuseIncompleteCloseRequest(int payloadSize);
    // The register asks to close another cheque than the awaited one, or
    // counts no open cheque.
    void leaveAwaitedCheque();
    // The register is done with that cheque (answered, or left it): the copy
    // goes when it is that cheque's.
    void dropCopyOf(const BillIdentity &cheque);
    void sendToCore(const BillItem &cheque);

    AllowedCheque m_allowed;
    Answer m_answer = Answer::None;
    // The cheque handed to the core whose verdict has not been written yet;
    // null when none.
    BillIdentity m_awaited;
    // The register asked to close another cheque since.
    bool m_awaitedLeft = false;
    // The awaited cheque is another register's (takeChequeInHand).
    bool m_awaitedOfAnother = false;
    // A cheque whose close request came while a verdict was still to come.
    BillItem m_held;
    bool m_holding = false;
    // A 1 was written and the register has not printed its cheque yet.
    bool m_qrTransferOpen = false;
    // The copy came from the register's last transport, and no count of
    // the register's has been compared with it since.
    bool m_copyTakenOver = false;
    // The service stops: no cheque goes to the core.
    bool m_stopping = false;
    // The program stops: no core answers a cheque any more.
    bool m_coreStopped = false;
};

#endif // BASEREGTRANSPORT_H
