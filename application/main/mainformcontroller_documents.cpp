// MainFormController: the answers to the document windows' requests. Saving,
// sending, deleting and sending again waybills and acts, returns and the acts
// made on a waybill, with the questions and refusals told on the way.

#include "main/mainformcontroller.h"

#include "common/dialogseam.h"
#include "core/storeddocument.h"
#include "core/tessarincore.h"
#include "db/dbactscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/sentdocuments.h"
#include "forms/creatediffdialog.h"
#include "forms/createwaybillform.h"
#include "forms/documenteditor.h"
#include "forms/editrepealdialog.h"
#include "forms/inboxform.h"
#include "forms/showacts.h"

#include <QDate>
#include <QDebug>
#include <QMdiSubWindow>

#include <algorithm>

// Waybills.

namespace {

// Question boxes without parent, Yes and No, no default; only Yes goes on.
// Left unanswered at the end of the system's session, a question about the
// user's edits keeps them, any other goes no further.
bool confirmed(const QString &title, const QString &text, bool aboutEdits = false)
{
    DialogSeam::MessageRequest request;
    request.icon = DialogSeam::Question;
    request.title = title;
    request.text = text;
    request.buttons = DialogSeam::StandardButtons(DialogSeam::Yes | DialogSeam::No);
    request.defaultButton = DialogSeam::NoButton;
    if (aboutEdits)
        request.unattendedAnswer = DialogSeam::Yes;
    return DialogSeam::message(request) == DialogSeam::Yes;
}

QString documentKind(bool waybill)
{
    return waybill ? QStringLiteral("Накладная") : QStringLiteral("Акт");
}

QString documentName(bool waybill, const QString &number)
{
    return number.isEmpty() ? documentKind(waybill)
                            : QStringLiteral("%1 № %2").arg(documentKind(waybill), number);
}

QString refusalKey(bool waybill, int id)
{
    return QStringLiteral("%1%2").arg(waybill ? QStringLiteral("w") : QStringLiteral("a")).arg(id);
}

PostingLedger::Kind kindOf(bool waybill)
{
    return waybill ? PostingLedger::Waybill : PostingLedger::Act;
}

// "акта № 5", "накладной № Р-1": whose sending it is.
QString ofDocument(bool waybill, const QString &number)
{
    const QString kind = waybill ? QStringLiteral("накладной") : QStringLiteral("акта");
    return number.isEmpty() ? kind : QStringLiteral("%1 № %2").arg(kind, number);
}

// What the user is told of a document whose sending is not confirmed before
// deciding on it: EGAIS may hold it already, and then `then` follows.
QString unconfirmedSending(bool waybill, const QString &number, const QString &then)
{
    return QStringLiteral("Отправка %1 в УТМ не подтверждена. %2 Если УТМ получил %3, %4.")
        .arg(ofDocument(waybill, number), SentDocuments::unconfirmedReason(),
             waybill ? QStringLiteral("её") : QStringLiteral("его"), then);
}

// Why the document stays, for the user: "%1" is its name.
QString deletionRefusal(TessarinCore::Deletion verdict, bool waybill)
{
    const QString deleted = waybill ? QStringLiteral("удалена") : QStringLiteral("удален");
    switch (verdict) {
    case TessarinCore::BeingPosted:
        return QStringLiteral("%1 отправляется в УТМ и не может быть ") + deleted;
    case TessarinCore::TakenByUtm:
        return (waybill ? QStringLiteral("%1 принята УТМ") : QStringLiteral("%1 принят УТМ"))
            + QStringLiteral(" и не может быть ") + deleted;
    case TessarinCore::AnswerUnstored:
        return QStringLiteral("%1: ответ УТМ ещё не записан в базу, документ не может быть удалён");
    case TessarinCore::WithTheUtm:
        return QStringLiteral("%1 уже в УТМ и не может быть ") + deleted;
    case TessarinCore::WaitingToGo:
        return QStringLiteral("%1 ждёт отправки в УТМ и не может быть ") + deleted;
    case TessarinCore::ActWithTheUtm:
        return QStringLiteral("%1 не может быть удалена: её акт уже в УТМ или отправляется в УТМ");
    default:
        return QStringLiteral("%1 не является черновиком и не может быть ") + deleted;
    }
}

} // namespace

bool MainFormController::isBeingPosted(bool waybill, int id) const
{
    // While the post waits the stored state is still the draft's.
    return m_core && m_core->isBeingPosted(kindOf(waybill), quint32(id));
}

bool MainFormController::showsStaleSend(bool waybill, int id) const
{
    const auto *open = qobject_cast<const DocumentEditor *>(
        (waybill ? m_waybillEditors : m_actEditors).value(id));
    if (!open || !open->isReadOnly() || isHeld(open) || isBeingPosted(waybill, id))
        return false;
    const StoredDocument stored = StoredDocument::load(kindOf(waybill), quint32(id));
    return stored.found && stored.utmState == UtmStoredItem::UtmDraft;
}

bool MainFormController::isFinal(bool waybill, int id, int storedUtmState, const QString &number)
{
    // Another editor of the same document may have sent it meanwhile: this
    // one's copy is older than what EGAIS gets and must not replace it.
    const bool sending = isBeingPosted(waybill, id);
    if (!sending && !SentDocuments::isFinal(storedUtmState))
        return false;
    qWarning().noquote()
        << QStringLiteral("%1 с ID %2 уже в УТМ или ждёт отправки (состояние %3%4): не сохраняется")
               .arg(documentKind(waybill))
               .arg(id)
               .arg(storedUtmState)
               .arg(sending ? QStringLiteral(", отправляется") : QString());
    const QString told = refusalKey(waybill, id);
    if (!m_refusalsTold.contains(told)) {
        m_refusalsTold.insert(told);
        emit serviceMessage(ServiceMessage::coreModalMessage(
            QStringLiteral("%1 уже %2 в УТМ, изменения не сохранены")
                .arg(documentName(waybill, number),
                     waybill ? QStringLiteral("отправлена") : QStringLiteral("отправлен"))));
    }
    return true;
}

bool MainFormController::deletionRefused(bool waybill, int id)
{
    if (!m_core)
        return true;
    const TessarinCore::Deletion verdict = m_core->deletion(kindOf(waybill), quint32(id));
    if (verdict == TessarinCore::Deletable || verdict == TessarinCore::Unconfirmed)
        return false;
    qWarning().noquote() << QStringLiteral("%1 с ID %2 не удаляется (%3)")
                                .arg(documentKind(waybill))
                                .arg(id)
                                .arg(int(verdict));
    if (verdict == TessarinCore::NotFound)
        return true;
    emit serviceMessage(ServiceMessage::coreModalMessage(
        deletionRefusal(verdict, waybill).arg(documentName(waybill, numberOf(waybill, id)))));
    return true;
}

QString MainFormController::numberOf(bool waybill, int id)
{
    return StoredDocument::load(kindOf(waybill), quint32(id)).number;
}

bool MainFormController::deletionConfirmed(bool waybill, int id, bool *unconfirmed)
{
    const QString title
        = waybill ? QStringLiteral("Удаление накладной") : QStringLiteral("Удаление акта");
    const QString question
        = waybill ? QStringLiteral("Удалить накладную?") : QStringLiteral("Удалить акт?");
    *unconfirmed = m_core && m_core->isUnconfirmed(kindOf(waybill), quint32(id));
    if (!*unconfirmed)
        return confirmed(title, question);
    const QString then = waybill ? QStringLiteral("в ЕГАИС она останется")
                                 : QStringLiteral("в ЕГАИС он останется");
    return confirmed(title,
                     unconfirmedSending(waybill, numberOf(waybill, id), then)
                         + QStringLiteral("\r\n") + question);
}

void MainFormController::resendUnconfirmed(bool waybill, int id)
{
    RequestScope scope(this);
    if (!m_core)
        return;
    const PostingLedger::Kind kind = kindOf(waybill);
    const QString number = numberOf(waybill, id);
    const QString name = documentName(waybill, number);
    // Judged by the stored row now, and again after the question: a send
    // may have begun or ended while it was open.
    const auto refused = [this, kind, id, name] {
        if (m_core && m_core->isUnconfirmed(kind, quint32(id)))
            return false;
        if (m_core && m_core->isBeingPosted(kind, quint32(id)))
            emit serviceMessage(ServiceMessage::coreModalMessage(
                QStringLiteral("%1 отправляется в УТМ").arg(name)));
        else
            emit serviceMessage(ServiceMessage::coreModalMessage(
                QStringLiteral("%1 не ждёт повторной отправки в УТМ").arg(name)));
        return true;
    };
    const QString then = waybill ? QStringLiteral("ЕГАИС получит её дважды")
                                 : QStringLiteral("ЕГАИС получит его дважды");
    const QString question = unconfirmedSending(waybill, number, then)
        + QStringLiteral("\r\nОтправить ")
        + (waybill ? QStringLiteral("накладную") : QStringLiteral("акт"))
        + QStringLiteral(" повторно?");
    if (refused() || !confirmed(QStringLiteral("Повторная отправка"), question) || refused())
        return;
    if (m_core->requeueUnconfirmed(kind, quint32(id)))
        emit serviceMessage(ServiceMessage::coreModalMessage(
            QStringLiteral("%1 поставлен%2 в очередь на отправку в УТМ")
                .arg(name, waybill ? QStringLiteral("а") : QString())));
    if (waybill)
        reloadWaybillTab();
    else if (m_actsForm)
        m_actsForm->refresh();
}

void MainFormController::needResendAct(quint32 actId)
{
    resendUnconfirmed(false, int(actId));
}

void MainFormController::needResendWaybill(int waybillId)
{
    resendUnconfirmed(true, waybillId);
}

void MainFormController::actStateChanged(quint32 actId)
{
    if (m_actsForm)
        m_actsForm->actStateChanged(actId);
}

void MainFormController::forgetDocument(bool waybill, int id)
{
    m_refusalsTold.remove(refusalKey(waybill, id));
    const QPointer<QWidget> editor = (waybill ? m_waybillEditors : m_actEditors).take(id);
    if (!editor)
        return;
    // Its save on closing, and a reopening asked while it closed, reach
    // nothing now.
    disconnect(editor, nullptr, this, nullptr);
    if (isHeld(editor))
        return;
    if (auto *subWindow = qobject_cast<QMdiSubWindow *>(editor->parentWidget()))
        subWindow->close();
    else
        editor->close();
}

void MainFormController::reloadWaybillTab()
{
    if (m_inboxForm)
        m_inboxForm->waybillsLoaded(nullptr);
}

void MainFormController::needReloadWaybills()
{
    whenUtmFree(QStringLiteral("обновление списка накладных"),
                QStringLiteral("список накладных будет обновлён"), [this] {
                    RequestScope scope(this);
                    const QString refusal = workRefusal();
                    if (m_core)
                        m_core->syncDocuments();
                    reloadWaybillTab();
                    tellRefused(QStringLiteral("Список накладных не обновлён из УТМ"), refusal);
                });
}

bool MainFormController::saveWaybill(const WaybillItem &waybill, bool force)
{
    DbWaybillsController waybills;
    const WaybillItem stored = waybills.loadWaybill(waybill.localId);
    // A waybill deleted meanwhile is left to the database's own refusal.
    if (stored.localId == waybill.localId
        && isFinal(true, waybill.localId, stored.utmState, stored.number))
        return false;
    if (!force
        && !confirmed(QStringLiteral("Сохранение накладной"),
                      QStringLiteral("Сохранить накладную?"), true))
        return false;
    const bool saved = waybills.saveWaybill(waybill);
    reloadWaybillTab();
    return saved;
}

void MainFormController::needSaveWaybill(const WaybillItem &waybill, bool force)
{
    RequestScope scope(this);
    saveWaybill(waybill, force);
}

void MainFormController::needSendWaybill(const WaybillItem &waybill)
{
    RequestScope scope(this);
    // A failed save would send the version stored before it: nothing goes.
    if (!saveWaybill(waybill, true) || !m_core)
        return;
    const QString refusal = workRefusal();
    // It goes only as the window showed it, also when it is put off.
    QList<ProductItem> shown;
    for (const WaybillPositionItem &line : waybill.positions)
        shown << line.product;
    const int state = m_core->sendWaybill(quint32(waybill.localId), &shown);
    // One of the maker's server keeps its server state, and the server is
    // told the outcome; one made here waits for its form B.
    if (state != UtmStoredItem::NotInDatabase
        && !m_core->reportServerWaybillSent(quint32(waybill.localId), state)) {
        DbWaybillsController waybills;
        waybills.setSrvStateById(quint32(waybill.localId), ServerSyncedItem::NotReadyToSend);
    }
    // The list shows the state the send left, so that the waybill is
    // offered for editing only when it is a draft again.
    reloadWaybillTab();
    // Refused, the core has left it to the deferred sending of a session.
    tellRefused(QStringLiteral("Накладная не отправлена в УТМ, поставлена в очередь"), refusal);
}

void MainFormController::needDeleteWaybill(int waybillId)
{
    RequestScope scope(this);
    // Asked again after the question: a send may have begun or ended while
    // it was open.
    bool unconfirmed = false;
    if (deletionRefused(true, waybillId) || !deletionConfirmed(true, waybillId, &unconfirmed)
        || deletionRefused(true, waybillId))
        return;
    // The waybill's acts go with it, and so does what is kept of them.
    QList<int> actsOfWaybill;
    DbActsController().actsOfWaybill(waybillId, actsOfWaybill);
    if (m_core && m_core->deleteDocument(PostingLedger::Waybill, quint32(waybillId), unconfirmed)) {
        forgetDocument(true, waybillId);
        for (const int actId : qAsConst(actsOfWaybill))
            forgetDocument(false, actId);
    }
    reloadWaybillTab();
}

void MainFormController::needCreateReturn(int waybillId)
{
    if (waybillId <= 0)
        return;
    DbWaybillsController waybills;
    const WaybillItem source = waybills.loadWaybill(waybillId);
    const DbWaybillsController::MadeReturn made = waybills.createReturn(source);
    if (made.stockUnread)
        emit serviceMessage(ServiceMessage::coreModalMessage(
            QStringLiteral("Возврат не создан: не удалось прочитать остатки склада (ошибка "
                           "чтения базы данных). Создайте возврат снова")));
    if (made.id <= 0)
        return;
    showCreateWaybillForm(made.id);
    if (auto *form = qobject_cast<CreateWaybillForm *>(m_waybillEditors.value(made.id).data()))
        form->tellMarksUnchecked(made.unchecked);
}

ActItem MainFormController::newWaybillAct(int waybillId, qint32 type, int number)
{
    ActItem act;
    act.localId = -1;
    act.docLocalId = waybillId;
    act.type = type;
    act.actNumber = QString::number(number);
    return act;
}

void MainFormController::insertAndSendAct(ActItem &act)
{
    act.utmState = UtmStoredItem::NotSent;
    DbActsController acts;
    const int id = acts.insertAct(act);
    // The database controller has reported a failed insert.
    if (id <= 0 || !m_core)
        return;
    act.localId = id;
    const QString refusal = workRefusal();
    m_core->sendAct(quint32(id));
    tellRefused(QStringLiteral("Акт %1 не отправлен в УТМ").arg(act.actNumber), refusal);
}

bool MainFormController::waybillChosen(int waybillId)
{
    if (waybillId != -1)
        return true;
    emit serviceMessage(ServiceMessage::coreModalMessage(QStringLiteral("Выберите накладную")));
    return false;
}

void MainFormController::needCommitWaybill(int waybillId, WaybillConfirmAct kind)
{
    RequestScope scope(this);
    if (!waybillChosen(waybillId))
        return;
    const int number = DbActsController().nextActNumber();
    WaybillItem waybill = DbWaybillsController().loadWaybill(waybillId);
    ActItem act = newWaybillAct(waybillId, qint32(kind), number);
    CreateDiffDialog dialog(&waybill, &act);
    if (DialogSeam::exec(&dialog) != QDialog::Accepted)
        return;
    insertAndSendAct(act);
}

void MainFormController::needCreateRepeal(int waybillId)
{
    RequestScope scope(this);
    if (!waybillChosen(waybillId))
        return;
    const int number = DbActsController().nextRepealActNumber();
    WaybillItem waybill = DbWaybillsController().loadWaybill(waybillId);
    ActItem act = newWaybillAct(waybillId, ActItem::RepealRequest, number);
    act.actDate = QDate::currentDate();
    EditRepealDialog dialog(&waybill, number);
    if (DialogSeam::exec(&dialog) != QDialog::Accepted)
        return;
    act.actNumber = dialog.requestNumber();
    insertAndSendAct(act);
}

// Acts.

bool MainFormController::saveAct(const ActItem &act, bool force)
{
    DbActsController acts;
    const ActItem stored = acts.loadAct(act.localId);
    if (stored.localId == act.localId
        && isFinal(false, act.localId, stored.utmState, stored.actNumber))
        return false;
    if (!force
        && !confirmed(QStringLiteral("Сохранение акта"), QStringLiteral("Сохранить акт?"), true))
        return false;
    return acts.saveAct(act);
}

void MainFormController::needSaveAct(const ActItem &act, bool force)
{
    RequestScope scope(this);
    saveAct(act, force);
}

void MainFormController::needSendAct(const ActItem &act)
{
    RequestScope scope(this);
    // A failed save would send the version stored before it: nothing goes.
    if (!saveAct(act, true) || !m_core)
        return;
    const QString refusal = workRefusal();
    // It goes only as the window showed it, also when it is put off: its
    // lines in the order of their rows, the kept ones by id, the new ones
    // after them as the window lists them.
    QList<ActPositionItem> lines = act.positions;
    std::stable_sort(lines.begin(), lines.end(),
                     [](const ActPositionItem &one, const ActPositionItem &other) {
                         if ((one.id > 0) != (other.id > 0))
                             return one.id > 0;
                         return one.id > 0 && one.id < other.id;
                     });
    QList<ProductItem> shown;
    for (const ActPositionItem &line : qAsConst(lines))
        shown << line.product;
    m_core->sendAct(quint32(act.localId), &shown);
    tellRefused(QStringLiteral("Акт %1 не отправлен в УТМ").arg(act.actNumber), refusal);
}

void MainFormController::needDeleteAct(uint actId)
{
    RequestScope scope(this);
    const int id = int(actId);
    // Judged by the stored row now, not as the list read it.
    bool unconfirmed = false;
    if (deletionRefused(false, id) || !deletionConfirmed(false, id, &unconfirmed)
        || deletionRefused(false, id)) {
        actStateChanged(actId);
        return;
    }
    if (m_core && m_core->deleteDocument(PostingLedger::Act, actId, unconfirmed))
        forgetDocument(false, id);
    if (m_actsForm)
        m_actsForm->refresh();
}
