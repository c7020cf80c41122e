/*
 * Shows one waybill's acts in a table and lets the user send a chosen act to the UTM again. The
 * constructor loads the waybill and its last ticket, fills the model and connects the table's
 * current row to the resend action. On a trigger the act is read from the database once more, and
 * its stored state picks one of two paths: a signal for an unconfirmed act, or a direct change of
 * state for a failed one. Both paths end in a reload of the table and a new check of the action.
 */
#include "forms/waybillacts.h"
#include "ui_waybillacts.h"

#include "common/dialogseam.h"
#include "core/postingledger.h"
#include "db/dbactscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/dbwaybillticketscontroller.h"
#include "forms/columnwidths.h"
#include "forms/waybillactstablemodel.h"
#include "records/ticketitem.h"
#include "records/utmstoreditem.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSqlRecord>

WaybillActs::WaybillActs(int id, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::WaybillActs)
{
    // Goes first, since the labels, table and action used below exist only after it. It also
    // connects on_aResendToUtm_triggered() by its name, so renaming the slot or the action breaks
    // the connection without a compile error.
    ui->setupUi(this);
    // Kept in the member because its localId finds the last ticket here and is the key of the
    // reload after a resend.
    m_waybill = DbWaybillsController().loadWaybill(id);

    const QString date = m_waybill.date.toString(QStringLiteral("dd.MM.yyyy"));
    setWindowTitle(QStringLiteral("Акты для накладной %1 от %2").arg(m_waybill.number, date));
    ui->lbHeader->setText(QStringLiteral("Накладная %1 от %2").arg(m_waybill.number, date));
    TicketItem ticket;
    if (DbWaybillTicketsController().loadLastTicket(ticket, m_waybill.localId))
        ui->lbLastTicket->setText(
            QStringLiteral("%1, решение от %2")
                .arg(ticket.comments,
                     ticket.conclusionDate.toString(QStringLiteral("dd.MM.yyyy hh:mm"))));
    else
        ui->lbLastTicket->clear();

    ui->tbResend->setDefaultAction(ui->aResendToUtm);
    // Off until actsScroll() sees a current row that may be sent again.
    ui->aResendToUtm->setEnabled(false);

    m_model = new WaybillActsTableModel(this);
    ui->tvActs->setModel(m_model);
    ui->tvActs->verticalHeader()->hide();
    m_model->reload(id);

    ui->tvActs->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->tvActs->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Hidden, not dropped: the id and guid still identify the act, and the model puts the
    // conclusion's date and the ticket's comment into the visible conclusion column.
    for (const int column :
         {WaybillActsTableModel::ColId, WaybillActsTableModel::ColGuid,
          WaybillActsTableModel::ColConclusionDate, WaybillActsTableModel::ColTicketComment})
        ui->tvActs->hideColumn(column);
    ColumnWidths(ui->tvActs)
        .set({{WaybillActsTableModel::ColType, 130},
              {WaybillActsTableModel::ColNumber, 50},
              {WaybillActsTableModel::ColDate, 80},
              {WaybillActsTableModel::ColComment, 200},
              {WaybillActsTableModel::ColConclusion, 200},
              {WaybillActsTableModel::ColUtmState, 40}});

    // Must follow setModel(), which gives the view a new selection model; a connection made
    // earlier would not hear the rows of this one.
    connect(ui->tvActs->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &WaybillActs::actsScroll);
}

WaybillActs::~WaybillActs()
{
    // Frees only the struct of pointers; the widgets and the model are children of the form and go
    // with it.
    delete ui;
}

void WaybillActs::actsScroll(const QModelIndex &current)
{
    // Without a current row the record is empty and its state reads as 0, a number that is also a
    // real state, so isEmpty() has to be tested before the state counts.
    const QSqlRecord act
        = m_model && current.isValid() ? m_model->record(current.row()) : QSqlRecord();
    const int state = act.value(QStringLiteral("utm_state")).toInt();
    ui->aResendToUtm->setEnabled(
        !act.isEmpty()
        && (state == UtmStoredItem::SendFailed
            || PostingLedger::isUnconfirmed(PostingLedger::Act,
                                            act.value(QStringLiteral("id")).toUInt(), state,
                                            act.value(QStringLiteral("guid")).toString())));
}

void WaybillActs::on_aResendToUtm_triggered()
{
    const QModelIndex current = ui->tvActs->currentIndex();
    // The action is off without a row; a trigger that still comes has no act.
    if (!m_model || !current.isValid())
        return;
    const int id = m_model->record(current.row()).value(QStringLiteral("id")).toInt();
    // The choice below rests on the act as stored now, while the action was enabled from the row
    // as last loaded. An id of zero or less loads nothing, and in the second branch it leaves
    // queued false.
    const ActItem stored = id > 0 ? DbActsController().loadAct(id) : ActItem();
    if (stored.localId > 0
        && PostingLedger::isUnconfirmed(PostingLedger::Act, quint32(id), stored.utmState,
                                        stored.guid)) {
        // EGAIS may hold it: the form controller asks the user first.
        emit needResendAct(quint32(id));
    } else {
        // Only a failed act goes back to the queue: the row may be stale, and
        // an act the core has sent meanwhile must not reach EGAIS twice.
        const bool queued = id > 0
            && DbActsController().replaceUtmState(quint32(id), UtmStoredItem::SendFailed,
                                                  UtmStoredItem::NotSent);
        const QString title = QStringLiteral("Повторная отправка акта");
        if (queued)
            DialogSeam::information(title,
                                    QStringLiteral("Акт поставлен в очередь на отправку в УТМ"),
                                    DialogSeam::Ok, DialogSeam::NoButton, this);
        else
            DialogSeam::warning(
                title, QStringLiteral("Не удалось поставить акт в очередь на отправку в УТМ"),
                DialogSeam::Ok, DialogSeam::NoButton, this);
    }
    // Runs after either outcome. Slots connected directly to needResendAct() have returned by now,
    // so the table also shows what they changed.
    m_model->reload(m_waybill.localId);
    // A reload drops the current row without telling the selection's signals.
    actsScroll(ui->tvActs->currentIndex());
}
