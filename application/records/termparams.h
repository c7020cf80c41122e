#ifndef TERMPARAMS_H
#define TERMPARAMS_H

#include <QDateTime>
#include <QMetaType>
#include <QVariantMap>

// The terminal parameters that the maker's server returns for this
// workstation: its clock, the workstation's requisites on the server and the
// newest object versions of the document families kept there.
class TermParams
{
public:
    TermParams();
    explicit TermParams(const QVariantMap &map);

    // Takes the fields whose keys the map holds; always true.
    bool fromVariantMap(const QVariantMap &map);

    bool operator==(const TermParams &other) const;
    bool operator!=(const TermParams &other) const { return !(*this == other); }

    QDateTime serverDate() const { return m_serverDate; }
    void setServerDate(const QDateTime &value) { m_serverDate = value; }
    int requisitesId() const { return m_requisitesId; }
    void setRequisitesId(const int &value) { m_requisitesId = value; }
    qint64 requisitesObjVersion() const { return m_requisitesObjVersion; }
    void setRequisitesObjVersion(const qint64 &value) { m_requisitesObjVersion = value; }
    qint64 egaisActObjVersion() const { return m_egaisActObjVersion; }
    void setEgaisActObjVersion(const qint64 &value) { m_egaisActObjVersion = value; }
    qint64 egaisDocObjVersion() const { return m_egaisDocObjVersion; }
    void setEgaisDocObjVersion(const qint64 &value) { m_egaisDocObjVersion = value; }
    qint64 egaisActTicketObjVersion() const { return m_egaisActTicketObjVersion; }
    void setEgaisActTicketObjVersion(const qint64 &value) { m_egaisActTicketObjVersion = value; }

private:
    QDateTime m_serverDate;
    int m_requisitesId;
    qint64 m_requisitesObjVersion;
    qint64 m_egaisActObjVersion;
    qint64 m_egaisDocObjVersion;
    qint64 m_egaisActTicketObjVersion;
};

Q_DECLARE_METATYPE(TermParams)

#endif // TERMPARAMS_H
