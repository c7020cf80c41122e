/*
 * Turns a reply into the map for the server; a key is present even when its value is empty.
 */
#include "commands/extcommandresponse.h"

QVariantMap ExtCommandResponse::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("data"), data);
    map.insert(QStringLiteral("description"), description);
    map.insert(QStringLiteral("status"), status);
    // Undoes the storing by bits: -1 goes out as 18446744073709551615.
    map.insert(QStringLiteral("uid"), quint64(uid));
    map.insert(QStringLiteral("cmdUid"), quint64(cmdUid));
    map.insert(QStringLiteral("dt"), dt.isValid() ? dt.toUTC().toString(Qt::ISODate) : QString());
    return map;
}
