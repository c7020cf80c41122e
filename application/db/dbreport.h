#ifndef DBREPORT_H
#define DBREPORT_H

#include <QString>

// Reports a failure of the database layer with its source place.
void reportDbFailure(const QString &message, const char *file, int line);

#endif // DBREPORT_H
