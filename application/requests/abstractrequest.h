#ifndef ABSTRACTREQUEST_H
#define ABSTRACTREQUEST_H

#include "requests/xmltemplate.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QXmlStreamReader>

// One exchange with the UTM: its URL, its HTTP method, the XML document it
// sends and the reading of the UTM's answer. UtmTransport moves the bytes;
// the caller owns the request.
//
// The caller's order: make the request with its parameter map; call prepare()
// (not needed for a request that builds nothing) and stop when it returns
// false, the reason having been shown already; run it through a UtmTransport;
// when the transport's ok() is true read the results through the getters.
//
// A request that uploads a document calls setFile() with its template in its
// constructor and fills the body in buildBody() through fillTemplate():
//
//     bool SetInfoVersion::buildBody()
//     {
//         if (!requireParameter(KeyVersion))
//             return false;
//         ...
//         return fillTemplate(TemplatePath, XmlTemplate().text(QStringLiteral("@VERSION@"), name),
//                             XmlTemplate::KeepEmptyLines);
//     }
//
// The error helpers take the caller's source file and line by themselves.
class AbstractRequest
{
public:
    enum RequestType { Get = 0, Post = 1, Delete = 2 };

    explicit AbstractRequest(const QVariantMap &parameters = QVariantMap());
    virtual ~AbstractRequest();

    // The full URL; the base one is the UTM root, "http://host:port/".
    virtual QString url() const;
    // Keeps the answer as text (UTF-8, cut at the first NUL byte) and parses it.
    virtual void setReply(const QByteArray &reply);
    virtual QStringList bodyLines() const;
    // A RequestType value.
    virtual int requestType() const;
    // Builds the body; returns and keeps whether the request may be sent.
    virtual bool prepare();

    bool isFile() const { return m_hasFile; }
    // The name of the uploaded file part.
    QString fileName() const { return m_fileName; }
    // Whether the transport may save this exchange as a file.
    bool logExchange() const { return m_logExchange; }
    QString replyText() const;
    bool isValid() const { return m_valid; }
    // False when the reply's XML was malformed or broke off: what was read
    // from it is partial, so the document must stay on the UTM.
    bool replyComplete() const { return m_replyComplete; }
    // Why the reply was not taken, in the UTM's own words where it gave
    // some (rejectReply); empty for a reply taken or merely broken.
    QString replyRefusal() const { return m_replyRefusal; }
    // What the UTM says in its reply: the text of an <error> element where
    // there is one, else the reply without its markup, cut to a line a box
    // can show.
    QString replyWords() const;
    // True when the reader of the reply went through all of its text without
    // an XML error: the text need not be checked again.
    bool replyReadWhole() const { return m_replyReadWhole; }
    QVariantMap parameters() const { return m_parameters; }
    // A longer answer is refused as broken before it is all received; -1
    // for no limit.
    qint64 maxReplyBytes() const { return m_maxReplyBytes; }

    // "http://%1:%2/" with the UTM host and port of the settings.
    static QString baseUrl();

protected:
    // Reads the reply text into the results; the base reads nothing.
    virtual void parseReply();
    // Fills the body lines; the base builds nothing and succeeds.
    virtual bool buildBody();

    // Marks the request as an upload of the file named by the last part of
    // the path (":/requests/xml/bill.xml" uploads "bill.xml").
    void setFile(const QString &path);
    void setLogExchange(bool logExchange) { m_logExchange = logExchange; }
    void setMaxReplyBytes(qint64 bytes) { m_maxReplyBytes = bytes; }
    void setBodyLines(const QStringList &lines) { m_bodyLines = lines; }
    // The reply is not what the request asked for (another kind of answer):
    // marked as incomplete, with the reason logged.
    void rejectReply(const QString &reason);
    // A query's reply without the url of its answer (an <error> body, an HTML
    // page): rejected, with the UTM's own text, so that no query counts as
    // sent whose answer could never be matched.
    void rejectWithoutUrl();
    // Called by a reply reader when it has read what it needs: an XML error
    // of the reader marks the reply as incomplete and is logged.
    void checkReplyRead(const QXmlStreamReader &reader);
    // Reads what is left of the reply text, on which `reader` was made, then
    // checks it as checkReplyRead does; without an error the reply counts as
    // read whole.
    void readReplyToEnd(QXmlStreamReader &reader);
    // Gives `reader` the reply as replyText() would: its bytes as they came
    // when they read as UTF-8 anyway, which spares converting a large reply
    // to text and back.
    void feedReply(QXmlStreamReader &reader) const;

    // Shows a failure to build the request: code 0, the caller's file and line.
    void raiseError(const QString &message, const char *file = __builtin_FILE(),
                    int line = __builtin_LINE()) const;
    // False, after "Отсутствует параметр %1", when the map lacks the key.
    bool requireParameter(const QString &key, const char *file = __builtin_FILE(),
                          int line = __builtin_LINE()) const;
    // The pointer a parameter holds: a void* value as it is, another value
    // converted to one; null when absent or not convertible.
    void *pointerParameter(const QString &key) const;
    template<typename T>
    T *recordParameter(const QString &key) const
    {
        return static_cast<T *>(pointerParameter(key));
    }
    // The record a parameter points to; null, after "Отсутствует параметр %1"
    // or "Пустой параметр %1", when the key is missing or holds no pointer.
    void *requirePointerParameter(const QString &key, const char *file = __builtin_FILE(),
                                  int line = __builtin_LINE()) const;
    template<typename T>
    T *requireRecord(const QString &key, const char *file = __builtin_FILE(),
                     int line = __builtin_LINE()) const
    {
        return static_cast<T *>(requirePointerParameter(key, file, line));
    }

    // False, after telling them, when the document holds what its schema
    // refuses (DocumentBounds): such a document is never posted.
    bool fitsSchema(const QStringList &problems, const char *file = __builtin_FILE(),
                    int line = __builtin_LINE()) const;

    // Fills the body lines from a template resource: clears them, reads the
    // template and fills it through XmlTemplate::fill. "@FSRAR_ID@" gets the
    // organisation's FSRAR ID of the settings unless the values name it.
    // The characters XML cannot carry are dropped from what the values put
    // in. False, after "Ошибка доступа к ресурсу %1", when the template
    // cannot be read; the body lines are then empty.
    bool fillTemplate(const QString &templatePath, const XmlTemplate &values,
                      XmlTemplate::EmptyLines emptyLines, const char *file = __builtin_FILE(),
                      int line = __builtin_LINE());
    // The body of an EGAIS query by one parameter: the template's "@PARAM@"
    // and "@VALUE@" take the texts of the two keys, each required in that
    // order; empty lines are kept.
    bool fillParameterQuery(const QString &templatePath, const QString &keyParam,
                            const QString &keyValue, const char *file = __builtin_FILE(),
                            int line = __builtin_LINE());

private:
    Q_DISABLE_COPY(AbstractRequest)

    // Cut at the first NUL byte; made into text when first asked for.
    QByteArray m_reply;
    mutable QString m_replyText;
    mutable bool m_replyTextMade = true;
    bool m_hasFile = false;
    QString m_fileName;
    QStringList m_bodyLines;
    bool m_valid = true;
    bool m_replyComplete = true;
    QString m_replyRefusal;
    bool m_replyReadWhole = false;
    QVariantMap m_parameters;
    bool m_logExchange = true;
    qint64 m_maxReplyBytes = -1;
};

#endif // ABSTRACTREQUEST_H
