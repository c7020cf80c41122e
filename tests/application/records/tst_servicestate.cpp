/*
 * Tests ServiceState, the record of how the service and its UTM are doing, and
 * updateServiceState(), which refreshes it. Setters put facts such as "UTM online" into the state;
 * a refresh then derives the flag words from them and copies in versions, FSRAR ids and
 * certificate dates from Settings and the program itself. The tests read the result back through
 * getters and through toVariantMap(). Settings is static and shared by the tests, so it has to be
 * reset before each of them.
 */
#include "records/servicestate.h"

#include "common/commonfunctions.h"
#include "settings/settings.h"
#include "version/versioninfo.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <limits>

namespace {

// Service flag 4 in the upper 32 bits with no error flags below: 17179869184. The cast comes
// before the shift because shifting a 32-bit int by 32 is undefined.
const qint64 refreshed = qint64(4) << 32;

// Exists only to emit a ServiceState through a real signal, so that the queued delivery test has a
// sender.
class StateSender : public QObject
{
    Q_OBJECT
signals:
    void stateChanged(const ServiceState &state);
};

// The map without the moment it was made, to compare two states.
QVariantMap comparableMap(const IBoxStatus &state)
{
    QVariantMap map = state.toVariantMap();
    map.remove(QStringLiteral("currentDt"));
    return map;
}

UtmInfo knownUtm()
{
    UtmInfo info;
    info.setVersion(QStringLiteral("2.1.6"));
    info.setBuildNumber(QStringLiteral("1234"));
    info.setRsaId(QStringLiteral("FSRAR-RSA-030000194005"));
    info.setFsrarId(QStringLiteral("030000194005"));
    info.setValid(true);
    // The two certificate dates differ on purpose in use: a refresh that swapped them would fail
    // the comparisons against this record.
    info.setPkiCertExpDate(QDateTime(QDate(2025, 1, 31), QTime(12, 0)));
    info.setGostCertExpDate(QDateTime(QDate(2025, 6, 30), QTime(23, 59, 59)));
    return info;
}

} // namespace

class TestServiceState : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void newStateMap();
    void statusFollowsRefreshes_data();
    void statusFollowsRefreshes();
    void composeStatus_data();
    void composeStatus();
    void flagWordOperations();
    void errorsGoWhereTheirServiceIs_data();
    void errorsGoWhereTheirServiceIs();
    void refreshBeforeTheUtmWasRead();
    void refreshTakesSettingsAndUtmInformation();
    void mapCarriesFlagsAsNumbers();
    void cloneIsAnIndependentCopy();
    void travelsInQueuedSignals();
};

// Qt Test calls this before every test function and every data row. Without it the UTM data stored
// by one test would still be there in the next, and the test expecting an unread UTM would depend
// on the order of execution.
void TestServiceState::init()
{
    Settings::setLastUtmInfo(UtmInfo());
    Settings::setFsrarId(QString());
    QCoreApplication::setApplicationVersion(QStringLiteral("0.6.4"));
}

void TestServiceState::newStateMap()
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const ServiceState state;
    const QDateTime after = QDateTime::currentDateTimeUtc();
    const QVariantMap map = state.toVariantMap();

    QCOMPARE(map.value("status").toLongLong(), qint64(0));
    QCOMPARE(map.value("error").toString(), QString());
    QCOMPARE(map.value("errorService").toString(), QStringLiteral("Неизвестный сервис"));
    const QDateTime errorDt = map.value("errorDt").toDateTime();
    QCOMPARE(errorDt.timeSpec(), Qt::UTC);
    // The error time is set while the state is constructed, so it must fall between the two clock
    // readings, with a millisecond of slack on either side.
    QVERIFY(errorDt >= before.addMSecs(-1) && errorDt <= after.addMSecs(1));
    const QDateTime currentDt = map.value("currentDt").toDateTime();
    QCOMPARE(currentDt.timeSpec(), Qt::UTC);
    // There is only a lower bound here, because currentDt is taken when the map is made, which
    // happens after the second clock reading.
    QVERIFY(currentDt >= before);
    for (const char *flag : {"utmOnline", "stompOnline", "crFound", "fsrarIdsMismatch"}) {
        QCOMPARE(int(map.value(flag).type()), int(QVariant::Int));
        QCOMPARE(map.value(flag).toInt(), 0);
    }
    QCOMPARE(int(map.value("versions").type()), int(QVariant::Map));
    QVERIFY(map.value("versions").toMap().isEmpty());
    QCOMPARE(map.value("utmNewItemsCount").toInt(), 0);
    QVERIFY(map.value("utmLastResponseTime").toDateTime().isNull());
    QVERIFY(map.value("pkiCertExpDate").toDateTime().isNull());
    QVERIFY(!state.isWorkRefused());
    QCOMPARE(state.osName(), QStringLiteral("Gnu/Linux"));
}

// Each list holds the UTM's condition at successive refreshes. Error bit 512 is set or cleared,
// not added up: {false, false} still gives 512 in the low half, and {false, true} removes it
// again. The last condition alone decides the error bit.
void TestServiceState::statusFollowsRefreshes_data()
{
    QTest::addColumn<QList<bool>>("utmOnlineAtRefreshes");
    QTest::addColumn<qint64>("status");

    QTest::newRow("never refreshed") << QList<bool>() << qint64(0);
    QTest::newRow("online") << QList<bool>{true} << refreshed;
    QTest::newRow("offline") << QList<bool>{false} << refreshed + 512;
    QTest::newRow("offline twice") << QList<bool>{false, false} << refreshed + 512;
    QTest::newRow("offline, then answers again") << QList<bool>{false, true} << refreshed;
    QTest::newRow("online, offline, online") << QList<bool>{true, false, true} << refreshed;
    QTest::newRow("online, then offline") << QList<bool>{true, true, false} << refreshed + 512;
}

void TestServiceState::statusFollowsRefreshes()
{
    QFETCH(QList<bool>, utmOnlineAtRefreshes);
    QFETCH(qint64, status);

    ServiceState state;
    for (const bool online : utmOnlineAtRefreshes) {
        state.setUtmOnline(online);
        updateServiceState(&state);
    }
    QCOMPARE(state.status(), status);
    QCOMPARE(state.toVariantMap().value("status").toLongLong(), status);
    // The first refresh sets service flag 4 whether the UTM answers or not; a state never
    // refreshed keeps 0, which tells the two apart.
    QCOMPARE(state.serviceFlags(), utmOnlineAtRefreshes.isEmpty() ? 0 : 4);
}

void TestServiceState::composeStatus_data()
{
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("low");
    QTest::addColumn<qint64>("status");

    QTest::newRow("zero") << 0 << 0 << qint64(0);
    QTest::newRow("refreshed") << 4 << 0 << refreshed;
    QTest::newRow("refreshed, UTM offline") << 4 << 512 << refreshed + 512;
    // The low word is sign-extended to 64 bits before it is combined with the high one. So -1
    // becomes all ones and covers the 4 above it, giving -1 rather than 4 in the upper half.
    QTest::newRow("negative low fills the high half") << 4 << -1 << qint64(-1);
    QTest::newRow("negative high") << -1 << 0 << qint64(0xFFFFFFFF00000000ULL);
    // The smallest int moves its only set bit to bit 63, which gives the smallest qint64; the low
    // word then adds 1.
    QTest::newRow("highest bit") << std::numeric_limits<int>::min() << 1
                                 << std::numeric_limits<qint64>::min() + 1;
}

void TestServiceState::composeStatus()
{
    QFETCH(int, high);
    QFETCH(int, low);
    QFETCH(qint64, status);

    ServiceState state;
    // composeStatus() works from its arguments alone, as the state is still new here. Storing the
    // same two words and asking for status() must lead to the same number.
    QCOMPARE(state.composeStatus(high, low), status);
    state.setServiceFlags(high);
    state.setErrorFlags(low);
    QCOMPARE(state.status(), status);
}

void TestServiceState::flagWordOperations()
{
    ServiceState state;
    state.setServiceFlags(0x10);
    state.addServiceFlags(0x4);
    QCOMPARE(state.serviceFlags(), 0x14);
    // Masking keeps the bits named in the argument instead of clearing them: 0x14 & 0x4 leaves
    // 0x4.
    state.maskServiceFlags(0x4);
    QCOMPARE(state.serviceFlags(), 0x4);

    state.setErrorFlags(0x201);
    state.addErrorFlags(0x2);
    QCOMPARE(state.errorFlags(), 0x203);
    // To clear one bit the caller passes its complement: 0x203 & ~0x200 leaves 0x3. Bit 0x200 is
    // the 512 that a refresh sets for an offline UTM.
    state.maskErrorFlags(~0x200);
    QCOMPARE(state.errorFlags(), 0x3);

    // A refresh leaves the bits it does not own alone.
    state.setUtmOnline(true);
    updateServiceState(&state);
    QCOMPARE(state.errorFlags(), 0x3);
    QCOMPARE(state.serviceFlags(), 0x4);
}

void TestServiceState::errorsGoWhereTheirServiceIs_data()
{
    QTest::addColumn<int>("serviceId");
    QTest::addColumn<bool>("isUtm");
    QTest::addColumn<bool>("isServer");
    QTest::addColumn<QString>("serviceName");

    QTest::newRow("register") << 0 << false << false << QStringLiteral("Транспорт ККМ");
    QTest::newRow("server") << 1 << false << true << QStringLiteral("Транспорт сервера Нолво");
    QTest::newRow("utm") << 2 << true << false << QStringLiteral("Транспорт УТМ");
    QTest::newRow("database") << 3 << false << false << QStringLiteral("База данных");
    QTest::newRow("unknown") << 42 << false << false << QStringLiteral("Неизвестный сервис");
}

// Every error becomes lastError(), whatever its service. Only id 2 also reaches utmError() and
// only id 1 serverError(); the other ids must leave both without this message, which the boolean
// columns express.
void TestServiceState::errorsGoWhereTheirServiceIs()
{
    QFETCH(int, serviceId);
    QFETCH(bool, isUtm);
    QFETCH(bool, isServer);
    QFETCH(QString, serviceName);

    ServiceState state;
    ServiceError error;
    error.serviceId = serviceId;
    error.message = QStringLiteral("сбой");
    error.msgDate = QDateTime(QDate(2024, 3, 5), QTime(10, 0));
    state.setError(error);

    QCOMPARE(state.lastError().message, QStringLiteral("сбой"));
    QCOMPARE(state.utmError().message == error.message, isUtm);
    QCOMPARE(state.serverError().message == error.message, isServer);

    const QVariantMap map = state.toVariantMap();
    QCOMPARE(map.value("error").toString(), QStringLiteral("сбой"));
    QCOMPARE(map.value("errorService").toString(), serviceName);
    QCOMPARE(map.value("errorDt").toDateTime(), error.msgDate.toUTC());
    // QDateTime compares moments, so a local time equal to the UTC one would pass the check above.
    // The time spec has to be tested separately to show that the map really holds UTC.
    QCOMPARE(map.value("errorDt").toDateTime().timeSpec(), Qt::UTC);
}

void TestServiceState::refreshBeforeTheUtmWasRead()
{
    ServiceState state;
    updateServiceState(&state);
    const QVariantMap versions = state.versions();
    QCOMPARE(versions.keys(), QStringList({"tessarin-egais", "utm"}));
    const QVariantMap utm = versions.value("utm").toMap();
    // Version and build number are joined with a dot even when both are empty, so an unread UTM
    // shows up as "." and not as an empty string.
    QCOMPARE(utm.value("version").toString(), QStringLiteral("."));
    QCOMPARE(utm.value("build").toString(), QString());
    QCOMPARE(utm.value("exepath").toString(), QString());
    QVERIFY(state.fsrarIdFromUtm().isEmpty());
    QVERIFY(state.pkiCertExpDate().isNull());
    QVERIFY(state.gostCertExpDate().isNull());
}

void TestServiceState::refreshTakesSettingsAndUtmInformation()
{
    Settings::setLastUtmInfo(knownUtm());
    Settings::setFsrarId(QStringLiteral("030000194005"));

    ServiceState state;
    state.setUtmOnline(true);
    updateServiceState(&state);

    const QVariantMap program = state.versions().value("tessarin-egais").toMap();
    QCOMPARE(program.value("version").toString(), QStringLiteral("0.6.4"));
    QCOMPARE(program.value("exepath").toString(), programDir());
    QCOMPARE(program.value("build").toString(), programBuildTime());
    const QDateTime built = QDateTime::fromString(program.value("build").toString(), Qt::ISODate);
    QVERIFY(built.isValid());
    // Parsing an ISO date yields local time only if the text has no "Z" or offset, so this pins
    // the build time to a plain local timestamp.
    QCOMPARE(built.timeSpec(), Qt::LocalTime);

    // Version "2.1.6" and build "1234" are joined into one four-part number.
    QCOMPARE(state.versions().value("utm").toMap().value("version").toString(),
             QStringLiteral("2.1.6.1234"));
    QCOMPARE(state.fsrarIdFromSrv(), QStringLiteral("030000194005"));
    QCOMPARE(state.fsrarIdFromUtm(), QStringLiteral("030000194005"));
    QCOMPARE(state.pkiCertExpDate(), knownUtm().pkiCertExpDate());
    QCOMPARE(state.gostCertExpDate(), knownUtm().gostCertExpDate());

    // A later refresh replaces the versions map as a whole.
    UtmInfo newer = knownUtm();
    newer.setVersion(QStringLiteral("4.2.0"));
    newer.setBuildNumber(QStringLiteral("0"));
    Settings::setLastUtmInfo(newer);
    QVariantMap extra = state.versions();
    extra.insert(QStringLiteral("stale"), 1);
    state.setVersions(extra);
    updateServiceState(&state);
    QCOMPARE(state.versions().keys(), QStringList({"tessarin-egais", "utm"}));
    QCOMPARE(state.versions().value("utm").toMap().value("version").toString(),
             QStringLiteral("4.2.0.0"));

    // Nothing is written for a missing state.
    updateServiceState(nullptr);
}

void TestServiceState::mapCarriesFlagsAsNumbers()
{
    ServiceState state;
    state.setUtmOnline(true);
    state.setStompOnline(true);
    state.setCrFound(true);
    state.setFsrarIdMismatch(true);
    // This flag has no entry in the map: the key list below must match exactly, and it holds
    // nothing for refused work.
    state.setWorkRefused(true);
    state.setUtmNewItemsCount(-3);
    const QDateTime lastAnswer(QDate(2024, 3, 5), QTime(10, 15, 30));
    state.setUtmLastResponseTime(lastAnswer);
    state.setFsrarIdFromSrv(QStringLiteral("A"));
    state.setFsrarIdFromUtm(QStringLiteral("B"));

    const QVariantMap map = state.toVariantMap();
    QStringList keys = {"status",           "currentDt",           "error",
                        "errorDt",          "errorService",        "versions",
                        "utmOnline",        "stompOnline",         "crFound",
                        "fsrarIdsMismatch", "utmLastResponseTime", "utmNewItemsCount",
                        "fsrarIdFromSrv",   "fsrarIdFromUtm",      "pkiCertExpDate",
                        "gostCertExpDate"};
    // QVariantMap returns its keys in sorted order, so the expected list is sorted as well. A key
    // added to toVariantMap() or removed from it fails here until the list is changed too.
    keys.sort();
    QCOMPARE(map.keys(), keys);
    for (const char *flag : {"utmOnline", "stompOnline", "crFound", "fsrarIdsMismatch"}) {
        QCOMPARE(int(map.value(flag).type()), int(QVariant::Int));
        QCOMPARE(map.value(flag).toInt(), 1);
    }
    // A negative count passes through as it is, without being clamped to 0.
    QCOMPARE(map.value("utmNewItemsCount").toInt(), -3);
    QCOMPARE(map.value("utmLastResponseTime").toDateTime(), lastAnswer);
    QCOMPARE(map.value("fsrarIdFromSrv").toString(), QStringLiteral("A"));
    QCOMPARE(map.value("fsrarIdFromUtm").toString(), QStringLiteral("B"));
    QCOMPARE(int(map.value("status").type()), int(QVariant::LongLong));

    // It goes to the maker's server as JSON.
    const QJsonObject json = QJsonObject::fromVariantMap(map);
    // QJsonValue::toInt() returns 0 for a JSON boolean. The flags therefore have to be ints in the
    // map, or a reader asking for a number would see every flag as unset.
    QCOMPARE(json.value("utmOnline").toInt(), 1);
}

void TestServiceState::cloneIsAnIndependentCopy()
{
    ServiceState state;
    state.setUtmOnline(true);
    state.setCrFound(true);
    state.setError(ServiceError(ServiceMessage::UtmService, QStringLiteral("нет связи")));
    updateServiceState(&state);

    const QSharedPointer<IBoxStatus> copy = state.clone();
    QCOMPARE(comparableMap(*copy), comparableMap(state));
    // The map has no separate entry for the UTM error, so the clone is cast back to the concrete
    // type to see that this part was copied as well.
    const auto *asState = dynamic_cast<const ServiceState *>(copy.data());
    QVERIFY(asState);
    QCOMPARE(asState->utmError().message, QStringLiteral("нет связи"));

    state.setUtmOnline(false);
    updateServiceState(&state);
    // The original has gone offline and gained 512, while the clone keeps the status from before;
    // shared data between them would show here.
    QCOMPARE(copy->status(), refreshed);
    QCOMPARE(state.status(), refreshed + 512);
}

void TestServiceState::travelsInQueuedSignals()
{
    // A queued connection stores a copy of its arguments through the meta-type system, which has
    // to know the type by the name used in the signal.
    qRegisterMetaType<ServiceState>("ServiceState");
    ServiceState live;
    live.setUtmOnline(true);
    live.setStompOnline(true);
    live.setError(ServiceError(ServiceMessage::ServerService, QStringLiteral("отказ")));
    updateServiceState(&live);

    StateSender sender;
    bool arrived = false;
    ServiceState received;
    connect(
        &sender, &StateSender::stateChanged, this,
        [&](const ServiceState &s) {
            received = s;
            arrived = true;
        },
        Qt::QueuedConnection);
    emit sender.stateChanged(live);
    // The sender goes on changing its state; the copy keeps the sent one.
    const QVariantMap sent = comparableMap(live);
    // The slot has not run yet, since queued calls wait for the event loop, which QTRY_VERIFY
    // turns. Changing the state in between proves that the signal carried a copy made at emit time
    // and not a reference to the live object.
    live.setUtmOnline(false);
    live.setStompOnline(false);
    QTRY_VERIFY(arrived);
    QCOMPARE(comparableMap(received), sent);
    QVERIFY(received.isUtmOnline());
    QVERIFY(received.isStompOnline());
    QCOMPARE(received.serverError().message, QStringLiteral("отказ"));
}

QTEST_GUILESS_MAIN(TestServiceState)
#include "tst_servicestate.moc"
