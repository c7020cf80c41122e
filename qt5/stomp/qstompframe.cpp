/*
 * Holds a frame's headers, raw body bytes and text codec, and converts between these and the wire
 * form. On the way in, parse cuts the header block from the body, passes each line to the virtual
 * parseHeaderLine, then trims the body and picks the codec from the headers. On the way out,
 * serialise puts a command word from the caller's table before commonPart. The typed accessors all
 * go through one header list, where the first entry of a name is the one read. The codec must be
 * set before text is put in, since stored bytes are not converted again.
 */
#include "stomp/qstompframe.h"

#include "logger/logcategories.h"

#include <QTextCodec>

namespace {

const QByteArray kContentLength = QByteArrayLiteral("content-length");
const QByteArray kContentType = QByteArrayLiteral("content-type");
const QByteArray kContentEncoding = QByteArrayLiteral("content-encoding");
const QByteArray kDestination = QByteArrayLiteral("destination");
const QByteArray kMessageId = QByteArrayLiteral("message-id");

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QTextCodec *utf8()
{
    return QTextCodec::codecForName("utf-8");
}

} // namespace

struct QStompFrame::Private
{
    // A new frame serialises to nothing until setValid(true); parse leaves this flag alone, so its
    // caller must set it.
    bool valid = false;
    QStompHeaderList headers;
    QByteArray body;
    // Points to a codec that Qt owns, so copies of a frame may share it and nobody deletes it. It
    // must not be null, as body() and setBody() use it unchecked.
    QTextCodec *codec = utf8();

    int indexOf(const QByteArray &key) const
    {
        for (int i = 0; i < headers.size(); ++i) {
            if (sameName(headers.at(i).first, key))
                return i;
        }
        return -1;
    }
};

QStompFrame::QStompFrame()
    : d(new Private)
{
}

QStompFrame::QStompFrame(const QStompFrame &other)
    : d(new Private(*other.d))
{
}

QStompFrame &QStompFrame::operator=(const QStompFrame &other)
{
    if (this != &other)
        *d = *other.d;
    return *this;
}

// Defaulted here and not in the header because unique_ptr needs the complete Private to delete it.
QStompFrame::~QStompFrame() = default;

QByteArray QStompFrame::toByteArray() const
{
    if (!d->valid)
        return QByteArray();
    return commonPart();
}

QByteArray QStompFrame::commonPart() const
{
    QByteArray out;
    // Constness does not pass through the unique_ptr, so even in a const method a plain loop could
    // detach the shared list; qAsConst prevents that copy.
    for (const QStompHeader &h : qAsConst(d->headers)) {
        out += h.first;
        out += ':';
        out += h.second;
        out += '\n';
    }
    // The blank line is written even without headers, as it marks where the body starts: header
    // a:b with body "hi" gives "a:b\n\nhi".
    out += '\n';
    out += d->body;
    return out;
}

QByteArray QStompFrame::tableWord(const char *const *table, int size, int type)
{
    if (type <= 0 || type >= size)
        return QByteArray();
    return QByteArray(table[type]);
}

int QStompFrame::commandType(const char *const *table, int size, const QByteArray &line)
{
    // Starts at 1 because entry 0 stands for Invalid. Unlike header names, commands must match in
    // case.
    for (int type = 1; type < size; ++type) {
        if (line == table[type])
            return type;
    }
    return 0;
}

QByteArray QStompFrame::serialise(const char *const *table, int size, int type) const
{
    if (!isValid() || type == 0)
        return QByteArray();
    const QByteArray command = tableWord(table, size, type);
    // A type outside the table, or one whose word is empty, goes out without a command line.
    if (command.isEmpty())
        return commonPart();
    return command + '\n' + commonPart();
}

bool QStompFrame::isValid() const
{
    return d->valid;
}

void QStompFrame::setValid(bool valid)
{
    d->valid = valid;
}

QStompHeaderList QStompFrame::header() const
{
    return d->headers;
}

void QStompFrame::setHeader(const QStompHeaderList &header)
{
    d->headers = header;
}

QList<QByteArray> QStompFrame::headerKeys() const
{
    QList<QByteArray> keys;
    for (const QStompHeader &h : qAsConst(d->headers)) {
        // Names that differ only in case count as one; the spelling met first is kept, in order of
        // first appearance.
        const bool seen = std::any_of(keys.cbegin(), keys.cend(),
                                      [&h](const QByteArray &k) { return sameName(k, h.first); });
        if (!seen)
            keys.append(h.first);
    }
    return keys;
}

bool QStompFrame::headerHasKey(const QByteArray &key) const
{
    return d->indexOf(key) >= 0;
}

QByteArray QStompFrame::headerValue(const QByteArray &key) const
{
    const int i = d->indexOf(key);
    return i < 0 ? QByteArray() : d->headers.at(i).second;
}

QList<QByteArray> QStompFrame::headerValues(const QByteArray &key) const
{
    QList<QByteArray> values;
    for (const QStompHeader &h : qAsConst(d->headers)) {
        if (sameName(h.first, key))
            values.append(h.second);
    }
    return values;
}

void QStompFrame::addHeader(const QByteArray &key, const QByteArray &value)
{
    d->headers.append(qMakePair(key, value));
}

void QStompFrame::setHeaderValue(const QByteArray &key, const QByteArray &value)
{
    // Only the first match changes, keeping its place and spelling; later duplicates stay in the
    // list.
    const int i = d->indexOf(key);
    if (i < 0)
        addHeader(key, value);
    else
        d->headers[i].second = value;
}

void QStompFrame::removeHeader(const QByteArray &key)
{
    // Removes one entry only, so a later duplicate then becomes the value that is read.
    const int i = d->indexOf(key);
    if (i >= 0)
        d->headers.removeAt(i);
}

void QStompFrame::removeAllHeaders(const QByteArray &key)
{
    // Runs backwards so that a removal does not shift entries still to be visited.
    for (int i = d->headers.size() - 1; i >= 0; --i) {
        if (sameName(d->headers.at(i).first, key))
            d->headers.removeAt(i);
    }
}

QString QStompFrame::body() const
{
    return d->codec->toUnicode(d->body);
}

QByteArray QStompFrame::rawBody() const
{
    return d->body;
}

void QStompFrame::setBody(const QString &body)
{
    setRawBody(d->codec->fromUnicode(body));
}

void QStompFrame::setRawBody(const QByteArray &body)
{
    d->body = body;
    // The length counts encoded bytes, not characters: "é" in UTF-8 gives 2.
    setContentLength(body.size());
}

bool QStompFrame::hasContentLength() const
{
    return headerHasKey(kContentLength);
}

uint QStompFrame::contentLength() const
{
    // Gives 0 both for a missing header and for one that is not a number; hasContentLength tells a
    // missing one apart.
    return headerValue(kContentLength).toUInt();
}

void QStompFrame::setContentLength(int length)
{
    setHeaderValue(kContentLength, QByteArray::number(length));
}

bool QStompFrame::hasContentType() const
{
    return headerHasKey(kContentType);
}

QByteArray QStompFrame::contentType() const
{
    const QByteArray value = headerValue(kContentType);
    if (value.isEmpty())
        return QByteArray();
    const int semicolon = value.indexOf(';');
    // Parameters are cut off: "text/plain; charset=utf-8" gives "text/plain".
    return semicolon < 0 ? value : value.left(semicolon).trimmed();
}

void QStompFrame::setContentType(const QByteArray &type)
{
    setHeaderValue(kContentType, type);
}

bool QStompFrame::hasContentEncoding() const
{
    return headerHasKey(kContentEncoding);
}

QByteArray QStompFrame::contentEncoding() const
{
    return headerValue(kContentEncoding);
}

void QStompFrame::setContentEncoding(const QByteArray &name)
{
    setHeaderValue(kContentEncoding, name);
    setCodec(name);
}

void QStompFrame::setContentEncoding(const QTextCodec *codec)
{
    // Goes by name because the header needs one; a null codec means UTF-8.
    setContentEncoding(codec ? codec->name() : utf8()->name());
}

void QStompFrame::setCodec(const QByteArray &name)
{
    QTextCodec *codec = QTextCodec::codecForName(name);
    if (!codec) {
        // The header is the peer's to choose; a name we cannot decode must
        // not leave the frame without a codec.
        qCWarning(lcStomp) << "QStomp: Unknown content-encoding" << name
                           << "- the body is taken as UTF-8";
        codec = utf8();
    }
    d->codec = codec;
}

bool QStompFrame::hasDestination() const
{
    return headerHasKey(kDestination);
}

QByteArray QStompFrame::destination() const
{
    return headerValue(kDestination);
}

void QStompFrame::setDestination(const QByteArray &value)
{
    setHeaderValue(kDestination, value);
}

bool QStompFrame::hasMessageId() const
{
    return headerHasKey(kMessageId);
}

QByteArray QStompFrame::messageId() const
{
    return headerValue(kMessageId);
}

void QStompFrame::setMessageId(const QByteArray &value)
{
    setHeaderValue(kMessageId, value);
}

bool QStompFrame::parseHeaderLine(const QByteArray &line, int index)
{
    Q_UNUSED(index)
    const int colon = line.indexOf(':');
    if (colon < 0)
        return false;
    // Only the first colon separates, so "a:b:c" gives name "a" and value "b:c".
    const QByteArray name = line.left(colon).trimmed();
    QByteArray value = line.mid(colon + 1);
    const QByteArray lower = name.toLower();
    // Credentials are taken exactly: a blank may be part of a password.
    if (lower != "login" && lower != "passcode")
        value = value.trimmed();
    addHeader(name, value);
    return true;
}

bool QStompFrame::parse(const QByteArray &frame)
{
    const int t = frame.indexOf("\n\n");
    const int u = frame.indexOf("\r\n\r\n");
    int blockEnd = -1;
    int eolLength = 0;
    // The earlier blank line wins, so one of the other kind inside the body does not move the cut.
    // A frame that starts with a blank line, or has none, is refused.
    if (t > 0 && (u < 0 || t < u)) {
        blockEnd = t;
        eolLength = 1;
    } else if (u > 0 && (t < 0 || u < t)) {
        blockEnd = u;
        eolLength = 2;
    } else {
        return false;
    }

    // Skips both line ends: in "A\nb:c\n\nhi" the block ends at 5 and the body starts at 7.
    QByteArray body = frame.mid(blockEnd + 2 * eolLength);
    QByteArray block = frame.left(blockEnd);
    if (eolLength == 2)
        block.replace("\r\n", "\n");
    const QList<QByteArray> lines = block.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        if (!parseHeaderLine(lines.at(i), i))
            return false;
    }

    // A given length decides alone, so a body may contain NULs: length 2 cuts "hi\0\n" to "hi". A
    // body shorter than announced is kept as it is.
    if (hasContentLength()) {
        const uint length = contentLength();
        if (length < uint(body.size()))
            body.truncate(int(length));
    } else if (body.endsWith(QByteArray("\0\n", 2))) {
        body.chop(2);
    } else if (body.endsWith(QByteArray("\0\r\n", 3))) {
        body.chop(3);
    } else if (body.endsWith('\0')) {
        // Without a length the body ends at the NUL, also when no EOL follows.
        body.chop(1);
    }
    // Stored directly, since setRawBody would write a content-length header the peer may not have
    // sent.
    d->body = body;

    if (hasContentEncoding()) {
        const QByteArray name = contentEncoding();
        qCDebug(lcStomp) << name;
        setCodec(name);
    }
    return true;
}
