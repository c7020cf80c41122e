#ifndef INBOXFORM_H
#define INBOXFORM_H

#include "forms/waybillconfirmact.h"
#include "records/waybillitem.h"

#include <QList>
#include <QWidget>

class QTableView;
class WaybillsTableModel;

// The waybill tab. Placeholder with the tab's interface until the tab
// itself arrives.
class InboxForm : public QWidget
{
    Q_OBJECT

public:
    explicit InboxForm(QWidget *parent = nullptr);

signals:
    // Each carries the waybill's database id, -1 without a current one.
    void needReload();
    void needCommitWaybill(int waybillId, WaybillConfirmAct kind);
    void needShowActs(int waybillId);
    void needEditWaybill(int waybillId);
    void needCreateReturn(int waybillId);
    void needDeleteWaybill(int waybillId);
    void needCreateRepeal(int waybillId);
    void needShowMarks(uint positionId);

public slots:
    // Reads the list again from the database; the argument is not used.
    void waybillsLoaded(QList<WaybillItem> *waybills);

private:
    QTableView *m_view;
    WaybillsTableModel *m_model;
};

#endif // INBOXFORM_H
