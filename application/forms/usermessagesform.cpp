#include "forms/usermessagesform.h"
#include "ui_usermessagesform.h"

#include "forms/htmldelegate.h"
#include "forms/usermessageslistmodel.h"

UserMessagesForm::UserMessagesForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::UserMessagesForm)
{
    ui->setupUi(this);
    ui->lvNews->setModel(new UserMessagesListModel(this));
    ui->lvNews->setItemDelegate(new HtmlDelegate(this));
    // Nobody listens yet: the form controller connects after the form is
    // made and fills it with the news it keeps.
    emit needQueryNews();
}

UserMessagesForm::~UserMessagesForm()
{
    delete ui;
}

void UserMessagesForm::newsLoaded(const QVariantList &news)
{
    newsLoaded(UserMessageItem::listFromVariantList(news));
}

void UserMessagesForm::newsLoaded(const UserMessagesList &news)
{
    if (auto *model = qobject_cast<UserMessagesListModel *>(ui->lvNews->model()))
        model->setMessages(news);
}
