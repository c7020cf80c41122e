#ifndef BENCHSQL_H
#define BENCHSQL_H

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <cstdio>

// Seeding statements of the database benchmarks: a failure is printed with
// its statement.
inline bool run(QSqlQuery &query)
{
    if (query.exec())
        return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(query.lastQuery()),
                 qPrintable(query.lastError().text()));
    return false;
}

inline bool run(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(query.lastError().text()));
    return false;
}

#endif // BENCHSQL_H
