#include "forms/creatediffdialog.h"

#include <QDate>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CreateDiffDialog::CreateDiffDialog(WaybillItem *, ActItem *act, QWidget *parent)
    : QDialog(parent)
    , m_act(act)
    , m_number(new QLineEdit(act ? act->actNumber : QString(), this))
    , m_date(new QDateEdit(QDate::currentDate(), this))
{
    m_number->setObjectName(QStringLiteral("leActNo"));
    m_date->setObjectName(QStringLiteral("deActDate"));
    auto *send = new QPushButton(QStringLiteral("Отправить"), this);
    send->setObjectName(QStringLiteral("pbSend"));
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("pbCancel"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_number);
    layout->addWidget(m_date);
    layout->addWidget(send);
    layout->addWidget(cancel);
    connect(send, &QPushButton::clicked, this, &CreateDiffDialog::needAccept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CreateDiffDialog::needAccept()
{
    if (m_act) {
        m_act->actNumber = m_number->text();
        m_act->actDate = m_date->date();
    }
    accept();
}
