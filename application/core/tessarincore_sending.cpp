// TessarinCore: sending waybills and acts to the UTM, with the checks of what
// their windows showed; what the UTM answered and what is stored of it (the
// posting ledger), sendings left unconfirmed, and deleting documents.

#include "core/tessarincore.h"

#include "core/storeddocument.h"
#include "db/dbactscontroller.h"
#include "db/dbstorecontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/sentdocuments.h"
#include "records/productchanges.h"

#include <QDate>
#include <QDebug>

namespace {

// Writes what the UTM answered into the document's row: the state with the
// guid of one it took, both or neither.
template<typename Table>
bool storeAnswer(quint32 id, const PostingLedger::Owed &answer)
{
    return Table().setUtmStateAndGuid(id, answer.utmState, answer.guid);
}

QString documentWithId(PostingLedger::Kind kind, quint32 id)
{
    return (kind == PostingLedger::Act ? QStringLiteral("акт с ID %1")
                                       : QStringLiteral("накладная с ID %1"))
        .arg(id);
}

// The lines of the waybill that carry an excise mark the shop is known no
// longer to hold (DbStoreController::goneMarks: left out of the UTM's last
// answer on its batch's marks, a bottle sold, a mark written off or sent
// with another document of the shop's), or whose fate the database cannot
// tell, each with its counts. Such a mark never goes to the UTM.
QStringList linesWithMarksNotHeld(const WaybillItem &waybill)
{
    DbStoreController store;
    QStringList named;
    for (int row = 0; row < waybill.positions.size(); ++row) {
        const WaybillPositionItem &line = waybill.positions.at(row);
        QStringList marks;
        for (const QString &mark : line.marks) {
            if (!mark.isEmpty())
                marks << mark;
        }
        const DbStoreController::GoneMarks gone
            = store.goneMarks(line.currFormBRegId, line.product.egaisCode, marks, waybill.localId);
        if (!gone.any())
            continue;
        QStringList counts;
        if (gone.notListed > 0)
            counts << QStringLiteral("нет среди марок партии в последнем ответе УТМ %1")
                          .arg(gone.notListed);
        if (gone.sold > 0)
            counts << QStringLiteral("продано %1").arg(gone.sold);
        if (gone.leftWithDocument > 0)
            counts << QStringLiteral("списано или отправлено другим документом %1")
                          .arg(gone.leftWithDocument);
        if (gone.unchecked > 0)
            counts << QStringLiteral("не удалось проверить %1 (ошибка чтения базы данных)")
                          .arg(gone.unchecked);
        named << QStringLiteral("строка %1 («%2»): %3")
                     .arg(row + 1)
                     .arg(line.product.name, counts.join(QStringLiteral(", ")));
    }
    return named;
}

// A refusal as the user is told it, with what the UTM said where it
// answered without the document's url.
QString withUtmWords(const QString &refusal, const QString &words)
{
    return words.isEmpty() ? refusal : QStringLiteral("%1: %2").arg(refusal, words);
}

// What the user is told of documents whose sending is not confirmed, named.
QString unconfirmedNotice(const QStringList &named)
{
    return QStringLiteral("Отправка в УТМ не подтверждена: %1.\r\n%2 В списках накладных и "
                          "актов отправку можно повторить или документ удалить.")
        .arg(named.join(QStringLiteral(", ")), SentDocuments::unconfirmedReason());
}

// The notice of a document not posted because the directory changed since
// its window showed it: the text takes the document's number, its date and
// what changed. Logged where it is given, under that road's name.
QString directoryChangedNotice(const QString &text, const QString &number, const QDate &date,
                               const QStringList &changes)
{
    return text.arg(number, date.toString(QStringLiteral("dd.MM.yyyy")),
                    changes.join(QLatin1Char(' ')));
}

} // namespace

bool TessarinCore::showsAsSent(const ActItem &act)
{
    const quint32 id = quint32(act.localId);
    const QPair<int, quint32> key(PostingLedger::Act, id);
    const auto found = m_deferredShown.constFind(key);
    if (found == m_deferredShown.cend())
        return true;
    // Another act under the row id of one deleted meanwhile.
    if (!isSameDocument(*found, shownOf(act))) {
        m_deferredShown.remove(key);
        return true;
    }
    return actGoesAsShown(act, *found,
                          QStringLiteral("пока он ждал отправки, справочник товаров изменился"));
}

bool TessarinCore::actGoesAsShown(const ActItem &act, const ShownDocument &shown,
                                  const QString &since)
{
    const QStringList changes
        = changesSince(shown, shownOf(act), QStringLiteral("Строки акта изменены."));
    if (changes.isEmpty())
        return true;
    // Posted now it would go otherwise than its window showed it: it goes
    // back to the window, to be checked and sent again.
    // The road's own words (`since`) are this file's, free of '%'.
    const QString text = directoryChangedNotice(
        QStringLiteral("Акт %1 от %2 не отправлен в УТМ: ") + since
            + QStringLiteral(". %3 Откройте акт, проверьте его строки и отправьте его снова"),
        act.actNumber, act.actDate, changes);
    qWarning().noquote() << text;
    // What the window showed is kept until the act is a draft again: were
    // the write refused, an act waiting to go would wait as it is and the
    // next session would judge it again, never post it as the directory
    // holds it now.
    const quint32 id = quint32(act.localId);
    if (DbActsController().setUtmState(id, UtmStoredItem::UtmDraft)) {
        m_deferredShown.remove(qMakePair(int(PostingLedger::Act), id));
        emit actStateChanged(id);
    }
    emit serviceMessage(ServiceMessage::coreNotice(text));
    return false;
}

TessarinCore::ShownDocument TessarinCore::shownOf(const ActItem &act)
{
    ShownDocument shown{act.type, act.actNumber, act.actDate, {}};
    for (const ActPositionItem &line : act.positions)
        shown.products << line.product;
    return shown;
}

TessarinCore::ShownDocument TessarinCore::shownOf(const WaybillItem &waybill)
{
    ShownDocument shown{waybill.type, waybill.number, waybill.date.date(), {}};
    for (const WaybillPositionItem &line : waybill.positions)
        shown.products << line.product;
    return shown;
}

bool TessarinCore::isSameDocument(const ShownDocument &shown, const ShownDocument &now)
{
    return shown.type == now.type && shown.number == now.number && shown.date == now.date;
}

QStringList TessarinCore::changesSince(const ShownDocument &shown, const ShownDocument &now,
                                       const QString &linesChanged)
{
    QStringList changes;
    for (int row = 0; row < now.products.size() && row < shown.products.size(); ++row)
        changes << ProductChanges::told(shown.products.at(row), now.products.at(row));
    if (shown.products.size() != now.products.size())
        changes << linesChanged;
    changes.removeDuplicates();
    return changes;
}

bool TessarinCore::recordAnswer(PostingLedger::Kind kind, quint32 id,
                                const PostingLedger::Owed &answer)
{
    const bool stored = kind == PostingLedger::Act ? storeAnswer<DbActsController>(id, answer)
                                                   : storeAnswer<DbWaybillsController>(id, answer);
    if (stored) {
        m_postings.setStored(kind, id);
        return true;
    }
    if (!m_postings.isOwed(kind, id))
        qWarning().noquote()
            << QStringLiteral("Ответ УТМ (состояние %1, GUID %2) не записан в базу: %3, запись "
                              "будет повторена")
                   .arg(answer.utmState)
                   .arg(answer.guid, documentWithId(kind, id));
    m_postings.owe(kind, id, answer);
    return false;
}

bool TessarinCore::recordPosted(PostingLedger::Kind kind, quint32 id, UtmController::Posted posted,
                                const QString &guid, int stateBefore)
{
    switch (posted) {
    case UtmController::Posted::Accepted:
        return recordAcceptance(kind, id, guid);
    case UtmController::Posted::NotSent:
        // The UTM saw nothing of it: it goes at the next start.
        qWarning().noquote() << QStringLiteral("Не отправлен(а) %1: программа завершает работу")
                                    .arg(documentWithId(kind, id));
        return recordAnswer(kind, id, {stateBefore, QString()});
    case UtmController::Posted::Unconfirmed:
        // The row keeps the mark; the user is told once the exchange ends.
        qWarning().noquote() << QStringLiteral("Отправка в УТМ не подтверждена: %1 (запрос "
                                               "передан, ответ УТМ не получен)")
                                    .arg(documentWithId(kind, id));
        m_unconfirmedTold.insert(qMakePair(int(kind), id));
        return true;
    case UtmController::Posted::Refused:
        break;
    }
    qWarning().noquote() << (kind == PostingLedger::Act
                                 ? QStringLiteral("УТМ не принял акт с ID %1, он помечен как "
                                                  "ошибочный")
                                 : QStringLiteral("УТМ не принял накладную с ID %1, она помечена "
                                                  "как ошибочная"))
                                .arg(id);
    return recordAnswer(kind, id, {UtmStoredItem::SendFailed, QString()});
}

void TessarinCore::tellPosted(PostingLedger::Kind kind, quint32 id, UtmController::Posted posted,
                              bool stored, const std::function<void()> &beforeError)
{
    if (posted == UtmController::Posted::Accepted && !stored) {
        if (beforeError)
            beforeError();
        reportUnstoredAcceptance(kind, id);
    }
    if (posted != UtmController::Posted::Unconfirmed)
        return;
    // Told through the gate as it is now, as the session's reports are: closed
    // meanwhile (a cheque the database refused while the exchange ended),
    // the document is told by the first session the gate lets through; the
    // lists show it unconfirmed meanwhile.
    if (!isWorkAllowed()) {
        m_unconfirmedTold.remove(qMakePair(int(kind), id));
        return;
    }
    emit serviceMessage(
        ServiceMessage::coreNotice(unconfirmedNotice({StoredDocument::load(kind, id).name(kind)})));
}

bool TessarinCore::recordAcceptance(PostingLedger::Kind kind, quint32 id, const QString &guid)
{
    const bool act = kind == PostingLedger::Act;
    qInfo().noquote() << (act ? QStringLiteral("УТМ принял акт с ID %1, GUID %2")
                              : QStringLiteral("УТМ принял накладную с ID %1, GUID %2"))
                             .arg(id)
                             .arg(guid);
    return recordAnswer(kind, id,
                        {act ? UtmStoredItem::ProcessedInUtm : UtmStoredItem::SentToUtm, guid});
}

void TessarinCore::reportUnstoredAcceptance(PostingLedger::Kind kind, quint32 id)
{
    emit serviceError(ServiceError::databaseError(
        (kind == PostingLedger::Act
             ? QStringLiteral("Акт с ID %1 принят УТМ, но не отмечен в базе как отправленный")
             : QStringLiteral(
                 "Накладная с ID %1 принята УТМ, но не отмечена в базе как отправленная"))
            .arg(id)));
}

UtmController::Posted TessarinCore::postAct(ActItem &act, int stateBefore, bool *stored,
                                            const std::function<void()> &beforeError)
{
    const quint32 id = quint32(act.localId);
    *stored = false;
    const UtmController::Posted posted = m_utmController->postAct(
        act, [this, id, stateBefore, stored](UtmController::Posted outcome, const ActItem &sent) {
            *stored = recordPosted(PostingLedger::Act, id, outcome, sent.guid, stateBefore);
        });
    tellPosted(PostingLedger::Act, id, posted, *stored, beforeError);
    return posted;
}

bool TessarinCore::stillOwed(PostingLedger::Kind kind, quint32 id)
{
    if (!m_postings.isOwed(kind, id))
        return false;
    if (!recordAnswer(kind, id, m_postings.owed(kind, id)))
        return true;
    qDebug().noquote()
        << QStringLiteral("Ответ УТМ записан в базу: %1").arg(documentWithId(kind, id));
    if (kind == PostingLedger::Act)
        emit actStateChanged(id);
    return false;
}

bool TessarinCore::settleOwed(PostingLedger::Kind kind, quint32 id)
{
    if (!m_postings.isOwed(kind, id))
        return false;
    qWarning().noquote() << QStringLiteral(
                                "Ответ УТМ не записан в базу: %1 повторно не отправляется")
                                .arg(documentWithId(kind, id));
    stillOwed(kind, id);
    return true;
}

void TessarinCore::storeOwedWrites()
{
    for (const PostingLedger::Kind kind : {PostingLedger::Act, PostingLedger::Waybill}) {
        const QList<quint32> ids = m_postings.owing(kind);
        for (const quint32 id : ids)
            stillOwed(kind, id);
    }
}

void TessarinCore::logOwedWrites()
{
    for (const PostingLedger::Kind kind : {PostingLedger::Act, PostingLedger::Waybill}) {
        const QList<quint32> ids = m_postings.owing(kind);
        for (const quint32 id : ids) {
            const PostingLedger::Owed answer = m_postings.owed(kind, id);
            // What the next start finds is what the row holds now.
            const StoredDocument row = StoredDocument::load(kind, id);
            QString next;
            if (!row.found)
                next = QStringLiteral("строка документа не прочитана");
            else if (SentDocuments::isUnconfirmed(row.utmState, row.guid))
                next = QStringLiteral("при следующем запуске отправка будет показана как "
                                      "неподтверждённая");
            else
                next = QStringLiteral("в базе остались состояние %1 и GUID %2")
                           .arg(row.utmState)
                           .arg(row.guid);
            qWarning().noquote()
                << QStringLiteral("Ответ УТМ (состояние %1, GUID %2) так и не записан в базу: "
                                  "%3; %4")
                       .arg(answer.utmState)
                       .arg(answer.guid, documentWithId(kind, id), next);
        }
    }
}

void TessarinCore::tellUnconfirmed()
{
    if (isStopping())
        return;
    QStringList named;
    const auto collect = [this, &named](PostingLedger::Kind kind, const QList<int> &ids) {
        for (const int row : ids) {
            const quint32 id = quint32(row);
            const QPair<int, quint32> key(kind, id);
            if (m_unconfirmedTold.contains(key) || isBeingPosted(kind, id))
                continue;
            m_unconfirmedTold.insert(key);
            qWarning().noquote() << QStringLiteral("Отправка в УТМ не подтверждена: %1")
                                        .arg(documentWithId(kind, id));
            named << StoredDocument::load(kind, id).name(kind);
        }
    };
    QList<int> ids;
    if (DbActsController().loadUnconfirmedIds(ids))
        collect(PostingLedger::Act, ids);
    if (DbWaybillsController().loadUnconfirmedIds(ids))
        collect(PostingLedger::Waybill, ids);
    if (named.isEmpty())
        return;
    emit serviceMessage(ServiceMessage::coreNotice(unconfirmedNotice(named)));
}

bool TessarinCore::isUnconfirmed(PostingLedger::Kind kind, quint32 id)
{
    if (!mayChangeUtmState(kind == PostingLedger::Waybill, id))
        return false;
    const StoredDocument row = StoredDocument::load(kind, id);
    return row.found && SentDocuments::isUnconfirmed(row.utmState, row.guid);
}

bool TessarinCore::mayChangeUtmState(bool waybill, quint32 id)
{
    const PostingLedger::Kind kind = waybill ? PostingLedger::Waybill : PostingLedger::Act;
    return !m_postings.isPosting(kind, id) && !stillOwed(kind, id);
}

bool TessarinCore::requeueUnconfirmed(PostingLedger::Kind kind, quint32 id)
{
    if (!isUnconfirmed(kind, id))
        return false;
    const bool queued = kind == PostingLedger::Act ? DbActsController().requeueUnconfirmed(id)
                                                   : DbWaybillsController().requeueUnconfirmed(id);
    if (!queued) {
        emit serviceError(ServiceError::databaseError(
            QStringLiteral("Не удалось поставить в очередь на отправку в УТМ: %1")
                .arg(documentWithId(kind, id))));
        return false;
    }
    qWarning().noquote() << QStringLiteral("По решению пользователя в очередь на повторную "
                                           "отправку в УТМ поставлен документ: %1")
                                .arg(documentWithId(kind, id));
    m_unconfirmedTold.remove(qMakePair(int(kind), id));
    if (kind == PostingLedger::Act)
        emit actStateChanged(id);
    return true;
}

PostingLedger::Posting TessarinCore::postingAct(quint32 id)
{
    return PostingLedger::Posting(m_postings, PostingLedger::Act, id,
                                  [this, id] { emit actStateChanged(id); });
}

bool TessarinCore::markSent(PostingLedger::Kind kind, quint32 id,
                            const std::function<void()> &beforeError)
{
    const bool act = kind == PostingLedger::Act;
    const bool marked = act ? DbActsController().markSent(id) : DbWaybillsController().markSent(id);
    if (!marked) {
        if (beforeError)
            beforeError();
        emit serviceError(ServiceError::databaseError(
            (act ? QStringLiteral("Акт с ID %1 не отправлен в УТМ: не удалось отметить его в базе")
                 : QStringLiteral(
                     "Накладная с ID %1 не отправлена в УТМ: не удалось отметить её в базе"))
                .arg(id)));
        return false;
    }
    if (act)
        emit actStateChanged(id);
    return true;
}

int TessarinCore::sendWaybill(quint32 id, const QList<ProductItem> *shown,
                              const std::function<void()> &beforeError)
{
    qDebug().noquote() << QStringLiteral("Начата отправка накладной с ID %1 в УТМ").arg(id);
    DbWaybillsController waybills;
    WaybillItem waybill = waybills.loadWaybill(int(id));
    if (waybill.localId < 0) {
        const QString text = QStringLiteral("Накладная с ID %1 в базе не найдена").arg(id);
        qWarning().noquote() << text;
        emit serviceMessage(ServiceMessage::coreModalMessage(text));
        return UtmStoredItem::NotInDatabase;
    }
    if (isHeldByUtm(waybill.utmState)) {
        qWarning().noquote()
            << QStringLiteral("Накладная с ID %1 уже в УТМ (состояние %2), повторно не отправлена")
                   .arg(id)
                   .arg(waybill.utmState);
        return waybill.utmState;
    }
    // What the UTM answered in this run is not written yet: only the writes
    // are owed, a second post could be a second document.
    if (m_postings.isOwed(PostingLedger::Waybill, id)) {
        const int answered = m_postings.owed(PostingLedger::Waybill, id).utmState;
        settleOwed(PostingLedger::Waybill, id);
        return answered;
    }

    // Closing: the waybill keeps its state, and a later run sends it.
    if (isStopping()) {
        qDebug() << "Программа завершает работу, накладная не отправлена";
        return waybill.utmState;
    }
    // What its window showed, given now or kept from when the waybill was
    // put off: it goes only so. A waybill of the maker's server, or one put
    // off before a restart, goes as the directory holds it.
    const QPair<int, quint32> shownKey(PostingLedger::Waybill, id);
    const ShownDocument now = shownOf(waybill);
    ShownDocument expected = now;
    if (shown) {
        expected.products = *shown;
    } else if (const auto kept = m_deferredShown.constFind(shownKey);
               kept != m_deferredShown.cend()) {
        // Not another waybill under the row id of one deleted meanwhile.
        if (isSameDocument(*kept, now))
            expected = *kept;
        else
            m_deferredShown.remove(shownKey);
    }
    // No session starts from the timer while the waybill goes.
    m_utmTimer->stop();
    int result = UtmStoredItem::NotSent;
    QStringList changed;
    if (!isWorkAllowed()) {
        processDenyReason();
        if (shown)
            m_deferredShown.insert(shownKey, expected);
    } else if (m_utmController->isBusy()) {
        // Left waiting: the deferred sending of a later session takes it,
        // to go only as its window has just shown it.
        if (shown)
            m_deferredShown.insert(shownKey, expected);
        emit serviceMessage(ServiceMessage::coreMessage(
            QStringLiteral("Отправка невозможна в данный момент, накладная поставлена в очередь")));
    } else if (changed = changesSince(expected, now, QStringLiteral("Строки накладной изменены."));
               !changed.isEmpty()) {
        // Posted now it would go otherwise than its window showed it: it is
        // left to be checked in its window and sent again.
        const QString text = directoryChangedNotice(
            QStringLiteral("Накладная %1 от %2 не отправлена в УТМ: справочник товаров изменился "
                           "после того, как её окно её показало. %3 Откройте накладную, "
                           "проверьте её строки и отправьте её снова"),
            waybill.number, waybill.date.date(), changed);
        qWarning().noquote() << text;
        result = UtmStoredItem::UtmDraft;
        emit serviceMessage(ServiceMessage::coreNotice(text));
    } else if (const QStringList notHeld = linesWithMarksNotHeld(waybill); !notHeld.isEmpty()) {
        // Made, or put off, before the register sold a bottle of it, the
        // shop wrote it off or sent it back with another document, or a
        // newer marks answer of the UTM left it out: the mark would go to
        // EGAIS with a bottle the shop no longer holds, and EGAIS refuses the
        // whole waybill. The user corrects it in the waybill's window, whose
        // own check asks the stock's marks too and takes such marks out, and
        // sends it again.
        const QString text = QStringLiteral("Накладная %1 не отправлена в УТМ: её марки ушли со "
                                            "склада после того, как она была составлена (%2). "
                                            "Откройте накладную, проверьте её и отправьте снова")
                                 .arg(waybill.number, notHeld.join(QStringLiteral("; ")));
        qWarning().noquote() << text;
        result = UtmStoredItem::UtmDraft;
        emit serviceMessage(ServiceMessage::coreNotice(text));
    } else {
        // An outgoing waybill goes in the format its consignee works with. A
        // return to the supplier too, but never in a format older than the
        // one its goods came in: the older formats carry no marks.
        const int consigneeVersion = waybill.consignee.wbVersion;
        if (consigneeVersion == 2 || consigneeVersion == 3) {
            if (waybill.type == WaybillItem::Outgoing)
                waybill.xmlVersion = qint8(consigneeVersion);
            else if (waybill.type == WaybillItem::Return)
                waybill.xmlVersion = qMax(waybill.xmlVersion, qint8(consigneeVersion));
        }
        waybills.setXmlVersion(id, waybill.xmlVersion);
        // What it goes as is kept until the UTM's answer settles it: posted
        // again (its answer lost, the user's word to send it again, or its
        // post not made), it goes only so.
        m_deferredShown.insert(shownKey, expected);
        // Marked until what the UTM answers is stored.
        const PostingLedger::Posting posting(m_postings, PostingLedger::Waybill, id);
        if (!markSent(PostingLedger::Waybill, id, beforeError)) {
            restartUtmTimer();
            return waybill.utmState;
        }
        // What became of it is stored within its exchange, before a cheque
        // that waited for the controller goes.
        const int stateBefore = waybill.utmState;
        bool stored = false;
        const UtmController::Posted posted = m_utmController->postWaybill(
            waybill,
            [this, id, stateBefore, &stored](UtmController::Posted outcome,
                                             const WaybillItem &sent) {
                stored = recordPosted(PostingLedger::Waybill, id, outcome, sent.guid, stateBefore);
            });
        tellPosted(PostingLedger::Waybill, id, posted, stored, beforeError);
        if (posted == UtmController::Posted::Accepted || posted == UtmController::Posted::Refused)
            m_deferredShown.remove(shownKey);
        switch (posted) {
        case UtmController::Posted::Accepted:
            qDebug().noquote()
                << QStringLiteral("Накладная отправлена, присвоен GUID %1").arg(waybill.guid);
            if (stored)
                emit serviceMessage(
                    ServiceMessage::coreMessage(QStringLiteral("Накладная отправлена")));
            restartUtmTimer();
            return UtmStoredItem::SentToUtm;
        case UtmController::Posted::Refused:
            if (beforeError)
                beforeError();
            emit serviceError(ServiceError::utmError(
                withUtmWords(QStringLiteral("Ошибка отправки накладной в УТМ"),
                             m_utmController->postRefusal())));
            restartUtmTimer();
            return UtmStoredItem::SendFailed;
        case UtmController::Posted::NotSent:
            return UtmStoredItem::NotSent;
        case UtmController::Posted::Unconfirmed:
            break;
        }
        restartUtmTimer();
        return UtmStoredItem::SendUnconfirmed;
    }
    // Refused for what its window must correct, it is a draft again, so that
    // the list opens it for editing whichever road brought it here (its
    // window may be long closed). What the window showed is kept until the
    // waybill is no longer waiting: were the write refused, the next session
    // would judge it again.
    const bool written = waybills.setUtmState(id, result);
    if (written && !changed.isEmpty())
        m_deferredShown.remove(shownKey);
    restartUtmTimer();
    // Unwritten, the row keeps its state: its callers report what it holds
    // (the database has told why).
    if (!written)
        return waybill.utmState;
    return result == UtmStoredItem::UtmDraft ? int(UtmStoredItem::ReturnedToDraft) : result;
}

bool TessarinCore::isHeldByUtm(int utmState)
{
    return utmState == UtmStoredItem::SentToUtm || utmState == UtmStoredItem::ProcessedInUtm
        || utmState == UtmStoredItem::LoadedFromUtm;
}

void TessarinCore::sendAct(quint32 id, const QList<ProductItem> *shown)
{
    qDebug().noquote() << QStringLiteral("Начата отправка акта с ID %1 в УТМ").arg(id);
    DbActsController acts;
    ActItem act = acts.loadAct(int(id));
    if (act.localId < 0) {
        const QString text = QStringLiteral("Акт с ID %1 в базе не найден").arg(id);
        qWarning().noquote() << text;
        emit serviceMessage(ServiceMessage::coreModalMessage(text));
        return;
    }
    // Answered by the UTM in this run, the answer not written: not posted
    // again.
    if (settleOwed(PostingLedger::Act, id))
        return;
    if (!isWorkAllowed()) {
        processDenyReason();
        return;
    }
    if (isStopping()) {
        qDebug() << "Программа завершает работу, акт не отправлен";
        return;
    }
    // As its window has just shown it: the window's own check of its lines
    // may have failed to read the directory, which may have changed since.
    const QPair<int, quint32> shownKey(PostingLedger::Act, id);
    ShownDocument expected = shownOf(act);
    if (shown)
        expected.products = *shown;
    if (m_utmController->isBusy()) {
        // Left waiting: the deferred sending of a later session takes it,
        // to go only as its window showed it.
        m_deferredShown.insert(shownKey, expected);
        acts.setUtmState(id, UtmStoredItem::NotSent);
        emit serviceMessage(ServiceMessage::coreMessage(
            QStringLiteral("Отправка невозможна в данный момент, акт поставлен в очередь")));
        return;
    }
    // Kept until the UTM's answer settles it: posted again (its answer lost
    // and the user's word to send it again, or its post not made), it goes
    // only so.
    m_deferredShown.insert(shownKey, expected);
    if (!actGoesAsShown(act, expected,
                        QStringLiteral("справочник товаров изменился после того, как его окно "
                                       "его показало")))
        return;
    const QString date = act.actDate.toString(QStringLiteral("dd.MM.yyyy"));
    const PostingLedger::Posting posting = postingAct(id);
    if (!markSent(PostingLedger::Act, id))
        return;
    bool stored = false;
    const UtmController::Posted posted = postAct(act, act.utmState, &stored);
    if (posted == UtmController::Posted::Accepted || posted == UtmController::Posted::Refused)
        m_deferredShown.remove(shownKey);
    if (posted == UtmController::Posted::Accepted) {
        if (stored)
            emit serviceMessage(ServiceMessage::coreModalMessage(
                QStringLiteral("Акт %1 от %2 отправлен в УТМ").arg(act.actNumber, date)));
    } else if (posted == UtmController::Posted::Refused) {
        emit serviceError(ServiceError::coreError(withUtmWords(
            QStringLiteral("Ошибка отправки в УТМ акта %1 от %2").arg(act.actNumber, date),
            m_utmController->postRefusal())));
    }
    reportServerActPosted(act, posted);
}

void TessarinCore::whilePostingAct(quint32 id, const std::function<void()> &post)
{
    const PostingLedger::Posting posting = postingAct(id);
    post();
}

bool TessarinCore::isBeingPosted(PostingLedger::Kind kind, quint32 id) const
{
    return m_postings.holds(kind, id);
}

TessarinCore::Deletion TessarinCore::deletion(PostingLedger::Kind kind, quint32 id)
{
    if (m_postings.isPosting(kind, id))
        return BeingPosted;
    // What the UTM answered is written first when it can be: the row judges.
    if (stillOwed(kind, id))
        return m_postings.isUnstored(kind, id) ? TakenByUtm : AnswerUnstored;
    if (kind == PostingLedger::Act) {
        const ActItem act = DbActsController().loadAct(int(id));
        if (act.localId != int(id))
            return NotFound;
        const bool unconfirmed = SentDocuments::isUnconfirmed(act.utmState, act.guid);
        if (!unconfirmed && isHeldByUtm(act.utmState))
            return WithTheUtm;
        if (!SentDocuments::mayDeleteAct(act.status, act.id, act.utmState, act.guid))
            return NotADraft;
        return unconfirmed ? Unconfirmed : Deletable;
    }
    const WaybillItem waybill = DbWaybillsController().loadWaybill(int(id));
    if (waybill.localId != int(id))
        return NotFound;
    const bool unconfirmed = SentDocuments::isUnconfirmed(waybill.utmState, waybill.guid);
    if (!unconfirmed && isHeldByUtm(waybill.utmState))
        return WithTheUtm;
    if (waybill.utmState == UtmStoredItem::NotSent)
        return WaitingToGo;
    if (!SentDocuments::mayDeleteWaybill(waybill.id, waybill.utmState, waybill.guid))
        return NotADraft;
    DbActsController acts;
    QList<int> ofWaybill;
    if (!acts.actsOfWaybill(int(id), ofWaybill))
        return NotFound;
    for (const int act : qAsConst(ofWaybill)) {
        if (isBeingPosted(PostingLedger::Act, quint32(act))
            || isHeldByUtm(acts.utmState(quint32(act))))
            return ActWithTheUtm;
    }
    return unconfirmed ? Unconfirmed : Deletable;
}

bool TessarinCore::deleteDocument(PostingLedger::Kind kind, quint32 id, bool unconfirmedToo)
{
    const Deletion verdict = deletion(kind, id);
    if (verdict != Deletable && !(unconfirmedToo && verdict == Unconfirmed))
        return false;
    const bool deleted = kind == PostingLedger::Act ? DbActsController().deleteAct(int(id))
                                                    : DbWaybillsController().deleteWaybill(id);
    if (deleted) {
        if (verdict == Unconfirmed)
            qWarning().noquote() << QStringLiteral("По решению пользователя удалён документ, "
                                                   "отправка которого не подтверждена: %1")
                                        .arg(documentWithId(kind, id));
        m_unconfirmedTold.remove(qMakePair(int(kind), id));
    }
    return deleted;
}

int TessarinCore::storeWaybill(const WaybillItem &waybill)
{
    DbWaybillsController waybills;
    if (waybill.localId <= 0) {
        WaybillItem draft = waybill;
        draft.utmState = UtmStoredItem::UtmDraft;
        return waybills.insertWaybill(draft);
    }
    return waybills.saveWaybill(waybill) ? waybill.localId : -1;
}
