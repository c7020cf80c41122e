#ifndef DOCSSTOMPRESPONSE_H
#define DOCSSTOMPRESPONSE_H

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// The state of one document as exchanged with the maker's server: the
// server's answer about a document the workstation sent, or the local state
// the workstation reports.
class DocsStompResponse
{
public:
    DocsStompResponse() = default;
    explicit DocsStompResponse(const QVariantMap &map);
    explicit DocsStompResponse(const QVariant &variant);

    QVariantMap toVariantMap() const;

    qint64 id() const { return m_id; }
    void setId(qint64 id) { m_id = id; }
    quint32 localId() const { return m_localId; }
    void setLocalId(quint32 localId) { m_localId = localId; }
    qint32 result() const { return m_result; }
    void setResult(qint32 result) { m_result = result; }
    QString statusDescription() const { return m_statusDescription; }
    void setStatusDescription(const QString &text) { m_statusDescription = text; }
    quint8 status() const { return m_status; }
    void setStatus(quint8 status) { m_status = status; }
    qint64 objVersion() const { return m_objVersion; }
    void setObjVersion(qint64 version) { m_objVersion = version; }
    QString localGuid() const { return m_localGuid; }
    void setLocalGuid(const QString &guid) { m_localGuid = guid; }
    QString wbrId() const { return m_wbrId; }
    void setWbrId(const QString &wbrId) { m_wbrId = wbrId; }
    QString newDocLocalGuid() const { return m_newDocLocalGuid; }
    void setNewDocLocalGuid(const QString &guid) { m_newDocLocalGuid = guid; }
    QString regId() const { return m_regId; }
    void setRegId(const QString &regId) { m_regId = regId; }

    bool isParsed() const { return m_parsed; }
    bool isSuccess() const { return m_result == 0; }
    // An answer about the document itself (accepted, or refused for a fault
    // of the document) rather than an error of the message.
    bool isProcessed() const { return m_result == 0 || m_result == 1 || m_result > 500; }

    // The document's key in its local GUID: what follows the terminal id.
    QString guidKey() const;

private:
    qint64 m_id = 0;
    quint32 m_localId = 0;
    qint32 m_result = -1;
    QString m_statusDescription;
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
