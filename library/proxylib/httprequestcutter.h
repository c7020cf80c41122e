#ifndef HTTPREQUESTCUTTER_H
#define HTTPREQUESTCUTTER_H

#include "proxylib/httpframing.h"

#include <QByteArray>

// Whole requests cut out of the bytes of one connection as they arrive.
// Each read costs about its own bytes, however many requests it brings and
// however the request in progress arrives: requests are cut at a running
// offset, the bytes left are moved down once a read, and the search for the
// end of a request goes on where it stopped. Once all it held is cut, it
// holds nothing.
class HttpRequestCutter
{
public:
    // The bytes of one read.
    void append(const QByteArray &bytes);
    // The next whole request into *request: Complete; Incomplete when more
    // bytes are needed; Malformed when the bytes cannot be read as a request
    // (the caller refuses the connection).
    HttpFraming::Result next(QByteArray *request);
    // The bytes not yet cut into a request.
    QByteArray rest() const;
    bool isEmpty() const { return m_at == m_data.size(); }
    // The bytes held, those of requests cut since the last read included.
    int bytes() const { return m_data.size(); }
    // The room they take in memory, and the room they would take with more
    // bytes of a read (grownCapacity).
    int heldBytes() const { return m_data.capacity(); }
    qint64 heldAfter(qint64 more) const;
    void clear();

private:
    QByteArray m_data;
    int m_at = 0; // where the bytes not yet cut start
    HttpFraming::Progress m_progress; // of the request at m_at
};

#endif // HTTPREQUESTCUTTER_H
