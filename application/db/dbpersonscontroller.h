#ifndef DBPERSONSCONTROLLER_H
#define DBPERSONSCONTROLLER_H

#include "db/abstractdbcontroller.h"
#include "records/personitem.h"

#include <QStringList>

// The table "persons": the organisations that EGAIS documents and products
// name, found by their registration id (client_reg_id), each with a row of
// "addresses". Every failed statement is reported; an id of -1 means not
// found or failed.
class DbPersonsController : public AbstractDbController
{
    Q_OBJECT

public:
    explicit DbPersonsController(QObject *parent = nullptr);

    // The id of an organisation with that registration id (the empty text is
    // a key like any other), or -1.
    int findByClientRegId(const QString &clientRegId);
    int findByClientRegId(const PersonItem &person);

    // The organisation with its address; the default record (id -1) when
    // there is no such row.
    PersonItem loadPerson(int id);

    // The columns that personFromRow reads: those of the organisation under
    // `alias`, then those of its address under `addressAlias`, which the
    // statement joins as "left join addresses as <addressAlias> on
    // <addressAlias>.id = <alias>.id_address".
    static QString personColumns(const QString &alias, const QString &addressAlias);
    static const int PersonColumnCount;
    // The organisation from the columns of personColumns starting at
    // `first`; the default record when the row is missing (a NULL id from an
    // outer join). `addressId` receives the row's address id (0 for NULL).
    static PersonItem personFromRow(const class QSqlQuery &query, int first,
                                    int *addressId = nullptr);

    // Finds or inserts the address, then inserts the organisation with its
    // waybill format version; the new id, or -1.
    int insertPerson(const PersonItem &person);
    // Rewrites INN, KPP and both names; the id, or -1.
    int updatePerson(int id, const PersonItem &person);
    // The id, or -1.
    int setXmlVersion(int id, int xmlVersion);

    // Inserts a new organisation, or brings a stored one up to the record:
    // its requisites, and its address, which may be shared with other
    // organisations and so is found or inserted and pointed to, never
    // rewritten. The stored waybill format version is kept. Returns the id;
    // -1 with nothing stored when looking for it failed.
    int savePerson(const PersonItem &person);
    // As savePerson, and the stored waybill format version becomes the
    // record's.
    int savePersonWithXmlVersion(const PersonItem &person);

    // The registration ids of the Russian organisations whose address lacks
    // a region code.
    QStringList loadIncompletePersons();

private:
    static PersonItem ownColumnsFromRow(const class QSqlQuery &query, int first, int *addressId);
    PersonItem loadPerson(int id, int *addressId);
    int save(const PersonItem &person, bool withXmlVersion);
    // findByClientRegId; a failed statement also sets *failed when given.
    int lookup(const QString &clientRegId, bool *failed);
    bool setAddressId(int id, int addressId);
};

#endif // DBPERSONSCONTROLLER_H
