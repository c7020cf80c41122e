/*
 * Runs a list query kept as a script: the short overload supplies the calling thread's connection,
 * and the long one reads, prepares, binds and executes the script before handing the query over.
 */
#include "db/dblistquery.h"

#include "db/dbconnector.h"

#include <QDebug>
#include <QFile>
#include <QSqlError>

bool DbListQuery::run(const QString &script, const QVariantMap &values, QSqlQuery &query)
{
    return run(DbConnector().database(), script, values, query);
}

bool DbListQuery::run(const QSqlDatabase &database, const QString &script,
                      const QVariantMap &values, QSqlQuery &query)
{
    QFile file(script);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Не удалось прочитать запрос" << script << file.errorString();
        return false;
    }
    const QString sql = QString::fromUtf8(file.readAll());

    QSqlQuery listQuery(database);
    // Set before exec, where Qt needs it: a list steps backwards as well as forwards through the
    // rows.
    listQuery.setForwardOnly(false);
    if (listQuery.prepare(sql)) {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            listQuery.bindValue(it.key(), it.value());
        if (!listQuery.exec())
            qWarning() << "Запрос" << script << "не выполнен:" << listQuery.lastError().text();
    } else {
        qWarning() << "Запрос" << script << "не подготовлен:" << listQuery.lastError().text();
    }
    // The caller's query is replaced only here, so the early return above leaves it alone.
    query = listQuery;
    return true;
}
