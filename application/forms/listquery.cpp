#include "forms/listquery.h"

#include "db/dblistquery.h"

#include <QSqlQuery>
#include <QSqlQueryModel>

namespace ListQuery {

bool load(QSqlQueryModel *model, const QString &resource, const QString &parameter,
          const QVariant &value)
{
    return load(model, resource, QVariantMap{{parameter, value}});
}

bool load(QSqlQueryModel *model, const QString &resource, const QVariantMap &values)
{
    QSqlQuery query;
    if (!DbListQuery::run(resource, values, query))
        return false;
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
