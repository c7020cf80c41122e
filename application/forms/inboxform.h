#ifndef INBOXFORM_H
#define INBOXFORM_H

#include "forms/waybillconfirmact.h"
#include "records/waybillitem.h"

#include <QModelIndex>
#include <QPointer>
#include <QWidget>

class WaybillPositionsTableModel;
class WaybillsFilterProxyModel;
class WaybillsTableModel;

namespace Ui {
class InboxForm;
}

// The waybill tab: every waybill of the current organisation with a search
// field, the header and lines of the waybill under the cursor and the
// actions on it. The form only reads the database; whatever stores or
// sends something goes to the form controller as a signal with a database
// id (-1: no current waybill), and the controller calls waybillsLoaded()
// when the list must be read again.
class InboxForm : public QWidget
{
    Q_OBJECT

public:
    explicit InboxForm(QWidget *parent = nullptr);
    ~InboxForm() override;

signals:
    void needReload();
    void needCommitWaybill(int waybillId, WaybillConfirmAct kind);
    void needShowActs(int waybillId);
    void needEditWaybill(int waybillId);
    void needCreateReturn(int waybillId);
    void needDeleteWaybill(int waybillId);
    // The waybill's sending is not confirmed: the user asks to send it again.
    void needResendWaybill(int waybillId);
    void needCreateRepeal(int waybillId);
    void needShowMarks(uint positionId);

public slots:
    // Reads the list again; the argument is not used.
    void waybillsLoaded(WaybillList *waybills);
    // The current row of the list moved to the given index of the proxy.
    void waybillsScroll(const QModelIndex &current);

private slots:
    void inboxDblClick(const QModelIndex &index);
    void deleteWaybillClick();
    void filterTextChanged(const QString &text);
    void waybillPositionsScroll(const QModelIndex &current);

    void on_aCreateActConfirm_triggered();
    void on_aCreateActReject_triggered();
    void on_aCreateActDiff_triggered();
    void on_aCreateReturnWb_triggered();
    void on_aShowActs_triggered();
    void on_aRepeal_triggered();
    void on_aShowMarks_triggered();
    void on_aResendWaybill_triggered();

private:
    // The id of the waybill under the list's cursor; -1 without one.
    int currentWaybillId() const;
    // The id of the line under the positions' cursor; 0 without one.
    uint currentPositionId() const;
    // Whether the current waybill is a stored incoming one: only those take
    // acts and returns.
    bool isIncomingWaybill() const;
    static bool isIncoming(const WaybillItem &waybill);
    // The current waybill as stored; the default record without one.
    WaybillItem currentWaybill() const;
    // While the list still fetches blocks, the proxy places the new rows
    // after the others and sorts them all once the last is in.
    void sortWhenFetched();
    void commitWaybill(WaybillConfirmAct kind);
    void refuse(const QString &text);

    Ui::InboxForm *ui;
    QPointer<WaybillPositionsTableModel> m_positionsModel;
    QPointer<WaybillsTableModel> m_waybillsModel;
    QPointer<WaybillsFilterProxyModel> m_filterModel;
};

#endif // INBOXFORM_H
