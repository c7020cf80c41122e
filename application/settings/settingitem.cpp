/*
 * Carries one setting as group, key and value; equality compares all three, so the same key with
 * another value makes a different item.
 */
#include "settings/settingitem.h"

SettingItem::SettingItem()
    : m_group(QLatin1String(""))
    , m_key(QLatin1String(""))
{
}

SettingItem::SettingItem(const QString &group, const QString &key, const QVariant &value)
    : m_group(group)
    , m_key(key)
    , m_value(value)
{
}

QString SettingItem::fullKey() const
{
    return QStringLiteral("%1/%2").arg(m_group, m_key);
}

bool SettingItem::operator==(const SettingItem &other) const
{
    return m_group == other.m_group && m_key == other.m_key && m_value == other.m_value;
}
