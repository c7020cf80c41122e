#include "db/dbpersonscontroller.h"

#include "db/dbaddressescontroller.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

DbPersonsController::DbPersonsController(QObject *parent)
    : AbstractDbController("persons", parent)
{
}

int DbPersonsController::findByClientRegId(const QString &clientRegId)
{
    QSqlQuery query(database());
    const bool prepared
        = query.prepare("select id from persons where client_reg_id = :client_reg_id");
    query.bindValue(":client_reg_id", notNull(clientRegId));
    return lookupId(query, prepared);
}

int DbPersonsController::findByClientRegId(const PersonItem &person)
{
    return findByClientRegId(person.clientRegId);
}

PersonItem DbPersonsController::loadPerson(int id)
{
    int addressId = -1;
    return loadPerson(id, &addressId);
}

PersonItem DbPersonsController::loadPerson(int id, int *addressId)
{
    PersonItem person;
    QSqlQuery query(database());
    if (!query.exec(QString("select inn, kpp, client_reg_id, full_name, short_name, id_address, "
                            "xml_version from persons where id = %1")
                        .arg(id))) {
        setError(query.lastError().text());
        return person;
    }
    if (!query.next())
        return person;

    person.id = id;
    person.inn = query.value("inn").toString();
    person.kpp = query.value("kpp").toString();
    person.clientRegId = query.value("client_reg_id").toString();
    person.fullName = query.value("full_name").toString();
    person.shortName = query.value("short_name").toString();
    // A NULL address id reads as 0, which no row has: an empty address.
    *addressId = query.value("id_address").toInt();
    person.wbVersion = query.value("xml_version").toInt();
    query.finish();
    person.address = DbAddressesController().loadAddress(*addressId);
    return person;
}

int DbPersonsController::insertPerson(const PersonItem &person)
{
    const int addressId = DbAddressesController().findOrInsertAddress(person.address);

    QSqlQuery query(database());
    const bool prepared = query.prepare(
        "insert into persons(inn, kpp, client_reg_id, full_name, short_name, id_address, "
        "xml_version) values(:inn, :kpp, :client_reg_id, :full_name, :short_name, "
        ":id_address, :xml_version)");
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

int DbPersonsController::updatePerson(int id, const PersonItem &person)
{
    QSqlQuery query(database());
    const bool prepared = query.prepare(
        "update persons set inn = :inn, kpp = :kpp, full_name = :full_name, short_name = "
        ":short_name where id = :id");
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
    QSqlQuery query(database());
    const bool prepared
        = query.prepare("update persons set xml_version = :xml_version where id = :id");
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
    QSqlQuery query(database());
    const bool prepared
        = query.prepare("update persons set id_address = :id_address where id = :id");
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

int DbPersonsController::save(const PersonItem &person, bool withXmlVersion)
{
    const int id = findByClientRegId(person);
    if (id == -1)
        return insertPerson(person);

    int addressId = -1;
    const PersonItem stored = loadPerson(id, &addressId);

    const bool requisitesChanged = person.inn != stored.inn || person.kpp != stored.kpp
        || person.fullName != stored.fullName || person.shortName != stored.shortName
        || (withXmlVersion && person.wbVersion != stored.wbVersion);
    if (requisitesChanged) {
        updatePerson(id, person);
        if (withXmlVersion)
            setXmlVersion(id, person.wbVersion);
    }

    // The stored address row may belong to other organisations too: this one
    // is pointed to the row of its new address instead of rewriting that row.
    if (person.address != stored.address) {
        const int newAddressId = DbAddressesController().findOrInsertAddress(person.address);
        if (newAddressId >= 0 && newAddressId != addressId)
            setAddressId(id, newAddressId);
    }
    return id;
}

QStringList DbPersonsController::loadIncompletePersons()
{
    QStringList ids;
    QSqlQuery query(database());
    if (!query.exec("select p.client_reg_id from persons as p inner join addresses as a on a.id = "
                    "p.id_address where a.country_code = '643' and (a.region_code = '' or "
                    "a.region_code = '0')")) {
        setError(query.lastError().text());
        return ids;
    }
    while (query.next()) {
        const QString id = query.value(0).toString();
        if (!id.isEmpty())
            ids << id;
    }
    return ids;
}
