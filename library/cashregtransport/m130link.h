#ifndef M130LINK_H
#define M130LINK_H

#include <QByteArray>
#include <QPointer>

class AbstractInterface;

// The acknowledgment protocol of the M130 line over a channel: every data
// frame, either way, is answered by a control frame (acknowledge, or refuse
// and send again). The operations keep no state of their own but a count of
// the register's restarts; they change only the process-wide frame counter
// (M130RegMessage). Each returns a Result code and throws nothing; they
// block the caller's thread with the waits below.
//
//     M130Link link(channel);
//     if (link.sendDataFrame(M130RegMessage::linkAddress, M130PingRequest().data()) == M130Link::Ok
//         && link.waitDataFromKKM(M130RegMessage::linkAddress, M130Link::maxDataLength, data)
//                == M130Link::Ok)
//         M130PingResponse answer(data);
class M130Link
{
public:
    enum Result {
        Ok = 0,
        // A frame that does not begin 7F 02 or is for another address, a bad
        // escape inside data, a code that does not fit the moment, or the
        // register's restart while data was awaited.
        ProtocolError = 3,
        // An address outside 1..98.
        BadAddress = 28,
        // No open channel, or a data frame that was never acknowledged.
        NoChannel = 29,
        // The register rejected (0xC3), had no data (0xC9), or sent five
        // frames with a bad check byte.
        Refused = 30,
        BadCheck = 31,
        // Nothing, or too few bytes, arrived.
        NoAnswer = 32,
        // The data reached the caller's maximum before its end mark.
        TooLong = 33
    };

    // What the transport passes as the maximum of a register's data.
    static const int maxDataLength = 256;

    // The protocol's waits; tests lower them.
    struct Waits
    {
        // Before each read of a control frame.
        int controlReadMs = 50;
        // After the first byte of a data frame, for the rest of it.
        int dataReadMs = 100;
        // Once, before a data frame is sent.
        int beforeSendMs = 20;
        // For the answer to each send of a data frame.
        int answerMs = 600;
        // After the register restarted its numbering.
        int afterRestartMs = 5000;
        // After the register refused a data frame.
        int afterRefusalMs = 20000;
    };
    static Waits waits;

    explicit M130Link(AbstractInterface *channel = nullptr);

    AbstractInterface *channel() const { return m_channel; }
    void setChannel(AbstractInterface *channel) { m_channel = channel; }

    // Writes one control frame.
    int sendControl(qint32 address, quint8 code);
    // Reads one control frame into code.
    int readControl(qint32 address, quint8 &code);
    // Reads the rest of a data frame whose head has been read: out receives
    // the un-stuffed data, emptied on a check byte mismatch.
    int readDataFrame(QByteArray &out, int maxLength);
    // Waits for the register's next data frame, acknowledges it (or refuses
    // one with a bad check byte and waits again) and gives its data; out is
    // empty unless the result is Ok. number, when given, receives the frame
    // number the register gave the frame.
    int waitDataFromKKM(qint32 address, int maxLength, QByteArray &out, quint8 *number = nullptr);
    // Sends a built data frame (the data of a request) until the register
    // acknowledges it. An empty frame (one too long to build) is not sent.
    int sendDataFrame(qint32 address, const QByteArray &frame);

    // How often the register restarted its numbering (0xCC) on this link.
    quint32 restarts() const { return m_restarts; }

private:
    bool isOpen() const;
    QByteArray readByte();

    QPointer<AbstractInterface> m_channel;
    quint32 m_restarts = 0;
};

#endif // M130LINK_H
