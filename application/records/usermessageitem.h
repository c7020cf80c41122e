#ifndef USERMESSAGEITEM_H
#define USERMESSAGEITEM_H

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// One news item from the maker's server.
class UserMessageItem
{
public:
    UserMessageItem();

    // Every field from its key; an absent key gives the field's default.
    static UserMessageItem fromVariantMap(const QVariantMap &map);
    // One item per element, in order; an element that is not a map gives an
    // empty item.
    static QList<UserMessageItem> listFromVariantList(const QVariantList &list);

    QDateTime date() const { return m_date; }
    void setDate(const QDateTime &value) { m_date = value; }
    // 0 information, 1 warning, 2 critical, 3 update notice.
    int kind() const { return m_kind; }
    void setKind(const int &value) { m_kind = value; }
    QString userFromId() const { return m_userFromId; }
    void setUserFromId(const QString &value) { m_userFromId = value; }
    QString userFromName() const { return m_userFromName; }
    void setUserFromName(const QString &value) { m_userFromName = value; }
    QString dealerFromId() const { return m_dealerFromId; }
    void setDealerFromId(const QString &value) { m_dealerFromId = value; }
    QString body() const { return m_body; }
    void setBody(const QString &value) { m_body = value; }

private:
    QDateTime m_date;
    int m_kind;
    QString m_userFromId;
    QString m_userFromName;
    QString m_dealerFromId;
    QString m_body;
};

// The list type that signals and slots carry.
typedef QList<UserMessageItem> UserMessagesList;

#endif // USERMESSAGEITEM_H
