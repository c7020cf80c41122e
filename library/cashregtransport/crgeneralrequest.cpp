/*
 * Wraps a payload into a frame and supplies the encoders that derived requests use to write it. A
 * derived buildFrame() fills m_data with the bare payload, then the base version replaces it with
 * type, length, payload and sum, the numbers little-endian. m_data thus changes meaning during the
 * call, so the base must run last.
 */
#include "cashregtransport/crgeneralrequest.h"

#include <QTextCodec>
#include <QtEndian>

CrGeneralRequest::CrGeneralRequest(quint32 type)
    : CashRegMessage(type)
{
}

QByteArray CrGeneralRequest::buildFrame()
{
    // Keeps the payload while m_data is cleared and reused for the frame.
    const QByteArray payload = m_data;
    m_data.clear();
    m_data.reserve(HeadSize + payload.size() + 1);
    appendU32(m_data, m_type);
    // Every payload of this protocol is a few dozen bytes (the largest, a QR
    // image, some kilobytes); the length field holds 16 bits.
    appendU16(m_data, quint16(payload.size()));
    m_data.append(payload);
    // The sum covers the payload alone; an empty one gives 0, and the byte is still sent.
    appendU8(m_data, checksum(payload));
    return m_data;
}

quint8 CrGeneralRequest::checksum(const QByteArray &payload)
{
    // Bytes FF and 02 add to 257, kept as 01.
    quint8 sum = 0;
    for (char byte : payload)
        sum = quint8(sum + quint8(byte));
    return sum;
}

void CrGeneralRequest::appendU8(QByteArray &payload, quint8 value)
{
    payload.append(char(value));
}

void CrGeneralRequest::appendU16(QByteArray &payload, quint16 value)
{
    char bytes[sizeof value];
    qToLittleEndian(value, bytes);
    payload.append(bytes, sizeof bytes);
}

void CrGeneralRequest::appendU32(QByteArray &payload, quint32 value)
{
    char bytes[sizeof value];
    qToLittleEndian(value, bytes);
    payload.append(bytes, sizeof bytes);
}

void CrGeneralRequest::appendU64(QByteArray &payload, quint64 value)
{
    char bytes[sizeof value];
    qToLittleEndian(value, bytes);
    payload.append(bytes, sizeof bytes);
}

QByteArray CrGeneralRequest::nameField(const QString &text)
{
    static QTextCodec *const codec = QTextCodec::codecForName("IBM866");
    // Cut after encoding, so the limit counts bytes, one per character in IBM866.
    QByteArray field = codec->fromUnicode(text).left(NameFieldSize);
    field.append(NameFieldSize - field.size(), '\0');
    return field;
}

QByteArray CrGeneralRequest::dateTimeField(const QDateTime &dateTime)
{
    QByteArray field;
    if (!dateTime.isValid())
        return QByteArray(6, '\0');
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    appendU8(field, quint8(date.day()));
    appendU8(field, quint8(date.month()));
    // 2024 is sent as 24; the century is lost.
    appendU8(field, quint8(date.year() % 100));
    appendU8(field, quint8(time.hour()));
    appendU8(field, quint8(time.minute()));
    appendU8(field, quint8(time.second()));
    return field;
}
