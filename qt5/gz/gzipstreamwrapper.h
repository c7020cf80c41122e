#ifndef GZIPSTREAMWRAPPER_H
#define GZIPSTREAMWRAPPER_H

#include <QByteArray>

// gzip and zlib streams held in memory.
class GzipStreamWrapper
{
public:
    GzipStreamWrapper() = default;
    ~GzipStreamWrapper() = default;

    // Far above any document or update the program handles, and far below
    // what a QByteArray can hold.
    static const int DefaultMaxSize = 256 * 1024 * 1024;

    // Decodes a gzip or a zlib stream (the header tells which); only the
    // first gzip member is read. A truncated or corrupt stream, or one that
    // decodes to more than maxSize bytes (a few bytes of a server's reply
    // can unpack to gigabytes), gives an empty array and a warning;
    // tooLarge, when given, tells whether the size was the reason.
    static QByteArray gzuncompress(const QByteArray &data, int maxSize = DefaultMaxSize,
                                   bool *tooLarge = nullptr);

    // The data in the zlib format at the default level; an empty array when
    // zlib fails.
    static QByteArray compress(const QByteArray &data);
};

#endif // GZIPSTREAMWRAPPER_H
