/*
 * Supplies the default way to post an act: send it synchronously, tell the callback the outcome,
 * then return the same outcome.
 */
#include "commands/commandutmcontroller.h"

#include "records/actitem.h"

CommandUtmController::CommandUtmController(QObject *parent)
    : QObject(parent)
{
}

CommandUtmController::~CommandUtmController() = default;

CommandUtmController::Posted CommandUtmController::postAct(ActItem &act, const ActPosted &posted)
{
    const Posted outcome = sendAct(act);
    // An empty std::function would throw when called, so a caller may pass none.
    if (posted)
        posted(outcome, act);
    return outcome;
}
