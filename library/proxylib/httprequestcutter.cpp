#include "proxylib/httprequestcutter.h"

#include "proxylib/heldbytes.h"

void HttpRequestCutter::append(const QByteArray &bytes)
{
    // What the last read left uncut moves down, once.
    if (m_at == m_data.size())
        m_data.clear();
    else if (m_at > 0)
        m_data.remove(0, m_at);
    m_at = 0;
    const qint64 needed = qint64(m_data.size()) + bytes.size();
    if (needed > m_data.capacity())
        m_data.reserve(int(grownCapacity(m_data.capacity(), needed)));
    m_data += bytes;
}

qint64 HttpRequestCutter::heldAfter(qint64 more) const
{
    if (m_at == m_data.size())
        return grownCapacity(0, more);
    return grownCapacity(m_data.capacity(), m_data.size() - m_at + more);
}

HttpFraming::Result HttpRequestCutter::next(QByteArray *request)
{
    // Empty lines between requests are no part of either; the request in
    // progress, if any, starts with neither.
    while (m_at < m_data.size() && (m_data.at(m_at) == '\r' || m_data.at(m_at) == '\n'))
        ++m_at;
    if (m_at == m_data.size())
        return HttpFraming::Incomplete;
    const QByteArray rest
        = QByteArray::fromRawData(m_data.constData() + m_at, m_data.size() - m_at);
    int end = 0;
    const HttpFraming::Result result = HttpFraming::requestEnd(rest, &end, &m_progress);
    if (result != HttpFraming::Complete)
        return result;
    m_progress = HttpFraming::Progress();
    if (m_at == 0 && end == m_data.size()) {
        // The request is all that was held: handed over, not copied.
        request->swap(m_data);
        clear();
        return result;
    }
    *request = QByteArray(rest.constData(), end);
    m_at += end;
    if (m_at == m_data.size())
        clear();
    return result;
}

QByteArray HttpRequestCutter::rest() const
{
    return m_data.mid(m_at);
}

void HttpRequestCutter::clear()
{
    m_data.clear();
    m_at = 0;
    m_progress = HttpFraming::Progress();
}
