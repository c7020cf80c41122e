/*
 * Decodes the protocol's numbers from the highest byte down, so the bytes 34 12 give 0x1234.
 */
#include "cashregtransport/cashregmessage.h"

quint64 CashRegMessage::littleEndian(const QByteArray &bytes, int position, int width)
{
    quint64 value = 0;
    for (int i = qMin(width, 8) - 1; i >= 0; --i) {
        // Widened first, so that a large position cannot overflow the sum.
        const qint64 index = qint64(position) + i;
        value <<= 8;
        if (index >= 0 && index < bytes.size())
            value |= quint8(bytes.at(int(index)));
    }
    return value;
}
