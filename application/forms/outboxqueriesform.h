#ifndef OUTBOXQUERIESFORM_H
#define OUTBOXQUERIESFORM_H

#include "requests/urlitem.h"

#include <QModelIndex>
#include <QStringList>
#include <QWidget>

namespace Ui {
class OutboxQueriesForm;
}

// The tab of the UTM's outgoing folder (opt/in): what the workstation has
// sent, the text of the chosen document, and deletes from the UTM.
// The tab only shows and asks: the form controller talks to the UTM and
// hands the listing and the documents back through the slots.
class OutboxQueriesForm : public QWidget
{
    Q_OBJECT

public:
    explicit OutboxQueriesForm(QWidget *parent = nullptr);
    ~OutboxQueriesForm() override;

signals:
    // The address of the row that became current.
    void needLoadQuery(const QString &url);
    void needReload();
    // One per selected row, after the user agreed.
    void needDelete(const QString &url);

public slots:
    // A null listing is ignored.
    void queriesLoaded(UrlItems *items);
    void queriesScroll(const QModelIndex &current);
    // The lines of one document.
    void queryTextLoaded(const QStringList &lines);
    void pbDeleteClicked();

private:
    Ui::OutboxQueriesForm *ui;
};

#endif // OUTBOXQUERIESFORM_H
