/*
 * Moves data frames to and from the register over a channel it does not own, with control frames
 * as the answers. To receive, readControl takes the five-byte head, readDataFrame strips the
 * stuffing from the rest, and sendControl acknowledges or refuses it. To send, one built frame is
 * repeated until readControl brings an acknowledgment, and only then does the shared frame counter
 * move on. The waits sleep in the caller's thread.
 */
#include "cashregtransport/m130link.h"

#include "cashregtransport/m130regmessage.h"
#include "interfaces/abstractinterface.h"

#include <QDebug>
#include <QThread>

M130Link::Waits M130Link::waits;

namespace {

const int lowestAddress = 1;
const int highestAddress = 98;
// Tries of waitDataFromKKM to read a control frame, and the data frames
// with a bad check byte that it refuses before it gives up.
const int controlTries = 10;
const int badFrames = 5;
const int sendTries = 6;
// Bit 5 of a code: ignored in the answer to our own data frame.
const quint8 answerVariantBit = 0x20;

void sleepMs(int ms)
{
    if (ms > 0)
        QThread::msleep(ulong(ms));
}

} // namespace

M130Link::M130Link(AbstractInterface *channel)
    : m_channel(channel)
{
}

bool M130Link::isOpen() const
{
    // The QPointer turns null when the channel is deleted, so a vanished channel counts as closed.
    return m_channel && m_channel->isOpen();
}

QByteArray M130Link::readByte()
{
    return m_channel->read(1);
}

int M130Link::sendControl(qint32 address, quint8 code)
{
    if (address < lowestAddress || address > highestAddress)
        return BadAddress;
    if (!isOpen())
        return NoChannel;
    m_channel->write(M130RegMessage::controlFrame(quint8(address), code));
    return Ok;
}

int M130Link::readControl(qint32 address, quint8 &code)
{
    if (!isOpen())
        return NoChannel;
    sleepMs(waits.controlReadMs);
    const QByteArray frame = m_channel->read(5);
    if (frame.size() < 5)
        return NoAnswer;
    // Address, code and check byte must add up to 0 modulo 256: 0x01 + 0xC3 + 0x3C = 0x100.
    if (quint8(frame.at(2) + frame.at(3) + frame.at(4)) != 0)
        return BadCheck;
    if (frame.at(0) != 0x7F || frame.at(1) != 0x02)
        return ProtocolError;
    if (quint8(frame.at(2)) != address)
        return ProtocolError;
    code = quint8(frame.at(3));
    return Ok;
}

int M130Link::readDataFrame(QByteArray &out, int maxLength)
{
    out.clear();
    if (!isOpen())
        return NoChannel;
    // The byte after the head, whatever it is.
    if (readByte().isEmpty())
        return NoAnswer;
    sleepMs(waits.dataReadMs);
    quint8 sum = 0;
    bool escape = false;
    for (;;) {
        // Tested before the end mark is read, so the data must stay below the maximum: with 256,
        // at most 255 bytes get through.
        if (out.size() >= maxLength)
            return TooLong;
        const QByteArray next = readByte();
        if (next.isEmpty())
            return NoAnswer;
        const quint8 byte = quint8(next.at(0));
        if (escape) {
            if (byte == 0x03) {
                const QByteArray check = readByte();
                if (check.isEmpty())
                    return NoAnswer;
                // The sum covers the un-stuffed data only, not the head or end mark: 03 06 adds up
                // to 0x09 and needs the check byte 0xF7.
                if (quint8(sum + quint8(check.at(0))) != 0) {
                    out.clear();
                    return BadCheck;
                }
                return Ok;
            }
            if (byte != 0x10)
                return ProtocolError;
            // 7F 10 on the line stands for one data byte 7F, which enters the sum once.
            out.append(char(0x7F));
            sum = quint8(sum + 0x7F);
            escape = false;
        } else if (byte == 0x7F) {
            escape = true;
        } else {
            out.append(char(byte));
            sum = quint8(sum + byte);
        }
    }
}

int M130Link::waitDataFromKKM(qint32 address, int maxLength, QByteArray &out, quint8 *number)
{
    out.clear();
    if (!isOpen())
        return NoChannel;
    int tries = 0;
    int refused = 0;
    for (;;) {
        quint8 code = 0;
        const int control = readControl(address, code);
        // Refused data frames use up tries too: after four of them, the sixth failed read in a row
        // reaches ten and gives up.
        ++tries;
        if (control != Ok) {
            if (tries < controlTries)
                continue;
            return NoAnswer;
        }
        if (M130RegMessage::isDataHead(code)) {
            const int read = readDataFrame(out, maxLength);
            if (read == Ok) {
                sendControl(address, M130RegMessage::Acknowledge);
                if (number)
                    *number = M130RegMessage::frameNumber(code);
                return Ok;
            }
            if (read != BadCheck) {
                // Bytes read before the failure may still be in out, and the caller must not see
                // part of a frame.
                out.clear();
                return read;
            }
            sendControl(address, M130RegMessage::Refuse);
            // The fifth bad frame is still answered with a refusal, but its repeat is not awaited.
            if (++refused < badFrames)
                continue;
            return Refused;
        }
        switch (code) {
        case M130RegMessage::NoData:
            return Refused;
        case M130RegMessage::Restart:
            // The register has begun its numbering again, so the next request built must start
            // from 0 as well.
            M130RegMessage::setFrameCounter(0);
            ++m_restarts;
            return ProtocolError;
        case M130RegMessage::Reject:
            qWarning() << "Rejected";
            return Refused;
        default:
            return ProtocolError;
        }
    }
}

int M130Link::sendDataFrame(qint32 address, const QByteArray &frame)
{
    if (!isOpen() || frame.isEmpty())
        return NoChannel;
    sleepMs(waits.beforeSendMs);
    int control = NoAnswer;
    for (int i = 0; i < sendTries; ++i) {
        m_channel->write(frame);
        m_channel->waitForData(waits.answerMs);
        quint8 code = 0;
        control = readControl(address, code);
        if (control != Ok)
            continue;
        // With bit 5 cleared, both variants of a code compare equal: 0xE3 is treated as 0xC3.
        code &= quint8(~answerVariantBit);
        if (code == M130RegMessage::Acknowledge) {
            // Moved on only after the acknowledgment, so the next request built gets a new number;
            // 255 wraps to 0.
            M130RegMessage::setFrameCounter(quint8(M130RegMessage::frameCounter() + 1));
            return Ok;
        }
        if (code == M130RegMessage::Restart) {
            M130RegMessage::setFrameCounter(0);
            ++m_restarts;
            sleepMs(waits.afterRestartMs);
        } else if (code == M130RegMessage::Refuse) {
            // Six refusals in a row hold the thread for two minutes in this pause alone.
            sleepMs(waits.afterRefusalMs);
        }
    }
    // Only the last try decides: silence gives NoAnswer, while anything else, a refusal included,
    // gives NoChannel.
    return control == NoAnswer ? NoAnswer : NoChannel;
}
