#ifndef USERMESSAGESFORM_H
#define USERMESSAGESFORM_H

#include "records/usermessageitem.h"

#include <QVariantList>
#include <QWidget>

namespace Ui {
class UserMessagesForm;
}

// The news tab: the news of the maker's server, one row per item with a
// picture of its kind and its date, author and text. Every batch replaces
// the whole list.
class UserMessagesForm : public QWidget
{
    Q_OBJECT

public:
    explicit UserMessagesForm(QWidget *parent = nullptr);
    ~UserMessagesForm() override;

signals:
    void needQueryNews();

public slots:
    // The news as the maker's server sends it: a list of maps.
    void newsLoaded(const QVariantList &news);
    void newsLoaded(const UserMessagesList &news);

private:
    Ui::UserMessagesForm *ui;
};

#endif // USERMESSAGESFORM_H
