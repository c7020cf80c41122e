#ifndef M130GENERALRESPONSE_H
#define M130GENERALRESPONSE_H

#include "cashregtransport/m130regmessage.h"

#include <QDataStream>
#include <QDateTime>

#include <memory>

// A message from the register: its data as the link delivers it, un-stuffed
// (0x03, the command byte, the payload). The bytes come from outside: a
// response of the wrong length, first byte or command reports hasError()
// with every field zero, empty or null, and nothing is read past the data.
class M130GeneralResponse : public M130RegMessage
{
public:
    // command: the one the caller expects, 0 when it only wants to read it.
    M130GeneralResponse(const QByteArray &data, quint8 command);
    ~M130GeneralResponse() override;

    virtual void parse();
    // A little-endian reader over data.
    virtual std::unique_ptr<QDataStream> stream();
    // Six single-byte BCD values: day, month, year of the century, hour,
    // minute, second, local time. Any other length gives a null date and
    // time, values that form none an invalid one.
    virtual QDateTime dateFromBcd(const QByteArray &bytes);

    bool hasError() const { return error; }
    // The received command byte, sign-extended; 0 when there is none.
    int frameCommand() const { return m_frameCommand; }

protected:
    // True when data is length bytes of 0x03 and this response's command;
    // sets error otherwise.
    bool checkData(int length);
    // The same for the short answer 0x03, command, 0x00 and one byte.
    bool checkShortAnswer();
    // Helpers of parse; the offsets are within data and checked by it.
    quint8 byteAt(int offset) const;
    // A BCD field, least significant byte first; each four bits count at
    // face value, as the register writes them.
    quint64 bcdAt(int offset, int width) const;
    // A single BCD byte (0x24 is 24).
    static quint8 bcdByte(quint8 value);
    // A text up to the first zero byte within width.
    QByteArray textAt(int offset, int width) const;

    bool error = true;
    int m_frameCommand = 0;
};

#endif // M130GENERALRESPONSE_H
