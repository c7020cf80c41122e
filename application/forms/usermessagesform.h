#ifndef USERMESSAGESFORM_H
#define USERMESSAGESFORM_H

#include "records/usermessageitem.h"

#include <QVariantList>
#include <QWidget>

class QListView;
class QStringListModel;

// The news tab. Placeholder with the tab's interface until the tab itself
// arrives.
class UserMessagesForm : public QWidget
{
    Q_OBJECT

public:
    explicit UserMessagesForm(QWidget *parent = nullptr);

signals:
    void needQueryNews();

public slots:
    void newsLoaded(const QVariantList &news);
    void newsLoaded(const UserMessagesList &news);

private:
    QListView *m_view;
    QStringListModel *m_model;
};

#endif // USERMESSAGESFORM_H
