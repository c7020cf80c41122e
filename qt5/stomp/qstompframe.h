#ifndef QSTOMPFRAME_H
#define QSTOMPFRAME_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

class QTextCodec;

typedef QPair<QByteArray, QByteArray> QStompHeader;
typedef QList<QStompHeader> QStompHeaderList;

// What every STOMP 1.2 frame has: headers in their order, a body and the codec
// that turns the body into text. Names are looked up without regard to case;
// values are neither escaped nor unescaped (the maker's server sends none that
// need it). The subclasses add the command line.
class QStompFrame
{
public:
    QStompFrame();
    QStompFrame(const QStompFrame &other);
    QStompFrame &operator=(const QStompFrame &other);
    virtual ~QStompFrame();

    // The frame without its closing NUL (the client adds it when sending);
    // empty for an invalid frame.
    virtual QByteArray toByteArray() const;

    bool isValid() const;
    void setValid(bool valid);

    QStompHeaderList header() const;
    void setHeader(const QStompHeaderList &header);
    QList<QByteArray> headerKeys() const;
    bool headerHasKey(const QByteArray &key) const;
    QByteArray headerValue(const QByteArray &key) const;
    QList<QByteArray> headerValues(const QByteArray &key) const;
    void addHeader(const QByteArray &key, const QByteArray &value);
    void setHeaderValue(const QByteArray &key, const QByteArray &value);
    void removeHeader(const QByteArray &key);
    void removeAllHeaders(const QByteArray &key);

    QString body() const;
    QByteArray rawBody() const;
    void setBody(const QString &body);
    void setRawBody(const QByteArray &body);

    bool hasContentLength() const;
    uint contentLength() const;
    void setContentLength(int length);

    bool hasContentType() const;
    QByteArray contentType() const;
    void setContentType(const QByteArray &type);

    bool hasContentEncoding() const;
    QByteArray contentEncoding() const;
    // A name that no codec answers to keeps the body in UTF-8.
    void setContentEncoding(const QByteArray &name);
    void setContentEncoding(const QTextCodec *codec);

    // Request and response frames alike.
    bool hasDestination() const;
    QByteArray destination() const;
    void setDestination(const QByteArray &value);
    bool hasMessageId() const;
    QByteArray messageId() const;
    void setMessageId(const QByteArray &value);

protected:
    // Reads one line of the header block; line 0 is the first.
    virtual bool parseHeaderLine(const QByteArray &line, int index);
    bool parse(const QByteArray &frame);
    // The headers and body as written after the command line.
    QByteArray commonPart() const;
    // The subclasses' command tables: index = type number, entry 0 = Invalid.
    static QByteArray tableWord(const char *const *table, int size, int type);
    // The type number of a command line, 0 when it is none of the table.
    static int commandType(const char *const *table, int size, const QByteArray &line);
    // The command line of the type, then the common part; empty for an
    // invalid frame or the type Invalid.
    QByteArray serialise(const char *const *table, int size, int type) const;

private:
    void setCodec(const QByteArray &name);

    struct Private;
    std::unique_ptr<Private> d;
};

#endif // QSTOMPFRAME_H
