#ifndef M130REGTRANSPORT_H
#define M130REGTRANSPORT_H

#include "cashregtransport/baseregtransport.h"
#include "cashregtransport/m130link.h"
#include "cashregtransport/m130pingresponse.h"

#include <QList>

// The transport of the Mercury M130. The cashier scans the product's EAN-13
// and its excise mark in either order; the EAN-13 goes to the register,
// which registers the position once the cashier has entered price and
// section there. The transport keeps its own copy of the open cheque,
// compares it with the register's counts, hands the finished cheque to the
// core and, when the register prints it, sends the QR code of the UTM's
// answer with the URL and the signature. Every exchange goes through the
// line's acknowledgment protocol (M130Link).
class M130RegTransport : public BaseRegTransport
{
    Q_OBJECT

public:
    // The poll's own waits; tests lower them.
    struct Waits
    {
        // For the register's input at the start of a pass.
        int inputMs = 50;
        // Once input came, for the rest of the register's frame.
        int settleMs = 50;
    };
    static Waits waits;

    explicit M130RegTransport(const CashboxSettings &settings, QObject *parent = nullptr);

    bool checkCr() override;
    int pollInterval() override { return 50; }
    void sendBarcode(const QString &code) override;
    void closeBill(quint8 answer, const QString &url, const QString &sign) override;
    void poll() override;
    void stateResponseToCr(const ServiceState &) override { }

    // The QR code of the text, one bit a pixel, the leftmost pixel in the
    // most significant bit, a set bit a dark module. False, and no picture,
    // when the text cannot be encoded.
    bool createQr(const QString &text) override;
    // The rows from the top, each (width + 7) / 8 bytes, the bits past the
    // width cleared.
    QByteArray getQrDump() const override;
    // Also forgets the register's last frame: after a reopen its numbering
    // may start again.
    void reset() override;
    // A held close query is answered 1 when it repeats the cheque allowed
    // last or one the bills table holds signed, and refused otherwise; at a
    // restart it stays held instead, for the register's next transport
    // (handOver), which judges it as any other. A held QR-block request is
    // told to stop.
    void settleHeldFrames() override;
    // What the finder's check read of the register and has not answered
    // yet, for the transport that serves the register next: the register's
    // number (its close queries carry none) and the frames held for the next
    // pass.
    struct Handover
    {
        bool crNumberRead = false;
        qint64 crNumber = 0;
        QList<QByteArray> heldFrames;
    };
    // Takes the held frames out.
    Handover handOver();
    void takeOver(const Handover &handover);

protected:
    // The frames held for the next pass, in order.
    void handleFramesRead() override;

    // The register's number from its ping answer; 0 until one came.
    qint64 crNumber = 0;

private:
    // A ping and the register's answer; an empty answer when none came.
    M130PingResponse ping();
    void setRegisterNumber(quint64 number);
    // Whether the register's number is known; a ping asks for it when no
    // answer has given it yet.
    bool haveRegisterNumber();

    void dispatch(const QByteArray &data);
    void closeQuery(const QByteArray &data);
    void qrBlockRequest(const QByteArray &data);
    void chequePrinted();
    void sendEan();
    void resetSale(quint8 alcPositionsCount);
    // The next block of the QR transfer; block is the number asked for.
    QByteArray qrBlockFrame(quint16 block);
    QByteArray stopBlockFrame(quint16 block);

    // Receives the register's next data frame into data. A frame the
    // register sends again because our acknowledgment was lost (the number
    // and the bytes of the frame just before it) is acknowledged and not
    // handled again: repeated is set and data left empty.
    int receiveFrame(QByteArray &data, bool &repeated);
    // The register's answer of that command to our request; empty on any
    // failure. A frame the register sends on its own before the answer is
    // kept for the next pass.
    QByteArray awaitAnswer(quint8 command);

    M130Link link;
    void forgetLastFrame();
    // The alcohol positions of the reports held back since that many were
    // held.
    int heldAlcoholPositionsChange(int heldBefore) const;

    // The register's last data frame, to know it when it comes again; a
    // restart of its numbering makes any number new.
    quint32 m_restartsSeen = 0;
    bool m_lastFrameValid = false;
    quint8 m_lastFrameNumber = 0;
    QByteArray m_lastFrame;
    // The register's own frames that came in place of an answer.
    QList<QByteArray> m_deferred;
    // crNumber came from the register.
    bool m_crNumberRead = false;
};

#endif // M130REGTRANSPORT_H
