#ifndef GZIPSTREAMWRAPPER_H
#define GZIPSTREAMWRAPPER_H

#include <QByteArray>

// gzip and zlib streams held in memory.
class GzipStreamWrapper
{
public:
    GzipStreamWrapper() = default;
    ~GzipStreamWrapper() = default;

    // Decodes a gzip or a zlib stream (the header tells which); only the
    // first gzip member is read. A truncated or corrupt stream gives an
    // empty array.
    static QByteArray gzuncompress(const QByteArray &data);

    // The data in the zlib format at the default level; an empty array when
    // zlib fails.
    static QByteArray compress(const QByteArray &data);
};

#endif // GZIPSTREAMWRAPPER_H
