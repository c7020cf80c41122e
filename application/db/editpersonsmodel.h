#ifndef EDITPERSONSMODEL_H
#define EDITPERSONSMODEL_H

#include "db/directorytablemodel.h"

// The counterparties of the "persons" table with each one's address by its
// description, ordered by full name: the list of the counterparty
// directory. Counterparties come from EGAIS documents, so the list is read
// only: it takes no value and inserts no row. Those without an address row
// are not listed (inner join).
class EditPersonsModel : public DirectoryTableModel
{
    Q_OBJECT

public:
    // The columns of "persons", in table order.
    enum Column : int {
        Id = 0,
        Inn = 1,
        Kpp = 2,
        ClientRegId = 3,
        FullName = 4,
        ShortName = 5,
        Address = 6,
        XmlVersion = 7
    };

    // Loads the list at once.
    explicit EditPersonsModel(QObject *parent = nullptr);

    // Changes nothing.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    // Adds nothing; 0.
    int insertRow(int row, const QModelIndex &parent = QModelIndex());
};

#endif // EDITPERSONSMODEL_H
