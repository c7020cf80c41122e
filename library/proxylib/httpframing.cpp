#include "proxylib/httpframing.h"

#include <QList>
#include <QPair>

namespace {

typedef QPair<QByteArray, QByteArray> Header;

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

// The head at `from`: Incomplete, Complete or Malformed.
HttpFraming::Result readHead(const QByteArray &data, int from, Head *head)
{
    // Only as far as a head may reach: a request's body comes piece by piece
    // and is searched again at every piece otherwise.
    const int reach = qMin(data.size() - from, HttpFraming::MaxHeadBytes + 4);
    const QByteArray start = QByteArray::fromRawData(data.constData() + from, qMax(reach, 0));
    int crlf = start.indexOf("\r\n\r\n");
    // A bare-LF end counts only when it comes first.
    int lf
        = (crlf < 0 ? start : QByteArray::fromRawData(start.constData(), crlf + 2)).indexOf("\n\n");
    if (crlf >= 0)
        crlf += from;
    if (lf >= 0)
        lf += from;
    int end = -1;
    if (crlf >= 0 && (lf < 0 || crlf < lf))
        end = crlf + 4;
    else if (lf >= 0)
        end = lf + 2;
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

// A chunked body at `from`: where it ends (trailers included), and its data
// when `decoded` is given.
HttpFraming::Result chunkedEnd(const QByteArray &data, int from, int *end,
                               QByteArray *decoded = nullptr)
{
    int pos = from;
    while (true) {
        const int lineEnd = data.indexOf('\n', pos);
        if (lineEnd < 0)
            return data.size() - pos > 1024 ? HttpFraming::Malformed : HttpFraming::Incomplete;
        QByteArray sizeText = data.mid(pos, lineEnd - pos);
        const int extension = sizeText.indexOf(';');
        if (extension >= 0)
            sizeText.truncate(extension);
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0 || size > HttpFraming::MaxMessageBytes)
            return HttpFraming::Malformed;
        pos = lineEnd + 1;
        if (size == 0)
            break;
        const qint64 dataEnd = pos + size;
        if (dataEnd > HttpFraming::MaxMessageBytes)
            return HttpFraming::Malformed;
        if (data.size() < dataEnd + 1)
            return HttpFraming::Incomplete;
        if (decoded)
            decoded->append(data.constData() + pos, int(size));
        pos = int(dataEnd);
        if (data.at(pos) == '\r') {
            if (data.size() < pos + 2)
                return HttpFraming::Incomplete;
            ++pos;
        }
        if (data.at(pos) != '\n')
            return HttpFraming::Malformed;
        ++pos;
    }
    // Trailer lines up to an empty one, each within the head limit and all of
    // them within the message's.
    while (true) {
        const int lineEnd = data.indexOf('\n', pos);
        if (lineEnd >= HttpFraming::MaxMessageBytes)
            return HttpFraming::Malformed;
        if (lineEnd < 0) {
            return data.size() - pos > HttpFraming::MaxHeadBytes
                    || data.size() > HttpFraming::MaxMessageBytes
                ? HttpFraming::Malformed
                : HttpFraming::Incomplete;
        }
        const bool empty = lineEnd == pos || (lineEnd == pos + 1 && data.at(pos) == '\r');
        pos = lineEnd + 1;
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

} // namespace

HttpFraming::Result HttpFraming::requestEnd(const QByteArray &data, int *end, int *searched)
{
    Head head;
    const Result headResult = readHead(data, 0, &head);
    if (headResult != Complete)
        return headResult;
    if (head.startLine.split(' ').size() != 3)
        return Malformed;
    bool chunked = false;
    if (transferEncoding(head, &chunked))
        return chunked ? chunkedEnd(data, head.size, end) : Malformed;
    const qint64 length = contentLength(head);
    if (length == -2)
        return Malformed;
    if (length >= 0)
        return fixedEnd(data, head.size, length, end);
    const QByteArray boundary = boundaryOf(head);
    if (boundary.isEmpty()) {
        *end = head.size;
        return Complete;
    }
    const QByteArray marker = "--" + boundary + "--";
    // A marker that began before the bytes searched last time would have
    // been found then, unless it was cut off at their end.
    int from = head.size;
    if (searched && *searched > from)
        from = qMax(from, *searched - marker.size() + 1);
    const int at = data.indexOf(marker, from);
    if (at < 0) {
        if (searched)
            *searched = data.size();
        return data.size() > MaxMessageBytes ? Malformed : Incomplete;
    }
    int markerEnd = at + marker.size();
    if (data.mid(markerEnd, 2) == "\r\n")
        markerEnd += 2;
    *end = markerEnd;
    return Complete;
}

HttpFraming::Result HttpFraming::responseEnd(const QByteArray &data,
                                             const QByteArray &requestMethod, int *end)
{
    int from = 0;
    while (true) {
        Head head;
        const Result headResult = readHead(data, from, &head);
        if (headResult != Complete)
            return headResult;
        const QList<QByteArray> words = head.startLine.split(' ');
        bool ok = false;
        const int status = words.value(1).toInt(&ok);
        if (!words.value(0).startsWith("HTTP/") || !ok)
            return Malformed;
        const int bodyStart = from + head.size;
        if (status >= 100 && status < 200) {
            from = bodyStart;
            continue;
        }
        if (status == 204 || status == 304 || requestMethod == "HEAD") {
            *end = bodyStart;
            return Complete;
        }
        bool chunked = false;
        if (transferEncoding(head, &chunked))
            return chunked ? chunkedEnd(data, bodyStart, end) : UntilClose;
        const qint64 length = contentLength(head);
        if (length == -2)
            return Malformed;
        if (length >= 0)
            return fixedEnd(data, bodyStart, length, end);
        return UntilClose;
    }
}

QByteArray HttpFraming::dechunked(const QByteArray &message)
{
    Head head;
    bool chunked = false;
    if (readHead(message, 0, &head) != Complete || !transferEncoding(head, &chunked) || !chunked)
        return message;
    QByteArray body;
    int end = 0;
    if (chunkedEnd(message, head.size, &end, &body) != Complete)
        return message;
    return message.left(head.size) + body;
}

QByteArray HttpFraming::method(const QByteArray &message)
{
    const int blank = message.indexOf(' ');
    return (blank < 0 ? QByteArray() : message.left(blank)).toUpper();
}
