/*
 * Stores and reads organisations, keyed by registration id, and links each to a row of the address
 * table. Saving goes look-up first, then either an insert or a comparison with the stored record,
 * so that only what differs is written. Reading has two routes: straight from the table with the
 * address fetched separately, or out of a wider joined row of another statement, for which the
 * column list and the row reader must agree on order. In the int results -1 stands for both absent
 * and failed, and the private look-up tells the two apart for the save.
 */
#include "db/dbpersonscontroller.h"

#include "db/dbaddressescontroller.h"
#include "db/dbstatementcache.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

DbPersonsController::DbPersonsController(QObject *parent)
    : AbstractDbController("persons", parent)
{
}

int DbPersonsController::findByClientRegId(const QString &clientRegId)
{
    return lookup(clientRegId, nullptr);
}

// Both a missing row and a broken statement give -1; `failed` is what separates them. save needs
// that difference before it dares to insert, while findByClientRegId passes null and treats them
// alike.
int DbPersonsController::lookup(const QString &clientRegId, bool *failed)
{
    DbStatement statement(database(),
                          "select id from persons where client_reg_id = :client_reg_id");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":client_reg_id", notNull(clientRegId));
    return lookupId(query, prepared, failed);
}

int DbPersonsController::findByClientRegId(const PersonItem &person)
{
    return findByClientRegId(person.clientRegId);
}

PersonItem DbPersonsController::loadPerson(int id)
{
    // The private overload writes the address id through its pointer and reads it back, so it
    // needs a real variable even though this caller drops the value.
    int addressId = -1;
    return loadPerson(id, &addressId);
}

// Eight own columns, at offsets 0 (id) to 7 (xml_version), followed by those of the address. A
// statement that reads two organisations uses this count to find where the second starts, so it
// must change together with personColumns and ownColumnsFromRow.
const int DbPersonsController::PersonColumnCount = 8 + DbAddressesController::AddressColumnCount;

QString DbPersonsController::personColumns(const QString &alias, const QString &addressAlias)
{
    // Both texts go into one arg call, which replaces the markers in a single pass. With the alias
    // "pr" the list begins "pr.id, pr.inn, pr.kpp"; the address columns take the place of %2 at
    // the end.
    return QString("%1.id, %1.inn, %1.kpp, %1.client_reg_id, %1.full_name, %1.short_name, "
                   "%1.id_address, %1.xml_version, %2")
        .arg(alias, DbAddressesController::addressColumns(addressAlias));
}

PersonItem DbPersonsController::personFromRow(const QSqlQuery &query, int first, int *addressId)
{
    PersonItem person = ownColumnsFromRow(query, first, addressId);
    // An id of -1 here means that the outer join found no organisation, so the address columns are
    // not read and `addressId` keeps the value it had.
    if (person.id != -1)
        person.address = DbAddressesController::addressFromRow(query, first + 8);
    return person;
}

// Shared by the joined rows and by loadPerson, whose own select must therefore list these eight
// columns in the same order. The address is left for the caller to fill.
PersonItem DbPersonsController::ownColumnsFromRow(const QSqlQuery &query, int first, int *addressId)
{
    PersonItem person;
    if (query.value(first).isNull())
        return person;
    person.id = query.value(first).toInt();
    person.inn = query.value(first + 1).toString();
    person.kpp = query.value(first + 2).toString();
    person.clientRegId = query.value(first + 3).toString();
    person.fullName = query.value(first + 4).toString();
    person.shortName = query.value(first + 5).toString();
    // A NULL address id reads as 0, which no row has: an empty address.
    if (addressId)
        *addressId = query.value(first + 6).toInt();
    person.wbVersion = query.value(first + 7).toInt();
    return person;
}

PersonItem DbPersonsController::loadPerson(int id, int *addressId)
{
    PersonItem person;
    {
        // Apart from the address: the organisation loads even when its
        // address cannot.
        DbStatement statement(database(),
                              "select id, inn, kpp, client_reg_id, full_name, "
                              "short_name, id_address, xml_version from persons "
                              "where id = :id");
        QSqlQuery &query = statement.query();
        query.bindValue(":id", id);
        if (!statement.isPrepared() || !query.exec()) {
            setError(query.lastError().text());
            return person;
        }
        if (!query.next())
            return person;
        person = ownColumnsFromRow(query, 0, addressId);
    }
    // Reached only when a row was found, so `addressId` has been set from it. The inner block has
    // ended by now, and with it the use of the organisation's statement.
    person.address = DbAddressesController().loadAddress(*addressId);
    return person;
}

int DbPersonsController::insertPerson(const PersonItem &person)
{
    // The address comes first because the organisation's row has to carry its id.
    const int addressId = DbAddressesController().findOrInsertAddress(person.address);

    DbStatement statement(
        database(),
        "insert into persons(inn, kpp, client_reg_id, full_name, short_name, id_address, "
        "xml_version) values(:inn, :kpp, :client_reg_id, :full_name, :short_name, "
        ":id_address, :xml_version)");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":inn", notNull(person.inn));
    query.bindValue(":kpp", notNull(person.kpp));
    query.bindValue(":client_reg_id", notNull(person.clientRegId));
    query.bindValue(":full_name", notNull(person.fullName));
    query.bindValue(":short_name", notNull(person.shortName));
    // The organisation is kept even when its address could not be stored
    // (that failure is already reported): it then loads an empty address.
    query.bindValue(":id_address", addressId < 0 ? QVariant(QVariant::Int) : QVariant(addressId));
    query.bindValue(":xml_version", person.wbVersion);
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return -1;
    }
    return query.lastInsertId().toInt();
}

// The registration id, the address link and the format version are left alone; setXmlVersion and
// setAddressId write the last two. An id that matches no row is no error for an update, so it is
// returned as well.
int DbPersonsController::updatePerson(int id, const PersonItem &person)
{
    DbStatement statement(
        database(),
        "update persons set inn = :inn, kpp = :kpp, full_name = :full_name, short_name = "
        ":short_name where id = :id");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":inn", notNull(person.inn));
    query.bindValue(":kpp", notNull(person.kpp));
    query.bindValue(":full_name", notNull(person.fullName));
    query.bindValue(":short_name", notNull(person.shortName));
    query.bindValue(":id", id);
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return -1;
    }
    return id;
}

int DbPersonsController::setXmlVersion(int id, int xmlVersion)
{
    DbStatement statement(database(),
                          "update persons set xml_version = :xml_version where id = :id");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":xml_version", xmlVersion);
    query.bindValue(":id", id);
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return -1;
    }
    return id;
}

bool DbPersonsController::setAddressId(int id, int addressId)
{
    DbStatement statement(database(), "update persons set id_address = :id_address where id = :id");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id_address", addressId);
    query.bindValue(":id", id);
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return false;
    }
    return true;
}

int DbPersonsController::savePerson(const PersonItem &person)
{
    return save(person, false);
}

int DbPersonsController::savePersonWithXmlVersion(const PersonItem &person)
{
    return save(person, true);
}

// Returns the id of the row whether or not anything had to be written. After a successful look-up,
// -1 can only come from the insert.
int DbPersonsController::save(const PersonItem &person, bool withXmlVersion)
{
    bool failed = false;
    const int id = lookup(person.clientRegId, &failed);
    // Without a sure answer the organisation could be stored twice; the
    // failure has been reported.
    if (failed)
        return -1;
    if (id == -1)
        return insertPerson(person);

    int addressId = -1;
    const PersonItem stored = loadPerson(id, &addressId);

    // The format version counts as a difference only when the caller wants it stored. With 3
    // stored and 4 in the record, savePerson sees no change, whereas savePersonWithXmlVersion goes
    // on to write 4.
    const bool requisitesChanged = person.inn != stored.inn || person.kpp != stored.kpp
        || person.fullName != stored.fullName || person.shortName != stored.shortName
        || (withXmlVersion && person.wbVersion != stored.wbVersion);
    if (requisitesChanged) {
        // updatePerson does not touch the version, hence the second statement. A failure in either
        // is reported through setError, and the id is still returned because the organisation
        // exists.
        updatePerson(id, person);
        if (withXmlVersion)
            setXmlVersion(id, person.wbVersion);
    }

    // The stored address row may belong to other organisations too: this one
    // is pointed to the row of its new address instead of rewriting that row.
    if (person.address != stored.address) {
        const int newAddressId = DbAddressesController().findOrInsertAddress(person.address);
        // A negative id means the new address could not be stored, and the old link then stays. An
        // equal id means that the row already points there.
        if (newAddressId >= 0 && newAddressId != addressId)
            setAddressId(id, newAddressId);
    }
    return id;
}

QStringList DbPersonsController::loadIncompletePersons()
{
    QStringList ids;
    QSqlQuery query(database());
    // The inner join leaves out organisations without an address row. A region code counts as
    // lacking when it is the empty text or '0'; a NULL would match neither test.
    if (!query.exec("select p.client_reg_id from persons as p inner join addresses as a on a.id = "
                    "p.id_address where a.country_code = '643' and (a.region_code = '' or "
                    "a.region_code = '0')")) {
        setError(query.lastError().text());
        return ids;
    }
    while (query.next()) {
        const QString id = query.value(0).toString();
        // Organisations stored under the empty registration id are passed over.
        if (!id.isEmpty())
            ids << id;
    }
    return ids;
}
