#ifndef EDITPRODUCTSMODEL_H
#define EDITPRODUCTSMODEL_H

#include "db/directorytablemodel.h"

// The products of the "products" table with their producer and importer by
// short name, ordered by product group: the list of the product directory.
// Every accepted cell is written to the table at once, through the model's
// own bound statements. Products without an importer (or whose organisation
// is missing) are listed with that name empty (left join).
class EditProductsModel : public DirectoryTableModel
{
    Q_OBJECT

public:
    // The columns of "products", in table order.
    enum Column : int {
        Id = 0,
        Name = 1,
        Capacity = 2,
        AlcCode = 3,
        ProductVCode = 4,
        Producer = 5,
        Importer = 6,
        Ean = 7,
        UserRec = 8,
        ProductType = 9
    };

    // Loads the list at once.
    explicit EditProductsModel(QObject *parent = nullptr);

    // The capacity (millilitres) is shown in litres with three decimals:
    // 500 shows "0.500". Its edit role keeps the stored number.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // An importer of 0 removes the product's importer; an organisation id
    // that is not in "persons" (as it is now) is refused.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    // Stores a blank product: its id, or -1 (reported). The caller reloads.
    int insertRow(int row, const QModelIndex &parent = QModelIndex());
};

#endif // EDITPRODUCTSMODEL_H
