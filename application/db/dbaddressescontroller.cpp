#include "db/dbaddressescontroller.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The columns in the order of the record's fields.
struct AddressColumn
{
    const char *placeholder;
    QString AddressItem::*field;
};

const AddressColumn addressColumns[] = {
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
    for (const AddressColumn &column : addressColumns)
        query.bindValue(QLatin1String(column.placeholder), notNull(address.*column.field));
}

AddressItem DbAddressesController::loadAddress(int id)
{
    AddressItem address;
    QSqlQuery query(database());
    if (!query.exec(QString("select country_code, postal, region_code, area, city, place, street, "
                            "house, building, liter, description from addresses where id = %1")
                        .arg(id))) {
        setError(query.lastError().text());
        return address;
    }
    if (!query.next())
        return address;
    int index = 0;
    for (const AddressColumn &column : addressColumns)
        address.*column.field = query.value(index++).toString();
    return address;
}

int DbAddressesController::findAddress(const AddressItem &address)
{
    QSqlQuery query(database());
    const bool prepared = query.prepare(
        "select id from addresses where country_code = :country_code and postal = "
        ":postal and region_code = :region_code and area = :area and city = :city and "
        "place = :place and street = :street and house = :house and building = "
        ":building and liter = :liter and description = :description");
    bindAddress(query, address);
    return lookupId(query, prepared);
}

int DbAddressesController::insertAddress(const AddressItem &address)
{
    QSqlQuery query(database());
    const bool prepared = query.prepare(
        "insert into addresses(country_code, postal, region_code, area, city, place, "
        "street, house, building, liter, description)values(:country_code, :postal, "
        ":region_code, :area, :city, :place, :street, :house, :building, :liter, "
        ":description)");
    bindAddress(query, address);
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return -1;
    }
    return query.lastInsertId().toInt();
}

int DbAddressesController::findOrInsertAddress(const AddressItem &address)
{
    const int id = findAddress(address);
    return id != -1 ? id : insertAddress(address);
}

int DbAddressesController::updateAddress(int id, const AddressItem &address)
{
    QSqlQuery query(database());
    const bool prepared = query.prepare(
        "update addresses set country_code = :country_code, postal = :postal, "
        "region_code = :region_code, area = :area, city = :city, place = :place, street "
        "= :street, house = :house, building = :building, liter = :liter, description = "
        ":description where id = :id");
    bindAddress(query, address);
    query.bindValue(":id", id);
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return -1;
    }
    return id;
}
