#ifndef DBCLIENTSCONTROLLER_H
#define DBCLIENTSCONTROLLER_H

#include "db/abstractdbcontroller.h"
#include "records/clientitem.h"

// The table "clients": the trading points whose documents the database holds.
// Failures are not reported; they show in the results.
class DbClientsController : public AbstractDbController
{
    Q_OBJECT

public:
    explicit DbClientsController(QObject *parent = nullptr);

    // Writes the record's texts into the row of its id (true also when no
    // row has that id).
    bool updateClient(const ClientItem &client);
    // The client of that id, or the default record (id -1).
    ClientItem loadClient(int id);
    // Fills the record from the row with its FSRAR ID and name; false, and
    // the record untouched, when there is none.
    bool findClient(ClientItem &client);
    bool insertClient(const ClientItem &client);
    // The id of the client with the record's FSRAR ID and name, inserted when
    // missing; -1 when the insert fails.
    qint16 getOrInsertClient(ClientItem &client);

private:
    static ClientItem clientFromQuery(const class QSqlQuery &query);
};

#endif // DBCLIENTSCONTROLLER_H
