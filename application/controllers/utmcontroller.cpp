// UtmController: one exchange at a time and its errors, the folder listings,
// fetching and deleting an entry. Each other road has a utmcontroller_*.cpp.

#include "controllers/utmcontroller.h"

#include "controllers/utmcontroller_p.h"
#include "db/dbreportgroup.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstopyield.h"
#include "requests/commonurlrequest.h"
#include "requests/deleterequest.h"
#include "requests/getqueriesrequest.h"
#include "requests/getresponseitemrequest.h"
#include "requests/getresponsesrequest.h"
#include "requests/getutminforequest.h"
#include "requests/setinfoversion.h"
#include "settings/settings.h"
#include "transport/utmtransport.h"

#include <QDebug>
#include <QUrl>
#include <QXmlStreamReader>

#include <utility>

namespace {

const QString ProgressQueryInbox = QStringLiteral("Запрос входящих...");

const QString ProgressQueryOutbox = QStringLiteral("Запрос исходящих...");

const QString ProgressLoad = QStringLiteral("Загрузка документа...");

const QString ProgressDelete = QStringLiteral("Удаление документа...");

// The UTM's folder of documents that wait for the workstation.
const QString InboxPath = QStringLiteral("/opt/out/");

bool isWholeXml(const QString &text)
{
    QXmlStreamReader reader(text);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

} // namespace

UtmController::UtmController(QObject *parent)
    : CommandUtmController(parent)
{
}

UtmController::~UtmController() = default;

UtmController::ErrorState UtmController::errorState() const
{
    ErrorState state;
    state.code = m_errorCode;
    state.text = m_errorText;
    state.requestTime = m_lastRequestTime;
    return state;
}

void UtmController::setErrorState(const ErrorState &state)
{
    m_errorCode = state.code;
    m_errorText = state.text;
    m_lastRequestTime = state.requestTime;
}

void UtmController::beginStop()
{
    m_stopping = true;
}

void UtmController::refuse(const char *operation)
{
    const QString reason = m_stopping ? QStringLiteral("программа завершает работу")
                                      : QStringLiteral("идёт другой обмен с УТМ");
    qWarning().noquote() << QStringLiteral("Запрос к УТМ (%1) не выполнен: %2")
                                .arg(QLatin1String(operation), reason);
    if (m_depth > 0 && !m_refusalShown) {
        m_runningError = errorState();
        m_refusalShown = true;
    }
    // The caller reads hasError() next: nothing went to the UTM. The UTM has
    // not failed, so this is not the UTM's error the core records (the
    // service state the maker's server reads).
    m_errorCode = 0;
    m_errorText = QStringLiteral("Запрос не выполнен");
}

void UtmController::restoreRunningError()
{
    if (!m_refusalShown)
        return;
    setErrorState(m_runningError);
    m_refusalShown = false;
}

void UtmController::emitIdle()
{
    const ErrorState ended = errorState();
    emit idle();
    setErrorState(ended);
}

void UtmController::giveTurn()
{
    if (m_depth == 0 || m_turnAt >= 0 || !m_exchanged || stopBegun())
        return;
    // What the operation reads back after its next exchange is its own: a
    // cheque's exchange sets the error state anew.
    const ErrorState running = errorState();
    const QString postRefusal = m_postRefusal;
    const bool refusalShown = std::exchange(m_refusalShown, false);
    const ErrorState shownFor = m_runningError;
    m_turnAt = m_depth;
    {
        // The cheques are work of their own: their database failures are not
        // the operation's, nor do its yields to the stop cover their writes.
        DbReportGroup apart;
        emit turn();
    }
    m_turnAt = -1;
    setErrorState(running);
    m_postRefusal = postRefusal;
    m_refusalShown = refusalShown;
    m_runningError = shownFor;
}

void UtmController::resetError()
{
    // A new request replaces whatever a refusal left for its caller.
    m_refusalShown = false;
    m_errorCode = -1;
    m_errorText.clear();
    m_lastRequestTime = QDateTime::currentDateTime();
}

void UtmController::prepareError(qint32 code, const QString &text, bool flag)
{
    Q_UNUSED(flag)
    recordError(code, text);
    emit utmError(ServiceError::utmError(text));
}

void UtmController::recordError(qint32 code, const QString &text)
{
    m_errorCode = code < 0 ? 0 : code;
    m_errorText = text;
    qWarning().noquote() << QStringLiteral("Ошибка транспорта УТМ: (%1) %2").arg(code).arg(text);
}

void UtmController::reportOnce(const QString &document, const QString &text)
{
    const QPair<QString, QString> failure(document, text);
    m_metFailures.insert(failure);
    if (m_toldFailures.contains(failure)) {
        recordError(0, text);
        return;
    }
    m_toldFailures.insert(failure);
    prepareError(0, text, false);
}

void UtmController::leaveForNow(const QString &url, const QString &reason)
{
    if (!m_syncing || m_leftForNow.contains(url))
        return;
    qWarning().noquote() << QStringLiteral(
                                "Документ %1 оставлен в УТМ до следующей синхронизации: %2")
                                .arg(url, reason);
    m_leftForNow.insert(url, reason);
}

void UtmController::remember(const QString &url, const InboxRecord &record)
{
    if (m_syncing)
        m_remembered.insert(url, Remembered{m_listed.value(url), record});
}

bool UtmController::isSettled(const QString &url) const
{
    const auto met = m_remembered.constFind(url);
    return met != m_remembered.cend() && std::holds_alternative<Settled>(met->record);
}

void UtmController::forgetDocument(const QString &url)
{
    m_remembered.remove(url);
}

void UtmController::forgetInbox()
{
    m_remembered.clear();
    emit inboxForgotten();
}

QHash<QString, QString> UtmController::noteInboxListing(const UrlItems &listing)
{
    // Whose a waybill is was decided for the organisation of its run.
    const QString organisation = Settings::fsrarId();
    if (organisation != m_rememberedFor) {
        forgetInbox();
        m_rememberedFor = organisation;
    }
    QHash<QString, QString> listed;
    for (const UrlItem &item : listing)
        listed.insert(item.value(KeyItemUrl), item.value(KeyItemGuid));
    // Listed with another reply id, the URL names another document: the UTM
    // has begun its numbering anew.
    for (auto it = m_remembered.begin(); it != m_remembered.end();) {
        const auto now = listed.constFind(it.key());
        if (now != listed.cend() && *now == it->replyId)
            ++it;
        else
            it = m_remembered.erase(it);
    }
    return listed;
}

void UtmController::noteUtmInfo(const UtmInfo &info)
{
    // A UTM set up again, or whose database was reset, numbers its
    // documents anew: a URL remembered may name another document. It is
    // unreachable meanwhile, or comes back of another version or key.
    if (!info.isValid()) {
        forgetInbox();
        return;
    }
    const QString utm = QStringList{info.version(), info.buildNumber(), info.rsaId(),
                                    info.pkiCertExpDate().toString(Qt::ISODate),
                                    info.gostCertExpDate().toString(Qt::ISODate)}
                            .join(QLatin1Char('\n'));
    if (utm != m_rememberedUtm) {
        forgetInbox();
        m_rememberedUtm = utm;
    }
}

QString UtmController::replyFault(const AbstractRequest &request, const Road &road)
{
    // Whole, but not the answer asked for: the UTM's own words are told. A
    // reply broken off before its url is a broken reply.
    if (!request.replyComplete() && !request.replyRefusal().isEmpty()
        && isWholeXml(request.replyText()))
        return QStringLiteral("УТМ не принял запрос: %1").arg(request.replyRefusal());
    if (!request.replyComplete()
        || (road.xmlReply && !request.replyReadWhole() && !isWholeXml(request.replyText())))
        return QStringLiteral("Ответ УТМ неполон или повреждён");
    return QString();
}

bool UtmController::exchange(AbstractRequest &request, const Road &road,
                             const std::function<bool()> &settle)
{
    // The cheques that came while the operation's last exchange (and the
    // store after it) ran go first: a register waits for one exchange, not
    // for a whole synchronisation. The stop may begin meanwhile.
    if (road.turn)
        giveTurn();
    // Nothing new goes to the UTM once the program closes, also when the
    // system's signal came while a write held the thread: the caller takes
    // it as an exchange the stop gave up, and what it would have sent or
    // deleted stays for the next run.
    if (stopBegun()) {
        qInfo().noquote() << QStringLiteral("Запрос к УТМ не начат: программа завершает работу");
        m_errorCode = 0;
        m_errorText = QStringLiteral("Запрос не выполнен");
        if (road.failed)
            road.failed(Failure::GivenUp);
        return false;
    }
    if (!road.progress.isNull() && !road.announced)
        emit utmMessage(ServiceMessage::utmMessage(road.progress, true));
    resetError();

    // The request has shown its own reason (a missing parameter, a template
    // that cannot be read); there is no exchange to record.
    if (road.prepare && !request.prepare()) {
        emit reqDone();
        // Nothing went to the UTM: the busy text begun for it ends here.
        if (!road.progress.isNull())
            emit utmMessage(ServiceMessage::utmMessage(QString(), false));
        return false;
    }

    UtmTransport transport;
    // A 200 whose document cannot be read is no answer read, whatever the
    // UTM did with the request.
    const auto failure = [&transport] {
        const bool lost = transport.answerLost() || (transport.ok() && transport.sentWhole());
        return transport.givenUp() ? Failure::GivenUp
            : lost                 ? Failure::AnswerLost
                                   : Failure::Refused;
    };
    if (road.answered) {
        transport.whenAnswered([&] {
            road.answered(transport.ok() && replyFault(request, road).isNull(), failure());
        });
    }
    {
        // The events handled while the UTM is waited for (and between slices
        // of a long answer) are work of their own: their database failures
        // are told apart from those of the work that asked.
        DbReportGroup waiting;
        transport.execute(&request);
    }
    m_exchanged = true;
    const bool givenUp = transport.givenUp();
    // The quit came without the stop: no later operation is begun only to be
    // given up the same way.
    if (givenUp)
        beginStop();
    // A call refused while this one waited recorded its failure for its own
    // caller, not for this exchange.
    restoreRunningError();
    QString fault = transport.ok() ? replyFault(request, road) : transport.errorText();
    bool ok = fault.isNull();
    if (!ok && road.failed)
        road.failed(failure());
    if (!ok && givenUp) {
        // Nothing went to the UTM: neither it nor the document failed, and
        // the next run takes the document again.
        recordError(0, fault);
    } else if (!ok && road.reportError) {
        if (road.document.isNull()) {
            prepareError(0, fault, road.flag);
        } else {
            reportOnce(road.document, road.told.arg(road.document, fault));
            leaveForNow(road.document, fault);
        }
    }
    if (ok && settle)
        ok = settle();

    emit reqDone();
    if (ok && !road.progress.isNull())
        emit utmMessage(ServiceMessage::utmMessage(QString(), false));
    return ok;
}

UrlItems UtmController::getResponses(bool flag, bool *read)
{
    if (read)
        *read = false;
    return exclusive("getResponses", UrlItems(), [&] {
        Road road;
        road.progress = ProgressQueryInbox;
        road.prepare = false;
        road.flag = flag;
        GetResponsesRequest request;
        if (!exchange(request, road)) {
            forgetInbox();
            return UrlItems();
        }
        noteInboxListing(request.urls());
        if (read)
            *read = true;
        return request.urls();
    });
}

UrlItems UtmController::runGetQueries(bool *read)
{
    Road road;
    road.progress = ProgressQueryOutbox;
    road.prepare = false;
    GetQueriesRequest request;
    const bool ok = exchange(request, road);
    if (read)
        *read = ok;
    return ok ? request.urls() : UrlItems();
}

UrlItems UtmController::getQueries(bool *read)
{
    if (read)
        *read = false;
    return exclusive("getQueries", UrlItems(), [&] { return runGetQueries(read); });
}

QStringList UtmController::getResponseItem(const QString &url, bool *read)
{
    if (read)
        *read = false;
    return exclusive("getResponseItem", QStringList(), [&] {
        Road road;
        road.progress = ProgressLoad;
        GetResponseItemRequest request({{CommonUrlRequest::KeyUrl, url}});
        const bool ok = exchange(request, road);
        if (read)
            *read = ok;
        return ok ? request.lines() : QStringList();
    });
}

bool UtmController::runDeleteItem(const QString &url)
{
    qDebug().noquote() << QStringLiteral("Удаление документа %1").arg(url);
    Road road;
    road.progress = ProgressDelete;
    road.xmlReply = false;
    // What a synchronisation cannot delete stays for its next run; asked by
    // the user, a failure is told each time.
    if (m_syncing) {
        road.document = url;
        road.told = QStringLiteral("Документ %1 не удалён из УТМ: %2");
    }
    DeleteRequest request({{CommonUrlRequest::KeyUrl, url}});
    const bool ok = exchange(request, road);
    // Gone, or perhaps gone: should the UTM list it again, it is new.
    forgetDocument(url);
    // Only a document that has left the inbox lowers its count: a
    // refused or an outbox deletion would show up as new documents. Not
    // once the program closes: the write could wait for another program's
    // lock, and the next start looks at the whole listing anyway.
    if (ok && !stopBegun() && QUrl(url).path().startsWith(InboxPath)) {
        // Nor while another program holds the lock beyond a pause: the
        // window waits for no hint.
        DbStopYield::Pauses pauses;
        DbStopYield brief(&pauses);
        DbSettingsController settings;
        settings.setLastUtmItemsCount(settings.lastUtmItemsCount() - 1);
    }
    return ok;
}

bool UtmController::deleteTaken(const QString &url)
{
    if (runDeleteItem(url))
        return true;
    remember(url, DeletionOwed());
    return false;
}

bool UtmController::deleteItem(const QString &url)
{
    return exclusive("deleteItem", false, [&] { return runDeleteItem(url); });
}

bool UtmController::setInfoVersion(int version)
{
    return exclusive("setInfoVersion", false, [&] {
        Road road;
        road.progress = ProgressSend;
        SetInfoVersion request({{SetInfoVersion::KeyVersion, version}});
        return exchange(request, road);
    });
}

UtmInfo UtmController::getUtmInfo(const UtmInfoTaken &taken)
{
    return exclusive("getUtmInfo", UtmInfo(), [&] {
        const UtmInfo page = [&] {
            Road road;
            road.prepare = false;
            road.xmlReply = false;
            road.flag = true;
            getUtmInfoRequest request;
            const bool read = exchange(request, road);
            const UtmInfo info = read ? request.utmInfo() : UtmInfo();
            noteUtmInfo(info);
            if (!read)
                return UtmInfo();
            // A page that is no UTM home page (or only part of one) is a
            // failed reading, not an answer.
            if (!info.isValid()) {
                prepareError(0, QStringLiteral("Страница УТМ не прочитана"), true);
                return UtmInfo();
            }
            return info;
        }();
        if (taken)
            taken(page);
        return page;
    });
}

bool UtmController::fetchDocument(AbstractRequest &request, const QString &url)
{
    Road road;
    road.progress = ProgressLoad;
    road.document = url;
    road.told = QStringLiteral("Документ %1 не загружен из УТМ: %2");
    bool givenUp = false;
    road.failed = [&givenUp](Failure failure) { givenUp = failure == Failure::GivenUp; };
    const bool fetched = exchange(request, road);
    // The stop began while the UTM was waited for (or the exchange was given
    // up for it): nothing of the document is stored now, and it has not
    // failed; the next run takes it.
    if (stopBegun())
        return false;
    if (fetched)
        return true;
    // One given up has not failed: the next run takes it.
    if (request.isValid() && !givenUp)
        qWarning().noquote() << QStringLiteral("Документ не загружен из УТМ: %1").arg(url);
    return false;
}
