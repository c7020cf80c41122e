#ifndef DBLISTQUERY_H
#define DBLISTQUERY_H

#include <QSqlQuery>
#include <QString>
#include <QVariantMap>

// The list queries of the windows are resource scripts with named
// parameters (":/sql/sql/store.sql"); a list model runs one through here on
// the calling thread's connection and shows what it returns.
class DbListQuery
{
public:
    // Reads the script as UTF-8, prepares it, binds each value by its name
    // (":store_kind") and runs it. False, with the query untouched, when the
    // script cannot be read; a statement that fails still gives its query
    // (with no rows and the error), so the list shows empty.
    static bool run(const QString &script, const QVariantMap &values, QSqlQuery &query);
    // The same on the given connection of the thread.
    static bool run(const QSqlDatabase &database, const QString &script, const QVariantMap &values,
                    QSqlQuery &query);
};

#endif // DBLISTQUERY_H
