#include "forms/showacts.h"

#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

ShowActs::ShowActs(QWidget *parent)
    : QWidget(parent)
    , m_model(new QStandardItemModel(this))
{
    setWindowTitle(QStringLiteral("Акты"));
    auto *view = new QTableView(this);
    view->setObjectName(QStringLiteral("tvActs"));
    view->setModel(m_model);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(view);
}

void ShowActs::refresh()
{
    m_model->clear();
}
