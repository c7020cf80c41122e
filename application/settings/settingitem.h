#ifndef SETTINGITEM_H
#define SETTINGITEM_H

#include <QString>
#include <QVariant>

// One setting on its way between the ini file and the process-wide values:
// the ini group (section), the key inside it and the value.
class SettingItem
{
public:
    SettingItem();
    SettingItem(const QString &group, const QString &key, const QVariant &value);

    QString group() const { return m_group; }
    QString key() const { return m_key; }
    QVariant value() const { return m_value; }
    // "group/key", the name under which QSettings stores the value.
    QString fullKey() const;

    void setGroup(const QString &group) { m_group = group; }
    void setKey(const QString &key) { m_key = key; }
    void setValue(const QVariant &value) { m_value = value; }

    bool operator==(const SettingItem &other) const;
    bool operator!=(const SettingItem &other) const { return !(*this == other); }

private:
    QString m_group;
    QString m_key;
    QVariant m_value;
};

#endif // SETTINGITEM_H
