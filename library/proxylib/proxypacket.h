#ifndef PROXYPACKET_H
#define PROXYPACKET_H

#include <QByteArray>
#include <QObject>
#include <QString>

// One exchange with the UTM as the proxy or the M115 relay saw it: the
// request, the answer, and what the request's first line names.
class ProxyPacket : public QObject
{
    Q_OBJECT

public:
    enum Method : int { Get = 0, Post = 1, Delete = 2, Other = 3 };

    explicit ProxyPacket(QObject *parent = nullptr);

    // Keeps the request and reads its first line (up to the first "\n", as
    // Latin-1 up to any zero byte): split at single blanks into exactly three
    // words, the first gives the method, the second the URL.
    void setRequest(const QByteArray &request);
    void setResponse(const QByteArray &response);

    QByteArray request() const { return m_request; }
    QByteArray response() const { return m_response; }
    QString url() const { return m_url; }
    int method() const { return m_method; }
    QByteArray xmlRequest() const;
    QByteArray xmlResponse() const;

    // From the first "<" to the last ">"; an "<?xml" declaration inside it
    // starts the part (what lies between the first "<" and "?xml" goes). A
    // chunked body is decoded first.
    static QByteArray xmlPart(const QByteArray &message);

signals:
    void sessionComplete(QByteArray request, QByteArray response);

public slots:
    void requestGot(const QByteArray &request);
    void responseGot(const QByteArray &response);

private:
    void testComplete();

    QByteArray m_request;
    QByteArray m_response;
    QString m_url;
    int m_method = Other;
};

#endif // PROXYPACKET_H
