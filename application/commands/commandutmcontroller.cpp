#include "commands/commandutmcontroller.h"

CommandUtmController::CommandUtmController(QObject *parent)
    : QObject(parent)
{
}

CommandUtmController::~CommandUtmController() = default;
