/*
 * Turns a server's reply map into a typed record and writes a record out as a map. Both
 * constructors end in the map one, which copies the keys it finds and leaves the rest at their
 * defaults. A reply without "result" thus keeps -1 and does not count as a success.
 */
#include "records/docsstompresponse.h"

#include "records/serversynceditem.h"

#include <QRegularExpression>

DocsStompResponse::DocsStompResponse(const QVariantMap &map)
{
    if (map.contains("id"))
        m_id = ServerSyncedItem::serverId(map.value("id"));
    if (map.contains("localId"))
        m_localId = quint32(map.value("localId").toInt());
    if (map.contains("result"))
        m_result = map.value("result").toInt();
    if (map.contains("resultDescription"))
        m_statusDescription = map.value("resultDescription").toString();
    if (map.contains("status"))
        m_status = quint8(map.value("status").toInt());
    if (map.contains("objVersion"))
        m_objVersion = map.value("objVersion").toLongLong();
    if (map.contains("localGuid"))
        m_localGuid = map.value("localGuid").toString();
    // Set even when the map was empty: it tells a record built from a map from a default one, not
    // that any key was found.
    m_parsed = true;
}

DocsStompResponse::DocsStompResponse(const QVariant &variant)
    : DocsStompResponse(variant.toMap())
{
}

// The description is read from "resultDescription" but written as "statusDescription"; result and
// objVersion are not written.
QVariantMap DocsStompResponse::toVariantMap() const
{
    QVariantMap map;
    map.insert("id", quint64(m_id));
    if (m_localId != 0)
        map.insert("localId", m_localId);
    map.insert("status", int(m_status));
    map.insert("statusDescription", m_statusDescription);
    if (!m_localGuid.isEmpty())
        map.insert("localGuid", m_localGuid);
    if (!m_wbrId.isEmpty())
        map.insert("wbrId", m_wbrId);
    if (!m_newDocLocalGuid.isEmpty())
        map.insert("newDocLocalGuid", m_newDocLocalGuid);
    if (!m_regId.isEmpty())
        map.insert("regId", m_regId);
    return map;
}

QString DocsStompResponse::guidKey() const
{
    // Five digits and an underscore end the prefix: "01234_abc_7" gives "abc_7".
    static const QRegularExpression keyPattern("\\d{5}_(.+)",
                                               QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = keyPattern.match(m_localGuid);
    return match.hasMatch() ? match.captured(1) : QString();
}
