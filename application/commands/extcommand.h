#ifndef EXTCOMMAND_H
#define EXTCOMMAND_H

#include "commands/extcommandresponse.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <functional>

class CommandContext;
class CommandUtmController;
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

    // Reply texts that several commands share.
    static const QString WrongParamValue;
    static const QString NoAccessToCore; // the query commands
    static const QString NoAccessToCoreRu; // the commands that resend
    static const QString UtmOffline;
    static const QString UtmInteractionError;
    static const QString CannotBeProcessed;
    static const QString UnexpectedError;
    static const QString DatabaseInsertionError;
    static const QString DatabaseUpdateError;
    // A look-up the database did not answer: not known whether the row is
    // there.
    static const QString DatabaseQueryError;
    static const QString UnsupportedDocType; // "%1": the table value received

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
    // Whether the command ended without a verdict on work that may have
    // been done beyond the program (a request the UTM got whose answer was
    // lost): its reply goes out whatever else happens, the program's stop
    // included, or the server would order the same work again.
    bool outcomeUnknown() const { return m_outcomeUnknown; }
    // Null until parseParams() has run.
    QString uid() const { return m_uid; }
    QDateTime dt() const { return m_dt; }

protected:
    // The context as the core; null for any other object.
    CommandContext *core() const;
    // Runs the work; whatever it throws fails the command with
    // UnexpectedError instead of leaving it.
    void runGuarded(const std::function<void()> &work);
    // The core's UTM controller when it can take a request now. A busy
    // controller would refuse it and report an empty result as the UTM's
    // answer, so the command fails with CannotBeProcessed instead (the
    // server may send it again); so it does while the core has no controller.
    CommandUtmController *idleUtmController(CommandContext *core);
    // The same after the core and the UTM's reachability are checked, with
    // NoAccessToCore or UtmOffline as the reason.
    CommandUtmController *onlineUtmController();
    // The answer of a command that made a row: its "localId" and status 3,
    // or DatabaseInsertionError when the insert gave no id.
    void answerInserted(int id);
    // No verdict (status 0) with the reason: see outcomeUnknown().
    void setOutcomeUnknown(const QString &why);

    QObject *m_context = nullptr; // not owned
    QVariantMap m_params;
    ExtCommandResponse m_response;

private:
    Q_DISABLE_COPY(ExtCommand)

    QString m_name;
    QString m_uid;
    QDateTime m_dt;
    bool m_outcomeUnknown = false;
};

#endif // EXTCOMMAND_H
