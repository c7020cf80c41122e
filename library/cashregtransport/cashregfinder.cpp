/*
 * Searches the serial ports for a cash register by trying one model after another, M115/M185, then
 * M180, then M130, until one answers. Each probe walks a freshly read list of candidate ports, and
 * the last two share a loop that opens the port and runs a check given as a lambda. Those two also
 * keep what they already took off the line, so that the transport serving the register next does
 * not lose frames sent ahead of the ping answer. A cancel request is a flag looked at between
 * ports.
 */
#include "cashregtransport/cashregfinder.h"

#include "cashregtransport/crpingrequest.h"
#include "cashregtransport/crpingresponse.h"
#include "cashregtransport/m130regtransport.h"
#include "cashregtransport/m180framesplitter.h"
#include "cashregtransport/m180regtransport.h"
#include "interfaces/interfaceexception.h"
#include "interfaces/rs232interface.h"
#include "interfaces/serialportlist.h"
#include "m115regtransport/vcomwrapper.h"

#include <QDebug>
#include <QStringList>

#include <memory>

namespace {

// Opens the channel with the candidate's line; a channel that throws counts
// as not opened.
bool openProbeChannel(RS232Interface &channel, CashboxSettings &candidate)
{
    // Input left from before the probe is dropped, so that old bytes are not taken for an answer
    // to the ping. InterfaceException is thrown by pointer, so the handler has to delete it.
    try {
        channel.open(&candidate);
        channel.flush();
        channel.clearInput();
    } catch (InterfaceException *e) {
        delete e;
    } catch (...) {
    }
    return channel.isOpen();
}

} // namespace

// Shared by all finders; the M180 check reads it anew for each port, so a change takes effect from
// the next port on.
CashRegFinder::Waits CashRegFinder::waits;

CashRegFinder::CashRegFinder(QObject *parent)
    : QObject(parent)
{
}

QList<CashboxSettings> CashRegFinder::candidatePorts()
{
    QList<CashboxSettings> candidates;
    const QList<SerialPortList::Port> ports = SerialPortList::available();
    for (const SerialPortList::Port &port : ports) {
        // A port skipped here is tried by none of the probes. The names match by substring:
        // ttyACM0 and ttyACM1 are both left out, while ttyAMA1 stays a candidate.
        if (port.name.contains(QLatin1String("ttyAMA0"))
            || port.name.contains(QLatin1String("ttyACM"))
            || port.description.contains(QLatin1String("MERCURY"), Qt::CaseInsensitive))
            continue;
        CashboxSettings c;
        // The full path is preferred because the M115 check opens it literally; the bare name
        // serves only when the system gives no path.
        c.portName = port.systemLocation.isEmpty() ? port.name : port.systemLocation;
        c.baudRate = 57600;
        c.dataBits = 8;
        c.parity = 0;
        c.stopBits = 0;
        c.flowControl = 0;
        // The model is not known yet: probeSerialPorts sets it before running its check.
        c.type = CashboxSettings::UNKNOWN;
        candidates.append(c);
    }
    return candidates;
}

void CashRegFinder::abort()
{
    // Only raises the flag: a check already running on a port goes to its end, and if it finds a
    // register the search still succeeds.
    aborted = true;
    qDebug().noquote() << QStringLiteral("Отмена поиска...");
}

bool CashRegFinder::start(CashboxSettings &settings)
{
    // A cancel requested before this point is forgotten. One that comes later makes the remaining
    // probes give up at their first candidate, so the search ends as not found.
    aborted = false;
    qDebug().noquote() << QStringLiteral("Начат поиск ККМ");
    // Probes work on a local copy, so the caller's settings stay untouched unless a register is
    // found.
    CashboxSettings r;
    if (probeM115(r)) {
        qDebug().noquote() << QStringLiteral("Найдена ККМ Меркурий М115/185");
    } else if (probeM180(r)) {
        qDebug().noquote() << QStringLiteral("Найдена ККМ Меркурий М180");
    } else if (probeM130(r)) {
        qDebug().noquote() << QStringLiteral("Найдена ККМ Меркурий М130");
    } else {
        qDebug().noquote() << QStringLiteral("ККМ не найдена");
        return false;
    }
    settings = r;
    qDebug().noquote() << QStringLiteral("Устройство %1").arg(settings.portName);
    return true;
}

bool CashRegFinder::probeM115(CashboxSettings &r)
{
    qDebug().noquote() << QStringLiteral("Поиск М115/М185...");
    // Only the type and the port name are filled in for this model; the candidate's line settings
    // are not copied, unlike in probeSerialPorts.
    r.type = CashboxSettings::M_115;
    const QList<CashboxSettings> candidates = candidatePorts();
    for (const CashboxSettings &c : candidates) {
        qDebug().noquote() << QStringLiteral("Поиск М115/М185 на порту %1").arg(c.portName);
        if (aborted)
            return false;
        // The VCOM channel opens the path as it is given.
        if (VcomWrapper::checkPort(c.portName)) {
            qDebug().noquote() << QStringLiteral("ККМ найдена");
            r.portName = c.portName;
            return true;
        }
    }
    return false;
}

bool CashRegFinder::probeM180(CashboxSettings &r)
{
    // Input held from an earlier search must not reach the transport of a register found now.
    m_heldInput.clear();
    return probeSerialPorts(
        r, CashboxSettings::M_180, [this](RS232Interface &channel, const CashboxSettings &c) {
            qDebug().noquote() << QStringLiteral("Поиск M180 на порту %1").arg(c.portName);
            M180RegTransport::Timing timing;
            timing.exchangeTimeoutMs = waits.pingTimeoutMs;
            timing.exchangePauseMs = waits.pingPauseMs;
            // The register's own frames may come ahead of its answer: they
            // are held with what follows the answer.
            M180FrameSplitter received;
            // Tells silence from a wrong answer, for the log only: the port is rejected in both
            // cases.
            bool anyInput = false;
            const QByteArray answer
                = M180RegTransport::awaitFrame(channel, received, CrPingRequest().data(),
                                               CrPingResponse::TypeCode, timing, &anyInput);
            bool found = false;
            if (!anyInput) {
                qDebug().noquote() << QStringLiteral("Пустой ответ");
            } else {
                // Built before the answer is tested for being empty, so CrPingResponse has to
                // accept an empty array.
                const CrPingResponse ping(answer);
                found = !answer.isEmpty() && !ping.hasError()
                    && ping.frameType() == CrPingResponse::TypeCode;
                qDebug().noquote()
                    << (found ? ping.foundRecord() : QStringLiteral("Ошибочный ответ"));
            }
            if (found) {
                m_m180Number = CrPingResponse(answer).crNumber();
                // Order matters: the complete frames go first, then the unfinished one joined with
                // the bytes still unread in the channel, so a frame cut in two by the read stays
                // in one piece. It has to happen before the channel is closed.
                const QList<QByteArray> frames = received.takeFrames();
                for (const QByteArray &frame : frames)
                    m_heldInput.append(frame);
                m_heldInput.append(received.dropPartial() + channel.readAll());
            } else {
                channel.clearInput();
            }
            channel.close();
            return found;
        });
}

bool CashRegFinder::probeM130(CashboxSettings &r)
{
    // Frames handed over by an earlier search belong to that search's register and are dropped.
    m_m130Handover = M130RegTransport::Handover();
    return probeSerialPorts(
        r, CashboxSettings::M_130, [this](RS232Interface &channel, const CashboxSettings &c) {
            qDebug().noquote() << QStringLiteral("Поиск M130 на порту %1").arg(c.portName);
            // The port is held for exclusive use: the transport's own channel
            // can open it only once the probe's channel has let it go.
            channel.clearInput();
            channel.close();
            // Destroyed when the lambda returns, so whatever is to outlive the check has to be
            // taken from it before that.
            std::unique_ptr<M130RegTransport> transport(new M130RegTransport(c));
            const bool found = transport->checkCr();
            // A frame the register sent before its ping answer has been
            // acknowledged: the transport that serves the register next
            // answers it (this one has never seen a verdict), under the
            // number this one read; one not kept is answered before the
            // check's transport goes.
            if (found) {
                m_m130Handover = transport->handOver();
            } else {
                qDebug().noquote() << QStringLiteral("Ошибочный ответ");
                transport->settleHeldFrames();
            }
            return found;
        });
}

bool CashRegFinder::probeSerialPorts(CashboxSettings &r, int type, const PortCheck &check)
{
    const QList<CashboxSettings> candidates = candidatePorts();
    // Taken by value because the type is set on it and opening needs a modifiable object. With
    // three ports and an answer on the second, the third is never opened.
    for (CashboxSettings c : candidates) {
        if (aborted)
            return false;
        RS232Interface channel;
        // A port that does not open, for instance one in use elsewhere, is passed over and the
        // search goes on.
        if (!openProbeChannel(channel, c)) {
            qDebug().noquote() << QStringLiteral("Не могу открыть порт");
            continue;
        }
        // Set before the check, since the M130 check builds its transport from these settings, and
        // they become the result as a whole.
        c.type = type;
        if (check(channel, c)) {
            r = c;
            return true;
        }
    }
    return false;
}
