/*
 * Presents the outgoing documents and passes the user's wishes on as signals. Filling the table
 * and moving its current row both lead to loadCurrentQuery(), which asks for a document only when
 * there is an address to ask for. A delete gathers the selected addresses, asks the user once,
 * emits a signal for each and closes with a request to reload.
 */
#include "forms/outboxqueriesform.h"
#include "ui_outboxqueriesform.h"

#include "forms/utmfolderview.h"

#include <QDebug>
#include <QItemSelectionModel>
#include <QPointer>

OutboxQueriesForm::OutboxQueriesForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::OutboxQueriesForm)
{
    // Creates the widgets, so it has to come before every line that uses them, the table's
    // selection model included.
    ui->setupUi(this);
    m_document = UtmFolderView::DocumentPane(ui->twOutboxQueries, ui->teXml, false);
    connect(ui->twOutboxQueries->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &OutboxQueriesForm::queriesScroll);
    ui->twOutboxQueries->setSelectionBehavior(QAbstractItemView::SelectRows);
    connect(ui->pbRefresh, &QToolButton::clicked, this, &OutboxQueriesForm::needReload);
    connect(ui->pbDelete, &QToolButton::clicked, this, &OutboxQueriesForm::pbDeleteClicked);
    UtmFolderView::setUpTextView(ui->teXml);
}

OutboxQueriesForm::~OutboxQueriesForm()
{
    // Frees only the structure of pointers; the widgets themselves are children of the form and go
    // with it.
    delete ui;
}

void OutboxQueriesForm::queriesLoaded(UrlItems *items)
{
    if (!items)
        return;
    UtmFolderView::showListing(ui->twOutboxQueries, *items);
    loadCurrentQuery();
}

void OutboxQueriesForm::queriesScroll(const QModelIndex &)
{
    loadCurrentQuery();
}

void OutboxQueriesForm::loadCurrentQuery()
{
    const QString url = m_document.follow();
    if (!url.isEmpty())
        emit needLoadQuery(url);
}

void OutboxQueriesForm::queryTextLoaded(const QString &url, const QStringList &lines)
{
    m_document.show(url, lines);
}

void OutboxQueriesForm::pbDeleteClicked()
{
    // Taken before the first delete: each one waits for the UTM, and a
    // reload meanwhile may fill the table anew.
    const QStringList urls = UtmFolderView::selectedUrls(ui->twOutboxQueries);
    if (urls.isEmpty())
        return;
    const bool confirmed = UtmFolderView::confirmDelete(urls);
    // Becomes null when the form is destroyed, so the loop can tell, from a local variable,
    // whether members may still be used.
    const QPointer<OutboxQueriesForm> self(this);
    if (confirmed) {
        for (const QString &url : urls) {
            qDebug().noquote() << QStringLiteral("Удаляю документ %1 из исходящих").arg(url);
            emit needDelete(url);
            // The tab may have been closed while the UTM was busy.
            if (!self)
                return;
        }
    }
    // Sent after a refusal too; only an empty selection or a destroyed form ends the slot without
    // it.
    emit needReload();
}
