/*
 * Checks a received frame and offers readers for its payload. The constructor stores the type the
 * frame carries and compares the sums; derived classes with fields then call the readers from
 * parse(). Offsets count from the payload's start, and HeadSize is added here.
 */
#include "cashregtransport/crgeneralresponse.h"

CrGeneralResponse::CrGeneralResponse()
    : CashRegMessage(0)
{
}

CrGeneralResponse::CrGeneralResponse(const QByteArray &bytes, quint32 type)
    : CashRegMessage(type, bytes)
    , m_frameType(frameTypeOf(bytes))
{
    // Taken from the head, so it may exceed the bytes that arrived.
    const int length = payloadLengthOf(bytes);
    if (length == 0)
        return;
    // Only the bytes present count: the missing ones add zero.
    const int end = qMin(bytes.size(), HeadSize + length);
    quint8 sum = 0;
    for (int i = HeadSize; i < end; ++i)
        sum = quint8(sum + quint8(bytes.at(i)));
    // For payload FF 02 the sum wraps to 01, so a byte of 01 after it leaves m_error false.
    m_error = sum != quint8(littleEndian(bytes, HeadSize + length, 1));
}

quint8 CrGeneralResponse::payloadU8(int offset) const
{
    return quint8(littleEndian(m_data, HeadSize + offset, 1));
}

quint16 CrGeneralResponse::payloadU16(int offset) const
{
    return quint16(littleEndian(m_data, HeadSize + offset, 2));
}

quint32 CrGeneralResponse::payloadU32(int offset) const
{
    return quint32(littleEndian(m_data, HeadSize + offset, 4));
}

quint64 CrGeneralResponse::payloadU64(int offset) const
{
    return littleEndian(m_data, HeadSize + offset, 8);
}

QDateTime CrGeneralResponse::payloadDateTime(int offset) const
{
    // The frame puts the day first, QDate wants the year first: 1F 0C 18 becomes 31 December 2024.
    const QDate date(2000 + payloadU8(offset + 2), payloadU8(offset + 1), payloadU8(offset));
    const QTime time(payloadU8(offset + 3), payloadU8(offset + 4), payloadU8(offset + 5));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    // A local time the clocks skipped (a daylight-saving change of the years
    // when the zone had one) makes an invalid date and time: none at all.
    const QDateTime result(date, time);
    return result.isValid() ? result : QDateTime();
}

QString CrGeneralResponse::payloadText(int offset, int width) const
{
    const int start = HeadSize + offset;
    if (start >= m_data.size())
        return QString();
    // mid() stops at the end of the buffer, so a field cut short yields the bytes that remain.
    QByteArray field = m_data.mid(start, width);
    const int zero = field.indexOf('\0');
    if (zero >= 0)
        field.truncate(zero);
    return QString::fromLatin1(field);
}
