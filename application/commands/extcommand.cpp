/*
 * Turns a command map of the server into an object of the matching class and gives the commands
 * their shared base: reading uid and date, filling in the response, and reaching the core and its
 * UTM controller. Helpers that return a controller set the error themselves when they return null,
 * so the caller only has to return the response.
 */
#include "commands/extcommand.h"

#include "commands/commandcontext.h"
#include "commands/commandutmcontroller.h"
#include "commands/eccreateegaisact.h"
#include "commands/eccreateegaisactticket.h"
#include "commands/eccreateegaisdoc.h"
#include "commands/eccreateegaisdocticket.h"
#include "commands/ecqueryact.h"
#include "commands/ecqueryactticket.h"
#include "commands/ecqueryap.h"
#include "commands/ecquerypartner.h"
#include "commands/ecqueryresendwaybill.h"
#include "commands/ecqueryrestfmarks.h"
#include "commands/ecqueryutmstore.h"
#include "commands/ecquerywaybill.h"
#include "commands/ecrequestrepeal.h"
#include "commands/ecresendstate.h"
#include "commands/ecresendtoutm.h"
#include "commands/ecuploadfmarks.h"
#include "commands/ecuploadstore.h"
#include "records/servicestate.h"

#include <QDebug>

#include <exception>

namespace {

typedef ExtCommand *(*MakeCommand)(const QVariantMap &, QObject *);

// Gives each constructor the same plain function type, so that the table below can hold them all.
template<typename Command>
ExtCommand *make(const QVariantMap &command, QObject *context)
{
    return new Command(command, context);
}

struct Entry
{
    // The address of the name, not a copy: the names are static objects of other source files, and
    // the language does not fix whether they are built before this table. They are read only when
    // create() runs.
    const QString *name;
    MakeCommand make;
};

// In the order of the server's command list; the first equal name wins.
const Entry commandTable[] = {
    {&EcCreateEgaisDoc::Name, &make<EcCreateEgaisDoc>},
    {&EcCreateEgaisDocTicket::Name, &make<EcCreateEgaisDocTicket>},
    {&EcCreateEgaisAct::Name, &make<EcCreateEgaisAct>},
    {&EcCreateEgaisActTicket::Name, &make<EcCreateEgaisActTicket>},
    {&EcQueryResendWaybill::Name, &make<EcQueryResendWaybill>},
    {&EcQueryUtmStore::Name, &make<EcQueryUtmStore>},
    {&EcQueryAct::Name, &make<EcQueryAct>},
    {&EcQueryPartner::Name, &make<EcQueryPartner>},
    {&EcQueryAp::Name, &make<EcQueryAp>},
    {&EcResendState::Name, &make<EcResendState>},
    {&EcResendToUtm::Name, &make<EcResendToUtm>},
    {&EcQueryWaybill::Name, &make<EcQueryWaybill>},
    {&EcQueryActTicket::Name, &make<EcQueryActTicket>},
    {&EcRequestRepeal::Name, &make<EcRequestRepeal>},
    {&EcUploadStore::Name, &make<EcUploadStore>},
    {&EcQueryRestFmarks::Name, &make<EcQueryRestFmarks>},
    {&EcUploadFmarks::Name, &make<EcUploadFmarks>},
};

} // namespace

const QString ExtCommand::WrongParamValue = QStringLiteral("Wrong param value");
const QString ExtCommand::NoAccessToCore = QStringLiteral("Cannot get access to core");
const QString ExtCommand::NoAccessToCoreRu = QStringLiteral("Не могу получить доступ к ядру");
const QString ExtCommand::UtmOffline = QStringLiteral("UTM offline");
const QString ExtCommand::UtmInteractionError = QStringLiteral("UTM interaction error");
const QString ExtCommand::CannotBeProcessed = QStringLiteral("Cannot be processed");
const QString ExtCommand::UnexpectedError = QStringLiteral("Unexpected error");
const QString ExtCommand::DatabaseInsertionError = QStringLiteral("Database insertion error");
const QString ExtCommand::DatabaseUpdateError = QStringLiteral("Database update error");
const QString ExtCommand::DatabaseQueryError = QStringLiteral("Database query error");
const QString ExtCommand::UnsupportedDocType = QStringLiteral("Неподдерживаемый тип документа %1");

ExtCommand::ExtCommand(const QString &name, const QVariantMap &params, QObject *context)
    : m_context(context)
    , m_params(params)
    , m_name(name)
{
}

ExtCommand::~ExtCommand() = default;

// Reads nothing but the name; the whole map goes to the command, whose parseParams() takes the
// rest.
ExtCommand *ExtCommand::create(const QVariantMap &command, QObject *context)
{
    const QString name = command.value(QStringLiteral("name")).toString();
    for (const Entry &entry : commandTable) {
        if (name == *entry.name)
            return entry.make(command, context);
    }
    return nullptr;
}

void ExtCommand::parseParams()
{
    m_uid = m_params.value(QStringLiteral("uid")).toString();
    const QDateTime dt
        = QDateTime::fromString(m_params.value(QStringLiteral("dt")).toString(), Qt::ISODate);
    m_dt = dt.isValid() ? dt : QDateTime();
    // The server numbers its commands unsigned: a uid above the signed range
    // is kept by its bits and goes back as the same unsigned number.
    bool ok = false;
    // For example, "18446744073709551615" is too large for the signed reading, is read unsigned
    // and kept as -1; toVariantMap() casts it back to the same number.
    qint64 uid = m_uid.toLongLong(&ok);
    if (!ok)
        uid = qint64(m_uid.toULongLong(&ok));
    // Text that neither reading accepts is answered with uid 0, while uid() still returns the
    // text.
    m_response.uid = ok ? uid : 0;
    m_response.dt = m_dt;
}

void ExtCommand::setError(const QString &text)
{
    m_response.status = ExtCommandResponse::StatusFailed;
    m_response.description = text;
}

void ExtCommand::setResult(const QVariantMap &data)
{
    m_response.status = ExtCommandResponse::StatusDone;
    if (!data.isEmpty())
        m_response.data = data;
}

QVariantMap ExtCommand::data() const
{
    return m_params.value(QStringLiteral("data")).toMap();
}

CommandContext *ExtCommand::core() const
{
    return qobject_cast<CommandContext *>(m_context);
}

// What the work did before it threw is not undone; only the response changes. The exception's text
// goes to the log, and the server gets the general UnexpectedError.
void ExtCommand::runGuarded(const std::function<void()> &work)
{
    QString failure;
    try {
        work();
        return;
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    } catch (...) {
        failure = QStringLiteral("неизвестное исключение");
    }
    // Both texts go in with one arg() call, so a "%1" inside the exception's text is not taken for
    // a place to fill.
    qWarning().noquote() << QStringLiteral("Ошибка выполнения команды %1: %2").arg(m_name, failure);
    setError(UnexpectedError);
}

// The core must not be null here: it is used without a check.
CommandUtmController *ExtCommand::idleUtmController(CommandContext *core)
{
    CommandUtmController *utm = core->utmController();
    if (!utm || utm->isBusy()) {
        setError(CannotBeProcessed);
        return nullptr;
    }
    return utm;
}

CommandUtmController *ExtCommand::onlineUtmController()
{
    CommandContext *context = core();
    if (!context) {
        setError(NoAccessToCore);
        return nullptr;
    }
    const ServiceState *state = context->serviceState();
    // A core without a state counts as offline.
    if (!state || !state->isUtmOnline()) {
        setError(UtmOffline);
        return nullptr;
    }
    return idleUtmController(context);
}

// Nothing sets the flag back: a later setError() or setResult() would change the status, but
// outcomeUnknown() would stay true.
void ExtCommand::setOutcomeUnknown(const QString &why)
{
    m_response.status = ExtCommandResponse::StatusNone;
    m_response.description = why;
    m_outcomeUnknown = true;
}

void ExtCommand::answerInserted(int id)
{
    if (id <= 0) {
        setError(DatabaseInsertionError);
        return;
    }
    // Inserted into the data instead of going through setResult(), which would replace the map and
    // lose keys put there earlier.
    m_response.data.insert(QStringLiteral("localId"), id);
    m_response.status = ExtCommandResponse::StatusDone;
}
