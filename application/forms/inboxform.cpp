#include "forms/inboxform.h"

#include "forms/waybillstablemodel.h"

#include <QTableView>
#include <QVBoxLayout>

InboxForm::InboxForm(QWidget *parent)
    : QWidget(parent)
    , m_view(new QTableView(this))
    , m_model(new WaybillsTableModel(this))
{
    setWindowTitle(QStringLiteral("ТТН ЕГАИС"));
    m_view->setObjectName(QStringLiteral("tvInbox"));
    m_view->setModel(m_model);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_view);
}

void InboxForm::waybillsLoaded(QList<WaybillItem> *)
{
    m_model->reload();
}
