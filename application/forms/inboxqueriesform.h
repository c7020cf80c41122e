#ifndef INBOXQUERIESFORM_H
#define INBOXQUERIESFORM_H

#include "forms/utmfolderview.h"
#include "requests/urlitem.h"

#include <QModelIndex>
#include <QStringList>
#include <QWidget>

namespace Ui {
class InboxQueriesForm;
}

// The tab of the UTM's incoming folder (opt/out): what EGAIS has sent, the
// text of the chosen document from its first line, and deletes from the UTM.
// The tab only shows and asks: the form controller talks to the UTM and
// hands the listing and the documents back through the slots.
class InboxQueriesForm : public QWidget
{
    Q_OBJECT

public:
    explicit InboxQueriesForm(QWidget *parent = nullptr);
    ~InboxQueriesForm() override;

signals:
    // The document of the current row is wanted: its text is not shown.
    void needLoadQuery(const QString &url);
    void needReload();
    // One per selected row, after the user agreed.
    void needDelete(const QString &url);

public slots:
    // A null listing is ignored. A listing that puts another document in
    // the current row asks for that one.
    void queriesLoaded(UrlItems *items);
    void queriesScroll(const QModelIndex &current);
    // The lines of the document at url; shown only while its row is current.
    void queryTextLoaded(const QString &url, const QStringList &lines);
    // Asks for the current row's document when its text is not shown: the
    // controller calls it once the UTM is free for a document asked for
    // while it was busy.
    void loadCurrentQuery();
    void pbDeleteClicked();

private:
    Ui::InboxQueriesForm *ui;
    UtmFolderView::DocumentPane m_document;
};

#endif // INBOXQUERIESFORM_H
