#ifndef UTMTRANSPORT_H
#define UTMTRANSPORT_H

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class AbstractRequest;
class QNetworkReply;
class QNetworkRequest;

// Carries one request to the UTM and back, in the caller's thread: sends it
// as GET, as POST of one XML file in a multipart body, or as DELETE, waits in
// a local event loop for at most the connection time-out of the settings,
// and hands the answer to the request. Make one on the stack per request:
//
//     UtmTransport transport;
//     transport.execute(request);
//     if (!transport.ok())
//         reportError(transport.errorText());
class UtmTransport : public QObject
{
    Q_OBJECT

public:
    // The boundary of every multipart body the program sends.
    static const QByteArray Boundary;

    explicit UtmTransport(QObject *parent = nullptr);
    ~UtmTransport() override;

    // Runs one exchange. GET and DELETE go only to URLs under the UTM base
    // URL of the settings; while one exchange waits in this thread no other
    // starts. With "debug/save_utm_files" on, the exchange is saved as a file
    // under logs/utm/in or logs/utm/out when the request allows it.
    void execute(AbstractRequest *request);
    // Called once the answer (or the failure) is taken, before ok() and
    // errorText() are read: where the exchange ends in an event loop run
    // above its own, before execute() returns.
    void whenAnswered(const std::function<void()> &answered);

    // An exchange of this thread waits for the UTM in its event loop.
    static bool isRunning();

    bool ok() const { return m_ok; }
    QString errorText() const { return m_errorText; }
    // The program's end came before the request went out: the UTM has seen
    // nothing of it.
    bool givenUp() const { return m_givenUp; }
    // The whole request reached the UTM and no answer the UTM completed came
    // back (the wait timed out, the connection dropped, an answer other than
    // an error status broke off or ran past its limit): whether the UTM did
    // it is not known.
    bool answerLost() const { return m_answerLost; }
    // The whole request reached the UTM: whatever the answer, the UTM may
    // have done it.
    bool sentWhole() const { return m_sentWhole; }

    // Whether the URL lies under the base URL: same scheme, host and port,
    // no user info. The loopback names count as one host.
    static bool isUnderBaseUrl(const QString &url, const QString &baseUrl);

signals:
    void requestSent();
    void requestSuccess();
    void requestError();
    void requestStart();

private:
    void setMultipartHeaders(QNetworkRequest &request, const QByteArray &body) const;
    void makeMultipartBody(QByteArray &body, const AbstractRequest *request) const;
    void saveExchange(const AbstractRequest *request, const QByteArray &received) const;
    void fail(const QString &errorText);
    // Hands the finished (or aborted) reply's answer to the request, or
    // records why there is none; head is what was taken from the reply
    // before it finished.
    void takeAnswer(AbstractRequest *request, QNetworkReply *reply, const QByteArray &head,
                    bool tooLarge, bool sentWhole);

    bool m_ok = false;
    bool m_givenUp = false;
    bool m_answerLost = false;
    bool m_sentWhole = false;
    QString m_errorText;
    std::function<void()> m_answered;
};

#endif // UTMTRANSPORT_H
