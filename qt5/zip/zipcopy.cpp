/*
 * Copies or checksums a device's data chunk by chunk until a read comes back empty, which
 * QIODevice::read does both at the end and on an error.
 */
#include "zip/zipcopy.h"

#include <QByteArray>
#include <QIODevice>

#include <zlib.h>

namespace {

const qint64 CopyChunk = 64 * 1024;

} // namespace

bool copyZipData(QIODevice &from, QIODevice &to)
{
    for (;;) {
        const QByteArray chunk = from.read(CopyChunk);
        if (chunk.isEmpty())
            return true;
        if (to.write(chunk) != chunk.size())
            return false;
    }
}

qint64 copyZipData(QIODevice &from, QIODevice &to, qint64 limit)
{
    qint64 total = 0;
    while (total <= limit) {
        // The one byte past limit exposes an overlong source: with limit 10, a longer one gives 11
        // and the loop stops.
        const QByteArray chunk = from.read(qMin(CopyChunk, limit + 1 - total));
        if (chunk.isEmpty())
            break;
        if (to.write(chunk) != chunk.size())
            return -1;
        total += chunk.size();
    }
    return total;
}

bool zipChecksum(QIODevice &from, qint64 *size, quint32 *crc)
{
    uLong sum = ::crc32(0L, Z_NULL, 0);
    qint64 total = 0;
    for (;;) {
        const QByteArray chunk = from.read(CopyChunk);
        if (chunk.isEmpty())
            break;
        sum = ::crc32(sum, reinterpret_cast<const Bytef *>(chunk.constData()),
                      static_cast<uInt>(chunk.size()));
        total += chunk.size();
    }
    *size = total;
    *crc = static_cast<quint32>(sum);
    // An empty read ended the loop; it counts as success only if the source is at its end.
    return from.atEnd();
}
