/*
 * Converts a document's state between a variant map and typed fields. Both map constructors go
 * through readMap; isProcessed and guidKey then interpret what it stored. The two directions
 * differ: result and objVersion are read but not written, wbrId, newDocLocalGuid and regId written
 * but not read.
 */
#include "stomp/docsstompresponse.h"

#include <QRegularExpression>

DocsStompResponse::DocsStompResponse() = default;

DocsStompResponse::DocsStompResponse(const QVariantMap &map)
{
    readMap(map);
}

DocsStompResponse::DocsStompResponse(const QVariant &value)
{
    readMap(value.toMap());
}

void DocsStompResponse::readMap(const QVariantMap &map)
{
    auto it = map.constFind(QStringLiteral("id"));
    if (it != map.constEnd())
        m_id = it->toLongLong();
    it = map.constFind(QStringLiteral("localId"));
    if (it != map.constEnd())
        m_localId = it->toUInt();
    // An absent key leaves its field untouched, so without a result -1 stays, which is neither
    // success nor processed.
    it = map.constFind(QStringLiteral("result"));
    if (it != map.constEnd())
        m_result = it->toInt();
    it = map.constFind(QStringLiteral("resultDescription"));
    if (it != map.constEnd())
        m_statusDescription = it->toString();
    it = map.constFind(QStringLiteral("status"));
    // Only the low eight bits are kept: 257 becomes 1, -1 becomes 255.
    if (it != map.constEnd())
        m_status = static_cast<quint8>(it->toInt() & 0xff);
    it = map.constFind(QStringLiteral("objVersion"));
    if (it != map.constEnd())
        m_objVersion = it->toLongLong();
    it = map.constFind(QStringLiteral("localGuid"));
    if (it != map.constEnd())
        m_localGuid = it->toString();
    m_parsed = true;
}

QVariantMap DocsStompResponse::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("id"), static_cast<quint64>(m_id));
    // Zero means no local id and is left out, as are the empty identifiers below.
    if (m_localId != 0)
        map.insert(QStringLiteral("localId"), static_cast<uint>(m_localId));
    map.insert(QStringLiteral("status"), static_cast<int>(m_status));
    map.insert(QStringLiteral("statusDescription"), m_statusDescription);
    if (!m_localGuid.isEmpty())
        map.insert(QStringLiteral("localGuid"), m_localGuid);
    if (!m_wbrId.isEmpty())
        map.insert(QStringLiteral("wbrId"), m_wbrId);
    if (!m_newDocLocalGuid.isEmpty())
        map.insert(QStringLiteral("newDocLocalGuid"), m_newDocLocalGuid);
    if (!m_regId.isEmpty())
        map.insert(QStringLiteral("regId"), m_regId);
    return map;
}

bool DocsStompResponse::isProcessed() const
{
    // The default -1 fails all three tests, as do 2 to 500; 501 passes.
    return m_result == 0 || m_result == 1 || m_result > 500;
}

QString DocsStompResponse::guidKey() const
{
    // The terminal id has at least five digits; everything after its
    // underscore, further underscores included, is the key.
    static const QRegularExpression pattern(QStringLiteral("\\d{5}_(.+)"),
                                            QRegularExpression::DotMatchesEverythingOption);
    // The search is unanchored, so a longer id matches by its last five digits: "1234567_a_b"
    // gives "a_b", while "1234_a" gives an empty key.
    const QRegularExpressionMatch match = pattern.match(m_localGuid);
    return match.hasMatch() ? match.captured(1) : QString();
}
