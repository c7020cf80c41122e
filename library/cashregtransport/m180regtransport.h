#ifndef M180REGTRANSPORT_H
#define M180REGTRANSPORT_H

#include "cashregtransport/baseregtransport.h"
#include "cashregtransport/m180framesplitter.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>

class CrBoxControlResponse;
class CrCloseQueryResponse;
class CrGeneralResponse;
class CrWaitQrResponse;

// The Mercury M180 register (register type 1). The register leads: it
// reports positions, asks to close its cheque, asks for the QR blocks and
// the state; each poll pass handles what it sent, then pushes the pending
// answers (the product answer to a scan, the close answer, the prompts).
//
// Everything the register sends goes through one receive buffer, the ping
// and cancel exchanges included: the register may report a position while
// the computer waits for a ping answer, and that report must not be lost.
class M180RegTransport : public BaseRegTransport
{
    Q_OBJECT

public:
    // The waits of the dialogue, in ms; tests make them shorter.
    struct Timing
    {
        // A pass waits this long for the register's bytes, then lets the
        // rest of a frame come for readPauseMs.
        int readWaitMs = 50;
        int readPauseMs = 50;
        // The ping and cancel exchanges.
        int exchangeTimeoutMs = 2000;
        int exchangePauseMs = 100;
        // A frame still incomplete this long is dropped.
        int staleTailMs = 2000;
    };

    // The register numbers a text block's bytes with one byte: 24 bytes a
    // block, at most 255 blocks a stage.
    static constexpr int TextBlockSize = 24;
    static constexpr int MaxTextBlocks = 255;
    // Pings a scan's answer asks in one pass while the register's answer
    // comes spoilt.
    static constexpr int PingAttempts = 2;
    // Passes a scan's answer waits for a sound ping answer; past them the
    // scan is given up and the cashier told to scan the bottle again.
    static constexpr int UnsoundPingPasses = 3;
    // The host-only adapter that desktop virtual machines add to a computer;
    // the register cannot reach the computer there, so the state answer
    // never names it.
    static const char SkippedStateAddress[];

    explicit M180RegTransport(const CashboxSettings &settings, QObject *parent = nullptr);

    bool checkCr() override;
    int pollInterval() override { return 100; }
    void sendBarcode(const QString &code) override;
    void closeBill(quint8 answer, const QString &url, const QString &sign) override;
    void poll() override;
    void stateResponseToCr(const ServiceState &state) override;

    Timing timing() const { return m_timing; }
    void setTiming(const Timing &timing) { m_timing = timing; }

    // The receive step of a pass: the bytes join the buffer and every whole
    // frame in it is handled in order; a tail stays for the next pass.
    void receive(const QByteArray &bytes);
    // Bytes the register sent before this transport served it (after the
    // finder's ping), handled with those the check kept.
    void holdReceived(const QByteArray &bytes) { m_received.append(bytes); }
    // The register's whole frames read and not handled yet (those read
    // ahead of the last pass's ping answer, those a stop's last pass left),
    // taken out for the register's next transport.
    QByteArray handOverReceived();
    // Those frames, ahead of what this transport has read itself.
    void takeOverReceived(const QByteArray &frames);

    // Sends the request and returns the first whole frame of answerType
    // that comes within the exchange time; the register's other frames stay
    // in received, and those before the answer are copied to ahead when it
    // is given. anyInput tells whether the register sent anything at all.
    static QByteArray awaitFrame(RS232Interface &channel, M180FrameSplitter &received,
                                 const QByteArray &request, quint32 answerType,
                                 const Timing &timing, bool *anyInput = nullptr,
                                 QList<QByteArray> *ahead = nullptr);

    // The computer's address in the state answer: the last IPv4 address
    // that is neither loopback, link-local (169.254.x) nor the skipped one;
    // empty when none is.
    static QString stateAddress(const QList<QHostAddress> &addresses);

protected:
    // The whole frames in the receive buffer.
    void handleFramesRead() override { receive(QByteArray()); }

private:
    void handleFrame(const QByteArray &frame);
    void dropStaleTail(bool framesTaken);
    void reportBadFrame();
    // A frame too short for its fields: logged with its payload length.
    void reportShortFrame(const QString &text, int payloadLength);
    void runPendingWork();

    void closeRequested(const CrCloseQueryResponse &response);
    void controlCommand(const CrBoxControlResponse &response);
    void sendQrBlock(const CrWaitQrResponse &request);
    void sendProductAnswer();
    // The register never answered the scan's pings soundly: the scan goes.
    void giveUpScan();
    void cancelRegisterBill();

    // awaitFrame on the transport's channel and buffer; empty when the
    // channel is closed.
    QByteArray exchangeFrame(const QByteArray &request, quint32 answerType,
                             QList<QByteArray> *ahead = nullptr);
    // True when the line took the whole frame.
    bool write(const QByteArray &frame);

    // Moves the QR transfer to the next stage once the current one is sent.
    void nextQrStage();
    // Sets the transfer where that block is, for a register whose transfer
    // began with another transport.
    void seekQrBlock(quint16 block);
    // The 24-byte block of a text stage, Windows-1251, filled with blanks.
    QByteArray textBlock(const QString &text) const;
    static quint8 blockCount(int length);

    M180FrameSplitter m_received;
    // Age of the incomplete tail of the buffer.
    QElapsedTimer m_tailAge;
    // The signature as this transfer sends it: a blank block before it.
    QString m_transferSign;
    Timing m_timing;
    // Passes of the current scan so far without a sound ping answer.
    int m_unsoundPingPasses = 0;
};

#endif // M180REGTRANSPORT_H
