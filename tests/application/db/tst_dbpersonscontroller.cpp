// The table "persons": organisations found by their registration id, saved
// as new, changed or the same, with addresses shared between organisations.

#include "db/dbaddressescontroller.h"
#include "db/dbconnector.h"
#include "db/dbpersonscontroller.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"

#include <QSqlQuery>
#include <QtTest>

namespace {

using DbSql::exec;
using DbSql::value;

// Rows changed on this thread's connection so far.
int totalChanges()
{
    // SQLite counts inserted, updated and deleted rows since the connection was opened, so only
    // the difference between two readings means anything. An update that writes the same values
    // counts as well, which is how the tests tell "saved again" from "not written at all".
    return value("select total_changes()").toInt();
}

// The street goes into the description too, so two addresses with different streets differ in both
// fields, and two with the same street and region are equal throughout.
AddressItem address(const QString &street, const QString &regionCode = "77")
{
    AddressItem item;
    item.countryCode = "643";
    item.regionCode = regionCode;
    item.city = "Москва";
    item.street = street;
    item.house = "1";
    item.description = "г. Москва, " + street;
    return item;
}

// Organisations made here differ only in registration id and street. With the default street they
// have equal addresses, which is what makes them share one address row.
PersonItem person(const QString &clientRegId, const QString &street = "Тверская")
{
    PersonItem item;
    item.clientRegId = clientRegId;
    item.inn = "7701234567";
    item.kpp = "770101001";
    item.fullName = "Общество с ограниченной ответственностью \"Винторг\"";
    item.shortName = "ООО \"Винторг\"";
    item.address = address(street);
    // Not the default, which is 1, so a version lost on the way to the table or back shows up in a
    // comparison.
    item.wbVersion = 2;
    return item;
}

} // namespace

// Lets a pointer to a member travel through a test data column. It has to stand outside the
// namespace and before the first use in addColumn().
Q_DECLARE_METATYPE(QString PersonItem::*)

class TestDbPersonsController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newOrganisationIsInsertedOnce();
    void changedRequisitesAreRewritten_data();
    void changedRequisitesAreRewritten();
    void formatVersionChangesOnlyThroughItsOwnSave();
    void changedAddressLeavesSharedRowAlone();
    void changedAddressTakesAnExistingRow();
    void addressRowThatIsGone();
    void loadOfAMissingOrganisation();
    void emptyAndQuotedRegistrationIds_data();
    void emptyAndQuotedRegistrationIds();
    void incompleteOrganisations();
    void failedStatementIsReported();

private:
    QScopedPointer<DbTestDatabase> m_db;
};

void TestDbPersonsController::init()
{
    // The database is new for each data row too, so the counts of persons and addresses start from
    // zero.
    m_db.reset(new DbTestDatabase);
    QVERIFY(m_db->isValid());
}

void TestDbPersonsController::cleanup()
{
    m_db.reset();
}

void TestDbPersonsController::newOrganisationIsInsertedOnce()
{
    DbPersonsController persons;
    const PersonItem shipper = person("010000000001");
    // Its address is already stored for another organisation: shared.
    const int addressId = DbAddressesController().insertAddress(shipper.address);
    QVERIFY(addressId > 0);

    const int id = persons.savePerson(shipper);
    QVERIFY(id > 0);
    // The count stays at one because savePerson() found the stored address by its content and
    // linked to it.
    QCOMPARE(value("select count(*) from addresses"), QString("1"));
    QCOMPARE(value(QString("select id_address from persons where id = %1").arg(id)),
             QString::number(addressId));
    QCOMPARE(value(QString("select xml_version from persons where id = %1").arg(id)), QString("2"));

    // The record passed in keeps its own id, so the expected one is given the id of the row before
    // the two are compared.
    PersonItem expected = shipper;
    expected.id = id;
    QCOMPARE(persons.loadPerson(id), expected);

    // A repeated save must write nothing, on either of the two save paths. Counting the rows alone
    // would not notice a needless update.
    const int changes = totalChanges();
    QCOMPARE(persons.savePerson(shipper), id);
    QCOMPARE(DbPersonsController().savePersonWithXmlVersion(shipper), id);
    QCOMPARE(totalChanges(), changes);
    QCOMPARE(value("select count(*) from persons"), QString("1"));

    // Another organisation at another address gets a row of each.
    const int second = persons.savePerson(person("010000000002", "Арбат"));
    // The new street matches no stored address, so this save adds both an organisation and an
    // address.
    QVERIFY(second > id);
    QCOMPARE(value("select count(*) from addresses"), QString("2"));
}

void TestDbPersonsController::changedRequisitesAreRewritten_data()
{
    QTest::addColumn<QString PersonItem::*>("field");
    QTest::addColumn<QString>("text");

    // Each row changes one field, so a comparison that leaves out any of the four requisites fails
    // under that field's name.
    QTest::newRow("inn") << &PersonItem::inn << "7709999999";
    QTest::newRow("kpp") << &PersonItem::kpp << "770201001";
    QTest::newRow("full name") << &PersonItem::fullName << "АО 'Винторг'";
    QTest::newRow("short name") << &PersonItem::shortName << "Винторг";
}

void TestDbPersonsController::changedRequisitesAreRewritten()
{
    QFETCH(QString PersonItem::*, field);
    QFETCH(QString, text);

    DbPersonsController persons;
    const int id = persons.savePerson(person("010000000001"));
    QVERIFY(id > 0);
    const QString addressId = value("select id_address from persons");

    PersonItem changed = person("010000000001");
    changed.*field = text;
    // The version differs as well, yet the loaded record must still have 2: savePerson() rewrites
    // the requisites of a known organisation without its version.
    changed.wbVersion = 1;
    QCOMPARE(persons.savePerson(changed), id);

    const PersonItem loaded = persons.loadPerson(id);
    QCOMPARE(loaded.*field, text);
    QCOMPARE(loaded.clientRegId, QString("010000000001"));
    QCOMPARE(loaded.wbVersion, 2);
    // The address is equal to the stored one, so the link must stay on the same row.
    QCOMPARE(value("select id_address from persons"), addressId);
    QCOMPARE(value("select count(*) from persons"), QString("1"));
}

void TestDbPersonsController::formatVersionChangesOnlyThroughItsOwnSave()
{
    DbPersonsController persons;
    PersonItem organisation = person("010000000001");
    organisation.wbVersion = 1;
    const int id = persons.savePerson(organisation);
    QVERIFY(id > 0);

    // The version is now the only difference. savePerson() does not take that for a change and
    // writes nothing.
    organisation.wbVersion = 2;
    const int changes = totalChanges();
    QCOMPARE(persons.savePerson(organisation), id);
    QCOMPARE(totalChanges(), changes);
    QCOMPARE(persons.loadPerson(id).wbVersion, 1);

    // The same record through the other path: here the version is written and 1 becomes 2.
    QCOMPARE(persons.savePersonWithXmlVersion(organisation), id);
    QCOMPARE(persons.loadPerson(id).wbVersion, 2);

    // A new organisation takes the record's version on both paths.
    PersonItem other = person("010000000002");
    other.wbVersion = 2;
    QCOMPARE(persons.loadPerson(persons.savePerson(other)).wbVersion, 2);
}

void TestDbPersonsController::changedAddressLeavesSharedRowAlone()
{
    DbPersonsController persons;
    const int shipper = persons.savePerson(person("010000000001"));
    const int supplier = persons.savePerson(person("010000000002"));
    QVERIFY(shipper > 0 && supplier > 0);
    // Both saves used the default street, so one address row serves two organisations.
    QCOMPARE(value("select count(*) from addresses"), QString("1"));
    const QString sharedRow
        = value(QString("select id_address from persons where id = %1").arg(supplier));

    // The shipper moved; the supplier did not.
    PersonItem moved = person("010000000001", "Новый Арбат");
    // Rewriting the address in place would move the supplier along with the shipper. The shipper
    // must be linked to a row of its own instead, which makes two rows in all.
    QCOMPARE(persons.savePerson(moved), shipper);

    QCOMPARE(persons.loadPerson(shipper).address, moved.address);
    QCOMPARE(persons.loadPerson(supplier).address, address("Тверская"));
    QCOMPARE(value(QString("select id_address from persons where id = %1").arg(supplier)),
             sharedRow);
    // Read by its own id, so the check covers the content of the shared row and not only the link
    // to it.
    QCOMPARE(DbAddressesController().loadAddress(sharedRow.toInt()), address("Тверская"));
    QCOMPARE(value("select count(*) from addresses"), QString("2"));

    // Saving the moved shipper again changes nothing.
    const int changes = totalChanges();
    QCOMPARE(persons.savePerson(moved), shipper);
    QCOMPARE(totalChanges(), changes);
}

void TestDbPersonsController::changedAddressTakesAnExistingRow()
{
    DbPersonsController persons;
    const int first = persons.savePerson(person("010000000001", "Тверская"));
    const int second = persons.savePerson(person("010000000002", "Арбат"));
    QCOMPARE(value("select count(*) from addresses"), QString("2"));

    // The second moves to the first one's address: no new row, and the
    // address the second had stays as it was for anyone else.
    QCOMPARE(persons.savePerson(person("010000000002", "Тверская")), second);
    QCOMPARE(value("select count(*) from addresses"), QString("2"));
    QCOMPARE(value(QString("select id_address from persons where id = %1").arg(second)),
             value(QString("select id_address from persons where id = %1").arg(first)));
    // The row the second organisation left stays in the table, even though no organisation in this
    // test is linked to it any more.
    QCOMPARE(value("select count(*) from addresses where street = 'Арбат'"), QString("1"));
}

void TestDbPersonsController::addressRowThatIsGone()
{
    DbPersonsController persons;
    const int id = persons.savePerson(person("010000000001"));
    // The link now points to a row that does not exist.
    QVERIFY(exec(QString("update persons set id_address = 99 where id = %1").arg(id)));
    const int emptyRow = DbAddressesController().insertAddress(AddressItem());
    // A link to a missing row loads as an empty address, equal to the content of the empty row
    // just inserted. A save that searched for the old address by content would therefore find that
    // row and could overwrite it.
    QCOMPARE(persons.loadPerson(id).address, AddressItem());

    // The save repairs the link: the organisation keeps its id and gets a row for the new address.
    QCOMPARE(persons.savePerson(person("010000000001", "Арбат")), id);
    QCOMPARE(persons.loadPerson(id).address, address("Арбат"));
    // The empty address row, which others may use, is not rewritten.
    QCOMPARE(DbAddressesController().loadAddress(emptyRow), AddressItem());
}

void TestDbPersonsController::loadOfAMissingOrganisation()
{
    const PersonItem missing = DbPersonsController().loadPerson(5);
    QCOMPARE(missing.id, -1);
    QCOMPARE(missing, PersonItem());
    // The version of a record that was not found is the default 1, so id -1 is what tells a
    // missing organisation.
    QCOMPARE(missing.wbVersion, 1);
    QCOMPARE(DbPersonsController().findByClientRegId("010000000001"), -1);
}

void TestDbPersonsController::emptyAndQuotedRegistrationIds_data()
{
    QTest::addColumn<QString>("clientRegId");
    // An empty registration id is a key like any other: not found at first, found after the save,
    // and not inserted twice.
    QTest::newRow("empty") << "";
    QTest::newRow("quote") << "0100'00000001";
    // Put into the SQL as text, this would make the condition true for every row.
    QTest::newRow("injection") << "x' or '1'='1";
}

void TestDbPersonsController::emptyAndQuotedRegistrationIds()
{
    QFETCH(QString, clientRegId);
    AutoAnswerDialogs dialogs;
    DbPersonsController persons;
    // This organisation is there to be found by mistake: a lookup with a broken condition would
    // return its id instead of -1.
    const int other = persons.savePerson(person("010000000009"));
    QCOMPARE(persons.findByClientRegId(clientRegId), -1);

    PersonItem organisation = person(clientRegId);
    organisation.shortName = "ООО 'Кавычка'";
    const int id = persons.savePerson(organisation);
    QVERIFY(id > other);
    // Both forms of the lookup, by the id alone and by the whole record, must lead to the same
    // row.
    QCOMPARE(persons.findByClientRegId(clientRegId), id);
    QCOMPARE(persons.findByClientRegId(organisation), id);
    QCOMPARE(persons.savePerson(organisation), id);
    QCOMPARE(persons.loadPerson(id).clientRegId, clientRegId);
    QCOMPARE(persons.loadPerson(id).shortName, organisation.shortName);
    QCOMPARE(value("select count(*) from persons"), QString("2"));
    // No statement may have failed on the way, even if the results came out right.
    QCOMPARE(dialogs.count(), 0);
}

void TestDbPersonsController::incompleteOrganisations()
{
    DbPersonsController persons;
    auto store = [&persons](const QString &clientRegId, const QString &countryCode,
                            const QString &regionCode) {
        // The street contains the registration id, so no two of these organisations share an
        // address row.
        PersonItem item = person(clientRegId, "Улица " + clientRegId);
        item.address.countryCode = countryCode;
        item.address.regionCode = regionCode;
        return persons.savePerson(item);
    };
    store("1", "643", "");
    store("2", "643", "0");
    store("3", "643", "77");
    store("4", "112", "");
    store("", "643", "");
    store("5", "643", "0");
    // Region and country would qualify this one, but the statement below takes its address link
    // away.
    const int withoutAddressRow = store("6", "643", "");
    QVERIFY(
        exec(QString("update persons set id_address = null where id = %1").arg(withoutAddressRow)));

    // Listed are those with country 643 whose region is empty or "0". Left out are "3" with region
    // 77, "4" of another country, the one without a registration id, and "6", which has no address
    // row.
    QCOMPARE(persons.loadIncompletePersons(), QStringList({"1", "2", "5"}));
}

void TestDbPersonsController::failedStatementIsReported()
{
    AutoAnswerDialogs dialogs;
    // Saved while both tables exist, so that the later load has a row to find.
    const int id = DbPersonsController().savePerson(person("010000000001"));
    QVERIFY(exec("drop table addresses"));

    DbPersonsController persons;
    // The organisation itself loads; its address cannot.
    const PersonItem loaded = persons.loadPerson(id);
    QCOMPARE(loaded.id, id);
    QCOMPARE(loaded.address, AddressItem());
    // The one failed read of the address gives one message, not one for each field left empty.
    QCOMPARE(dialogs.count(), 1);
    QVERIFY(dialogs.last().text.startsWith("Ошибка базы данных: no such table"));

    // An organisation whose address cannot be stored is kept without one.
    const int second = persons.insertPerson(person("010000000002"));
    QVERIFY(second > id);
    // value() shows a null link as the text "NULL". The organisation's row was inserted even
    // though its address could not be stored.
    QCOMPARE(value(QString("select id_address from persons where id = %1").arg(second)),
             QString("NULL"));

    QVERIFY(exec("drop table persons"));
    // Forgets the messages about the addresses, so that the count below covers only the failures
    // on the persons table.
    dialogs.clear();
    // With the table gone, a load looks the same as one of a missing row; only the message and
    // lastError() tell them apart.
    QCOMPARE(persons.loadPerson(id).id, -1);
    QCOMPARE(persons.savePerson(person("010000000003")), -1);
    // The load and the save each report at least once. The exact number depends on how many
    // statements a save tries, so it is not fixed here.
    QVERIFY(dialogs.count() >= 2);
    QVERIFY(persons.lastError().message.startsWith("no such table"));
    QCOMPARE(persons.lastError().serviceId, 3);
}

QTEST_GUILESS_MAIN(TestDbPersonsController)
#include "tst_dbpersonscontroller.moc"
