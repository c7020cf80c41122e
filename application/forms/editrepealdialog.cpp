#include "forms/editrepealdialog.h"

#include <QLineEdit>
#include <QVBoxLayout>

EditRepealDialog::EditRepealDialog(WaybillItem *, int number, QWidget *parent)
    : QDialog(parent)
    , m_number(new QLineEdit(QString::number(number), this))
{
    m_number->setObjectName(QStringLiteral("leActNum"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_number);
}

QString EditRepealDialog::requestNumber() const
{
    return m_number->text();
}
