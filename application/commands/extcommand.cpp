#include "commands/extcommand.h"

#include "commands/eccreateegaisact.h"

namespace {

typedef ExtCommand *(*MakeCommand)(const QVariantMap &, QObject *);

template<typename Command>
ExtCommand *make(const QVariantMap &command, QObject *context)
{
    return new Command(command, context);
}

struct Entry
{
    const QString *name;
    MakeCommand make;
};

// In the order of the server's command list; the first equal name wins.
const Entry commandTable[] = {
    {&EcCreateEgaisAct::Name, &make<EcCreateEgaisAct>},
};

} // namespace

ExtCommand::ExtCommand(const QString &name, const QVariantMap &params, QObject *context)
    : m_context(context)
    , m_params(params)
    , m_name(name)
{
}

ExtCommand::~ExtCommand() = default;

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
    bool ok = false;
    const qint64 uid = m_uid.toLongLong(&ok);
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
