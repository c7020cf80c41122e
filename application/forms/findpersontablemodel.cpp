/*
 * Fills itself from one query script and titles the result; the titles stand in the order of the
 * Column enum.
 */
#include "forms/findpersontablemodel.h"

#include "forms/listquery.h"

FindPersonTableModel::FindPersonTableModel(QObject *parent)
    : QSqlQueryModel(parent)
    , m_titles{QStringLiteral("ID"),  QStringLiteral("ФСРАР ID"), QStringLiteral("Контрагент"),
               QStringLiteral("ИНН"), QStringLiteral("КПП"),      QStringLiteral("Адрес")}
{
    reload();
}

int FindPersonTableModel::columnCount(const QModelIndex &parent) const
{
    // The titles set the count, so six columns remain even after a failed query. A valid parent
    // gets 0, as table cells have no children.
    return parent.isValid() ? 0 : m_titles.size();
}

QVariant FindPersonTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return ListQuery::header(m_titles, section, orientation, role);
}

void FindPersonTableModel::reload()
{
    ListQuery::load(this, QStringLiteral(":/sql/sql/persons.sql"), QVariantMap());
}
