#include "forms/listquery.h"

#include "db/dbconnector.h"

#include <QFile>
#include <QSqlQuery>
#include <QSqlQueryModel>

namespace ListQuery {

bool load(QSqlQueryModel *model, const QString &resource, const QString &parameter,
          const QVariant &value)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString sql = QString::fromUtf8(file.readAll());

    DbConnector connector;
    QSqlQuery query(connector.database());
    if (query.prepare(sql)) {
        query.bindValue(parameter, value);
        query.exec();
    }
    // A failed query gives the model no rows.
    model->setQuery(query);
    // SQLite reports no row count: the model would hold the first rows only
    // and fetch the rest as a view scrolls, out of reach of a sort or filter.
    while (model->canFetchMore())
        model->fetchMore();
    return true;
}

QVariant header(const QStringList &titles, int section, Qt::Orientation orientation, int role)
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return QString::number(section + 1);
    return titles.value(section);
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace ListQuery
