#ifndef VCOMRELAYEXCHANGES_H
#define VCOMRELAYEXCHANGES_H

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

    // Bytes the register sent towards the UTM.
    void addRequestBytes(const QByteArray &bytes);
    // Bytes of the UTM's answers; true when they end an answer.
    bool addAnswerBytes(const QByteArray &bytes);
    // The UTM closed its connection: an answer in progress ends here.
    void utmClosed();
    // The exchanges whose answers have ended, in order, since the last call.
    QList<Exchange> takeCompleted();

private:
    QByteArray currentRequest() const;
    void complete(const QByteArray &answer);

    QByteArray m_unframed; // the register's bytes not yet a whole request
    QList<QByteArray> m_requests; // whole requests waiting for their answers
    QByteArray m_answer; // the answer in progress
    QList<Exchange> m_completed;
};

#endif // VCOMRELAYEXCHANGES_H
