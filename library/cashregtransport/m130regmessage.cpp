/*
 * Builds the raw frames of the serial line and keeps the one frame number that all messages share.
 * A data frame starts as a control frame, to which the stuffed data, the end mark and a check of
 * its own are added.
 */
#include "cashregtransport/m130regmessage.h"

#include <atomic>

namespace {

// A byte, as the register counts; atomic only so that no thread ever reads
// a torn value.
std::atomic<quint8> g_frameCounter{0};

char byte(int value)
{
    return static_cast<char>(static_cast<quint8>(value));
}

} // namespace

M130RegMessage::M130RegMessage(quint8 command)
    : m_command(command)
{
}

M130RegMessage::M130RegMessage(const QByteArray &data, quint8 command)
    : m_data(data)
    , m_command(command)
{
}

M130RegMessage::~M130RegMessage() = default;

quint8 M130RegMessage::frameCounter()
{
    return g_frameCounter.load();
}

void M130RegMessage::setFrameCounter(quint8 value)
{
    g_frameCounter.store(value);
}

QByteArray M130RegMessage::controlFrame(quint8 address, quint8 code)
{
    QByteArray frame;
    frame.reserve(5);
    frame.append(byte(0x7F));
    frame.append(byte(0x02));
    frame.append(byte(address));
    frame.append(byte(code));
    // Address 01 and code CA add up to CB, so the check is 35: CB + 35 = 100 hex, which is 0 in a
    // byte.
    frame.append(byte(-(address + code)));
    return frame;
}

QByteArray M130RegMessage::dataFrame(quint8 number, const QByteArray &data)
{
    // Number 13 gives 13 % 8 = 5 and so the head 85 hex.
    QByteArray frame = controlFrame(linkAddress, quint8(DataHead + number % 8));
    frame.reserve(9 + data.size() * 2);
    frame.append('\0');
    quint8 sum = 0;
    for (const char c : data) {
        frame.append(c);
        if (quint8(c) == 0x7F)
            frame.append(byte(0x10));
        sum = quint8(sum + quint8(c));
    }
    frame.append(byte(0x7F));
    frame.append(byte(0x03));
    frame.append(byte(-sum));
    return frame;
}
