// TessarinCore: the UTM session and its gate, the queries, the deferred
// sending's turn in each session and the clean-up of old documents in the UTM.

#include "core/tessarincore.h"

#include "core/tessarincore_p.h"
#include "db/dbactscontroller.h"
#include "db/dbactticketscontroller.h"
#include "db/dbpersonscontroller.h"
#include "db/dbproductscontroller.h"
#include "db/dbreportgroup.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstopyield.h"
#include "db/dbstorecontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/dbwaybillticketscontroller.h"
#include "errors/commonerror.h"
#include "settings/settings.h"

#include <QDebug>
#include <QScopeGuard>

#include <functional>
#include <utility>

namespace {

// A stock query within this time of the last one is refused.
const quint32 StoreQueryGapS = 3600;

// The completion queries for organisations and products wait this long.
const quint32 CompletionQueryGapS = 2400;

const int TargetInfoVersion = UtmInfoVersion3;

// Asks the UTM about each incomplete item, at most once in the gap since the
// last time; a failed query does not stop the rest, the program's stop
// does. Whether every item was asked (only then is the time stamped: the
// next start asks about the rest of a run cut short).
bool askAboutIncomplete(const QDateTime &last, const std::function<QStringList()> &load,
                        const std::function<void(const QString &)> &ask,
                        const std::function<bool()> &stopping)
{
    if (last.isValid() && secondsSince(last) < CompletionQueryGapS)
        return false;
    const QStringList items = load();
    for (const QString &item : items) {
        if (stopping())
            return false;
        ask(item);
    }
    return !items.isEmpty();
}

} // namespace

void TessarinCore::restartUtmTimer()
{
    if (!isStopping())
        m_utmTimer->start();
}

void TessarinCore::utmSession()
{
    m_utmTimer->stop();
    if (isStopping())
        return;
    // Needs neither the UTM nor the gate: whatever they say, what the UTM
    // answered reaches the rows.
    storeOwedWrites();
    // A session can be started while a request of another waits in its
    // event loop (something restarted the timer): it follows one interval
    // later instead of running inside it.
    if (m_utmController->isBusy()) {
        qDebug() << "Сеанс связи с УТМ отложен: идёт обмен с УТМ";
        restartUtmTimer();
        return;
    }
    // The boxes its steps raise, within an exchange or between two, open
    // once the session as a whole has returned: a box's own loop would run
    // the boxes held from earlier steps, and keep the later steps (and the
    // registers' cheques that wait for them) waiting for the user.
    CommonError::Deferral dialogsWait;
    // An unwritable database fails each step the same way: one window a text.
    DbReportGroup reports;
    checkUtmInfo();
    if (isWorkAllowed()) {
        // The documents whose sending nobody can confirm are told with the
        // session's other reports, through the gate.
        const std::function<void()> steps[] = {
            [this] { getInboxItemsCount(); },      [this] { sendDeferredActs(); },
            [this] { sendDeferredWaybills(); },    [this] { queryIncompletePersons(); },
            [this] { queryIncompleteProducts(); }, [this] { queryStoreByTimer(); },
            [this] { checkInfoVersion(); },        [this] { tellUnconfirmed(); },
        };
        // A stop during a step lets its exchange finish; no later step begins,
        // nor after a signal that came while a step's write held the thread.
        // Each step asks the gate as it is when it begins: a cheque that
        // waited for a step's exchange and that the database refused closes
        // it mid-way, and nothing more goes to the UTM nor is reported.
        for (const std::function<void()> &step : steps) {
            if (isStopping() || !isWorkAllowed())
                break;
            step();
        }
    }
    if (!isStopping())
        startQueueWhenDue();
    emit stateChanged(*m_serviceState);
    restartUtmTimer();
}

void TessarinCore::checkUtmInfo()
{
    // The page's own outcome (a box that opens once the exchange has ended
    // may run another exchange, whose error state is not this one's),
    // recorded within the exchange: the cheques that waited for it go
    // through the gate it sets, never to a UTM it has just shown foreign.
    bool recorded = false;
    const auto record = [this, &recorded](const UtmInfo &info) {
        recorded = true;
        const bool online = info.isValid();
        m_serviceState->setUtmOnline(online);
        if (online) {
            Settings settings;
            Settings::setLastUtmInfo(info);
            settings.save();
        }
        // Only an answering UTM tells whose it is.
        m_serviceState->setFsrarIdMismatch(online && info.fsrarId() != Settings::fsrarId());
    };
    const UtmInfo info = m_utmController->getUtmInfo(record);
    // Refused without an exchange: no page was read.
    if (!recorded)
        record(info);
}

bool TessarinCore::isWorkAllowed()
{
    return workRefusal().isEmpty();
}

QString TessarinCore::workRefusal() const
{
    if (m_serviceState->isUtmOnline()) {
        const QString utmId = Settings::lastUtmInfo().fsrarId();
        const QString ours = Settings::fsrarId();
        if (utmId != ours)
            return QStringLiteral("Работа с УТМ запрещена: ФСРАР ID УТМ \"%1\" не совпадает с "
                                  "ФСРАР ID организации \"%2\" в настройках")
                .arg(utmId, ours);
    }
    if (m_serviceState->isWorkRefused())
        return QStringLiteral("Работа с УТМ запрещена до перезапуска программы: чек, принятый "
                              "УТМ, не записан в базу данных");
    return QString();
}

void TessarinCore::processDenyReason()
{
    if (!m_serviceState->isUtmOnline()) {
        internalServiceError(ServiceError::utmError(QStringLiteral("Нет связи с УТМ")));
        return;
    }
    if (m_serviceState->isWorkRefused())
        qWarning() << "Терминал заблокирован";
}

void TessarinCore::getInboxItemsCount()
{
    bool read = false;
    const UrlItems items = m_utmController->getResponses(true, &read);
    // Without the synchronisation the count must stay, or the documents
    // would not be looked at again.
    if (!read || isStopping())
        return;
    DbSettingsController settings;
    const int count = items.size();
    const int difference = count - settings.lastUtmItemsCount();
    m_serviceState->setUtmNewItemsCount(difference);
    // The stored count may be stale (the program stopped before the session
    // that corrects it), and arrivals can balance deletions: the count alone
    // would then hide new documents for good. A URL listed with another
    // reply id names another document.
    QStringList urls;
    for (const UrlItem &item : items)
        urls << item.value(QStringLiteral("url")) + QLatin1Char('\n')
                + item.value(QStringLiteral("guid"));
    urls.sort();
    const bool listingChanged = !m_inboxListingSeen || urls != m_inboxListing;
    bool synced = true;
    if (difference != 0) {
        qDebug().noquote()
            << QStringLiteral("Изменение количества документов в УТМ: %1").arg(difference);
        synced = syncDocuments();
    } else if (listingChanged && count > 0) {
        qDebug().noquote() << QStringLiteral("Изменился состав документов в УТМ");
        synced = syncDocuments();
    }
    // Seen only once synchronised, every document taken in or left for good
    // reason: one that did not get through, or left a document for a
    // failure that may pass, looks again next time, whatever the count says
    // then. Nor while a document the UTM took waits for its guid to be
    // stored: what EGAIS answered to it (its tickets, a waybill's
    // registration) names no document until then, and is left as no one's.
    m_inboxListing = urls;
    m_inboxListingSeen = synced && !m_postings.hasUnstored();
    // The program closes: the write could wait for another program's lock,
    // and the next start looks at the whole listing anyway.
    if (isStopping())
        return;
    // Every document the synchronisation deleted lowered the stored count;
    // putting the count from before it back makes the next session look again.
    // Waiting for another program's lock, it gives way to the end of the run;
    // meanwhile it pauses now and then, as the synchronisation's stores do,
    // so that the window (and the user's way out) has its turn.
    DbStopYield::Pauses pauses;
    for (;;) {
        DbStopYield attempt(&pauses);
        settings.setLastUtmItemsCount(count);
        if (!attempt.paused())
            break;
        DbReportGroup::handleEventsApart();
        if (isStopping())
            break;
    }
}

void TessarinCore::forgetInboxListing()
{
    m_inboxListingSeen = false;
}

bool TessarinCore::syncDocuments()
{
    if (!isWorkAllowed() || m_utmController->isBusy() || isStopping())
        return false;
    return m_utmController->syncDocuments();
}

void TessarinCore::sendDeferredActs()
{
    if (!m_serviceState->isUtmOnline())
        return;
    DbActsController acts;
    ActItem act;
    if (!acts.loadDeferredAct(act) || settleOwed(PostingLedger::Act, quint32(act.localId)))
        return;
    const quint32 id = quint32(act.localId);
    if (!showsAsSent(act))
        return;
    const QString sending = QStringLiteral("Отправляю в УТМ отложенный акт с ID %1").arg(id);
    qDebug().noquote() << sending;
    emit serviceMessage(ServiceMessage::coreMessage(sending, true));
    // Every road that tells no verdict of its own ends the busy text with an
    // empty, not busy message, as a deferred waybill's does.
    bool verdictTold = false;
    const auto endBusyText = qScopeGuard([this, &verdictTold] {
        if (!verdictTold)
            emit serviceMessage(ServiceMessage::coreMessage(QString()));
    });
    // A cheque the database refused meanwhile closes the gate, and the act
    // keeps its state for a later session.
    if (!isWorkAllowed()) {
        qDebug().noquote() << QStringLiteral("Отложенный акт с ID %1 не отправлен: работа с УТМ "
                                             "запрещена")
                                  .arg(id);
        return;
    }
    const PostingLedger::Posting posting = postingAct(id);
    // The busy text ends before the error, which the status line keeps.
    const auto endBeforeError = [this, &verdictTold] {
        verdictTold = true;
        emit serviceMessage(ServiceMessage::coreMessage(QString()));
    };
    if (!markSent(PostingLedger::Act, id, endBeforeError))
        return;
    bool stored = false;
    // Kept until the UTM's answer settles it (showsAsSent judged it so).
    const QPair<int, quint32> shownKey(PostingLedger::Act, id);
    m_deferredShown.insert(shownKey, shownOf(act));
    const UtmController::Posted posted = postAct(act, act.utmState, &stored, endBeforeError);
    if (posted == UtmController::Posted::Accepted || posted == UtmController::Posted::Refused)
        m_deferredShown.remove(shownKey);
    if (posted == UtmController::Posted::Accepted) {
        act.utmState = UtmStoredItem::ProcessedInUtm;
        qDebug().noquote() << QStringLiteral("Акт отправлен, присвоен GUID %1").arg(act.guid);
        if (stored) {
            verdictTold = true;
            emit serviceMessage(ServiceMessage::coreMessage(QStringLiteral("Акт отправлен")));
        }
    } else if (posted == UtmController::Posted::Refused) {
        act.utmState = UtmStoredItem::SendFailed;
        verdictTold = true;
        emit serviceMessage(
            ServiceMessage::coreMessage(QStringLiteral("Акт помечен как ошибочный")));
        qDebug() << "Ошибка отправки, акт помечен как ошибочный";
    }
    reportServerActPosted(act, posted);
}

void TessarinCore::sendDeferredWaybills()
{
    if (!isWorkAllowed())
        return;
    WaybillItem waybill;
    if (!DbWaybillsController().loadDeferredWaybill(waybill)
        || settleOwed(PostingLedger::Waybill, quint32(waybill.localId)))
        return;
    const QString sending
        = QStringLiteral("Отправляю в УТМ отложенную накладную с ID %1").arg(waybill.localId);
    qDebug().noquote() << sending;
    emit serviceMessage(ServiceMessage::coreMessage(sending, true));
    // The busy text ends once, before the first error of the send, which the
    // status line keeps; otherwise once the send is over.
    bool ended = false;
    const auto endBusyText = [this, &ended] {
        if (!std::exchange(ended, true))
            emit serviceMessage(ServiceMessage::coreMessage(QString()));
    };
    const int result = sendWaybill(quint32(waybill.localId), nullptr, endBusyText);
    if (result == UtmStoredItem::NotInDatabase) {
        endBusyText();
        emit serviceError(ServiceError::databaseError(
            QStringLiteral("Ошибка БД при попытке отправить отложенную накладную: ID не найден")));
        return;
    }
    reportServerWaybillSent(quint32(waybill.localId), result);
    endBusyText();
}

void TessarinCore::queryIncompletePersons()
{
    DbSettingsController settings;
    const bool asked
        = askAboutIncomplete(
            settings.lastQueryIncompletePersonsDate(),
            [] { return DbPersonsController().loadIncompletePersons(); },
            [this](const QString &id) {
                qDebug().noquote()
                    << QStringLiteral("Информация о персоне с ClientRegId %1 неполная").arg(id)
                    << QStringList{QStringLiteral("Посылаю запрос")};
                m_utmController->queryOrganization(QStringLiteral("СИО"), id);
            },
            [this] { return isStopping(); });
    if (asked)
        settings.setLastQueryIncompletePersonsDate(QDateTime::currentDateTime());
}

void TessarinCore::queryIncompleteProducts()
{
    DbSettingsController settings;
    const bool asked
        = askAboutIncomplete(
            settings.lastQueryIncompleteProductsDate(),
            [] { return DbProductsController().loadIncompleteProducts(); },
            [this](const QString &code) {
                qDebug().noquote()
                    << QStringLiteral("Информация о продукте с алкокодом %1 неполная").arg(code)
                    << QStringList{QStringLiteral("Не задан производитель"),
                                   QStringLiteral("Посылаю запрос")};
                m_utmController->queryProduction(QStringLiteral("КОД"), code);
            },
            [this] { return isStopping(); });
    if (asked)
        settings.setLastQueryIncompleteProductsDate(QDateTime::currentDateTime());
}

void TessarinCore::queryStoreByTimer()
{
    Settings appSettings;
    const quint64 intervalS = quint64(Settings::utmUpdateStoreInterval()) * 3600;
    if (intervalS == 0)
        return;
    DbSettingsController settings;
    const QDateTime last = settings.lastScheduledStoreUpdate();
    if (last.isValid() && secondsSince(last) <= intervalS)
        return;
    qDebug() << "Запрос склада по таймеру";
    if (queryStore())
        settings.setLastScheduledStoreUpdate(QDateTime::currentDateTime());
}

bool TessarinCore::queryStore()
{
    qDebug() << "Запрос остатков";
    DbSettingsController settings;
    const QDateTime last = settings.lastQueryAllRestsRequest();
    if (last.isValid() && secondsSince(last) < StoreQueryGapS) {
        internalServiceError(
            ServiceError::coreError(QStringLiteral("Слишком частые запросы остатков")));
        return false;
    }
    if (!isWorkAllowed()) {
        qWarning() << "Запрос не может быть выполнен";
        processDenyReason();
        return false;
    }
    // A query that never went out is no query: nothing is stamped, so the
    // user may retry at once and the upload does not wait for its replies.
    // Refused while another exchange waits (or the program closes), it is
    // told to its caller, not taken for the UTM's failure.
    if (isStopping() || m_utmController->isBusy()) {
        const QString text = QStringLiteral("Запрос остатков не выполнен: %1")
                                 .arg(isStopping() ? QStringLiteral("программа завершает работу")
                                                   : QStringLiteral("идёт другой обмен с УТМ"));
        qWarning().noquote() << text;
        emit serviceMessage(ServiceMessage::coreMessage(text));
        return false;
    }
    if (!m_utmController->queryAllRests()) {
        internalServiceError(ServiceError::utmError(QStringLiteral("Запрос не выполнен")));
        return false;
    }
    DbStoreController().setStoreState(1);
    settings.setLastQueryAllRestsRequest(QDateTime::currentDateTime());
    return true;
}

void TessarinCore::checkInfoVersion()
{
    DbSettingsController settings;
    if (settings.infoVersion() == TargetInfoVersion)
        return;
    qDebug().noquote() << QStringLiteral("Текущая версия документооборота 2")
                       << QStringList{QStringLiteral("Запрос перехода на 3 версию...")};
    if (m_utmController->setInfoVersion(TargetInfoVersion)) {
        settings.setInfoVersion(TargetInfoVersion);
        qDebug() << "Успешно, установлена 3 версия документооборота";
    } else {
        qWarning() << "Ошибка перехода на 3 версию";
    }
}

void TessarinCore::setUtmInfoVersion(UtmInfoVersion version)
{
    const QString text = QStringLiteral("Смена версии документооборота на %1").arg(int(version));
    qDebug().noquote() << text;
    if (m_utmController->setInfoVersion(int(version))) {
        DbSettingsController().setInfoVersion(int(version));
        emit serviceMessage(ServiceMessage::coreMessage(text));
    }
}

void TessarinCore::internalUtmRequestDone()
{
    m_serviceState->setUtmLastResponseTime(m_utmController->lastRequestTime());
    emit utmRequestDone();
}

void TessarinCore::utmOnline()
{
    m_serviceState->setUtmOnline(true);
    emit stateChanged(*m_serviceState);
}

void TessarinCore::utmOffline()
{
    m_serviceState->setUtmOnline(false);
    emit stateChanged(*m_serviceState);
}

void TessarinCore::cleanUtm()
{
    Settings settings;
    if (!Settings::cleanDocs())
        return;
    DbWaybillsController waybills;
    QList<WaybillItem> expired;
    if (!waybills.loadExpiredUtmUrls(expired))
        return;
    qDebug() << "Очистка УТМ от устаревших документов";

    // A URL is emptied only once the UTM has deleted it; a failed delete
    // (reported by the UTM controller) leaves the row for a later clean-up.
    const auto drop = [this](const QString &url, const QString &what, quint32 id,
                             const std::function<void()> &clear) {
        if (url.isEmpty() || !m_utmController || !m_utmController->deleteItem(url))
            return;
        qDebug().noquote() << what.arg(id) << QStringList{QStringLiteral("URL %1").arg(url)};
        clear();
    };
    DbWaybillTicketsController waybillTickets;
    DbActsController acts;
    DbActTicketsController actTickets;
    for (const WaybillItem &waybill : expired) {
        const quint32 waybillId = quint32(waybill.localId);
        TicketsList tickets;
        waybillTickets.loadTicketUrls(tickets, waybill.localId);
        for (const TicketItem &ticket : tickets) {
            drop(ticket.utmUrl, QStringLiteral("Удален из УТМ тикет на накладную с id %1"),
                 quint32(ticket.localId),
                 [&] { waybillTickets.clearUtmUrl(quint32(ticket.localId)); });
        }
        QList<ActItem> waybillActs;
        acts.loadActUrls(waybillActs, waybill.localId);
        for (const ActItem &act : waybillActs) {
            TicketsList onAct;
            actTickets.loadTicketUrls(onAct, quint32(act.localId));
            for (const TicketItem &ticket : onAct) {
                drop(ticket.utmUrl, QStringLiteral("Удален из УТМ тикет на акт с id %1"),
                     quint32(ticket.localId),
                     [&] { actTickets.clearUtmUrl(quint32(ticket.localId)); });
            }
            drop(act.utmUrl, QStringLiteral("Удален из УТМ акт на накладную с id %1"),
                 quint32(act.localId), [&] { acts.clearUtmUrl(quint32(act.localId)); });
        }
        drop(waybill.utmUrl, QStringLiteral("Удалена из УТМ накладная с id %1"), waybillId,
             [&] { waybills.clearUtmUrl(waybillId); });
        drop(waybill.utmFormbUrl, QStringLiteral("Удалена из УТМ справка Б к накладной с id %1"),
             waybillId, [&] { waybills.clearFormBUrl(waybillId); });
    }
}
