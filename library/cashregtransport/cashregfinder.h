#ifndef CASHREGFINDER_H
#define CASHREGFINDER_H

#include "cashregtransport/m130regtransport.h"
#include "interfaces/cashboxsettings.h"

#include <QList>
#include <QObject>

#include <atomic>
#include <functional>

class RS232Interface;

// Searches the serial ports for a Mercury register when the configured one
// does not answer: the M115/185 first, then the M180, then the M130, each
// model over every candidate port, up to the first register that answers.
// It blocks its thread for the whole search and only logs; the caller turns
// the result into messages and settings.
class CashRegFinder : public QObject
{
    Q_OBJECT

public:
    // The M180 ping exchange, in ms; tests lower them.
    struct Waits
    {
        int pingTimeoutMs = 2000;
        int pingPauseMs = 100;
    };
    static Waits waits;

    explicit CashRegFinder(QObject *parent = nullptr);

    // On success the record holds the found register's port, line and type;
    // on failure it is left as it was.
    bool start(CashboxSettings &settings);

    // One model over every candidate port; on success r takes the port (and,
    // for the serial models, the line and the type).
    bool probeM115(CashboxSettings &r);
    bool probeM180(CashboxSettings &r);
    bool probeM130(CashboxSettings &r);

    // A record for each listed serial port, at 57600 8N1 without flow
    // control, type 0; the port is named by its system location, which is
    // what the channels open. Left out: the boards' own ports (ttyAMA0,
    // ttyACM) and the M115/185's USB port (described MERCURY), which the
    // device watcher reports.
    static QList<CashboxSettings> candidatePorts();

    // What an M180 found by its ping sent after the answer: the register
    // goes on with its cheque at once, and the transport that serves it next
    // is to handle it.
    QByteArray heldInput() const { return m_heldInput; }
    // The number an M180 it found gave in its ping answer.
    quint32 m180Number() const { return m_m180Number; }
    // What the check of an M130 it found read: the register's number, and
    // the frames it sent ahead of its ping answer, acknowledged and not yet
    // answered.
    M130RegTransport::Handover m130Handover() const { return m_m130Handover; }

public slots:
    // Takes effect before the next port; a port being probed is finished.
    // May come from another thread.
    void abort();

private:
    // Opens each candidate port in turn and asks check whether a register
    // of the type answers there.
    using PortCheck = std::function<bool(RS232Interface &, const CashboxSettings &)>;
    bool probeSerialPorts(CashboxSettings &r, int type, const PortCheck &check);

    std::atomic<bool> aborted{false};
    QByteArray m_heldInput;
    quint32 m_m180Number = 0;
    M130RegTransport::Handover m_m130Handover;
};

#endif // CASHREGFINDER_H
