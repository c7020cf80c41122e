/*
 * Runs the stock query and formats three of its columns for display: capacity, quantity and store
 * kind. Titles, widths and the Column indexes all go by position, so a change to the query's
 * column order must be carried through each of them. positionAt() works the other way, turning a
 * view's index back into raw row values and a loaded product.
 */
#include "forms/storetablemodel.h"

#include "db/dbproductscontroller.h"
#include "forms/listquery.h"
#include "records/storeitem.h"

#include <QAbstractProxyModel>
#include <QDebug>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Thousandths written with exactly three decimals and a full stop.
QString thousandths(qint64 value)
{
    // For example, 750 gives "0.750" and 12500 gives "12.500".
    return QString::number(double(value) / 1000.0, 'f', 3);
}

} // namespace

StoreTableModel::StoreTableModel(QObject *parent)
    : QSqlQueryModel(parent)
    , m_titles{
          QStringLiteral("Код"),    QStringLiteral("Группа"),        QStringLiteral("Наименование"),
          QStringLiteral("Объем"),  QStringLiteral("Производитель"), QStringLiteral("ИНН"),
          QStringLiteral("КПП"),    QStringLiteral("Импортер"),      QStringLiteral("ИНН"),
          QStringLiteral("КПП"),    QStringLiteral("Справка А"),     QStringLiteral("Справка Б"),
          QStringLiteral("Кол-во"), QStringLiteral("id_product"),    QStringLiteral("Тип"),
          QStringLiteral("Марок")}
{
    reload(-1);
}

QList<int> StoreTableModel::columnWidths()
{
    // Thirteen widths, for columns 0 (AlcCode) to 12 (Quantity); the columns from ProductId on get
    // none here.
    return {150, 50, 200, 50, 200, 70, 70, 200, 70, 70, 100, 100, 45};
}

bool StoreTableModel::positionAt(const QModelIndex &index, StoreItem &position)
{
    QModelIndex source = index;
    // Peels off one proxy per pass, however many are stacked. An index that maps to nothing has no
    // model, which ends the loop and fails the check below.
    while (const auto *proxy = qobject_cast<const QAbstractProxyModel *>(source.model()))
        source = proxy->mapToSource(source);
    const auto *model = qobject_cast<const StoreTableModel *>(source.model());
    if (!model || !source.isValid())
        return false;
    const QSqlRecord row = model->record(source.row());
    const int productId = row.value(QStringLiteral("id_product")).toInt();
    if (productId == 0)
        return false;
    // Written before the check, so the caller's product is overwritten even when false is
    // returned.
    position.product = DbProductsController().loadProduct(productId);
    if (position.product.id < 0) {
        qWarning() << "Товар остатков не найден:" << productId;
        return false;
    }
    position.formARegId = row.value(QStringLiteral("form_a_reg_id")).toString();
    position.formBRegId = row.value(QStringLiteral("form_b_reg_id")).toString();
    position.quantity = row.value(QStringLiteral("qty")).toInt();
    return true;
}

int StoreTableModel::columnCount(const QModelIndex &parent) const
{
    // Counted from the titles, not from the query, so the columns remain when the query fails or
    // returns nothing.
    return parent.isValid() ? 0 : m_titles.size();
}

QVariant StoreTableModel::data(const QModelIndex &index, int role) const
{
    // Other roles bypass the formatting, so the edit role still gives the raw number.
    if (role != Qt::DisplayRole || !index.isValid())
        return QSqlQueryModel::data(index, role);

    switch (index.column()) {
    case Capacity: {
        const qint64 capacity = QSqlQueryModel::data(index, role).toLongLong();
        return capacity == 0 ? QStringLiteral("нефас.") : thousandths(capacity);
    }
    case Quantity: {
        const QVariant quantity = QSqlQueryModel::data(index, role);
        // Read from the base class on purpose: this class's own text for a capacity of 750 is
        // "0.750", which converts to 0 and would make a packed product look unpacked. With
        // capacity 0 a quantity of 12500 shows as "12.500 л."; with 750 it stays 12500 pieces.
        const qint64 capacity
            = QSqlQueryModel::data(index.sibling(index.row(), Capacity), role).toLongLong();
        if (capacity != 0)
            return quantity;
        return QStringLiteral("%1 л.").arg(thousandths(quantity.toLongLong()));
    }
    case StoreKind:
        return QSqlQueryModel::data(index, role).toInt() == 0 ? QStringLiteral("Склад")
                                                              : QStringLiteral("Торг. зал");
    default:
        return QSqlQueryModel::data(index, role);
    }
}

QVariant StoreTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return ListQuery::header(m_titles, section, orientation, role);
}

// The kind goes to the query as a parameter, -1 included.
void StoreTableModel::reload(signed char storeKind)
{
    ListQuery::load(this, QStringLiteral(":/sql/sql/store.sql"), QStringLiteral(":store_kind"),
                    int(storeKind));
}
