/*
 * Checks the values of service messages: the name given to each service id, the defaults, the
 * factories, the map form and copying. Factories of two different signatures are brought to one by
 * small wrappers, so a single data-driven test covers them. Creation times are compared with clock
 * readings taken around the call, or set by hand where an exact text is expected.
 */
#include "errors/servicemessage.h"

#include <QtTest>

using Factory = ServiceMessage (*)(const QString &);

namespace {

// The non-modal factories take a second flag, unlike the modal ones. This wrapper and the four
// after it fix that flag, so both kinds fit the one-argument Factory type. Some pass true and
// others false, so both values are seen to reach isProlonged.
ServiceMessage crBusy(const QString &text)
{
    return ServiceMessage::crMessage(text, true);
}
ServiceMessage serverPlain(const QString &text)
{
    return ServiceMessage::serverMessage(text, false);
}
ServiceMessage utmBusy(const QString &text)
{
    return ServiceMessage::utmMessage(text, true);
}
ServiceMessage databasePlain(const QString &text)
{
    return ServiceMessage::databaseMessage(text, false);
}
ServiceMessage coreBusy(const QString &text)
{
    return ServiceMessage::coreMessage(text, true);
}

} // namespace

// Needed for QTest::addColumn and QFETCH to carry the function pointers.
Q_DECLARE_METATYPE(Factory)

class TestServiceMessage : public QObject
{
    Q_OBJECT

private slots:
    void serviceNames_data();
    void serviceNames();
    void defaultMessage();
    void factories_data();
    void factories();
    void mapForm();
    void copyKeepsTheCreationTime();
};

// Only ids 0 to 4 have names of their own. Any other int must give the unknown name instead of
// failing, so the rows try both sides of the range and its far ends: -1, 5 and the lowest int.
void TestServiceMessage::serviceNames_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "Транспорт ККМ";
    QTest::newRow("1") << 1 << "Транспорт сервера Нолво";
    QTest::newRow("2") << 2 << "Транспорт УТМ";
    QTest::newRow("3") << 3 << "База данных";
    QTest::newRow("4") << 4 << "Ядро";
    QTest::newRow("5") << 5 << "Неизвестный сервис";
    QTest::newRow("6, the default") << 6 << "Неизвестный сервис";
    QTest::newRow("large") << 1000 << "Неизвестный сервис";
    QTest::newRow("-1") << -1 << "Неизвестный сервис";
    QTest::newRow("lowest") << std::numeric_limits<int>::min() << "Неизвестный сервис";
}

void TestServiceMessage::serviceNames()
{
    QFETCH(int, id);
    QFETCH(QString, name);
    const ServiceMessage message(id, QStringLiteral("текст"), false, false);
    QCOMPARE(message.serviceName(), name);
    // The free function has to agree with the member.
    QCOMPARE(serviceName(message), name);
}

void TestServiceMessage::defaultMessage()
{
    // The two readings bracket the construction, so the creation time is checked without knowing
    // it exactly.
    const QDateTime before = QDateTime::currentDateTime();
    const ServiceMessage message;
    const QDateTime after = QDateTime::currentDateTime();
    // The default id lies outside the named range, so a message nobody assigned to a service shows
    // the unknown name.
    QCOMPARE(message.serviceId, 6);
    QCOMPARE(message.serviceName(), QStringLiteral("Неизвестный сервис"));
    QVERIFY(message.message.isEmpty());
    QVERIFY(!message.isProlonged);
    QVERIFY(!message.isModal);
    QVERIFY(message.msgDate >= before && message.msgDate <= after);
    QCOMPARE(message.msgDate.timeSpec(), Qt::LocalTime);
}

void TestServiceMessage::factories_data()
{
    QTest::addColumn<Factory>("factory");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("prolonged");
    QTest::addColumn<bool>("modal");
    // Columns after the factory are id, prolonged and modal. No row has both flags set: the modal
    // factories leave isProlonged false.
    QTest::newRow("crMessage") << Factory(crBusy) << 0 << true << false;
    QTest::newRow("serverMessage") << Factory(serverPlain) << 1 << false << false;
    QTest::newRow("utmMessage") << Factory(utmBusy) << 2 << true << false;
    QTest::newRow("databaseMessage") << Factory(databasePlain) << 3 << false << false;
    QTest::newRow("coreMessage") << Factory(coreBusy) << 4 << true << false;
    QTest::newRow("crModalMessage")
        << Factory(ServiceMessage::crModalMessage) << 0 << false << true;
    QTest::newRow("serverModalMessage")
        << Factory(ServiceMessage::serverModalMessage) << 1 << false << true;
    QTest::newRow("utmModalMessage")
        << Factory(ServiceMessage::utmModalMessage) << 2 << false << true;
    QTest::newRow("databaseModalMessage")
        << Factory(ServiceMessage::databaseModalMessage) << 3 << false << true;
    QTest::newRow("coreModalMessage")
        << Factory(ServiceMessage::coreModalMessage) << 4 << false << true;
}

void TestServiceMessage::factories()
{
    QFETCH(Factory, factory);
    QFETCH(int, id);
    QFETCH(bool, prolonged);
    QFETCH(bool, modal);
    const QDateTime before = QDateTime::currentDateTime();
    const ServiceMessage message = factory(QStringLiteral("Накладная отправлена"));
    QCOMPARE(message.serviceId, id);
    QCOMPARE(message.message, QStringLiteral("Накладная отправлена"));
    QCOMPARE(message.isProlonged, prolonged);
    QCOMPARE(message.isModal, modal);
    QVERIFY(message.msgDate >= before);
}

void TestServiceMessage::mapForm()
{
    ServiceMessage message = ServiceMessage::utmMessage(QStringLiteral("Загрузка"), true);
    // The 456 milliseconds are there to show that the map's text drops them.
    message.msgDate = QDateTime(QDate(2026, 12, 13), QTime(9, 13, 37, 456));
    const QVariantMap map = message.toVariantMap();

    // QVariantMap keeps its keys sorted, so the expected list is alphabetical and also rules out
    // extra keys.
    QCOMPARE(
        map.keys(),
        (QStringList{"isModal", "isProlonged", "message", "msgDate", "serviceId", "serviceName"}));
    // The stored type is checked apart from the value, because toInt() would convert a bool or a
    // numeric string as well.
    QCOMPARE(map.value("serviceId").userType(), int(QMetaType::Int));
    QCOMPARE(map.value("serviceId").toInt(), 2);
    QCOMPARE(map.value("serviceName").toString(), QStringLiteral("Транспорт УТМ"));
    // Local time: no zone suffix and no milliseconds.
    QCOMPARE(map.value("msgDate").toString(), QStringLiteral("2026-12-13T09:13:37"));
    QCOMPARE(map.value("message").toString(), QStringLiteral("Загрузка"));
    // The flags travel as the numbers 0 and 1, not as booleans.
    QCOMPARE(map.value("isProlonged").userType(), int(QMetaType::Int));
    QCOMPARE(map.value("isProlonged").toInt(), 1);
    QCOMPARE(map.value("isModal").userType(), int(QMetaType::Int));
    QCOMPARE(map.value("isModal").toInt(), 0);
}

void TestServiceMessage::copyKeepsTheCreationTime()
{
    ServiceMessage original
        = ServiceMessage::coreModalMessage(QStringLiteral("Выберите накладную"));
    // An hour back, the time can't be mistaken for the present: a copy that took the current time
    // instead would fail the comparison below.
    original.msgDate = original.msgDate.addSecs(-3600);
    const ServiceMessage copy = original;
    // Starts with defaults and a creation time of its own, all of which the assignment must
    // replace.
    ServiceMessage assigned;
    assigned = original;
    // The braced list holds copies of both, so each value has been copied once more by the time it
    // is compared.
    for (const ServiceMessage &m : {copy, assigned}) {
        QCOMPARE(m.serviceId, original.serviceId);
        QCOMPARE(m.msgDate, original.msgDate);
        QCOMPARE(m.message, original.message);
        QCOMPARE(m.isProlonged, original.isProlonged);
        QCOMPARE(m.isModal, original.isModal);
    }
}

QTEST_GUILESS_MAIN(TestServiceMessage)
#include "tst_servicemessage.moc"
