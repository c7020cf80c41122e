/*
 * Tests a news message: its defaults, reading it from a server map, copying it and reading a whole
 * list. Unlike a strict parser, the reader rejects nothing: a missing or unusable value becomes
 * the default of its field and the other fields are still read.
 */
#include "records/usermessageitem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

class TestUserMessageItem : public QObject
{
    Q_OBJECT

private slots:
    void newItemDefaults();
    void readsServerNews();
    void missingKeysGiveDefaults();
    void listKeepsOneItemPerElement();
};

void TestUserMessageItem::newItemDefaults()
{
    const UserMessageItem item;
    QVERIFY(item.date().isNull());
    QCOMPARE(item.kind(), 0);
    QVERIFY(item.userFromId().isNull());
    QVERIFY(item.userFromName().isNull());
    QVERIFY(item.dealerFromId().isNull());
    QVERIFY(item.body().isNull());
}

void TestUserMessageItem::readsServerNews()
{
    // userFromId is a number here although the record keeps text, so 17 must become "17".
    const QByteArray json = R"([{
        "date": "2024-03-05T10:15:30Z",
        "kind": 1,
        "userFromId": 17,
        "userFromName": "Техподдержка",
        "dealerFromId": "d-42",
        "body": "Обновите УТМ до версии 4.2"
    }])";
    const QVariantList list = QJsonDocument::fromJson(json).array().toVariantList();
    const UserMessageItem item = UserMessageItem::fromVariantMap(list.first().toMap());
    QCOMPARE(item.date(), QDateTime(QDate(2024, 3, 5), QTime(10, 15, 30), Qt::UTC));
    QCOMPARE(item.kind(), 1);
    QCOMPARE(item.userFromId(), QStringLiteral("17"));
    QCOMPARE(item.userFromName(), QStringLiteral("Техподдержка"));
    QCOMPARE(item.dealerFromId(), QStringLiteral("d-42"));
    QCOMPARE(item.body(), QStringLiteral("Обновите УТМ до версии 4.2"));

    UserMessageItem copy;
    copy = item;
    QCOMPARE(copy.body(), item.body());
    // Changing the copy must leave the original as it was, so copies can't share a changeable
    // state.
    copy.setBody(QStringLiteral("другое"));
    QCOMPARE(item.body(), QStringLiteral("Обновите УТМ до версии 4.2"));
}

void TestUserMessageItem::missingKeysGiveDefaults()
{
    const UserMessageItem empty = UserMessageItem::fromVariantMap(QVariantMap());
    QVERIFY(empty.date().isNull());
    QCOMPARE(empty.kind(), 0);
    QVERIFY(empty.userFromId().isEmpty());
    QVERIFY(empty.userFromName().isEmpty());
    QVERIFY(empty.dealerFromId().isEmpty());
    QVERIFY(empty.body().isEmpty());

    // Neither value converts: the date is not ISO 8601 and "x" is no number. They become a null
    // date and 0 without costing the body.
    const UserMessageItem badDate
        = UserMessageItem::fromVariantMap({{"date", "5 марта"}, {"kind", "x"}, {"body", "текст"}});
    QVERIFY(badDate.date().isNull());
    QCOMPARE(badDate.kind(), 0);
    QCOMPARE(badDate.body(), QStringLiteral("текст"));
}

void TestUserMessageItem::listKeepsOneItemPerElement()
{
    // The middle element is a string, not a map. It still yields an item, with an empty body and
    // kind 0, so positions in the result match those in the input.
    const QVariantList list
        = {QVariantMap{{"body", "первая"}, {"kind", 0}}, QStringLiteral("не карта"),
           QVariantMap{{"body", "третья"}, {"kind", 3}}};
    const UserMessagesList items = UserMessageItem::listFromVariantList(list);
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(0).body(), QStringLiteral("первая"));
    QVERIFY(items.at(1).body().isEmpty());
    QCOMPARE(items.at(1).kind(), 0);
    QCOMPARE(items.at(2).body(), QStringLiteral("третья"));
    QCOMPARE(items.at(2).kind(), 3);
    QVERIFY(UserMessageItem::listFromVariantList(QVariantList()).isEmpty());
}

QTEST_GUILESS_MAIN(TestUserMessageItem)
#include "tst_usermessageitem.moc"
