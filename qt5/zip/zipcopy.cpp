#include "zip/zipcopy.h"

#include <QByteArray>
#include <QIODevice>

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
