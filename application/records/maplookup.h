#ifndef MAPLOOKUP_H
#define MAPLOOKUP_H

#include <QVariantMap>

// Looks up the keys a map reader knows one at a time, so that a field is
// set only when the map holds its key: `if (field.has("id")) id = field.value().toInt();`
class MapLookup
{
public:
    explicit MapLookup(const QVariantMap &map)
        : m_map(map)
    {
    }

    bool has(const char *key)
    {
        m_it = m_map.constFind(QLatin1String(key));
        return m_it != m_map.constEnd();
    }

    // The value of the key that the last `has` found.
    const QVariant &value() const { return m_it.value(); }

private:
    const QVariantMap &m_map;
    QVariantMap::const_iterator m_it;
};

#endif // MAPLOOKUP_H
