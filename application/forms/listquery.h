#ifndef LISTQUERY_H
#define LISTQUERY_H

#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class QAbstractItemModel;
class QObject;
class QSortFilterProxyModel;
class QSqlQueryModel;

// What the list models of the forms share: their query scripts from the
// resources and their headers.
namespace ListQuery {

// Runs the script (UTF-8, one named parameter bound to value) on the
// program's database and sets it on the model with every row fetched, so
// that sorting and filtering see the whole list. An unreadable script
// leaves the model as it was and returns false; a failing query leaves it
// empty.
bool load(QSqlQueryModel *model, const QString &resource, const QString &parameter,
          const QVariant &value);
// The same for a script with any number of named parameters (none too).
bool load(QSqlQueryModel *model, const QString &resource, const QVariantMap &values);

// The header of a list: a column's title or a row's number counted from 1,
// for the display role only.
QVariant header(const QStringList &titles, int section, Qt::Orientation orientation, int role);

// The proxy between a list and its view that a search field filters: every
// column (hidden ones too), ignoring case.
QSortFilterProxyModel *searchProxy(QAbstractItemModel *source, QObject *parent);

// The number as text with a point and the given decimals, never grouped,
// whatever the locale.
QString fixed(double value, int decimals);

// A stored date (or date and time) as the lists show a day, "dd.MM.yyyy";
// empty for NULL or a text that is no date.
QString day(const QVariant &value);

} // namespace ListQuery

#endif // LISTQUERY_H
