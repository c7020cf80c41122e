#ifndef CREATEDIFFDIALOG_H
#define CREATEDIFFDIALOG_H

#include "records/actitem.h"
#include "records/waybillitem.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QStringList>

class QModelIndex;

namespace Ui {
class CreateDiffDialog;
}

// Composes the act on a received waybill: a confirmation, a rejection or an
// act of discrepancies, whose table gives per waybill line the quantity that
// arrived and, through the excise-mark dialog, the marks that did not. The
// act belongs to the caller; it is written only when the user sends, all at
// once, so a cancelled dialog leaves it as it was.
class CreateDiffDialog : public QDialog
{
    Q_OBJECT

public:
    // The columns of the positions table.
    enum Column : int {
        ColIdentity = 0,
        ColAlcCode = 1,
        ColName = 2,
        ColCapacity = 3,
        ColProducer = 4,
        ColQuantity = 5,
        ColMarks = 6,
        ColRealQuantity = 7
    };

    // The waybill is read here only; the act is filled on sending.
    CreateDiffDialog(const WaybillItem *waybill, ActItem *act, QWidget *parent = nullptr);
    ~CreateDiffDialog() override;

private slots:
    void needAccept();
    void on_actionAddFmarks_triggered();
    void positionsScroll(const QModelIndex &index);

private:
    void fillPositions();
    // The waybill line id of the current row; 0 without a current row.
    uint currentPositionId() const;

    Ui::CreateDiffDialog *ui;
    QList<WaybillPositionItem> m_positions;
    ActItem *m_act;
    // Per table row: the marks typed in the excise-mark dialog, the mode
    // they were typed in (arrived or missing), and those that go into the
    // act as not accepted.
    QMap<uint, QStringList> m_enteredMarks;
    QMap<uint, int> m_marksModes;
    QMap<uint, QStringList> m_missingMarks;
};

#endif // CREATEDIFFDIALOG_H
