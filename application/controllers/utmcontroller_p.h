#ifndef UTMCONTROLLER_P_H
#define UTMCONTROLLER_P_H

// What more than one of UtmController's source files needs; not for others.

#include "controllers/utmcontroller.h"
#include "db/dbreportgroup.h"
#include "errors/commonerror.h"

#include <QString>

const QString ProgressSend = QStringLiteral("Отправка запроса...");

const QString KeyItemUrl = QStringLiteral("url");
const QString KeyItemGuid = QStringLiteral("guid");

// A handler keeps the controller busy while it runs, within a
// synchronisation or on its own; on its own it ends with idle(), which a
// caller waiting for the UTM may be held by. The error dialogs raised
// meanwhile wait until then, as for any operation (exclusive).
class UtmController::HandlerScope
{
public:
    HandlerScope(UtmController *controller, int &depth)
        : m_controller(controller)
        , m_depth(depth)
    {
        if (m_depth++ == 0)
            controller->m_exchanged = false;
    }
    ~HandlerScope()
    {
        if (--m_depth > 0)
            return;
        m_controller->restoreRunningError();
        m_controller->emitIdle();
    }
    Q_DISABLE_COPY(HandlerScope)

private:
    // Ends after idle(), the members after the destructor's body.
    CommonError::Deferral m_dialogsWait;
    UtmController *m_controller;
    int &m_depth;
};

// Keeps the controller busy for the life of one public operation.
class BusyScope
{
public:
    explicit BusyScope(int &depth)
        : m_depth(depth)
    {
        ++m_depth;
    }
    ~BusyScope() { --m_depth; }
    Q_DISABLE_COPY(BusyScope)

private:
    int &m_depth;
};

template<typename Emit>
void UtmController::handOn(Emit emitSignal)
{
    DbReportGroup apart;
    emitSignal();
}

template<typename Result, typename Run>
Result UtmController::exclusive(const char *operation, const Result &refused, Run run,
                                bool takesTurn)
{
    // A cheque goes in the turn the running operation gives between its
    // exchanges; anything else waits for the operation's end.
    const bool inTurn = takesTurn && m_depth > 0 && m_depth == m_turnAt;
    if ((m_depth > 0 && !inTurn) || m_stopping) {
        refuse(operation);
        return refused;
    }
    Result result;
    // No error dialog opens while the UTM is waited for, nor before the
    // cheques that waited for the exchange have gone (idle()): its event
    // loop would hold the exchange, and the registers with it, until the
    // user closes it. What is raised meanwhile opens from the event loop,
    // once the caller has taken the result and gone on.
    CommonError::Deferral dialogsWait;
    if (m_depth == 0)
        m_exchanged = false;
    {
        BusyScope busy(m_depth);
        result = run();
        restoreRunningError();
    }
    // Within a turn the running operation goes on: the UTM is not free.
    if (!inTurn)
        emitIdle();
    return result;
}

#endif // UTMCONTROLLER_P_H
