/*
 * Turns the variant maps of received news into message records: the list method passes its
 * elements one by one through the map method, which starts from a default item and fills its
 * fields.
 */
#include "records/usermessageitem.h"

UserMessageItem::UserMessageItem()
    : m_kind(0)
{
}

UserMessageItem UserMessageItem::fromVariantMap(const QVariantMap &map)
{
    UserMessageItem item;
    // Text that is no date becomes an invalid QDateTime, with no error raised.
    item.m_date = map.value(QStringLiteral("date")).toDateTime();
    item.m_kind = map.value(QStringLiteral("kind")).toInt();
    item.m_userFromId = map.value(QStringLiteral("userFromId")).toString();
    item.m_userFromName = map.value(QStringLiteral("userFromName")).toString();
    item.m_dealerFromId = map.value(QStringLiteral("dealerFromId")).toString();
    item.m_body = map.value(QStringLiteral("body")).toString();
    return item;
}

QList<UserMessageItem> UserMessageItem::listFromVariantList(const QVariantList &list)
{
    QList<UserMessageItem> items;
    items.reserve(list.size());
    for (const QVariant &element : list)
        items.append(fromVariantMap(element.toMap()));
    return items;
}
