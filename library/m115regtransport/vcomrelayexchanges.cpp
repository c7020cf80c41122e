/*
 * Pairs HTTP requests with their answers by order of arrival. Request bytes are cut into whole
 * requests that queue up, and each answer that ends is matched with the oldest of them and moved
 * to the completed list, which the caller empties. Answers are framed against the request at the
 * head of the queue, so both directions must be fed in the order they occurred.
 */
#include "m115regtransport/vcomrelayexchanges.h"

#include "proxylib/httpframing.h"

bool VcomRelayExchanges::addRequestBytes(const QByteArray &bytes)
{
    if (m_refused)
        return false;
    m_unframed.append(bytes);
    while (true) {
        QByteArray request;
        switch (m_unframed.next(&request)) {
        case HttpFraming::Complete:
            m_requests.append(request);
            // Leaves only the switch: one chunk of bytes may complete several requests, and the
            // loop goes on until the rest is incomplete.
            break;
        case HttpFraming::Incomplete:
            return true;
        default:
            m_refused = true;
            m_unframed.clear();
            return false;
        }
    }
}

bool VcomRelayExchanges::addAnswerBytes(const QByteArray &bytes)
{
    m_answer += bytes;
    bool ended = false;
    while (!m_answer.isEmpty()) {
        int end = 0;
        // The method matters because an answer to HEAD has no body, whatever length its headers
        // give.
        const QByteArray method = HttpFraming::method(currentRequest());
        if (HttpFraming::responseEnd(m_answer, method, &end, &m_answerFramed)
            != HttpFraming::Complete)
            break;
        const QByteArray answer = m_answer.left(end);
        m_answer.remove(0, end);
        // The progress described the bytes just removed; kept, it would misplace the end of the
        // next answer.
        m_answerFramed = HttpFraming::Progress();
        complete(answer);
        ended = true;
    }
    return ended;
}

int VcomRelayExchanges::utmClosed()
{
    // The partial answer goes first, to the oldest request. With two requests waiting, that one
    // gets the partial bytes, the second an empty answer, and the result is 1.
    if (!m_answer.isEmpty()) {
        complete(m_answer);
        m_answer.clear();
        m_answerFramed = HttpFraming::Progress();
    }
    // No later answer on another connection is theirs.
    const int unanswered = m_requests.size();
    while (!m_requests.isEmpty())
        complete(QByteArray());
    m_unframed.clear();
    return unanswered;
}

void VcomRelayExchanges::notSent(int index)
{
    // Index 1 of three waiting requests keeps the first and drops the other two.
    while (m_requests.size() > index)
        m_requests.removeLast();
    m_unframed.clear();
}

bool VcomRelayExchanges::awaitingAnswer() const
{
    return !m_requests.isEmpty() || !m_answer.isEmpty();
}

QList<QByteArray> VcomRelayExchanges::unanswered() const
{
    if (m_requests.isEmpty() && !m_answer.isEmpty())
        return {m_unframed.rest()};
    return m_requests;
}

QList<VcomRelayExchanges::Exchange> VcomRelayExchanges::takeCompleted()
{
    QList<Exchange> completed;
    completed.swap(m_completed);
    return completed;
}

QByteArray VcomRelayExchanges::currentRequest() const
{
    return m_requests.isEmpty() ? m_unframed.rest() : m_requests.first();
}

void VcomRelayExchanges::complete(const QByteArray &answer)
{
    Exchange exchange;
    // A request that could not be framed is answered all the same.
    if (!m_requests.isEmpty()) {
        exchange.request = m_requests.takeFirst();
    } else {
        exchange.request = m_unframed.rest();
        m_unframed.clear();
    }
    exchange.answer = answer;
    m_completed.append(exchange);
}
