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

    // The workstation's own client: of the rows of the record's name, the
    // one with the lowest id, whatever FSRAR ID the settings held at earlier
    // starts, so that what every start stores stays offered at every later
    // start. It takes the record's FSRAR ID; a row is inserted when the name
    // has none. Documents of the name's other rows (an earlier version made
    // a row for each FSRAR ID) are moved to it, and those rows deleted, so
    // that no two rows hold one name and FSRAR ID. One unit of work, taking the
    // write lock first, so that two programs starting at once find one row:
    // -1 with nothing changed, and the reason in *error, when a statement
    // fails.
    qint16 workstationClient(const ClientItem &client, QString *error);

private:
    static ClientItem clientFromQuery(const class QSqlQuery &query);
};

#endif // DBCLIENTSCONTROLLER_H
