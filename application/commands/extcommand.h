#ifndef EXTCOMMAND_H
#define EXTCOMMAND_H

#include "commands/extcommandresponse.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

class QObject;

// An order of the maker's server, received over STOMP as a JSON object with
// "name", "uid", "dt" and "data". A command lives only while its message is
// handled: made by create(), run once by execute(), answered with a copy of
// its response, deleted.
//
// The context is the object through which a command reaches the rest of the
// program (the core); a command that needs the core casts it with
// qobject_cast and must cope with null.
class ExtCommand
{
public:
    ExtCommand(const QString &name, const QVariantMap &params, QObject *context);
    virtual ~ExtCommand();

    // The command of the map's "name" (compared exactly), owned by the
    // caller; null for a name no command bears.
    static ExtCommand *create(const QVariantMap &command, QObject *context);

    // Runs the command; returns a copy of the response.
    virtual ExtCommandResponse execute() = 0;
    // Reads "uid" and "dt" into the command and its response; a subclass
    // calls this first and then reads its own keys from data().
    virtual void parseParams();
    // Status 4 with the reason; the data stays.
    virtual void setError(const QString &text);
    // Status 3; a non-empty map replaces the data.
    virtual void setResult(const QVariantMap &data);

    // The command's "data" object; empty when it is absent or no object.
    QVariantMap data() const;

    QString name() const { return m_name; }
    QVariantMap params() const { return m_params; }
    QObject *context() const { return m_context; }
    const ExtCommandResponse &response() const { return m_response; }
    // Null until parseParams() has run.
    QString uid() const { return m_uid; }
    QDateTime dt() const { return m_dt; }

protected:
    QObject *m_context = nullptr; // not owned
    QVariantMap m_params;
    ExtCommandResponse m_response;

private:
    Q_DISABLE_COPY(ExtCommand)

    QString m_name;
    QString m_uid;
    QDateTime m_dt;
};

#endif // EXTCOMMAND_H
