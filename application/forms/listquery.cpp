#include "forms/listquery.h"

#include "db/dblistquery.h"
#include "db/dbvalues.h"

#include <QSortFilterProxyModel>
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

QSortFilterProxyModel *searchProxy(QAbstractItemModel *source, QObject *parent)
{
    auto *proxy = new QSortFilterProxyModel(parent);
    proxy->setSourceModel(source);
    proxy->setFilterKeyColumn(-1);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    return proxy;
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString day(const QVariant &value)
{
    return DbValues::toDateTime(value).toString(QStringLiteral("dd.MM.yyyy"));
}

} // namespace ListQuery
