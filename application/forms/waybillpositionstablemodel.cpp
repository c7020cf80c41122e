/*
 * Shows the lines of one waybill, turning stored whole numbers into volumes, quantities and prices
 * with decimals. reload() runs the query for a waybill, and data() passes both the display and the
 * tool tip through text(), so the two agree. The capacity decides more than its own cell: zero
 * marks an unpacked product, and the quantity of the same row is then read as a volume.
 */
#include "forms/waybillpositionstablemodel.h"

#include "forms/listquery.h"
#include "forms/outsidetext.h"

namespace {
const char PositionsQueryFile[] = ":/sql/sql/waybillpositions.sql";
}

// The position of a title is its column number, which the Column enum and the query's columns must
// match.
WaybillPositionsTableModel::WaybillPositionsTableModel(QObject *parent)
    : QSqlQueryModel(parent)
    , m_titles{"id",           "№",      "Код ЕГАИС",     "Группа",
               "Наименование", "Объем",  "Производитель", "Адрес",
               "Импортер",     "Кол-во", "Цена",          "Объем, дал.",
               "id продукта",  "Форма Б"}
{
}

void WaybillPositionsTableModel::reload(int docId)
{
    ListQuery::load(this, QString::fromLatin1(PositionsQueryFile), QStringLiteral(":id_doc"),
                    docId);
}

int WaybillPositionsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_titles.size();
}

QVariant WaybillPositionsTableModel::headerData(int section, Qt::Orientation orientation,
                                                int role) const
{
    return ListQuery::header(m_titles, section, orientation, role);
}

QVariant WaybillPositionsTableModel::text(const QModelIndex &item) const
{
    const QVariant value = QSqlQueryModel::data(item, Qt::DisplayRole);
    switch (item.column()) {
    case ColCapacity: {
        const qlonglong capacity = value.toLongLong();
        // Stored in thousandths: 750 is shown as 0.75 with three decimals. A null capacity
        // converts to 0 and so also counts as unpacked.
        return capacity == 0 ? QStringLiteral("нефас.")
                             : ListQuery::fixed(double(capacity) / 1000, 3);
    }
    case ColQty: {
        // Taken raw from the base class, since the displayed capacity is already text.
        const qlonglong capacity
            = QSqlQueryModel::data(index(item.row(), ColCapacity), Qt::DisplayRole).toLongLong();
        // A packed product keeps its plain count. For an unpacked one the quantity is in
        // thousandths of a litre, so 1500 becomes 1.5 with three decimals and the unit.
        if (capacity != 0)
            return value;
        return QStringLiteral("%1 л.").arg(ListQuery::fixed(double(value.toLongLong()) / 1000, 3));
    }
    case ColPrice:
        // The price is stored in hundredths: 12345 is shown as 123.45.
        return ListQuery::fixed(double(value.toLongLong()) / 100, 2);
    case ColDal:
        // Already a fraction as stored, so it is only rounded, not divided.
        return ListQuery::fixed(double(value.toFloat()), 3);
    default:
        return value;
    }
}

QVariant WaybillPositionsTableModel::data(const QModelIndex &item, int role) const
{
    if (!item.isValid())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return text(item);
    case Qt::ToolTipRole:
        return OutsideText::toolTip(text(item));
    case Qt::TextAlignmentRole: {
        const int column = item.column();
        if (column == ColIdentity || column == ColCapacity || column == ColProducer
            || column == ColPrice || column == ColDal)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    default:
        // The edit role ends here and returns the stored number, without the scaling done in
        // text().
        return QSqlQueryModel::data(item, role);
    }
}
