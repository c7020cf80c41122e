#ifndef DBADDRESSESCONTROLLER_H
#define DBADDRESSESCONTROLLER_H

#include "db/abstractdbcontroller.h"
#include "records/addressitem.h"

// The table "addresses": the addresses of the organisations. A row is shared
// by value: organisations whose addresses are equal in all eleven fields
// refer to one row, so a row is never rewritten for one organisation alone.
// Every failed statement is reported.
class DbAddressesController : public AbstractDbController
{
    Q_OBJECT

public:
    explicit DbAddressesController(QObject *parent = nullptr);

    // The address of that row; an empty address when there is none.
    AddressItem loadAddress(int id);

    // The columns that addressFromRow reads, of the row under that alias:
    // its id, then the eleven fields.
    static QString addressColumns(const QString &alias);
    static const int AddressColumnCount = 12;
    // The address from the columns of addressColumns starting at `first`; an
    // empty address when the row is missing (a NULL id from an outer join).
    static AddressItem addressFromRow(const class QSqlQuery &query, int first);
    // The id of a row equal to the address in all eleven fields, or -1.
    int findAddress(const AddressItem &address);
    // The new row id, or -1.
    int insertAddress(const AddressItem &address);
    // The row equal to the address, inserted when there is none; -1 on failure.
    int findOrInsertAddress(const AddressItem &address);
    // Rewrites the row of that id; the id, or -1 on failure.
    int updateAddress(int id, const AddressItem &address);

private:
    void bindAddress(class QSqlQuery &query, const AddressItem &address);
};

#endif // DBADDRESSESCONTROLLER_H
