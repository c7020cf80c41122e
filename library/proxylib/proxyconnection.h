#ifndef PROXYCONNECTION_H
#define PROXYCONNECTION_H

#include "proxylib/heldbytes.h"
#include "proxylib/httpframing.h"

#include <QByteArray>
#include <QObject>

class QTcpSocket;
class QTimer;

// One exchange with the UTM: a connection of its own to the configured UTM,
// the request written whole, the answer passed on piece by piece and, once
// its framing (or the UTM's close) ends it, whole. The request and the
// answer count in the proxy's account, as its client's, while the exchange
// lives; the answer is never refused for it.
class ProxyConnection : public QObject
{
    Q_OBJECT

public:
    // client: whose request it is; what the exchange holds is on its account.
    ProxyConnection(HeldBytesAccount *account, const QObject *client, QObject *parent = nullptr);

    void sendRequest(const QByteArray &request);
    // While paused, nothing more is read from the UTM: what it sends waits in
    // its socket, and the UTM is held back by the connection itself.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    // Whether the request went to the UTM: from then on the UTM may have
    // done it, whatever becomes of its answer.
    bool requestSent() const { return m_requestSent; }
    // What the UTM has sent of its answer so far.
    QByteArray responseSoFar() const { return m_response; }
    // Ends the exchange at once, unanswered, with nothing more said of it:
    // what it held is given back now.
    void abandon();

signals:
    // A piece of the answer, as soon as it is read.
    void response(QByteArray data);
    // The whole answer.
    void responseComplete(QByteArray data);
    void socketDisconnected();
    // The exchange is over (answered, refused, dropped); untilClose: the
    // answer's end was the UTM's close.
    void finished(bool untilClose);

private slots:
    void socketConnected();
    void socketReadyRead();
    void socketFailed();
    void utmSilent();

private:
    void finish(bool answered, bool untilClose);

    QTcpSocket *m_socket;
    // Restarted by every piece of the answer.
    QTimer *m_silence;
    QByteArray m_request;
    QByteArray m_method;
    QByteArray m_response;
    // How far the answer was framed: each piece is looked at once.
    HttpFraming::Progress m_framed;
    // The room of the request and of the answer.
    HeldBytes m_held;
    HeldBytes m_answer;
    bool m_finished = false;
    bool m_requestSent = false;
    // The answer's framing could not be read: it ends with the UTM's close.
    bool m_unreadable = false;
    bool m_paused = false;
    // The UTM closed while reading was paused: the rest is read on resuming.
    bool m_closedWhilePaused = false;
};

#endif // PROXYCONNECTION_H
