/*
 * Loads a relational table completely, so that searches and row counts see all of it, and titles
 * the columns for the subclasses.
 */
#include "db/directorytablemodel.h"

#include "db/dbconnector.h"

DirectoryTableModel::DirectoryTableModel(QObject *parent)
    : QSqlRelationalTableModel(parent, DbConnector().database())
{
}

bool DirectoryTableModel::select()
{
    // The result is kept before the loop, which fetches the remaining batches but doesn't decide
    // success.
    const bool selected = QSqlRelationalTableModel::select();
    while (canFetchMore())
        fetchMore();
    return selected;
}

void DirectoryTableModel::setTitles(const QVector<QPair<int, const char *>> &titles)
{
    for (const auto &title : titles)
        setHeaderData(title.first, Qt::Horizontal, QString::fromUtf8(title.second), Qt::EditRole);
}
