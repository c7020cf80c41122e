/*
 * Overlays a map of server values on the current parameters: a key that is present overwrites its
 * field, a missing one leaves it alone. Constructing from a map is the same overlay on top of the
 * defaults.
 */
#include "records/termparams.h"

TermParams::TermParams()
    : m_requisitesId(0)
    , m_requisitesObjVersion(0)
    , m_egaisActObjVersion(0)
    , m_egaisDocObjVersion(0)
    , m_egaisActTicketObjVersion(0)
{
}

// The default constructor runs first, so a key the map lacks ends as 0 or a null date.
TermParams::TermParams(const QVariantMap &map)
    : TermParams()
{
    fromVariantMap(map);
}

bool TermParams::fromVariantMap(const QVariantMap &map)
{
    const auto take = [&map](const char *key, QVariant &value) {
        const auto it = map.constFind(QLatin1String(key));
        if (it == map.constEnd())
            return false;
        value = it.value();
        return true;
    };

    QVariant value;
    if (take("serverDate", value))
        m_serverDate = value.toDateTime();
    // Presence alone decides: a value that does not convert still overwrites the field, with 0
    // here and an invalid date for serverDate.
    if (take("requisitesId", value))
        m_requisitesId = value.toInt();
    if (take("requisitesObjVersion", value))
        m_requisitesObjVersion = value.toLongLong();
    if (take("egaisActObjVersion", value))
        m_egaisActObjVersion = value.toLongLong();
    if (take("egaisDocObjVersion", value))
        m_egaisDocObjVersion = value.toLongLong();
    if (take("egaisActTicketObjVersion", value))
        m_egaisActTicketObjVersion = value.toLongLong();
    return true;
}

bool TermParams::operator==(const TermParams &other) const
{
    return m_serverDate == other.m_serverDate && m_requisitesId == other.m_requisitesId
        && m_requisitesObjVersion == other.m_requisitesObjVersion
        && m_egaisActObjVersion == other.m_egaisActObjVersion
        && m_egaisDocObjVersion == other.m_egaisDocObjVersion
        && m_egaisActTicketObjVersion == other.m_egaisActTicketObjVersion;
}
