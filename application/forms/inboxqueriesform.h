#ifndef INBOXQUERIESFORM_H
#define INBOXQUERIESFORM_H

#include "requests/urlitem.h"

#include <QModelIndex>
#include <QStringList>
#include <QWidget>

class QPlainTextEdit;
class QTableWidget;

// A UTM folder tab: the folder's listing and the text of one document.
// Placeholder with the tab's interface until the tab itself arrives.
class InboxQueriesForm : public QWidget
{
    Q_OBJECT

public:
    explicit InboxQueriesForm(QWidget *parent = nullptr);

signals:
    void needLoadQuery(const QString &url);
    void needReload();
    void needDelete(const QString &url);

public slots:
    void queriesLoaded(UrlItems *items);
    void queriesScroll(const QModelIndex &index);
    void queryTextLoaded(const QStringList &lines);
    void pbDeleteClicked();

private:
    QTableWidget *m_table;
    QPlainTextEdit *m_text;
};

#endif // INBOXQUERIESFORM_H
