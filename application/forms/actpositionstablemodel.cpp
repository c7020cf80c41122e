/*
 * Presents the result of one act's query as a table of readable cells. reload() fills the base
 * model, and data() then sends the display role to display() and the tooltip role to toolTip();
 * other roles go to the base class. The base model holds raw numbers, and turning one into text
 * can need other fields of the same row, which are fetched by name through record(). The title
 * list, not the query, decides how many columns a view sees.
 */
#include "forms/actpositionstablemodel.h"

#include "forms/listquery.h"
#include "forms/outsidetext.h"

#include <QSqlRecord>

namespace {

const char ActPositionsQueryFile[] = ":/sql/sql/act_positions.sql";

} // namespace

// A title's position is its column number and has to match both the query's field order and the
// Column enum: "Объем" is the title at index 7, ColCapacity, and "Кол-во" the one at 20,
// ColQuantity.
ActPositionsTableModel::ActPositionsTableModel(QObject *parent)
    : QSqlQueryModel(parent)
    , m_titles{"id",
               "id_product",
               "№",
               "Код ЕГАИС",
               "Группа",
               "Наименование",
               "EAN",
               "Объем",
               "Производитель полн.",
               "Производитель",
               "ИНН произв.",
               "КПП произв.",
               "ФСРАР ИД произв.",
               "Адрес произв.",
               "Импортер полн.",
               "Импортер",
               "ИНН импортера",
               "КПП импортера",
               "ФСРАР ИД импортера",
               "Адрес импортера",
               "Кол-во",
               "Справка А",
               "Справка А/дата розлива",
               "Справка А/№ ТТН",
               "Справка А/дата ТТН",
               "Справка А/№ фиксации ЕГАИС",
               "Справка А/дата фиксации ЕГАИС",
               "Справка Б"}
{
}

void ActPositionsTableModel::reload(quint32 idAct)
{
    // The id is widened to a signed 64-bit value, which holds the whole quint32 range without
    // turning negative.
    ListQuery::load(this, QString::fromLatin1(ActPositionsQueryFile), QStringLiteral(":id"),
                    qint64(idAct));
}

int ActPositionsTableModel::columnCount(const QModelIndex &parent) const
{
    // Fields the query selects beyond the titles get no column but can still be read through
    // record(). A valid parent has no columns, because a table's cells have no children.
    return parent.isValid() ? 0 : m_titles.size();
}

QVariant ActPositionsTableModel::headerData(int section, Qt::Orientation orientation,
                                            int role) const
{
    return ListQuery::header(m_titles, section, orientation, role);
}

QVariant ActPositionsTableModel::display(const QModelIndex &item) const
{
    const QVariant value = QSqlQueryModel::data(item, Qt::DisplayRole);
    switch (item.column()) {
    case ColCapacity: {
        // Capacity is stored in thousandths of a litre: 500 gives 0.5, shown with three decimals.
        // Zero marks unpacked product, and a null value also reads as zero here.
        const int capacity = value.toInt();
        return capacity == 0 ? QStringLiteral("нефас.") : ListQuery::fixed(capacity / 1000.0, 3);
    }
    // The order of the tests matters: without a product line the capacity says nothing about the
    // unit, so that case leaves first. A stored 12500 then shows as 1.25 with four decimals when
    // the product is missing, as 12500 when the capacity is not zero, and as 12.5 litres when it
    // is zero.
    case ColQuantity: {
        const QSqlRecord row = record(item.row());
        // A received act's line whose waybill has no such line keeps the
        // document's 1/10000 units: its unit is unknown.
        if (row.value("without_product").toInt() != 0)
            return ListQuery::fixed(value.toLongLong() / 10000.0, 4);
        if (row.value("capacity").toInt() != 0)
            return value;
        return QStringLiteral("%1 л.").arg(ListQuery::fixed(value.toLongLong() / 1000.0, 3));
    }
    case ColFormA: {
        if (value.toInt() == 0)
            return QStringLiteral("нет");
        const QSqlRecord row = record(item.row());
        // Both values go into one arg() call, so a "%2" inside the fix number is not mistaken for
        // a placeholder.
        return QStringLiteral("№%1 от %2")
            .arg(row.value("form_a_egais_fix_number").toString(),
                 ListQuery::day(row.value("form_a_egais_fix_date")));
    }
    default:
        return value;
    }
}

// Reads the row by field name, so it does not depend on column positions. Columns without a case
// of their own give the stored value, not the formatted one: a capacity cell shown as 0.500 has
// 500 here.
QVariant ActPositionsTableModel::toolTip(const QModelIndex &item) const
{
    const QSqlRecord row = record(item.row());
    switch (item.column()) {
    case ColIdentity:
        return QStringLiteral("ID: %1").arg(row.value("id").toString());
    case ColProducer:
        return QStringLiteral("ФСРАР ИД: %1\r\nИНН: %2\r\nКПП: %3")
            .arg(row.value("producer_client_reg_id").toString(),
                 row.value("producer_inn").toString(), row.value("producer_kpp").toString());
    case ColImporter:
        return QStringLiteral("ФСРАР ИД: %1\r\nИНН: %2\r\nКПП: %3\r\nАдрес: %4")
            .arg(row.value("importer_client_reg_id").toString(),
                 row.value("importer_inn").toString(), row.value("importer_kpp").toString(),
                 row.value("importer_address").toString());
    case ColFormA: {
        // A zero or null form A quantity gives no text at all, instead of a template with empty
        // fields.
        const int quantity = row.value("form_a_qty").toInt();
        if (quantity == 0)
            return QVariant();
        return QStringLiteral("Кол-во: %1\r\nДата розлива: %2\r\nТТН: %3 от %4\r\n"
                              "Фикс. в ЕГАИС: %5 от %6")
            .arg(QString::number(quantity), ListQuery::day(row.value("form_a_bottling_date")),
                 row.value("form_a_ttn_number").toString(),
                 ListQuery::day(row.value("form_a_ttn_date")),
                 row.value("form_a_egais_fix_number").toString(),
                 ListQuery::day(row.value("form_a_egais_fix_date")));
    }
    default:
        return QSqlQueryModel::data(item, Qt::DisplayRole);
    }
}

QVariant ActPositionsTableModel::data(const QModelIndex &item, int role) const
{
    if (!item.isValid())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return display(item);
    case Qt::ToolTipRole:
        // The texts come from stored documents, so they pass through OutsideText before a view
        // gets them.
        return OutsideText::toolTip(toolTip(item));
    default:
        return QSqlQueryModel::data(item, role);
    }
}
