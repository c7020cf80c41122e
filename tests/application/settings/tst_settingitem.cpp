/*
 * Checks the empty state, the joined group/key name and the equality of SettingItem, the latter by
 * comparing one fixed item with an equal one and with others that differ in a single field.
 */
#include "settings/settingitem.h"

#include <QtTest>

// Lets a SettingItem travel through a test data column, which QtTest handles by meta type.
Q_DECLARE_METATYPE(SettingItem)

class TestSettingItem : public QObject
{
    Q_OBJECT

private slots:
    void defaultItemIsEmpty();
    void equalityTakesEveryField_data();
    void equalityTakesEveryField();
};

void TestSettingItem::defaultItemIsEmpty()
{
    const SettingItem item;
    // Null and empty differ for a QString: the group of a default item is empty but not null.
    QVERIFY(!item.group().isNull());
    QVERIFY(item.group().isEmpty());
    QVERIFY(!item.key().isNull());
    QVERIFY(!item.value().isValid());
    QCOMPARE(SettingItem("cr", "port", 5).fullKey(), QString("cr/port"));
}

void TestSettingItem::equalityTakesEveryField_data()
{
    QTest::addColumn<SettingItem>("other");
    QTest::addColumn<bool>("equal");
    QTest::newRow("same") << SettingItem("cr", "port", 1) << true;
    QTest::newRow("value") << SettingItem("cr", "port", 2) << false;
    QTest::newRow("value type kept apart") << SettingItem("cr", "port", "x") << false;
    QTest::newRow("key") << SettingItem("cr", "baudrate", 1) << false;
    QTest::newRow("group") << SettingItem("bcs", "port", 1) << false;
}

void TestSettingItem::equalityTakesEveryField()
{
    QFETCH(SettingItem, other);
    QFETCH(bool, equal);
    const SettingItem item("cr", "port", 1);
    QCOMPARE(item == other, equal);
    // Both operators are asked, so they cannot drift apart.
    QCOMPARE(item != other, !equal);
}

QTEST_GUILESS_MAIN(TestSettingItem)
#include "tst_settingitem.moc"
