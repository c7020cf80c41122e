/*
 * Keeps one exchange's request and answer, takes the method and URL from the request line and cuts
 * the XML out of either message. The setters only store, while requestGot and responseGot also
 * announce the exchange once both sides are non-empty, whichever came first.
 */
#include "proxylib/proxypacket.h"

#include "proxylib/httpframing.h"

#include <QStringList>

ProxyPacket::ProxyPacket(QObject *parent)
    : QObject(parent)
{
}

void ProxyPacket::setRequest(const QByteArray &request)
{
    m_request = request;
    m_method = Other;
    m_url.clear();
    const int lineEnd = request.indexOf('\n');
    QByteArray line = lineEnd < 0 ? request : request.left(lineEnd);
    const int zero = line.indexOf('\0');
    if (zero >= 0)
        line.truncate(zero);
    // The "\r" stays on the third word, which is not read. Two blanks in a row give an empty extra
    // word, so such a line keeps Other and an empty URL.
    const QStringList words = QString::fromLatin1(line).split(QLatin1Char(' '));
    if (words.size() != 3)
        return;
    const QString method = words.at(0).toUpper();
    if (method == QLatin1String("GET"))
        m_method = Get;
    else if (method == QLatin1String("POST"))
        m_method = Post;
    else if (method == QLatin1String("DELETE"))
        m_method = Delete;
    m_url = words.at(1);
}

void ProxyPacket::setResponse(const QByteArray &response)
{
    m_response = response;
}

QByteArray ProxyPacket::xmlRequest() const
{
    return xmlPart(m_request);
}

QByteArray ProxyPacket::xmlResponse() const
{
    return xmlPart(m_response);
}

QByteArray ProxyPacket::xmlPart(const QByteArray &message)
{
    const QByteArray decoded = HttpFraming::dechunked(message);
    const int first = decoded.indexOf('<');
    const int last = decoded.lastIndexOf('>');
    // Without a ">" last is -1, so the second test covers that too.
    if (first < 0 || last < first)
        return QByteArray();
    const QByteArray part = decoded.mid(first, last - first + 1);
    const int declaration = part.indexOf("?xml");
    // At 1 the declaration already opens the part, at -1 there is none. In "<a><?xml ?>" it is 4,
    // and the result is "<?xml ?>".
    if (declaration <= 1)
        return part;
    return '<' + part.mid(declaration);
}

void ProxyPacket::requestGot(const QByteArray &request)
{
    setRequest(request);
    testComplete();
}

void ProxyPacket::responseGot(const QByteArray &response)
{
    m_response = response;
    testComplete();
}

void ProxyPacket::testComplete()
{
    // An empty answer emits nothing: ProxyServer itself reports a cheque sent and left unanswered.
    if (!m_request.isEmpty() && !m_response.isEmpty())
        emit sessionComplete(xmlRequest(), xmlResponse());
}
