#ifndef ZIPCOPY_H
#define ZIPCOPY_H

class QIODevice;

// Copies everything `from` gives into `to`, a chunk at a time, so that a large
// entry never sits in memory whole. False as soon as `to` takes less than it
// was given; a read error is left for the caller to ask `from` about.
bool copyZipData(QIODevice &from, QIODevice &to);

#endif // ZIPCOPY_H
