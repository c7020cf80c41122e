#include "proxylib/httpframing.h"

#include <QList>
#include <QPair>

#include <cstring>

namespace {

typedef QPair<QByteArray, QByteArray> Header;

// The longest size line of a chunk, extensions included.
const int MaxChunkSizeLine = 1024;

struct Head
{
    int size = 0; // with the empty line
    QByteArray startLine;
    QList<Header> headers;

    QList<QByteArray> values(const QByteArray &name) const
    {
        QList<QByteArray> found;
        for (const Header &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                found.append(h.second);
        }
        return found;
    }
};

// Where the head at `from` ends (after its empty line), or -1 when its end
// is not there yet. The first empty line ends it, of bare line feeds or of
// CRLFs ("\n\n" or "\r\n\r\n", whichever starts first), within the reach
// of a head. The search goes on from *searched, and leaves there where the
// next one is to go on: each byte is looked at about once however the head
// arrives.
int headEnd(const QByteArray &data, int from, int *searched)
{
    const char *d = data.constData();
    const int reach = from + qMin(data.size() - from, HttpFraming::MaxHeadBytes + 4);
    int at = qMax(from, *searched);
    while (at < reach) {
        const void *found = std::memchr(d + at, '\n', size_t(reach - at));
        if (!found) {
            at = reach;
            break;
        }
        const int i = int(static_cast<const char *>(found) - d);
        // What follows the line feed tells; the search waits here for it.
        if (i + 1 >= reach) {
            at = i;
            break;
        }
        if (d[i + 1] == '\n')
            return i + 2;
        if (i > from && d[i - 1] == '\r') {
            if (i + 2 >= reach) {
                at = i;
                break;
            }
            if (d[i + 1] == '\r' && d[i + 2] == '\n')
                return i + 3;
        }
        at = i + 1;
    }
    *searched = at;
    return -1;
}

// The head at `from`: Incomplete, Complete or Malformed.
HttpFraming::Result readHead(const QByteArray &data, int from, Head *head, int *searched)
{
    const int end = headEnd(data, from, searched);
    if (end < 0) {
        return data.size() - from > HttpFraming::MaxHeadBytes ? HttpFraming::Malformed
                                                              : HttpFraming::Incomplete;
    }
    if (end - from > HttpFraming::MaxHeadBytes)
        return HttpFraming::Malformed;
    head->size = end - from;
    const QList<QByteArray> lines = data.mid(from, end - from).split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        if (i == 0) {
            head->startLine = line;
            continue;
        }
        if (line.isEmpty())
            continue;
        const int colon = line.indexOf(':');
        if (colon <= 0)
            return HttpFraming::Malformed;
        head->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return HttpFraming::Complete;
}

// -1: none; -2: unreadable or conflicting.
qint64 contentLength(const Head &head)
{
    qint64 length = -1;
    for (const QByteArray &value : head.values("Content-Length")) {
        bool ok = false;
        const qint64 n = value.toLongLong(&ok);
        if (!ok || n < 0 || (length >= 0 && n != length))
            return -2;
        length = n;
    }
    return length;
}

// Transfer-Encoding given at all, and whether chunked is its last coding.
bool transferEncoding(const Head &head, bool *chunked)
{
    const QList<QByteArray> values = head.values("Transfer-Encoding");
    if (values.isEmpty())
        return false;
    const QList<QByteArray> codings = values.last().split(',');
    *chunked = codings.last().trimmed().toLower() == "chunked";
    return true;
}

// How a body ends, once its head was read.
enum Body : int {
    NoBody, // at the end of the head
    FixedLength,
    Chunked,
    EndMarker, // a multipart body without a length
    ClosedByPeer, // an answer ended by the UTM's close
};

// A chunked body: where it ends (trailers included), and its data when
// `decoded` is given. The walk goes on from the chunk where the last call
// stopped.
HttpFraming::Result chunkedEnd(const QByteArray &data, HttpFraming::Progress &p, int *end,
                               QByteArray *decoded = nullptr)
{
    int pos = p.chunkAt;
    while (!p.trailers) {
        // A chunk whose data has not all come yet: its size line was read.
        qint64 size = p.chunkSize;
        if (size < 0) {
            // A size line is short: its end is looked for within its reach
            // only, wherever the line ends, and the line read once.
            const int reach = qMin(data.size(), pos + MaxChunkSizeLine + 1);
            const int from = qMax(pos, p.searched);
            const char *found = from < reach ? static_cast<const char *>(std::memchr(
                                    data.constData() + from, '\n', size_t(reach - from)))
                                             : nullptr;
            if (!found) {
                p.looked += qMax(0, reach - from);
                p.searched = reach;
                return data.size() - pos > MaxChunkSizeLine ? HttpFraming::Malformed
                                                            : HttpFraming::Incomplete;
            }
            const int lineEnd = int(found - data.constData());
            // The line's end searched for, then the line read.
            p.looked += lineEnd + 1 - from + lineEnd - pos;
            QByteArray sizeText = data.mid(pos, lineEnd - pos);
            const int extension = sizeText.indexOf(';');
            if (extension >= 0)
                sizeText.truncate(extension);
            bool ok = false;
            size = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0 || size > HttpFraming::MaxMessageBytes)
                return HttpFraming::Malformed;
            pos = lineEnd + 1;
            if (size == 0) {
                p.trailers = true;
                p.chunkAt = pos;
                break;
            }
            if (pos + size > HttpFraming::MaxMessageBytes)
                return HttpFraming::Malformed;
            p.chunkSize = size;
            p.chunkAt = pos;
        }
        const qint64 dataEnd = pos + size;
        if (data.size() < dataEnd + 1)
            return HttpFraming::Incomplete;
        int next = int(dataEnd);
        if (data.at(next) == '\r') {
            if (data.size() < next + 2)
                return HttpFraming::Incomplete;
            ++next;
        }
        if (data.at(next) != '\n')
            return HttpFraming::Malformed;
        if (decoded)
            decoded->append(data.constData() + pos, int(size));
        pos = next + 1;
        p.chunkAt = pos;
        p.chunkSize = -1;
    }
    // Trailer lines up to an empty one, each within the head limit and all of
    // them within the message's.
    while (true) {
        const int from = qMax(pos, p.searched);
        const int lineEnd = data.indexOf('\n', from);
        p.looked += (lineEnd < 0 ? data.size() : lineEnd + 1) - from;
        if (lineEnd >= HttpFraming::MaxMessageBytes)
            return HttpFraming::Malformed;
        if (lineEnd < 0) {
            p.searched = data.size();
            return data.size() - pos > HttpFraming::MaxHeadBytes
                    || data.size() > HttpFraming::MaxMessageBytes
                ? HttpFraming::Malformed
                : HttpFraming::Incomplete;
        }
        const bool empty = lineEnd == pos || (lineEnd == pos + 1 && data.at(pos) == '\r');
        pos = lineEnd + 1;
        p.chunkAt = pos;
        if (empty)
            break;
    }
    *end = pos;
    return HttpFraming::Complete;
}

HttpFraming::Result fixedEnd(const QByteArray &data, int bodyStart, qint64 length, int *end)
{
    if (bodyStart + length > HttpFraming::MaxMessageBytes)
        return HttpFraming::Malformed;
    if (data.size() < bodyStart + length)
        return HttpFraming::Incomplete;
    *end = int(bodyStart + length);
    return HttpFraming::Complete;
}

QByteArray boundaryOf(const Head &head)
{
    const QList<QByteArray> types = head.values("Content-Type");
    if (types.isEmpty())
        return QByteArray();
    const QList<QByteArray> parameters = types.first().split(';');
    for (const QByteArray &p : parameters) {
        const QByteArray parameter = p.trimmed();
        if (!parameter.toLower().startsWith("boundary="))
            continue;
        QByteArray value = parameter.mid(9).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return QByteArray();
}

// The multipart end marker, searched for once through the body however it
// arrives (Knuth-Morris-Pratt): the search carries how much of the marker
// the bytes searched end with, so each byte is compared about twice at
// most, whatever the marker.
HttpFraming::Result markerEnd(const QByteArray &data, HttpFraming::Progress &p, int *end)
{
    // The marker of the longest boundary: "--", the boundary and "--".
    const int MaxMarkerBytes = HttpFraming::MaxBoundaryBytes + 4;
    const QByteArray &marker = p.marker;
    const int length = marker.size();
    // The table below holds no longer one. requestEnd refuses a longer
    // boundary before it makes a marker, so no request reaches this.
    if (length > MaxMarkerBytes)
        return HttpFraming::Malformed;
    const char *m = marker.constData();
    // For each length matched, the longest proper prefix of the marker that
    // is also a suffix of what matched.
    int fallback[MaxMarkerBytes];
    fallback[0] = 0;
    for (int i = 1, k = 0; i < length; ++i) {
        while (k > 0 && m[i] != m[k])
            k = fallback[k - 1];
        if (m[i] == m[k])
            ++k;
        fallback[i] = k;
    }
    const char *d = data.constData();
    int at = qMax(p.bodyAt, p.searched);
    int matched = p.matched;
    while (at < data.size() && matched < length) {
        // Nothing matched: the marker can start only at its first character.
        if (matched == 0) {
            const void *found = std::memchr(d + at, m[0], size_t(data.size() - at));
            const int next = found ? int(static_cast<const char *>(found) - d) : data.size();
            p.looked += next - at;
            at = next;
            if (at == data.size())
                break;
        }
        const char c = d[at++];
        ++p.looked;
        while (matched > 0 && c != m[matched]) {
            matched = fallback[matched - 1];
            ++p.looked;
        }
        if (c == m[matched])
            ++matched;
    }
    p.searched = at;
    p.matched = matched;
    if (matched < length) {
        return data.size() > HttpFraming::MaxMessageBytes ? HttpFraming::Malformed
                                                          : HttpFraming::Incomplete;
    }
    int markerEnd = at;
    if (data.mid(markerEnd, 2) == "\r\n")
        markerEnd += 2;
    *end = markerEnd;
    return HttpFraming::Complete;
}

// The body of a message whose head was read.
HttpFraming::Result bodyEnd(const QByteArray &data, HttpFraming::Progress &p, int *end)
{
    switch (p.body) {
    case NoBody:
        *end = p.bodyAt;
        return HttpFraming::Complete;
    case FixedLength:
        return fixedEnd(data, p.bodyAt, p.length, end);
    case Chunked:
        return chunkedEnd(data, p, end);
    case EndMarker:
        return markerEnd(data, p, end);
    default:
        return HttpFraming::UntilClose;
    }
}

// The head was read: its body starts at `at` and ends as `body` says.
void headRead(HttpFraming::Progress &p, int at, Body body)
{
    p.bodyAt = at;
    p.body = body;
    p.searched = at;
    p.chunkAt = at;
}

} // namespace

HttpFraming::Result HttpFraming::requestEnd(const QByteArray &data, int *end, Progress *progress)
{
    Progress fresh;
    Progress &p = progress ? *progress : fresh;
    if (p.bodyAt < 0) {
        Head head;
        const Result headResult = readHead(data, 0, &head, &p.searched);
        if (headResult != Complete)
            return headResult;
        if (head.startLine.split(' ').size() != 3)
            return Malformed;
        bool chunked = false;
        const qint64 length = contentLength(head);
        if (transferEncoding(head, &chunked)) {
            if (!chunked)
                return Malformed;
            headRead(p, head.size, Chunked);
        } else if (length == -2) {
            return Malformed;
        } else if (length >= 0) {
            headRead(p, head.size, FixedLength);
            p.length = length;
        } else {
            const QByteArray boundary = boundaryOf(head);
            // A longer one is no multipart body; its end marker's search
            // would cost its length at every byte.
            if (boundary.size() > MaxBoundaryBytes)
                return Malformed;
            headRead(p, head.size, boundary.isEmpty() ? NoBody : EndMarker);
            if (!boundary.isEmpty())
                p.marker = "--" + boundary + "--";
        }
    }
    return bodyEnd(data, p, end);
}

HttpFraming::Result HttpFraming::responseEnd(const QByteArray &data,
                                             const QByteArray &requestMethod, int *end,
                                             Progress *progress)
{
    Progress fresh;
    Progress &p = progress ? *progress : fresh;
    // An answer read for another request is read anew.
    if (p.method != requestMethod) {
        p = Progress();
        p.method = requestMethod;
    }
    while (p.bodyAt < 0) {
        Head head;
        const Result headResult = readHead(data, p.headAt, &head, &p.searched);
        if (headResult != Complete)
            return headResult;
        const QList<QByteArray> words = head.startLine.split(' ');
        bool ok = false;
        const int status = words.value(1).toInt(&ok);
        if (!words.value(0).startsWith("HTTP/") || !ok)
            return Malformed;
        const int bodyStart = p.headAt + head.size;
        if (status >= 100 && status < 200) {
            p.headAt = bodyStart;
            p.searched = bodyStart;
            continue;
        }
        bool chunked = false;
        const qint64 length = contentLength(head);
        if (status == 204 || status == 304 || requestMethod == "HEAD") {
            headRead(p, bodyStart, NoBody);
        } else if (transferEncoding(head, &chunked)) {
            headRead(p, bodyStart, chunked ? Chunked : ClosedByPeer);
        } else if (length == -2) {
            return Malformed;
        } else if (length >= 0) {
            headRead(p, bodyStart, FixedLength);
            p.length = length;
        } else {
            headRead(p, bodyStart, ClosedByPeer);
        }
    }
    return bodyEnd(data, p, end);
}

QByteArray HttpFraming::dechunked(const QByteArray &message)
{
    Head head;
    bool chunked = false;
    int searched = 0;
    if (readHead(message, 0, &head, &searched) != Complete || !transferEncoding(head, &chunked)
        || !chunked)
        return message;
    QByteArray body;
    int end = 0;
    Progress p;
    headRead(p, head.size, Chunked);
    if (chunkedEnd(message, p, &end, &body) != Complete)
        return message;
    return message.left(head.size) + body;
}

QByteArray HttpFraming::method(const QByteArray &message)
{
    const int blank = message.indexOf(' ');
    return (blank < 0 ? QByteArray() : message.left(blank)).toUpper();
}
