#ifndef CASHREGMESSAGE_H
#define CASHREGMESSAGE_H

#include <QByteArray>
#include <QtGlobal>

// One frame of the M180 register's serial protocol: a little-endian 32-bit
// type code, a 16-bit payload length, the payload and one byte that is the
// sum of the payload bytes modulo 256.
class CashRegMessage
{
public:
    // The whole frame: built by a request, received by a response.
    QByteArray data() const { return m_data; }
    // The class's type code; a response made only to read the frame's own
    // type carries 0.
    quint32 type() const { return m_type; }

    // The head: type code and payload length.
    static constexpr int HeadSize = 6;

    // The unsigned little-endian number of `width` bytes (up to 8) at that
    // position; bytes the array lacks read as zero.
    static quint64 littleEndian(const QByteArray &bytes, int position, int width);
    // The type code and the payload length of the frame that starts the
    // bytes.
    static quint32 frameTypeOf(const QByteArray &bytes)
    {
        return quint32(littleEndian(bytes, 0, 4));
    }
    static quint16 payloadLengthOf(const QByteArray &bytes)
    {
        return quint16(littleEndian(bytes, 4, 2));
    }

protected:
    explicit CashRegMessage(quint32 type = 0, const QByteArray &data = QByteArray())
        : m_data(data)
        , m_type(type)
    {
    }

    QByteArray m_data;
    quint32 m_type;
};

#endif // CASHREGMESSAGE_H
