/*
 * Gives the abstract interface's constructor and destructor one out-of-line home.
 */
#include "commands/commandcontext.h"

CommandContext::CommandContext(QObject *parent)
    : QObject(parent)
{
}

CommandContext::~CommandContext() = default;
