#ifndef CREATEWAYBILLFORM_H
#define CREATEWAYBILLFORM_H

#include "db/dbwaybillscontroller.h"
#include "forms/documenteditor.h"
#include "records/personitem.h"
#include "records/waybillitem.h"
#include "records/waybillpositionitem.h"

class CreateWaybillPositionsTableModel;
class QSortFilterProxyModel;
class QuantityEditDelegate;
class StoreTableModel;

namespace Ui {
class CreateWaybillForm;
}

// The tab in which the user composes a waybill the organisation issues: a
// shipment ("Поставка") or a return to the supplier ("Возврат"), its lines
// taken from the warehouse stock by double click, each keeping the form A
// and form B of its batch. The form stores and sends nothing itself: it
// hands the waybill to the form controller, to send (needSendWaybill) or,
// when its tab closes, to save without a question (needSaveWaybill). From
// the send on it is read-only as a DocumentEditor is, so the waybill never
// goes twice and the stored one is never overwritten by this older copy.
class CreateWaybillForm : public DocumentEditor
{
    Q_OBJECT

public:
    explicit CreateWaybillForm(const WaybillItem *waybill = nullptr, QWidget *parent = nullptr);
    ~CreateWaybillForm() override;

    // The lines of a return just made whose marks' sale could not be
    // checked: the user is told that they keep their marks until the send
    // checks them again.
    void tellMarksUnchecked(const QList<DbWaybillsController::UncheckedLine> &unchecked);

signals:
    void needSendWaybill(const WaybillItem &item);
    void needSaveWaybill(const WaybillItem &item, bool force);

private slots:
    void findConsignee();
    void findSupplier();
    void delSupplier();
    void storeFilterChanged(const QString &text);
    // Takes the stock list's current row: a new line of its batch, or one
    // more of the line already taken from it.
    void addLine();
    void addLine(const WaybillPositionItem &item, uint maxQty);
    void delLine();
    void positionsRefresh();

private:
    void initTables();
    // Shows the stored lines in place of those shown, each checked against
    // the stock: a batch no longer there is marked, not dropped.
    void showStoredLines(const QList<WaybillPositionItem> &lines);
    // A return of a batch that came with excise marks goes without them
    // while the stock's marks of it are not known: the user is told, with
    // the road back (ask the UTM for them, make the return again).
    void tellMarksNotKnown();
    // Each line carries only the marks the stock still holds, at most its
    // quantity (DbWaybillsController::sendableMarks). Marks taken out since
    // the line was made (sold, a marks reply or a rests reply meanwhile, a
    // quantity lowered) are taken out of the line and the user told; false
    // then, and the send stops, so that what goes is what the user checked.
    bool linesCarryHeldMarks();
    // Each line's product as the directory holds it at the send
    // (ShownProducts): a product changed there since the line showed it is
    // shown in its line and told, and the send stops.
    bool linesShowTheirProducts();
    // "Строка 2 (\"name\", справка Б id)", as the user is told of a line.
    static QString lineName(int row, const WaybillPositionItem &line);
    void fillForm();
    void updateWaybill();
    void setConsignee(const PersonItem &person);
    void setSupplier(const PersonItem &person);
    // Runs the counterparty chooser; the picked organisation, or id -1 when
    // none was picked.
    PersonItem choosePerson();
    bool readyToSend() override;
    void requestSend() override;
    void requestSave() override;
    bool takeStored() override;
    void showDocument() override;
    void lockWidgets(bool locked) override;

    Ui::CreateWaybillForm *form;
    WaybillItem m_waybill;
    StoreTableModel *m_storeModel = nullptr;
    QSortFilterProxyModel *m_storeProxy = nullptr;
    CreateWaybillPositionsTableModel *m_positionsModel = nullptr;
    QuantityEditDelegate *m_quantityDelegate = nullptr;
};

#endif // CREATEWAYBILLFORM_H
