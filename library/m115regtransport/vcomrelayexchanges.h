#ifndef VCOMRELAYEXCHANGES_H
#define VCOMRELAYEXCHANGES_H

#include "proxylib/httpframing.h"
#include "proxylib/httprequestcutter.h"

#include <QByteArray>
#include <QList>

// The HTTP exchanges of one relayed register connection, told apart: a
// connection the register keeps open carries several, each with its own
// request and its own answer, framed on their own bytes.
class VcomRelayExchanges
{
public:
    struct Exchange
    {
        QByteArray request;
        QByteArray answer;
    };

    // Bytes the register sent towards the UTM. False when they cannot be
    // framed as requests (unreadable, or longer than any message may be):
    // the connection is refused then, and nothing more is taken.
    bool addRequestBytes(const QByteArray &bytes);
    // Bytes of the UTM's answers; true when they end an answer.
    bool addAnswerBytes(const QByteArray &bytes);
    // The UTM's connection ended (closed, or given up as silent): an answer
    // in progress ends here, and the requests it left unanswered end with
    // the connection (how many), each as an exchange with an empty answer:
    // the UTM may have done them.
    int utmClosed();
    // Whole requests whose answers have not ended.
    bool awaitingAnswer() const;
    // How many whole requests wait for their answers; those from that index
    // on, in order.
    int waitingRequests() const { return m_requests.size(); }
    QList<QByteArray> requestsFrom(int index) const { return m_requests.mid(index); }
    // The bytes that made the requests from that index on whole did not
    // reach the UTM: they are no exchanges, and what was not yet a whole
    // request goes with them.
    void notSent(int index);
    // Those requests, in order (the one an answer in progress has no whole
    // request for included as far as it came).
    QList<QByteArray> unanswered() const;
    // The exchanges whose answers have ended, in order, since the last call.
    QList<Exchange> takeCompleted();

private:
    QByteArray currentRequest() const;
    void complete(const QByteArray &answer);

    HttpRequestCutter m_unframed; // the register's bytes not yet a whole request
    bool m_refused = false;
    QList<QByteArray> m_requests; // whole requests waiting for their answers
    QByteArray m_answer; // the answer in progress
    HttpFraming::Progress m_answerFramed; // how far it was framed
    QList<Exchange> m_completed;
};

#endif // VCOMRELAYEXCHANGES_H
