#include "transport/docsstomphandler.h"

#include "commands/extcommand.h"
#include "common/jsontext.h"
#include "records/localguid.h"

#include <QDebug>
#include <QScopeGuard>

#include <exception>
#include <memory>

namespace {

const QString CommandType = QStringLiteral("externalCommand");
// The replies of done commands kept for their repeats: the server repeats a
// command within minutes of it, not after thousands of others.
const int KeptReplies = 1000;

// The uid of the command map as the reply gives it back; empty when it names
// no command of its own (absent, not a number, or 0).
QString commandUid(const QVariantMap &command)
{
    const QString text = command.value(QStringLiteral("uid")).toString();
    bool ok = false;
    const quint64 unsignedValue = text.toULongLong(&ok);
    if (ok)
        return unsignedValue != 0 ? text : QString();
    const qint64 value = text.toLongLong(&ok);
    return ok && value != 0 ? text : QString();
}

// The server numbers its commands unsigned: a uid written as a JSON number
// beyond the signed 64-bit range reaches the map only as a rounded double,
// so its digits are taken from the message itself.
QVariantMap withExactUid(QVariantMap command, const QString &body)
{
    const QString key = QStringLiteral("uid");
    if (command.value(key).userType() != QMetaType::Double)
        return command;
    const QByteArray text = JsonText::memberText(body.toUtf8(), key);
    bool whole = false;
    text.toULongLong(&whole);
    if (whole)
        command.insert(key, QString::fromLatin1(text));
    return command;
}

} // namespace

DocsStompHandler::DocsStompHandler(QObject *parent)
    : BaseStompHandler(parent)
{
}

DocsStompHandler::~DocsStompHandler() = default;

bool DocsStompHandler::test()
{
    return true;
}

DocsStompResponse DocsStompHandler::parseResponse(const QString &body) const
{
    QVariant value;
    if (!messageToVariant(body, value))
        return DocsStompResponse();
    return DocsStompResponse(value);
}

QString DocsStompHandler::mapToJson(const QVariantMap &map)
{
    return QString::fromUtf8(JsonText::fromMap(map));
}

void DocsStompHandler::refuseCommands()
{
    m_refusingCommands = true;
}

void DocsStompHandler::handleMessage(const QString &subscription, const QVariantMap &headers,
                                     const QString &body)
{
    Q_UNUSED(subscription)
    processMessage(headers, body);
}

void DocsStompHandler::processMessage(const QVariantMap &headers, const QString &body)
{
    const auto typeEntry = headers.constFind(QStringLiteral("msgType"));
    if (typeEntry == headers.constEnd())
        return;
    const QString type = typeEntry.value().toString();
    if (type == CommandType) {
        if (m_refusingCommands) {
            qWarning().noquote() << QStringLiteral(
                "Команда сервера не выполнена: программа завершает работу");
            return;
        }
        processExternalCommand(body);
        return;
    }

    // The body is judged before the type.
    DocsStompResponse response = parseResponse(body);
    if (!response.isParsed()) {
        processError(QStringLiteral("Ошибка парсинга сообщения: %1").arg(body));
        return;
    }
    if (!response.isProcessed()) {
        processError(response.statusDescription(), response.result());
        return;
    }
    if (response.result() == 1 || response.result() > 500) {
        // The server took the message but refused the document.
        response.setStatus(2);
        processError(QStringLiteral("Сервер вернул ошибку обработки документа c localId %1: %2 %3")
                         .arg(QString::number(response.localId()),
                              QString::number(response.result()), response.statusDescription()));
    }

    if (type == QLatin1String("egaisDocStatus"))
        emit docProcessed(response);
    else if (type == QLatin1String("egaisDocTicketStatus"))
        emit docTicketProcessed(response);
    else if (type == QLatin1String("egaisActStatus"))
        emit actProcessed(response);
    else if (type == QLatin1String("egaisActTicketStatus"))
        emit actTicketProcessed(response);
    else if (type == QLatin1String("egaisBillStatus"))
        emit billProcessed(response);
    else
        processError(QStringLiteral("Нет способа обработать сообщение %1").arg(body));
}

ExtCommand *DocsStompHandler::createCommand(const QVariantMap &command, QObject *context)
{
    return ExtCommand::create(command, context);
}

void DocsStompHandler::processExternalCommand(const QString &body)
{
    // This runs as a slot of the main thread: an exception that left it would
    // end the program. Whatever a command throws, it is answered as failed.
    std::unique_ptr<ExtCommand> command;
    ExtCommandResponse reply;
    // Its uid, and whether it is marked running: a repeat meanwhile waits
    // for its reply.
    QString uid;
    bool running = false;
    const auto ended = qScopeGuard([this, &uid, &running] {
        if (running)
            m_runningCommands.remove(uid);
    });
    // Set once the body is JSON that may name a command: a failure from
    // there on is answered.
    bool answer = false;
    bool failed = false;
    QString failure;
    try {
        QVariant value;
        if (!messageToVariant(body, value))
            return;
        answer = true;
        const QVariantMap map = withExactUid(value.toMap(), body);
        command.reset(createCommand(map, parent()));
        if (!command)
            return;
        qDebug().noquote() << QStringLiteral("Получена команда %1").arg(command->name());
        uid = commandUid(map);
        if (answeredAsRepeat(uid, command->name()))
            return;
        if (!uid.isEmpty()) {
            m_runningCommands.insert(uid);
            running = true;
        }
        command->execute();
        reply = command->response();
    } catch (const std::exception &error) {
        failed = true;
        failure = QString::fromLocal8Bit(error.what());
    } catch (...) {
        failed = true;
        failure = QStringLiteral("неизвестное исключение");
    }
    if (!answer)
        return;
    // The stop began while the command ran: what it had left to do was
    // refused, so one not done is not answered, and the server sends it
    // again to the next run. One whose work may be done already, with its
    // outcome unknown, is answered: run again, it would be done twice.
    const bool mustAnswer = !failed && command && command->outcomeUnknown();
    if (m_refusingCommands && !mustAnswer
        && (failed || reply.status != ExtCommandResponse::StatusDone)) {
        qWarning().noquote() << QStringLiteral("Команда %1 не завершена: программа завершает "
                                               "работу, ответ не отправлен")
                                    .arg(command ? command->name() : QString());
        return;
    }
    if (failed) {
        qWarning().noquote() << QStringLiteral("Ошибка выполнения команды %1: %2")
                                    .arg(command ? command->name() : QString(), failure);
        // What the command read and did so far (uid, dt, data) stays.
        if (command)
            reply = command->response();
        reply.status = ExtCommandResponse::StatusFailed;
        reply.description = ExtCommand::UnexpectedError;
    }

    try {
        extCommandStateChanged(reply);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("Ответ на команду не отправлен");
    }
    // Done, handed on without a verdict (the marks' upload), or perhaps
    // done: a repeat gets this reply and does not do the work again. One
    // that failed did nothing, and a repeat runs it again.
    if (!failed && reply.status != ExtCommandResponse::StatusFailed)
        rememberReply(uid, reply);
}

bool DocsStompHandler::answeredAsRepeat(const QString &uid, const QString &name)
{
    if (uid.isEmpty())
        return false;
    if (m_runningCommands.contains(uid)) {
        qWarning().noquote() << QStringLiteral(
                                    "Команда %1 (uid %2) уже выполняется: повтор не выполняется, "
                                    "ответ на неё будет один")
                                    .arg(name, uid);
        return true;
    }
    const auto done = m_doneCommands.constFind(uid);
    if (done == m_doneCommands.constEnd())
        return false;
    qWarning().noquote()
        << QStringLiteral("Команда %1 (uid %2) уже выполнена: повтор не выполняется, ответ на неё "
                          "отправлен снова")
               .arg(name, uid);
    extCommandStateChanged(done.value());
    return true;
}

void DocsStompHandler::rememberReply(const QString &uid, const ExtCommandResponse &reply)
{
    if (uid.isEmpty())
        return;
    if (!m_doneCommands.contains(uid))
        m_doneOrder.append(uid);
    m_doneCommands.insert(uid, reply);
    while (m_doneOrder.size() > KeptReplies)
        m_doneCommands.remove(m_doneOrder.takeFirst());
}

void DocsStompHandler::processError(const QString &text, int code)
{
    // One pass, so a "%1" in the server's text stays as it is.
    const QString message
        = code == -1 ? text : QStringLiteral("%1: %2").arg(QString::number(code), text);
    emit stompError(ServiceError::serverError(message));
}

void DocsStompHandler::subscribe()
{
    BaseStompHandler::subscribe(
        QStringLiteral("/queue/mirpa%1").arg(QString::number(LocalGuid::terminalId())));
}

void DocsStompHandler::sendEnvelope(const QString &destination, const QString &key, QVariantMap map,
                                    bool force)
{
    const QVariantList positions = map.take(QStringLiteral("positions")).toList();
    QVariantMap body;
    body.insert(key, map);
    body.insert(QStringLiteral("positions"), positions);
    emit sendMessage(destination, mapToJson(body), force);
}

void DocsStompHandler::sendWaybill(const WaybillItem &waybill)
{
    sendEnvelope(QStringLiteral("/app/egais_create_doc"), QStringLiteral("doc"),
                 waybill.toVariantMap(), false);
}

void DocsStompHandler::sendDocTicket(const TicketItem &ticket, bool force)
{
    emit sendMessage(QStringLiteral("/app/egais_create_doc_ticket"),
                     mapToJson(ticket.toVariantMap()), force);
}

void DocsStompHandler::sendAct(const ActItem &act)
{
    sendEnvelope(QStringLiteral("/app/egais_create_act"), QStringLiteral("act"), act.toVariantMap(),
                 false);
}

void DocsStompHandler::sendActTicket(const TicketItem &ticket, bool force)
{
    emit sendMessage(QStringLiteral("/app/egais_create_act_ticket"),
                     mapToJson(ticket.toVariantMap()), force);
}

void DocsStompHandler::sendBill(const BillItem &bill)
{
    sendEnvelope(QStringLiteral("/app/egais_create_bill"), QStringLiteral("bill"),
                 bill.toVariantMap(), false);
}

void DocsStompHandler::sendActCreateConfirmation(const ActItem &act)
{
    sendEnvelope(QStringLiteral("/app/egais_create_act"), QStringLiteral("act"), act.toVariantMap(),
                 true);
}

void DocsStompHandler::actLocalStateChanged(const DocsStompResponse &state, bool force)
{
    emit sendMessage(QStringLiteral("/app/egais_update_act_status"),
                     mapToJson(state.toVariantMap()), force);
}

void DocsStompHandler::waybillLocalStateChanged(const DocsStompResponse &state, bool force)
{
    emit sendMessage(QStringLiteral("/app/egais_update_doc_status"),
                     mapToJson(state.toVariantMap()), force);
}

void DocsStompHandler::actTicketLocalStateChanged(const DocsStompResponse &state, bool force)
{
    emit sendMessage(QStringLiteral("/app/egais_update_act_ticket_status"),
                     mapToJson(state.toVariantMap()), force);
}

void DocsStompHandler::extCommandStateChanged(const ExtCommandResponse &response)
{
    emit sendMessage(QStringLiteral("/app/egais_command_reply"), mapToJson(response.toVariantMap()),
                     true);
}
