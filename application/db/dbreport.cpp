/*
 * Sends one failure to Qt's warning output, message unquoted, then file and line.
 */
#include "db/dbreport.h"

#include <QDebug>

void reportDbFailure(const QString &message, const char *file, int line)
{
    qWarning().noquote() << message << file << line;
}
