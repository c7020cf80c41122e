#ifndef DOCSSTOMPRESPONSE_H
#define DOCSSTOMPRESPONSE_H

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// The state of one document as exchanged with the maker's server: read from
// the server's answer about a document the workstation sent, or filled by
// the workstation to report a local state. The description is read from
// "resultDescription" and written as "statusDescription".
class DocsStompResponse
{
public:
    DocsStompResponse();
    // Starts from the defaults and takes the keys the map holds; the record
    // counts as parsed even when it held none.
    explicit DocsStompResponse(const QVariantMap &map);
    // The variant's map, an empty one when it holds none.
    explicit DocsStompResponse(const QVariant &value);

    // The map form sent to the server.
    QVariantMap toVariantMap() const;

    bool isParsed() const { return m_parsed; }
    bool isSuccess() const { return m_result == 0; }
    // An answer about the document itself (taken, or refused for the
    // document's sake), not an error of the message.
    bool isProcessed() const;

    // The document's own key: what follows the terminal id and its
    // underscore in the local GUID; empty when there is none.
    QString guidKey() const;

    qint64 id() const { return m_id; }
    void setId(qint64 value) { m_id = value; }
    quint32 localId() const { return m_localId; }
    void setLocalId(quint32 value) { m_localId = value; }
    qint32 result() const { return m_result; }
    void setResult(qint32 value) { m_result = value; }
    QString statusDescription() const { return m_statusDescription; }
    void setStatusDescription(const QString &value) { m_statusDescription = value; }
    quint8 status() const { return m_status; }
    void setStatus(quint8 value) { m_status = value; }
    qint64 objVersion() const { return m_objVersion; }
    void setObjVersion(qint64 value) { m_objVersion = value; }
    QString localGuid() const { return m_localGuid; }
    void setLocalGuid(const QString &value) { m_localGuid = value; }
    QString wbrId() const { return m_wbrId; }
    void setWbrId(const QString &value) { m_wbrId = value; }
    QString newDocLocalGuid() const { return m_newDocLocalGuid; }
    void setNewDocLocalGuid(const QString &value) { m_newDocLocalGuid = value; }
    QString regId() const { return m_regId; }
    void setRegId(const QString &value) { m_regId = value; }

private:
    void readMap(const QVariantMap &map);

    qint64 m_id = 0;
    quint32 m_localId = 0;
    // -1: the answer carried no result.
    qint32 m_result = -1;
    QString m_statusDescription;
    // A document state.
    quint8 m_status = 0;
    qint64 m_objVersion = 0;
    bool m_parsed = false;
    QString m_localGuid;
    QString m_wbrId;
    QString m_newDocLocalGuid;
    QString m_regId;
};

Q_DECLARE_METATYPE(DocsStompResponse)

#endif // DOCSSTOMPRESPONSE_H
