#ifndef M130REGMESSAGE_H
#define M130REGMESSAGE_H

#include <QByteArray>

// A message of the Mercury M130 serial line: its data and its command byte.
// The line carries two kinds of frame. A control frame is five bytes
// 7F 02, address, code, check, the check making address + code + check add
// up to 0 modulo 256. A data frame is a control frame whose code carries a
// frame number (the head), a 0x00, the data 03, command, payload with every
// 7F followed by an extra 10, the end mark 7F 03 and the two's complement of
// the sum of the data bytes before stuffing.
class M130RegMessage
{
public:
    enum Command : quint8 {
        Barcode = 1,
        CloseQuery = 2,
        WaitQr = 3,
        BillPrinted = 4,
        Ping = 5,
        Indicate = 6,
        CancelBill = 7
    };

    // Codes of the control frames.
    enum ControlCode : quint8 {
        // Top two bits 10: the head of a data frame, its number in the low
        // three bits.
        DataHead = 0x80,
        Acknowledge = 0xCA,
        Refuse = 0xC6,
        Restart = 0xCC,
        Reject = 0xC3,
        // Sent by the register in place of a data frame.
        NoData = 0xC9
    };

    // The address this program always uses.
    static const quint8 linkAddress = 0x01;

    explicit M130RegMessage(quint8 command);
    M130RegMessage(const QByteArray &data, quint8 command);
    virtual ~M130RegMessage();

    QByteArray data() const { return m_data; }
    quint8 command() const { return m_command; }

    // The number of the computer's next data frame, one for the whole
    // process and every M130 transport: a request takes its low three bits
    // when it builds its frame, an acknowledgment adds 1, a restart of the
    // register's numbering sets 0.
    static quint8 frameCounter();
    static void setFrameCounter(quint8 value);

    static bool isDataHead(quint8 code) { return (code & 0xC0) == DataHead; }
    // The frame number a data head carries.
    static quint8 frameNumber(quint8 head) { return head & 0x07; }
    // The five bytes of a control frame.
    static QByteArray controlFrame(quint8 address, quint8 code);
    // A whole data frame of the data (0x03, command, payload) numbered
    // number modulo 8, whatever its length.
    static QByteArray dataFrame(quint8 number, const QByteArray &data);

protected:
    QByteArray m_data;
    quint8 m_command = 0;
};

#endif // M130REGMESSAGE_H
