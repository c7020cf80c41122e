#include "forms/inboxqueriesform.h"

#include <QPlainTextEdit>
#include <QTableWidget>
#include <QVBoxLayout>

InboxQueriesForm::InboxQueriesForm(QWidget *parent)
    : QWidget(parent)
    , m_table(new QTableWidget(this))
    , m_text(new QPlainTextEdit(this))
{
    setWindowTitle(QStringLiteral("Входящие сообщения"));
    m_table->setObjectName(QStringLiteral("twInboxQueries"));
    m_text->setObjectName(QStringLiteral("teXml"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addWidget(m_text);
}

void InboxQueriesForm::queriesLoaded(UrlItems *items)
{
    if (!items)
        return;
    m_table->setColumnCount(2);
    m_table->setRowCount(items->size());
    for (int row = 0; row < items->size(); ++row) {
        m_table->setItem(row, 0, new QTableWidgetItem(items->at(row).value(QStringLiteral("url"))));
        m_table->setItem(row, 1,
                         new QTableWidgetItem(items->at(row).value(QStringLiteral("guid"))));
    }
}

void InboxQueriesForm::queriesScroll(const QModelIndex &index)
{
    if (index.isValid())
        emit needLoadQuery(m_table->item(index.row(), 0)->text());
}

void InboxQueriesForm::queryTextLoaded(const QStringList &lines)
{
    m_text->setPlainText(lines.join(QLatin1Char('\n')));
}

void InboxQueriesForm::pbDeleteClicked()
{
    emit needReload();
}
