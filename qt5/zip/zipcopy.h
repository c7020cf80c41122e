#ifndef ZIPCOPY_H
#define ZIPCOPY_H

#include <QtGlobal>

class QIODevice;

// Copies everything `from` gives into `to`, a chunk at a time, so that a large
// entry never sits in memory whole. False as soon as `to` takes less than it
// was given; a read error is left for the caller to ask `from` about.
bool copyZipData(QIODevice &from, QIODevice &to);
// The same, taking no more than limit + 1 bytes of `from`: the bytes copied,
// or -1 as soon as `to` takes less than it was given.
qint64 copyZipData(QIODevice &from, QIODevice &to, qint64 limit);

// Reads everything `from` gives, a chunk at a time: its size and CRC-32,
// as a ZIP archive records them for an entry. False on a read error.
bool zipChecksum(QIODevice &from, qint64 *size, quint32 *crc);

#endif // ZIPCOPY_H
