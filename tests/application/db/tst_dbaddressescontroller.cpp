// The table "addresses": rows shared by value, found in all eleven fields.

#include "db/dbaddressescontroller.h"
#include "db/dbconnector.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"

#include <QSqlQuery>
#include <QtTest>

namespace {

using DbSql::value;

// The baseline address: all eleven fields are set, with place as an empty text and not a null one,
// so a test can change one field and know that nothing else differs.
AddressItem moscowAddress()
{
    AddressItem address;
    address.countryCode = "643";
    address.postal = "101000";
    address.regionCode = "77";
    address.area = "Центральный";
    address.city = "Москва";
    address.place = "";
    address.street = "Тверская";
    address.house = "1";
    address.building = "2";
    address.liter = "А";
    address.description = "г. Москва, ул. Тверская, д. 1";
    return address;
}

} // namespace

// A pointer to member can serve as a test data column only once Qt knows the type: addColumn and
// QFETCH both need it as a metatype.
Q_DECLARE_METATYPE(QString AddressItem::*)

class TestDbAddressesController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void findOrInsertComparesEveryField_data();
    void findOrInsertComparesEveryField();
    void codeWithLeadingZeroIsFoundAgain();
    void loadOfAMissingRowIsEmpty();
    void updateRewritesTheRow();
    void failedStatementIsReported();

private:
    QScopedPointer<DbTestDatabase> m_db;
};

void TestDbAddressesController::init()
{
    m_db.reset(new DbTestDatabase);
    QVERIFY(m_db->isValid());
}

void TestDbAddressesController::cleanup()
{
    m_db.reset();
}

void TestDbAddressesController::findOrInsertComparesEveryField_data()
{
    QTest::addColumn<QString AddressItem::*>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sameRow");

    QTest::newRow("same postal") << &AddressItem::postal << "101000" << true;
    // The baseline holds an empty place, so a null one has to find the same row. Bound as SQL NULL
    // it would equal nothing, and a second row would appear.
    QTest::newRow("null text is the empty one") << &AddressItem::place << QString() << true;
    QTest::newRow("country") << &AddressItem::countryCode << "112" << false;
    QTest::newRow("postal") << &AddressItem::postal << "101001" << false;
    QTest::newRow("region") << &AddressItem::regionCode << "78" << false;
    QTest::newRow("area") << &AddressItem::area << "Северный" << false;
    // The same city in capitals is another row, as is the street with a trailing space below: the
    // text is compared exactly, neither folded nor trimmed.
    QTest::newRow("city") << &AddressItem::city << "МОСКВА" << false;
    QTest::newRow("place") << &AddressItem::place << "Зеленоград" << false;
    QTest::newRow("street") << &AddressItem::street << "Тверская " << false;
    QTest::newRow("house") << &AddressItem::house << "1а" << false;
    QTest::newRow("building") << &AddressItem::building << "" << false;
    QTest::newRow("liter") << &AddressItem::liter << "Б" << false;
    QTest::newRow("description with quotes")
        << &AddressItem::description << "д. 1 'у реки' \"Ромашка\"" << false;
}

void TestDbAddressesController::findOrInsertComparesEveryField()
{
    QFETCH(QString AddressItem::*, field);
    QFETCH(QString, text);
    QFETCH(bool, sameRow);

    DbAddressesController addresses;
    const int first = addresses.findOrInsertAddress(moscowAddress());
    QVERIFY(first > 0);
    // The repeat must give back the first id, so exactly one row stands before the changed address
    // is tried.
    QCOMPARE(addresses.findOrInsertAddress(moscowAddress()), first);

    AddressItem other = moscowAddress();
    // The data row picks the field through the pointer to member, so one test body serves all the
    // columns and the other ten fields stay as in the baseline.
    other.*field = text;
    const int id = addresses.findOrInsertAddress(other);
    QVERIFY(id > 0);
    QCOMPARE(id == first, sameRow);
    QCOMPARE(value("select count(*) from addresses"), QString(sameRow ? "1" : "2"));
    QCOMPARE(addresses.findAddress(other), id);
    QCOMPARE(addresses.loadAddress(id), other);
    QCOMPARE(addresses.loadAddress(first), moscowAddress());
}

void TestDbAddressesController::codeWithLeadingZeroIsFoundAgain()
{
    // The code columns are declared STRING and keep "05" as the number 5: the
    // comparison converts the bound text the same way, so no second row.
    DbAddressesController addresses;
    AddressItem address = moscowAddress();
    address.regionCode = "05";
    const int id = addresses.findOrInsertAddress(address);
    QVERIFY(id > 0);
    QCOMPARE(addresses.findOrInsertAddress(address), id);
    QCOMPARE(value("select count(*) from addresses"), QString("1"));
    // The zero is lost in storage: the address read back differs from the one given, although both
    // lead to the same id.
    QCOMPARE(addresses.loadAddress(id).regionCode, QString("5"));
}

void TestDbAddressesController::loadOfAMissingRowIsEmpty()
{
    const AddressItem missing = DbAddressesController().loadAddress(3);
    QCOMPARE(missing, AddressItem());
    // In Qt a null QString equals an empty one, so comparing texts cannot tell them apart; this
    // check asks for a text that is empty but not null.
    QVERIFY(!missing.countryCode.isNull());
    QCOMPARE(DbAddressesController().findAddress(moscowAddress()), -1);
}

void TestDbAddressesController::updateRewritesTheRow()
{
    DbAddressesController addresses;
    const int id = addresses.insertAddress(moscowAddress());
    QVERIFY(id > 0);
    AddressItem changed = moscowAddress();
    changed.street = "Новый Арбат";
    QCOMPARE(addresses.updateAddress(id, changed), id);
    QCOMPARE(addresses.loadAddress(id), changed);
    // The row was changed in place, so the former text no longer leads to any id.
    QCOMPARE(addresses.findAddress(moscowAddress()), -1);
}

void TestDbAddressesController::failedStatementIsReported()
{
    AutoAnswerDialogs dialogs;
    // With the table gone each statement of the controller fails while the connection itself stays
    // open.
    QVERIFY(QSqlQuery(DbConnector().database()).exec("drop table addresses"));
    DbAddressesController addresses;
    // The find fails, and the insert is still attempted (and fails too).
    QCOMPARE(addresses.findOrInsertAddress(moscowAddress()), -1);
    // One dialog for the failed find and one for the failed insert; the load further down adds the
    // third.
    QCOMPARE(dialogs.count(), 2);
    QVERIFY(dialogs.last().text.startsWith("Ошибка базы данных: no such table"));
    QVERIFY(addresses.lastError().message.startsWith("no such table"));
    // A failed load gives the same empty item as a missing row, so the caller can tell the two
    // apart only by the reported error.
    QCOMPARE(addresses.loadAddress(1), AddressItem());
    QCOMPARE(dialogs.count(), 3);
}

QTEST_GUILESS_MAIN(TestDbAddressesController)
#include "tst_dbaddressescontroller.moc"
