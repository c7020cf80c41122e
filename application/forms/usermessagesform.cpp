#include "forms/usermessagesform.h"

#include <QListView>
#include <QStringListModel>
#include <QVBoxLayout>

UserMessagesForm::UserMessagesForm(QWidget *parent)
    : QWidget(parent)
    , m_view(new QListView(this))
    , m_model(new QStringListModel(this))
{
    setWindowTitle(QStringLiteral("Новости"));
    m_view->setObjectName(QStringLiteral("lvNews"));
    m_view->setModel(m_model);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_view);
    emit needQueryNews();
}

void UserMessagesForm::newsLoaded(const QVariantList &news)
{
    newsLoaded(UserMessageItem::listFromVariantList(news));
}

void UserMessagesForm::newsLoaded(const UserMessagesList &news)
{
    QStringList bodies;
    for (const UserMessageItem &item : news)
        bodies << item.body();
    m_model->setStringList(bodies);
}
