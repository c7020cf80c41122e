/*
 * Stores postal addresses and finds them again by their whole content, so that equal addresses can
 * share one row. The list addressFields ties each placeholder to a record field and drives
 * binding, the select list and the reading of rows. findOrInsertAddress looks an address up and
 * inserts it on a miss, while updateAddress rewrites a row under its id. addressColumns and
 * addressFromRow belong together: the second reads by position what the first selects.
 */
#include "db/dbaddressescontroller.h"

#include "db/dbstatementcache.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The columns in the order of the record's fields.
struct AddressColumn
{
    // The text after the colon must be the column's name, because addressColumns skips the colon
    // and uses the rest: ":postal" gives "postal".
    const char *placeholder;
    QString AddressItem::*field;
};

// Selected columns are read back by position in this order. A new field needs an entry here and
// also its column in the statements of findAddress, insertAddress and updateAddress, which spell
// the columns out.
const AddressColumn addressFields[] = {
    {":country_code", &AddressItem::countryCode},
    {":postal", &AddressItem::postal},
    {":region_code", &AddressItem::regionCode},
    {":area", &AddressItem::area},
    {":city", &AddressItem::city},
    {":place", &AddressItem::place},
    {":street", &AddressItem::street},
    {":house", &AddressItem::house},
    {":building", &AddressItem::building},
    {":liter", &AddressItem::liter},
    {":description", &AddressItem::description},
};

} // namespace

DbAddressesController::DbAddressesController(QObject *parent)
    : AbstractDbController("addresses", parent)
{
}

void DbAddressesController::bindAddress(QSqlQuery &query, const AddressItem &address)
{
    // Null strings must not reach the statement as SQL NULL: in findAddress "area = NULL" matches
    // no row, so an address without an area would be inserted anew each time.
    for (const AddressColumn &column : addressFields)
        query.bindValue(QLatin1String(column.placeholder), notNull(address.*column.field));
}

// For the alias "a" this gives "a.id, a.country_code, a.postal" and so on. The id comes first
// because addressFromRow tests it.
QString DbAddressesController::addressColumns(const QString &alias)
{
    QStringList columns{alias + ".id"};
    for (const AddressColumn &column : addressFields)
        columns << alias + "." + QLatin1String(column.placeholder + 1);
    return columns.join(", ");
}

// `first` is the position of the id column, so the address can stand inside a wider select: with
// first = 5 the fields are read from 6 (country code) to 16 (description). The query must already
// stand on a row.
AddressItem DbAddressesController::addressFromRow(const QSqlQuery &query, int first)
{
    AddressItem address;
    // A null id means that an outer join found no address; the default record is returned then.
    if (query.value(first).isNull())
        return address;
    int index = first + 1;
    for (const AddressColumn &column : addressFields)
        address.*column.field = query.value(index++).toString();
    return address;
}

AddressItem DbAddressesController::loadAddress(int id)
{
    DbStatement statement(database(),
                          QString("select %1 from addresses as a where a.id = :id")
                              .arg(addressColumns(QStringLiteral("a"))));
    QSqlQuery &query = statement.query();
    query.bindValue(":id", id);
    if (!statement.isPrepared() || !query.exec()) {
        setError(query.lastError().text());
        return AddressItem();
    }
    if (!query.next())
        return AddressItem();
    return addressFromRow(query, 0);
}

// All eleven fields must be equal; an address that differs in the description alone counts as
// another one.
int DbAddressesController::findAddress(const AddressItem &address)
{
    DbStatement statement(
        database(),
        "select id from addresses where country_code = :country_code and postal = "
        ":postal and region_code = :region_code and area = :area and city = :city and "
        "place = :place and street = :street and house = :house and building = "
        ":building and liter = :liter and description = :description");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    bindAddress(query, address);
    return lookupId(query, prepared);
}

int DbAddressesController::insertAddress(const AddressItem &address)
{
    DbStatement statement(
        database(),
        "insert into addresses(country_code, postal, region_code, area, city, place, "
        "street, house, building, liter, description)values(:country_code, :postal, "
        ":region_code, :area, :city, :place, :street, :house, :building, :liter, "
        ":description)");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    bindAddress(query, address);
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return -1;
    }
    // The insert names no id, so SQLite assigns it, and it is read from the same query that ran
    // the insert.
    return query.lastInsertId().toInt();
}

int DbAddressesController::findOrInsertAddress(const AddressItem &address)
{
    const int id = findAddress(address);
    return id != -1 ? id : insertAddress(address);
}

// The row is changed in place, so everything that refers to this id gets the new address. The id
// is returned once the statement has run, even when no row has that id; -1 means that it failed.
int DbAddressesController::updateAddress(int id, const AddressItem &address)
{
    DbStatement statement(
        database(),
        "update addresses set country_code = :country_code, postal = :postal, "
        "region_code = :region_code, area = :area, city = :city, place = :place, street "
        "= :street, house = :house, building = :building, liter = :liter, description = "
        ":description where id = :id");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    bindAddress(query, address);
    query.bindValue(":id", id);
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return -1;
    }
    return id;
}
