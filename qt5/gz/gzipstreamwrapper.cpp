/*
 * Unpacks zlib or gzip data held in memory and packs data as zlib, with an empty array and a
 * warning for failure. Unpacking goes through a small stack buffer in rounds, so the result grows
 * only by what was really decoded and the size limit is checked before each append.
 */
#include "gz/gzipstreamwrapper.h"

#include <QDebug>

#include <zlib.h>

namespace {

const int ShortestInput = 5;
// 15 bits of window, plus 32: zlib recognises a zlib or a gzip header itself.
const int WindowBits = 15 + 32;
const int OutputChunk = 1024;

} // namespace

QByteArray GzipStreamWrapper::gzuncompress(const QByteArray &data, int maxSize, bool *tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    if (data.size() < ShortestInput) {
        qWarning() << "gzuncompress: Input data is truncated";
        return QByteArray();
    }

    // Zeroed fields make zlib use its own allocator and leave msg null until there is an error
    // text.
    z_stream stream{};
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    // From here on zlib holds memory of its own, so each way out below calls inflateEnd().
    if (inflateInit2(&stream, WindowBits) != Z_OK) {
        qWarning() << "gzuncompress: zlib cannot start decoding";
        return QByteArray();
    }

    QByteArray result;
    char buffer[OutputChunk];
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = OutputChunk;
        const int status = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible; it is dealt with after the size
        // check.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            qWarning() << "gzuncompress: Input data is corrupt:" << status
                       << (stream.msg ? stream.msg : "");
            inflateEnd(&stream);
            return QByteArray();
        }
        const int produced = OutputChunk - static_cast<int>(stream.avail_out);
        // Subtracting avoids an overflow of the sum. With maxSize 1500, the first 1024 bytes fit,
        // and then 476 more pass but 477 do not.
        if (produced > maxSize - result.size()) {
            qWarning() << "gzuncompress: Decoded data exceeds the limit of" << maxSize << "bytes";
            inflateEnd(&stream);
            if (tooLarge)
                *tooLarge = true;
            return QByteArray();
        }
        result.append(buffer, produced);
        if (status == Z_STREAM_END)
            break;
        // Room left in the buffer, or no progress at all, means the input
        // ran out before the stream's end.
        if (status == Z_BUF_ERROR || stream.avail_out != 0) {
            qWarning() << "gzuncompress: Input data ends before the end of the stream";
            inflateEnd(&stream);
            return QByteArray();
        }
    }
    inflateEnd(&stream);
    return result;
}

QByteArray GzipStreamWrapper::compress(const QByteArray &data)
{
    // Goes in as the room available and comes back as the bytes written; compressBound() gives the
    // worst case, so the output always fits.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    QByteArray result(static_cast<int>(length), Qt::Uninitialized);
    // The leading :: picks zlib's function; without it the name would mean this method.
    const int status = ::compress(reinterpret_cast<Bytef *>(result.data()), &length,
                                  reinterpret_cast<const Bytef *>(data.constData()),
                                  static_cast<uLong>(data.size()));
    if (status != Z_OK) {
        qWarning() << "compress: zlib failed:" << status;
        return QByteArray();
    }
    result.truncate(static_cast<int>(length));
    return result;
}
