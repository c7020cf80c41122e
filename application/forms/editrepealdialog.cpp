#include "forms/editrepealdialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

EditRepealDialog::EditRepealDialog(WaybillItem *, int number, QWidget *parent)
    : QDialog(parent)
    , m_number(new QLineEdit(QString::number(number), this))
{
    m_number->setObjectName(QStringLiteral("leActNum"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_number);
    auto *send = new QPushButton(QStringLiteral("Отправить"), this);
    send->setObjectName(QStringLiteral("pbSend"));
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("pbCancel"));
    layout->addWidget(send);
    layout->addWidget(cancel);
    connect(send, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString EditRepealDialog::requestNumber() const
{
    return m_number->text();
}
