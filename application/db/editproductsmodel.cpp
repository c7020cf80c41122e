/*
 * Lists products with the names of two related persons and writes accepted edits straight to the
 * table. Edits of the producer and importer columns take their own path through the controllers,
 * because the relational model knows only the names it has already read; other columns use the
 * inherited path.
 */
#include "db/editproductsmodel.h"

#include "db/dbpersonscontroller.h"
#include "db/dbproductscontroller.h"

#include <QSqlRelation>

EditProductsModel::EditProductsModel(QObject *parent)
    : DirectoryTableModel(parent)
{
    setTable(QStringLiteral("products"));
    setJoinMode(QSqlRelationalTableModel::LeftJoin);
    // Both columns point to the same table, and each needs its own relation to show a name instead
    // of an id.
    for (const int column : {Producer, Importer})
        setRelation(column,
                    QSqlRelation(QStringLiteral("persons"), QStringLiteral("id"),
                                 QStringLiteral("short_name")));
    setSort(ProductVCode, Qt::AscendingOrder);
    setEditStrategy(QSqlTableModel::OnFieldChange);

    setTitles({{Name, "Наименование"},
               {Capacity, "Объем"},
               {AlcCode, "Код ЕГАИС"},
               {ProductVCode, "Группа"},
               {Producer, "Производитель"},
               {Importer, "Импортер"},
               {Ean, "Штрихкод"}});

    select();
}

QVariant EditProductsModel::data(const QModelIndex &index, int role) const
{
    if (index.column() == Capacity && role == Qt::DisplayRole) {
        // Reads the edit role, the stored number: 1500 shows "1.500", and a value that is no
        // number counts as 0 and shows "0.000".
        const qint64 millilitres = QSqlRelationalTableModel::data(index, Qt::EditRole).toLongLong();
        return QString::number(double(millilitres) / 1000.0, 'f', 3);
    }
    return QSqlRelationalTableModel::data(index, role);
}

bool EditProductsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    bool isNumber = false;
    // toInt() gives 0 for text as well, so isNumber, filled by that same call, is tested after it:
    // "abc" clears nothing and is refused below.
    if (index.column() == Importer && role == Qt::EditRole && value.toInt(&isNumber) == 0
        && isNumber) {
        const int id = QSqlRelationalTableModel::data(this->index(index.row(), Id)).toInt();
        return DbProductsController().clearImporter(id);
    }
    if ((index.column() == Producer || index.column() == Importer) && role == Qt::EditRole) {
        // The relational model would check the id against the names it read
        // once, refusing an organisation stored since.
        const int id = value.toInt(&isNumber);
        // A negative id in the loaded record means that no such person was found.
        if (!isNumber || DbPersonsController().loadPerson(id).id < 0)
            return false;
        // Skips the relational level and its check of the names; the id has just been looked up.
        return QSqlTableModel::setData(index, value, role);
    }
    return QSqlRelationalTableModel::setData(index, value, role);
}

int EditProductsModel::insertRow(int, const QModelIndex &)
{
    return DbProductsController().insertEmptyProduct();
}
