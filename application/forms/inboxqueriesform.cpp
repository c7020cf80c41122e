#include "forms/inboxqueriesform.h"
#include "ui_inboxqueriesform.h"

#include "forms/utmfolderview.h"

#include <QDebug>
#include <QItemSelectionModel>
#include <QPointer>

InboxQueriesForm::InboxQueriesForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::InboxQueriesForm)
{
    ui->setupUi(this);
    connect(ui->twInboxQueries->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &InboxQueriesForm::queriesScroll);
    ui->twInboxQueries->setSelectionBehavior(QAbstractItemView::SelectRows);
    connect(ui->pbUpdate, &QToolButton::clicked, this, &InboxQueriesForm::needReload);
    connect(ui->pbDelete, &QToolButton::clicked, this, &InboxQueriesForm::pbDeleteClicked);
    UtmFolderView::setUpTextView(ui->teXml);
}

InboxQueriesForm::~InboxQueriesForm()
{
    delete ui;
}

void InboxQueriesForm::queriesLoaded(UrlItems *items)
{
    if (items)
        UtmFolderView::showListing(ui->twInboxQueries, *items);
}

void InboxQueriesForm::queriesScroll(const QModelIndex &current)
{
    if (current.isValid())
        emit needLoadQuery(current.sibling(current.row(), 0).data().toString());
}

void InboxQueriesForm::queryTextLoaded(const QStringList &lines)
{
    UtmFolderView::showText(ui->teXml, lines, true);
}

void InboxQueriesForm::pbDeleteClicked()
{
    // Taken before the first delete: each one waits for the UTM, and a
    // reload meanwhile may fill the table anew.
    const QStringList urls = UtmFolderView::selectedUrls(ui->twInboxQueries);
    if (urls.isEmpty())
        return;
    const bool confirmed = UtmFolderView::confirmDelete(urls.size());
    const QPointer<InboxQueriesForm> self(this);
    if (confirmed) {
        for (const QString &url : urls) {
            qDebug().noquote() << QStringLiteral("Удаляю документ %1 из входящих").arg(url);
            emit needDelete(url);
            // The tab may have been closed while the UTM was busy.
            if (!self)
                return;
        }
    }
    emit needReload();
}
