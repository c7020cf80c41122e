// UtmController: the inbox synchronisation. Waybills with their form B: what
// is stored and what is deleted from the UTM.

#include "controllers/utmcontroller.h"

#include "controllers/utmcontroller_p.h"
#include "db/dbfailuretally.h"
#include "db/dbreportgroup.h"
#include "db/dbstopyield.h"
#include "db/dbwaybillscontroller.h"
#include "requests/commonurlrequest.h"
#include "requests/getformbrequest.h"
#include "requests/getformbv2request.h"
#include "requests/getresponsesrequest.h"
#include "requests/getwaybillrequest.h"
#include "requests/getwaybillv2request.h"
#include "requests/getwaybillv3request.h"
#include "requests/urlitem.h"
#include "settings/settings.h"
#include "sys/runend.h"
#include "transport/utmtransport.h"

#include <QDebug>
#include <QSet>
#include <QVector>

#include <algorithm>

namespace {

const QString ProgressSync = QStringLiteral("Синхронизация документов...");

// The entry's URL, then its reply id on the next line.
void logReceived(const QString &what, const UrlItem &item)
{
    qDebug().noquote() << what.arg(item.value(QStringLiteral("url")))
            + QStringLiteral("\nGUID: %1").arg(item.value(QStringLiteral("guid")));
}

// Whether the form B is that of a version of the waybill's document: the
// shipper, number, date and number of lines agree, and the Identity when
// both carry one (a re-sent corrected copy may keep it, or carry none).
bool sameDocument(const WaybillItem &waybill, const FormBItem &formB)
{
    const QString identity = waybill.identity.trimmed();
    const QString repeated = formB.identity.trimmed();
    return formB.shipper.clientRegId == waybill.shipper.clientRegId
        && formB.wbNumber == waybill.number && formB.wbDate == waybill.date.date()
        && formB.positions.size() == waybill.positions.size()
        && (identity.isEmpty() || repeated.isEmpty()
            || identity.compare(repeated, Qt::CaseInsensitive) == 0);
}

bool repeatsIdentity(const WaybillItem &waybill, const FormBItem &formB)
{
    return !waybill.identity.trimmed().isEmpty() && !formB.identity.trimmed().isEmpty();
}

// What the form B repeats of each line of the version it registers: the
// line's Identity.
bool linesAgree(const WaybillItem &waybill, const FormBItem &formB)
{
    for (const WaybillPositionItem &position : waybill.positions) {
        const auto same = [&position](const FormBPositionItem &entry) {
            return entry.identity == position.identity;
        };
        if (std::none_of(formB.positions.cbegin(), formB.positions.cend(), same))
            return false;
    }
    return true;
}

// The waybill has the lines of the stored version: a copy of it, sent
// again, whatever the UTM or the database added.
bool linesOfStored(const WaybillItem &waybill, const WaybillItem &stored)
{
    if (stored.localId <= 0 || waybill.positions.size() != stored.positions.size())
        return false;
    for (const WaybillPositionItem &position : waybill.positions) {
        const auto same = [&position](const WaybillPositionItem &kept) {
            return kept.identity == position.identity && kept.quantity == position.quantity
                && kept.price == position.price
                && kept.product.egaisCode == position.product.egaisCode;
        };
        if (std::none_of(stored.positions.cbegin(), stored.positions.cend(), same))
            return false;
    }
    return true;
}

// The waybill repeats the stored version: its lines, and its Identity when
// both carry one. EGAIS sends a version again when it is asked for.
bool repeatsStored(const WaybillItem &waybill, const WaybillItem &stored)
{
    const QString identity = waybill.identity.trimmed();
    const QString kept = stored.identity.trimmed();
    return !stored.wbrId.isEmpty() && linesOfStored(waybill, stored)
        && (identity.isEmpty() || kept.isEmpty()
            || identity.compare(kept, Qt::CaseInsensitive) == 0);
}

// Two copies of one version: the same document, lines and all, wherever
// the UTM keeps them.
bool sameContent(const WaybillItem &one, WaybillItem other)
{
    other.utmUrl = one.utmUrl;
    other.utmStateDate = one.utmStateDate;
    return one == other;
}

} // namespace

// Each version takes the registration that is surely its own. The form Bs
// of one document's versions may repeat nothing that tells them apart (no
// Identity, or a shared one, and the same lines); a version whose own form
// B failed to fetch or has not come yet, or whose waybill did not come,
// would then take another's. A registration goes to a version only when no
// other version the run knows of could take it and have other lines, and
// the version has no other registration to choose from, or only one that
// repeats its Identity. A document of the listing that did not come may be
// any version or registration: while there is one, none is sure. Copies of
// one version share its registrations in list order when there are enough
// of them for each, unless one is listed twice: a copy may then be that
// registration sent again (asked for with "Запрос накладной"), and another
// registration that of a version taken out of the UTM. The rest cannot be
// told apart.
UtmController::FormBPairing UtmController::pairFormBs(const WaybillList &waybills,
                                                      const FormBList &formBs, bool versionMissing,
                                                      bool registrationMissing,
                                                      const QHash<int, WaybillItem> &storedVersions,
                                                      const QVector<QStringList> &copiesOfStored)
{
    FormBPairing result;
    result.formB.fill(-1, waybills.size());
    result.ambiguous.fill(false, waybills.size());
    result.taken.fill(false, formBs.size());
    // A form B the UTM keeps twice registers one version: the first listed
    // stands for it, the other waits.
    QVector<bool> standsFor(formBs.size(), true);
    QVector<bool> listedTwice(formBs.size(), false);
    for (int i = 0; i < formBs.size(); ++i) {
        for (int j = 0; j < i; ++j) {
            if (!formBs.at(i).wbRegId.isEmpty() && formBs.at(j).wbRegId == formBs.at(i).wbRegId) {
                standsFor[i] = false;
                listedTwice[i] = true;
                listedTwice[j] = true;
            }
        }
    }
    const auto fits = [&](int w, int i) {
        return result.formB.at(w) < 0 && !result.taken.at(i) && standsFor.at(i)
            && sameDocument(waybills.at(w), formBs.at(i))
            && linesAgree(waybills.at(w), formBs.at(i))
            // A registration already stored is that version's: only a copy
            // of it sent again may take it.
            && (!storedVersions.contains(i)
                || linesOfStored(waybills.at(w), storedVersions.value(i)))
            // A waybill that repeats a stored version asked for again may
            // be that version sent again: it takes no other registration.
            && (copiesOfStored.at(w).isEmpty()
                || (!formBs.at(i).wbRegId.isEmpty()
                    && copiesOfStored.at(w).contains(formBs.at(i).wbRegId)));
    };
    const auto formBsOf = [&](int w) {
        QVector<int> found;
        for (int i = 0; i < formBs.size(); ++i) {
            if (fits(w, i))
                found << i;
        }
        return found;
    };
    const auto waybillsOf = [&](int i) {
        QVector<int> found;
        for (int w = 0; w < waybills.size(); ++w) {
            if (fits(w, i))
                found << w;
        }
        return found;
    };
    const auto copiesOf = [&](int w, const QVector<int> &others) {
        return std::all_of(others.cbegin(), others.cend(), [&](int other) {
            return sameContent(waybills.at(w), waybills.at(other));
        });
    };
    const auto pair = [&](int w, int i) {
        result.formB[w] = i;
        result.taken[i] = true;
    };

    // A version that did not come may be the one a form B of the run
    // registers, while the waybill alone with it waits for its own; a form B
    // that did not come may be the waybill's own, and the one it is alone
    // with another version's.
    const bool unsure = versionMissing || registrationMissing;
    for (bool progress = !unsure; progress;) {
        progress = false;
        for (int w = 0; w < waybills.size(); ++w) {
            const QVector<int> own = formBsOf(w);
            QVector<int> named;
            for (int i : own) {
                if (repeatsIdentity(waybills.at(w), formBs.at(i)))
                    named << i;
            }
            const int sure = named.size() == 1 ? named.first() : own.size() == 1 ? own.first() : -1;
            if (sure < 0)
                continue;
            // A form B that repeats an Identity is no version's without it.
            QVector<int> rivals = waybillsOf(sure);
            if (!named.isEmpty()) {
                rivals.erase(std::remove_if(rivals.begin(), rivals.end(),
                                            [&](int other) {
                                                return !repeatsIdentity(waybills.at(other),
                                                                        formBs.at(sure));
                                            }),
                             rivals.end());
            }
            // The first listed of the copies that could take it.
            if (copiesOf(w, rivals) && rivals.first() == w) {
                pair(w, sure);
                progress = true;
            }
        }
        if (progress)
            continue;
        // Copies of one version, each with the same registrations to choose
        // from and none wanted by another version; not while a registration
        // of theirs is listed twice: EGAIS sent it again, and a copy may be
        // that one, with a registration of another version left over.
        for (int w = 0; w < waybills.size() && !progress; ++w) {
            const QVector<int> own = formBsOf(w);
            if (own.isEmpty()
                || std::any_of(own.cbegin(), own.cend(), [&](int i) { return listedTwice.at(i); }))
                continue;
            QVector<int> copies;
            bool closed = true;
            for (int i : own) {
                const QVector<int> rivals = waybillsOf(i);
                closed = closed && copiesOf(w, rivals);
                for (int other : rivals) {
                    if (!copies.contains(other))
                        copies << other;
                }
            }
            for (int other : copies)
                closed = closed && formBsOf(other) == own;
            if (!closed || copies.size() < own.size())
                continue;
            std::sort(copies.begin(), copies.end());
            for (int k = 0; k < own.size(); ++k)
                pair(copies.at(k), own.at(k));
            progress = true;
        }
    }
    for (int w = 0; w < waybills.size(); ++w)
        result.ambiguous[w] = result.formB.at(w) < 0 && !formBsOf(w).isEmpty();
    return result;
}

bool UtmController::syncDocuments()
{
    return exclusive("syncDocuments", false, [&] { return runSyncDocuments(); });
}

bool UtmController::stopBegun()
{
    // The signal is marked at once, while a write may hold the main thread;
    // the stop follows when the event loop runs again, and no operation is
    // begun meanwhile only to be cut off by it.
    // No event is handled here: an exchange asks before it begins, and
    // work run meanwhile could rewrite what its caller reads next. The
    // signal's notice waits for the event loop the caller returns to; until
    // then this flag, and the core's look at the mark, keep anything new
    // from beginning.
    if (!m_stopping && RunEnd::isMarked())
        beginStop();
    return m_stopping;
}

UtmController::InboxKind UtmController::inboxKind(const QString &url)
{
    // Each name before the shorter names it contains.
    static const struct
    {
        const char *name;
        InboxKind kind;
    } table[] = {
        {"WayBillTicket", InboxWaybillTicket},
        {"WayBill_v3", InboxWaybill_v3},
        {"WayBill_v2", InboxWaybill_v2},
        {"WayBillAct_v3", InboxWaybillAct_v3},
        {"WayBillAct_v2", InboxWaybillAct_v2},
        {"WayBillAct", InboxWaybillAct},
        {"WayBill", InboxWaybill},
        {"FORM2REGINFO", InboxFormB_v2},
        {"FORMBREGINFO", InboxFormB},
        {"CryptoTicket", InboxCryptoTicket},
        {"Ticket", InboxTicket},
        {"ReplyRestsShop", InboxRestsShop},
        {"ReplyRests", InboxRests},
        {"ReplyRestBCode", InboxRestBarcodes},
        {"ReplyAP", InboxAp},
        {"ReplyClient_v2", InboxPartner},
        {"TTNHISTORYF2REG", InboxTtnHistory},
    };
    // The type alone: a host or a number in the URL must not pick a handler.
    const QString type = urlDocumentType(url);
    if (type.isEmpty())
        return InboxIgnored;
    for (const auto &row : table) {
        if (type.contains(QLatin1String(row.name), Qt::CaseInsensitive))
            return row.kind;
    }
    return InboxIgnored;
}

template<typename Request>
bool UtmController::fetchWaybill(const UrlItem &item, WaybillList &waybills)
{
    const QString url = item.value(QStringLiteral("url"));
    Request request({{CommonUrlRequest::KeyUrl, url}});
    if (!fetchDocument(request, url))
        return false;
    WaybillItem waybill = request.waybill();
    waybill.utmUrl = url;
    waybill.utmState = UtmStoredItem::LoadedFromUtm;
    waybill.utmStateDate = QDateTime::currentDateTime();
    takeWaybill(waybill, waybills);
    return true;
}

void UtmController::takeWaybill(const WaybillItem &waybill, WaybillList &waybills)
{
    if (waybill.consignee.clientRegId != Settings::fsrarId()) {
        qDebug().noquote() << QStringLiteral("Накладная %1 адресована другой организации (%2), "
                                             "остается в УТМ")
                                  .arg(waybill.utmUrl, waybill.consignee.clientRegId);
        // Settled for the organisation the memory is kept for only: judged
        // while the user had another FSRAR ID saved, it is judged again.
        if (Settings::fsrarId() == m_rememberedFor)
            settleDocument(waybill.utmUrl);
        return;
    }
    // Until it is stored with its form B.
    remember(waybill.utmUrl, waybill);
    waybills.append(waybill);
}

template<typename Request>
bool UtmController::fetchFormB(const UrlItem &item, FormBList &formBs)
{
    const QString url = item.value(QStringLiteral("url"));
    Request request({{CommonUrlRequest::KeyUrl, url}});
    if (!fetchDocument(request, url))
        return false;
    FormBItem formB = request.formB();
    formB.utmUrl = url;
    formB.utmStateDate = QDateTime::currentDateTime();
    takeFormB(item, formB, formBs);
    return true;
}

void UtmController::takeFormB(const UrlItem &item, const FormBItem &formB, FormBList &formBs)
{
    // Until its waybill is stored with it, or its outgoing waybill found.
    remember(formB.utmUrl, formB);
    if (!item.value(KeyItemGuid).isEmpty())
        processFormB(item, formB);
    else
        formBs.append(formB);
}

void UtmController::processWaybill_v2(const UrlItem &item, WaybillList &waybills)
{
    logReceived(QStringLiteral("Получена накладная %1"), item);
    fetchWaybill<GetWaybillV2Request>(item, waybills);
}

void UtmController::processWaybill_v3(const UrlItem &item, WaybillList &waybills)
{
    logReceived(QStringLiteral("Получена накладная %1"), item);
    fetchWaybill<GetWaybillV3Request>(item, waybills);
}

void UtmController::processFormB_v2(const UrlItem &item, FormBList &formBs)
{
    logReceived(QStringLiteral("Получена справка Б на накладную %1"), item);
    fetchFormB<GetFormBV2Request>(item, formBs);
}

void UtmController::processFormB(const UrlItem &item, const FormBItem &formB)
{
    const QString guid = item.value(QStringLiteral("guid"));
    qDebug().noquote()
        << QStringLiteral("Загружена справка Б на исходящую накладную\nGUID: %1").arg(guid);
    DbWaybillsController waybills;
    const int id = guid.isEmpty() ? -1 : waybills.findByGuid(guid);
    if (id <= 0) {
        qWarning().noquote()
            << QStringLiteral("Исходящая накладная с GUID %1 не найдена в базе").arg(guid);
        return;
    }
    WaybillItem waybill = waybills.loadWaybill(id);
    const bool fromServer = waybill.status >= ServerSyncedItem::ServerDocToSend
        && waybill.status <= ServerSyncedItem::ServerDocProcessedInUtm;
    // Met again while the UTM keeps it (its deletion refused before a
    // restart): recorded once, it is only deleted, or the waybill would go
    // to the maker's server again each time.
    const bool recorded = waybill.localId == id && waybill.wbrId == formB.wbRegId
        && waybill.utmFormbUrl == formB.utmUrl && waybill.utmState == UtmStoredItem::ProcessedInUtm;
    // All or nothing: a registration only partly recorded stays in the UTM,
    // and the next run writes it again.
    if (!recorded
        && (waybill.localId != id
            || !waybills.recordRegistration(quint32(id), formB.wbRegId, formB.utmUrl,
                                            !fromServer))) {
        // Left for the next run, as the end of the run asked: no failure.
        if (DbStopYield::yieldedHere())
            return;
        qWarning().noquote()
            << QStringLiteral("Справка Б на исходящую накладную %1 не сохранена").arg(guid);
        leaveForNow(item.value(QStringLiteral("url")), QStringLiteral("не сохранена в базе"));
        return;
    }
    // The report to the maker's server is kept nowhere: one that a run of the
    // program ended before sending goes again with the next run's.
    if (fromServer && !m_reportedRegistrations.contains(id)) {
        m_reportedRegistrations.insert(id);
        waybill.wbrId = formB.wbRegId;
        handOn([&] { emit wbrIdAssigned(waybill); });
    }
    if (deleteTaken(item.value(QStringLiteral("url"))))
        m_reportedRegistrations.remove(id);
}

bool UtmController::runSyncDocuments()
{
    emit utmMessage(ServiceMessage::utmMessage(ProgressSync, true));
    resetError();

    GetResponsesRequest listing;
    UtmTransport transport;
    transport.execute(&listing);
    m_exchanged = true;
    const QString fault = transport.ok() ? replyFault(listing, Road()) : transport.errorText();
    if (!fault.isNull()) {
        forgetInbox();
        prepareError(0, fault, false);
        emit reqDone();
        return false;
    }

    m_syncing = true;
    m_leftForNow.clear();
    m_metFailures.clear();
    m_listed = noteInboxListing(listing.urls());
    WaybillList waybills;
    FormBList formBs;
    TicketsList tickets;
    QString formBFault;
    QString waybillFault;
    QSet<QString> remembered;
    for (const UrlItem &item : listing.urls()) {
        // The program closes: the run ends at its next document.
        if (stopBegun())
            break;
        const QString url = item.value(QStringLiteral("url"));
        // Nothing can come of it while it is listed.
        if (isSettled(url))
            continue;
        // A write of the handler that waits for another program's lock
        // gives way when the stop begins, whatever its road: the document
        // stays. Meanwhile it pauses now and then, so that the window (and
        // the user's way out) has its turn; the handler then takes the
        // document again, from its record once it has one.
        DbStopYield::Pauses pauses;
        bool yielded = false;
        for (;;) {
            const auto met = m_remembered.constFind(url);
            // A store that fails in a handler has told its reason: the
            // document stays, and the next run takes it again. Only the
            // handler's own failures count, not those of the work that the
            // UTM's waits let run.
            DbFailureTally failures;
            DbStopYield yielding(&pauses);
            if (met != m_remembered.cend()) {
                remembered.insert(url);
                // A copy: the handler may replace what is remembered.
                const InboxRecord record = met->record;
                retake(item, record, waybills, formBs, tickets);
            } else {
                dispatch(item, waybills, formBs, tickets);
            }
            if (yielding.paused() && giveTurnWhileLocked())
                continue;
            yielded = yielding.yielded();
            if (!yielded && failures.any())
                leaveForNow(url, QStringLiteral("ошибка базы данных"));
            break;
        }
        // Its turn is over: a later run fetches it again.
        m_fetchedNow.clear();
        if (yielded)
            break;
        // A form B without a reply id may be that of a waybill listed: one
        // the UTM did not give makes the waybill wait, not miss it.
        const InboxKind kind = inboxKind(url);
        if ((kind == InboxFormB_v2 || kind == InboxFormB) && formBFault.isNull()
            && item.value(QStringLiteral("guid")).isEmpty() && m_leftForNow.contains(url))
            formBFault = m_leftForNow.value(url);
        if ((kind == InboxWaybill_v3 || kind == InboxWaybill_v2 || kind == InboxWaybill)
            && waybillFault.isNull() && m_leftForNow.contains(url))
            waybillFault = m_leftForNow.value(url);
    }
    // The cheques that came during the last fetch go before the joining.
    giveTurn();
    // What was joined is stored whatever failed beside it; a document that
    // failed holds up only the waybills waiting for a form B (the joining
    // pairs none while one of the run's waybills or form Bs is missing,
    // as the missing one may be another version's). Once the
    // program closes nothing more is stored or asked of the UTM, which
    // could wait for the database or the UTM: each step looks at the stop
    // before each document, and what the run has not stored stays in the
    // UTM for the next one, and has not failed.
    if (!stopBegun()) {
        joinFormB(waybills, formBs, formBFault, waybillFault);
        storeWaybills(waybills);
        settleStoredFormBs(formBs, remembered);
        storeTickets(tickets);
    }
    if (stopBegun())
        qInfo().noquote() << QStringLiteral("Синхронизация прервана: программа завершает "
                                            "работу, остальные документы остаются в УТМ");
    // Left for a failure that may pass: taken again by the next run, from
    // its record as read when it has one. A verdict that nothing can come of
    // it, reached while something failed, is not trusted.
    for (auto it = m_leftForNow.cbegin(); it != m_leftForNow.cend(); ++it) {
        if (isSettled(it.key()))
            forgetDocument(it.key());
    }
    m_syncing = false;
    m_fetchedNow.clear();
    m_listed.clear();
    // A failure told once stays quiet while it lasts; gone, it is forgotten,
    // and told again should it come back.
    m_toldFailures = m_metFailures;

    emit reqDone();
    if (m_leftForNow.isEmpty()) {
        emit utmMessage(ServiceMessage::utmMessage(QString(), false));
        return true;
    }
    QStringList lines;
    for (auto it = m_leftForNow.cbegin(); it != m_leftForNow.cend(); ++it)
        lines << QStringLiteral("%1: %2").arg(it.key(), it.value());
    lines.sort();
    qWarning().noquote() << QStringLiteral("Синхронизация: в УТМ оставлено до следующей "
                                           "синхронизации документов: %1\n%2")
                                .arg(m_leftForNow.size())
                                .arg(lines.join(QLatin1Char('\n')));
    emit utmMessage(ServiceMessage::utmMessage(
        QStringLiteral("Не все документы загружены из УТМ (%1), повтор при следующей "
                       "синхронизации")
            .arg(m_leftForNow.size()),
        false));
    return false;
}

void UtmController::dispatch(const UrlItem &item, WaybillList &waybills, FormBList &formBs,
                             TicketsList &tickets)
{
    switch (inboxKind(item.value(QStringLiteral("url")))) {
    case InboxWaybill_v3:
        processWaybill_v3(item, waybills);
        break;
    case InboxWaybill_v2:
        processWaybill_v2(item, waybills);
        break;
    case InboxWaybill:
        fetchWaybill<GetWaybillRequest>(item, waybills);
        break;
    case InboxFormB_v2:
        processFormB_v2(item, formBs);
        break;
    case InboxFormB:
        fetchFormB<GetFormBRequest>(item, formBs);
        break;
    case InboxWaybillAct_v3:
        processIncomingAct_v3(item);
        break;
    case InboxWaybillAct_v2:
        processIncomingAct_v2(item);
        break;
    case InboxWaybillAct:
        processIncomingAct(item);
        break;
    case InboxCryptoTicket:
        processCryptoTicket(item);
        break;
    case InboxTicket:
        processTicket(item, tickets);
        break;
    case InboxRestsShop:
        processRestsShop(item);
        break;
    case InboxRests:
        processRests(item);
        break;
    case InboxRestBarcodes:
        processRestBarcodes(item);
        break;
    case InboxAp:
        processAp(item);
        break;
    case InboxPartner:
        processPartner(item);
        break;
    case InboxTtnHistory:
        processTtnHistoryReg(item);
        break;
    case InboxWaybillTicket:
    case InboxIgnored:
        // Left in the UTM: never fetched.
        break;
    }
}

void UtmController::retake(const UrlItem &item, const InboxRecord &record, WaybillList &waybills,
                           FormBList &formBs, TicketsList &tickets)
{
    if (std::holds_alternative<DeletionOwed>(record))
        deleteTaken(item.value(KeyItemUrl));
    else if (const auto *waybill = std::get_if<WaybillItem>(&record))
        takeWaybill(*waybill, waybills);
    else if (const auto *formB = std::get_if<FormBItem>(&record))
        takeFormB(item, *formB, formBs);
    else if (const auto *ticket = std::get_if<TicketItem>(&record))
        takeTicket(item, *ticket, tickets);
    else if (const auto *act = std::get_if<ActItem>(&record))
        takeIncomingAct(item, *act);
}

void UtmController::joinFormB(WaybillList &waybills, FormBList &formBs, const QString &formBFault,
                              const QString &waybillFault)
{
    // A form B a waybill was stored with (its row records it) is that
    // waybill's: it would fit a newer version of the document as well, which
    // would then be taken for the stored one. Listed again with it (the UTM
    // refused the waybill's deletion), the waybill takes it again; else it
    // goes to none (settleStoredFormBs lets it go once its waybill is).
    QVector<int> ownerOf(formBs.size(), -1);
    QVector<bool> storedWith(formBs.size(), false);
    // A registration stored with another copy of its version (EGAIS sent
    // it again): by form B, that version as stored, unreadable or not.
    QHash<int, WaybillItem> storedVersions;
    // By waybill, the registrations asked for again of the stored versions
    // it repeats.
    QVector<QStringList> copiesOfStored(waybills.size());
    {
        DbWaybillsController db;
        for (int w = 0; !m_askedAgain.isEmpty() && w < waybills.size(); ++w) {
            QList<int> versions;
            if (!db.findVersions(waybills.at(w), versions)) {
                // Unread, any may be: it takes none this run.
                copiesOfStored[w] << QString();
                continue;
            }
            for (int id : versions) {
                const WaybillItem stored = db.loadWaybill(id);
                if (stored.localId != id)
                    copiesOfStored[w] << QString();
                else if (m_askedAgain.contains(stored.wbrId)
                         && repeatsStored(waybills.at(w), stored))
                    copiesOfStored[w] << stored.wbrId;
            }
        }
        for (int i = 0; i < formBs.size(); ++i) {
            const QString owner = storedOwner(db, formBs.at(i));
            storedWith[i] = !owner.isNull();
            const int stored = storedWith.at(i) || formBs.at(i).wbRegId.isEmpty()
                ? -1
                : db.findByWbrId(formBs.at(i).wbRegId);
            if (stored > 0)
                storedVersions.insert(i, db.loadWaybill(stored));
            for (int w = 0; storedWith.at(i) && ownerOf.at(i) < 0 && w < waybills.size(); ++w) {
                // The same document still: the UTM may have numbered anew.
                if (waybills.at(w).utmUrl == owner && !ownerOf.contains(w)
                    && sameDocument(waybills.at(w), formBs.at(i)))
                    ownerOf[i] = w;
            }
        }
    }
    // The rest are paired by what they repeat of each other.
    WaybillList restWaybills;
    FormBList restFormBs;
    QVector<int> waybillAt;
    QVector<int> formBAt;
    QVector<QStringList> restCopies;
    for (int w = 0; w < waybills.size(); ++w) {
        if (!ownerOf.contains(w)) {
            waybillAt << w;
            restWaybills << waybills.at(w);
            restCopies << copiesOfStored.at(w);
        }
    }
    QHash<int, WaybillItem> restStored;
    for (int i = 0; i < formBs.size(); ++i) {
        if (!storedWith.at(i)) {
            if (storedVersions.contains(i))
                restStored.insert(formBAt.size(), storedVersions.value(i));
            formBAt << i;
            restFormBs << formBs.at(i);
        }
    }
    const FormBPairing rest = pairFormBs(restWaybills, restFormBs, !waybillFault.isNull(),
                                         !formBFault.isNull(), restStored, restCopies);
    FormBPairing pairing;
    pairing.formB.fill(-1, waybills.size());
    pairing.ambiguous.fill(false, waybills.size());
    pairing.taken = storedWith;
    for (int i = 0; i < formBs.size(); ++i) {
        if (ownerOf.at(i) >= 0)
            pairing.formB[ownerOf.at(i)] = i;
    }
    for (int k = 0; k < waybillAt.size(); ++k) {
        const int found = rest.formB.at(k);
        pairing.formB[waybillAt.at(k)] = found < 0 ? -1 : formBAt.at(found);
        pairing.ambiguous[waybillAt.at(k)] = rest.ambiguous.at(k);
    }
    for (int k = 0; k < formBAt.size(); ++k)
        pairing.taken[formBAt.at(k)] = rest.taken.at(k);
    QVector<bool> taken = pairing.taken;

    WaybillList joined;
    for (int w = 0; w < waybills.size(); ++w) {
        WaybillItem &waybill = waybills[w];
        int found = pairing.formB.at(w);
        if (found < 0 && pairing.ambiguous.at(w) && !waybillFault.isNull()) {
            // Another version may be the one the UTM did not give: taken
            // again by the next run.
            reportOnce(waybill.utmUrl,
                       QStringLiteral("Накладная %1 остается в УТМ: другая накладная не "
                                      "загружена из УТМ (%2)")
                           .arg(waybill.number, waybillFault));
            leaveForNow(waybill.utmUrl, QStringLiteral("другая накладная не загружена"));
            continue;
        }
        if (found < 0 && pairing.ambiguous.at(w) && !formBFault.isNull()) {
            // The form B that did not come may be its own, and the one it
            // could take another version's.
            reportOnce(waybill.utmUrl,
                       QStringLiteral("Накладная %1 остается в УТМ: справка Б не загружена из "
                                      "УТМ (%2)")
                           .arg(waybill.number, formBFault));
            leaveForNow(waybill.utmUrl, QStringLiteral("справка Б не загружена"));
            continue;
        }
        if (found < 0 && pairing.ambiguous.at(w)) {
            // Pairing by list order could give a version the lines of
            // another: both wait for a listing that tells them apart.
            reportOnce(waybill.utmUrl,
                       QStringLiteral("Версии накладной %1 не различить по справкам Б: накладная "
                                      "остается в УТМ")
                           .arg(waybill.number));
            continue;
        }
        // None agrees with its lines: the form B of the same document, if
        // any, tells which lines it lacks.
        for (int i = 0; found < 0 && i < formBs.size(); ++i) {
            if (!taken.at(i) && sameDocument(waybill, formBs.at(i))
                && !linesAgree(waybill, formBs.at(i))) {
                found = i;
                taken[i] = true;
            }
        }
        if (found < 0 && !formBFault.isNull()) {
            // Its form B may be the one the UTM did not give: both are
            // taken again by the next run.
            reportOnce(waybill.utmUrl,
                       QStringLiteral("Справка Б для накладной %1 не загружена из УТМ: %2")
                           .arg(waybill.number, formBFault));
            leaveForNow(waybill.utmUrl, QStringLiteral("справка Б не загружена"));
            continue;
        }
        if (found < 0) {
            // Waits for its form B: the listing that brings it is a new one.
            reportOnce(waybill.utmUrl,
                       QStringLiteral("Не найдена справка Б для накладной %1").arg(waybill.number));
            continue;
        }
        FormBItem formB = formBs.at(found);
        waybill.wbrId = formB.wbRegId;
        waybill.utmFormbUrl = formB.utmUrl;
        bool complete = true;
        for (WaybillPositionItem &position : waybill.positions) {
            const FormBPositionItem *entry = formB.findPosition(position.identity);
            if (!entry) {
                reportOnce(waybill.utmUrl,
                           QStringLiteral("Не найдена позиция %1 в справке Б для накладной %2")
                               .arg(position.identity, formB.wbNumber));
                complete = false;
                continue;
            }
            position.currFormBRegId = entry->formBRegId;
        }
        if (complete)
            joined.append(waybill);
    }
    waybills = joined;
    // The form Bs left are those no waybill of the run took.
    FormBList left;
    for (int i = 0; i < formBs.size(); ++i) {
        if (!taken.at(i) || (storedWith.at(i) && ownerOf.at(i) < 0))
            left.append(formBs.at(i));
    }
    formBs = left;
}

void UtmController::storeWaybills(const WaybillList &waybills)
{
    DbWaybillsController db;
    for (WaybillItem waybill : waybills) {
        if (stopBegun())
            return;
        // Stored (and committed) first, with the link from the version it
        // replaces: only then may the UTM let it go. A write that failed
        // past the row (the link, the consignee's name) keeps it there too:
        // deleted, nothing would ever write it again. The next run finds the
        // row and the older version still unlinked, as it does when the
        // system ends the run while a write waits for another program's
        // lock.
        // Written while it gives way to the stop, as the rest of it.
        DbStopYield yielding;
        // Another program's lock makes the store pause now and then, so that
        // the window (and the user's way out) has its turn; then it runs
        // again, the row it may have stored found again by its
        // registration id.
        DbStopYield::Pauses pauses;
        int id = -1;
        bool stored = false;
        bool linked = false;
        QList<int> replaced;
        for (;;) {
            DbFailureTally failures;
            DbStopYield attempt(&pauses);
            id = db.saveIncomingWaybill(waybill);
            stored = id > 0 && !failures.any();
            replaced.clear();
            // Linked by EGAIS's registration order, not by the order of
            // storing: a newer version may be stored first.
            if (stored) {
                waybill.localId = id;
                db.linkVersions(waybill, &replaced);
            }
            linked = stored && !failures.any();
            if (attempt.paused() && giveTurnWhileLocked())
                continue;
            if (attempt.yielded())
                return;
            break;
        }
        if (!stored) {
            qWarning().noquote()
                << QStringLiteral("Накладная %1 не сохранена, остается в УТМ").arg(waybill.utmUrl);
            leaveForNow(waybill.utmUrl, QStringLiteral("не сохранена в базе"));
            continue;
        }
        if (!linked) {
            qWarning().noquote() << QStringLiteral("Накладная %1 не связана с прежней версией, "
                                                   "остается в УТМ")
                                        .arg(waybill.utmUrl);
            leaveForNow(waybill.utmUrl, QStringLiteral("не сохранена в базе"));
            continue;
        }
        m_askedAgain.remove(waybill.wbrId);
        for (int olderId : replaced) {
            WaybillItem older = db.loadWaybill(olderId);
            if (older.localId == olderId)
                handOn([&] { emit wbrIdAssigned(older); });
        }
        // The form B goes only with its waybill: alone, the waybill would
        // find no form-B data at any later run. The next run fetches both
        // again, or the form B alone once the UTM has let the waybill go
        // (settleStoredFormBs), as it does when the stop begins while the
        // UTM is deleting the waybill.
        if (stopBegun())
            return;
        if (!runDeleteItem(waybill.utmUrl)) {
            forgetDocument(waybill.utmFormbUrl);
            continue;
        }
        if (stopBegun())
            return;
        if (!waybill.utmFormbUrl.isEmpty())
            deleteTaken(waybill.utmFormbUrl);
    }
}

bool UtmController::giveTurnWhileLocked()
{
    DbReportGroup::handleEventsApart();
    // The registers' cheques too: the lock may outlast many exchanges.
    giveTurn();
    return !stopBegun();
}

void UtmController::settleStoredFormBs(const FormBList &formBs, const QSet<QString> &remembered)
{
    DbWaybillsController db;
    for (const FormBItem &formB : formBs) {
        if (stopBegun())
            return;
        if (remembered.contains(formB.utmUrl))
            continue;
        // Left behind when the UTM let its waybill go but not it; its
        // waybill still listed goes the normal road with it.
        const QString owner = storedOwner(db, formB);
        if (owner.isNull() || m_listed.contains(owner))
            continue;
        qDebug().noquote() << QStringLiteral(
                                  "Справка Б %1 на сохраненную накладную %2 удаляется из УТМ")
                                  .arg(formB.utmUrl, formB.wbNumber);
        deleteTaken(formB.utmUrl);
    }
}

QString UtmController::storedOwner(DbWaybillsController &db, const FormBItem &formB) const
{
    const int id = formB.wbRegId.isEmpty() ? -1 : db.findByWbrId(formB.wbRegId);
    if (id <= 0)
        return QString();
    const WaybillItem waybill = db.loadWaybill(id);
    // Only the very form B the waybill was stored with: one that EGAIS sent
    // again, with the waybill sent again, waits for that waybill.
    if (waybill.localId != id || waybill.utmFormbUrl != formB.utmUrl)
        return QString();
    return waybill.utmUrl.isNull() ? QStringLiteral("") : waybill.utmUrl;
}
