#ifndef USERMESSAGESLISTMODEL_H
#define USERMESSAGESLISTMODEL_H

#include "records/usermessageitem.h"

#include <QAbstractListModel>
#include <QStringList>

// The news as rows: the date, author and body as one rich text (display)
// and a picture of the item's kind (decoration).
class UserMessagesListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit UserMessagesListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Replaces the whole list.
    void setMessages(const UserMessagesList &messages);

    // "<i>date</i>, автор: <b>author</b><br>body"; the author and the body
    // keep their markup, read without what would load a resource.
    static QString displayText(const UserMessageItem &item);
    // The picture's resource, empty for a kind without one.
    static QString pictureOf(int kind);

private:
    UserMessagesList m_messages;
    QStringList m_displayTexts;
};

#endif // USERMESSAGESLISTMODEL_H
