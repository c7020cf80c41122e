/*
 * Connects the table of incoming documents, its text pane and the buttons to signals, and takes
 * the answers back in slots. A new listing and a move of the current row both end in
 * loadCurrentQuery(), which emits needLoadQuery() if the pane names an address; the text arrives
 * later through queryTextLoaded(). Deleting sends one signal per address and then asks for a fresh
 * listing.
 */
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
    m_document = UtmFolderView::DocumentPane(ui->twInboxQueries, ui->teXml, true);
    // A view gets a new selection model with every setModel(), so this connection lasts only as
    // long as the table keeps its model.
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
    if (!items)
        return;
    UtmFolderView::showListing(ui->twInboxQueries, *items);
    loadCurrentQuery();
}

void InboxQueriesForm::queriesScroll(const QModelIndex &)
{
    loadCurrentQuery();
}

void InboxQueriesForm::loadCurrentQuery()
{
    const QString url = m_document.follow();
    if (!url.isEmpty())
        emit needLoadQuery(url);
}

void InboxQueriesForm::queryTextLoaded(const QString &url, const QStringList &lines)
{
    // The address travels with the lines because the current row may have moved between the
    // request and the answer.
    m_document.show(url, lines);
}

void InboxQueriesForm::pbDeleteClicked()
{
    // Taken before the first delete: each one waits for the UTM, and a
    // reload meanwhile may fill the table anew.
    const QStringList urls = UtmFolderView::selectedUrls(ui->twInboxQueries);
    if (urls.isEmpty())
        return;
    const bool confirmed = UtmFolderView::confirmDelete(urls);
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
    // Reached after a refusal as well, so the listing is read again whatever the answer was.
    emit needReload();
}
