#ifndef CRGENERALRESPONSE_H
#define CRGENERALRESPONSE_H

#include "cashregtransport/cashregmessage.h"

#include <QDateTime>
#include <QString>

// A frame received from the M180 register. The constructor checks the frame:
// the length is read from the head, then that many payload bytes and the sum
// byte; a sum that differs sets hasError(). A frame of length 0 has no sum
// byte. Bytes the buffer lacks read as zero, so a short frame is unsound only
// when its sum fails; bytes after the sum are not looked at. Nothing is
// logged: the caller decides what an unsound frame means.
//
// A specific response is made from the received bytes or from a general
// response made to read the type; either way the check runs first, then the
// class reads its fields (which hold what the bytes gave, even when unsound).
class CrGeneralResponse : public CashRegMessage
{
public:
    // The register has printed the cheque; only the code is used.
    static constexpr quint32 BillPrintedType = 0x87654321;

    // No frame: sound, type and frame type 0.
    CrGeneralResponse();
    // type: the type code of the class reading the frame (0 for a response
    // made only to read frameType()); it is not compared with the frame's.
    CrGeneralResponse(const QByteArray &bytes, quint32 type);
    virtual ~CrGeneralResponse() = default;

    bool hasError() const { return m_error; }
    // The type code the frame carries.
    quint32 frameType() const { return m_frameType; }
    // The payload length the head gives.
    quint16 payloadLength() const { return payloadLengthOf(m_data); }

    // Reads the class's fields from the payload; the general response has
    // none.
    virtual void parse() { }

protected:
    // Payload fields by their offset in the payload, little-endian; bytes the
    // frame lacks read as zero.
    quint8 payloadU8(int offset) const;
    quint16 payloadU16(int offset) const;
    quint32 payloadU32(int offset) const;
    quint64 payloadU64(int offset) const;
    // Day, month, year within 2000..2099, hour, minute, second; an invalid
    // (null) date-time when they form none.
    QDateTime payloadDateTime(int offset) const;
    // The bytes of a 24-byte field up to the first zero byte, as Latin-1.
    QString payloadText(int offset, int width = TextFieldSize) const;

    static constexpr int TextFieldSize = 24;

    bool m_error = false;
    quint32 m_frameType = 0;
};

#endif // CRGENERALRESPONSE_H
