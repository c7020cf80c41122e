/*
 * Sends acts through the UTM controller to a fake UTM and checks what was posted, logged and
 * signalled, then checks how stored acts get their URLs from the UTM's listing. The sending test
 * is driven by a table: a row names an act type, the waybill it refers to and the expected
 * outcome. The other tests replace an answer of the fake UTM, add entries to its listing or make a
 * database column unreadable. A rig is built before each test and each row, so stored acts,
 * recorded requests and log lines do not carry over.
 */
#include "controllers/utmcontroller.h"
#include "db/dbactscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/corerig.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaissamples.h"
#include "fixtures/egaisschema.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString FirstVersionWarning = QStringLiteral("Акт первой версии документооборота!");
const QString UnknownType = QStringLiteral("Неизвестный тип акта");

// Waybill columns: its format version, or one of these.
const int NoWaybill = 0; // the act names none (stock acts)
const int MissingWaybill = -1; // the act names one not in the database

// Counts the lines that contain the text, not its occurrences: a line holding it twice adds one.
// The match is a substring match, so a longer log line around the text still counts.
int countOf(const QStringList &texts, const QString &text)
{
    int count = 0;
    for (const QString &line : texts)
        count += line.contains(text) ? 1 : 0;
    return count;
}

} // namespace

class TestUtmControllerActs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sendAct_data();
    void sendAct();
    void answerWithoutUrlIsNoSend();
    void assignActUrls();
    void failedUrlReadWritesNothing();

private:
    // Owns the core, the fake UTM, the log and the database behind them; the controller below is
    // borrowed from its core and must not be used once the rig is reset.
    std::unique_ptr<CoreRig> m_rig;
    UtmController *m_controller = nullptr;
};

// QtTest runs this before each test function and again before each data row. A failed QVERIFY here
// makes QtTest skip the test body, so the tests use m_controller without checking it.
void TestUtmControllerActs::init()
{
    m_rig.reset(new CoreRig);
    QVERIFY(m_rig->isValid());
    m_controller = m_rig->startCore()->utmController();
    QVERIFY(m_controller);
}

void TestUtmControllerActs::cleanup()
{
    // Cleared first, since the controller goes with the rig and the pointer would dangle.
    m_controller = nullptr;
    m_rig.reset();
}

void TestUtmControllerActs::sendAct_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("waybill");
    QTest::addColumn<bool>("withRegId");
    QTest::addColumn<QString>("path"); // empty: nothing posted
    QTest::addColumn<bool>("firstVersion");
    // Texts the posted document holds: the acceptance and a position's
    // form-B id when positions go.
    QTest::addColumn<QStringList>("holds");
    QTest::addColumn<QStringList>("lacks");
    QTest::addColumn<bool>("done"); // reqDone of the act's own request

    const QString fb = QStringLiteral("FB-000000043155432");
    for (int version = 1; version <= 3; ++version) {
        const QString v = QString::number(version);
        // The first version has no suffix: version 1 gives /opt/in/WayBillAct, version 3 gives
        // /opt/in/WayBillAct_v3.
        const QString path = version == 1 ? QStringLiteral("/opt/in/WayBillAct")
                                          : QStringLiteral("/opt/in/WayBillAct_v%1").arg(version);
        QTest::newRow(qPrintable("1 on v" + v))
            << 1 << version << true << path << (version == 1) << QStringList{"Accepted"}
            << QStringList{fb} << true;
        QTest::newRow(qPrintable("2 on v" + v))
            << 2 << version << true << path << (version == 1) << QStringList{"Rejected"}
            << QStringList{fb} << true;
        // An act with differences carries its positions in each version, so the form-B id is
        // expected in all three. The first version states it as "Accepted" with positions, the
        // later two as "Differences".
        QTest::newRow(qPrintable("3 on v" + v))
            << 3 << version << true << path << (version == 1)
            << QStringList{version == 1 ? "Accepted" : "Differences", fb} << QStringList() << true;
    }
    const char *const stockPaths[] = {"ActChargeOn_v2",     "ActWriteOff_v2", "ActChargeOnShop_v2",
                                      "ActWriteOffShop_v2", "TransferToShop", "TransferFromShop",
                                      "RequestRepealWB",    "ActFixBarCode",  "ActUnFixBarCode"};
    // The paths are indexed by type - 4: type 4 takes the first, ActChargeOn_v2, and type 12 the
    // ninth, ActUnFixBarCode. A new type needs its path at the matching place.
    for (int type = 4; type <= 12; ++type) {
        // The waybill named is never loaded.
        QTest::newRow(qPrintable(QStringLiteral("%1, no waybill").arg(type)))
            << type << MissingWaybill << true
            << QStringLiteral("/opt/in/%1").arg(QLatin1String(stockPaths[type - 4])) << false
            << QStringList() << QStringList() << true;
    }
    // Nothing is posted, yet reqDone is expected: a caller waiting for the signal is let go
    // although no request was made.
    QTest::newRow("10 without registration id")
        << 10 << NoWaybill << false << "" << false << QStringList() << QStringList() << true;
    // With the waybill stored the type itself is found unknown and logged. The row after it names
    // a missing waybill and expects no such log line.
    QTest::newRow("13 with waybill")
        << 13 << 3 << true << "" << false << QStringList() << QStringList() << false;
    QTest::newRow("13 without waybill")
        << 13 << MissingWaybill << true << "" << false << QStringList() << QStringList() << false;
    // Types 1 to 3 need the stored waybill, whose format version decides the path and format of
    // the act. Without it there is nothing to choose by, so nothing is posted.
    QTest::newRow("1, waybill missing")
        << 1 << MissingWaybill << true << "" << false << QStringList() << QStringList() << false;
}

void TestUtmControllerActs::sendAct()
{
    QFETCH(int, type);
    QFETCH(int, waybill);
    QFETCH(bool, withRegId);
    QFETCH(QString, path);
    QFETCH(bool, firstVersion);
    QFETCH(QStringList, holds);
    QFETCH(QStringList, lacks);
    QFETCH(bool, done);

    // Type 10 lies within the stock range 4 to 12 but is built from the waybill sample; so are 1
    // to 3 and the unknown 13.
    ActItem act = type >= 4 && type <= 12 && type != ActItem::RepealRequest
        ? EgaisSamples::stockAct(type)
        : EgaisSamples::waybillAct(type);
    // Leaves one position without marks, so the row also covers such a position; the posted
    // document still has to pass the schema.
    if (type == ActItem::UnfixBarcode)
        act.positions[1].marks.clear();
    // The kind of a charge-on or write-off goes as the comment's first part.
    if (type >= 4 && type <= 9)
        act.description = type == 4 || type == 6
            ? QStringLiteral("Излишки|Найдено при инвентаризации")
            : QStringLiteral("Порча|Бой при разгрузке");
    if (!withRegId)
        act.wbrId.clear();
    // An id that no row of the fresh database has. It stays for both NoWaybill and MissingWaybill,
    // and is replaced below when the row gives a format version.
    act.docLocalId = 9999;
    if (waybill > 0) {
        WaybillItem doc = EgaisSamples::outgoingWaybill();
        doc.wbrId = QStringLiteral("WB-0000123456");
        doc.xmlVersion = qint8(waybill);
        act.docLocalId = DbWaybillsController().insertWaybill(doc);
        QVERIFY(act.docLocalId > 0);
    }

    QSignalSpy done_(m_controller, &UtmController::reqDone);
    QSignalSpy errors(m_controller, &UtmController::utmError);
    QSignalSpy messages(m_controller, &UtmController::utmMessage);
    // The core has logged while starting; only lines added from here on are compared.
    const int logBefore = m_rig->log().messages().size();
    const bool ok = m_controller->sendAct(act) == UtmController::Posted::Accepted;
    const QStringList log = m_rig->log().messages().mid(logBefore);

    QCOMPARE(ok, !path.isEmpty());
    QCOMPARE(errors.count(), 0);
    QCOMPARE(countOf(log, FirstVersionWarning), firstVersion ? 1 : 0);
    QCOMPARE(countOf(log, UnknownType), type == 13 && waybill > 0 ? 1 : 0);
    const QList<FakeUtm::Request> requests = m_rig->utm().requests();
    if (path.isEmpty()) {
        QCOMPARE(requests.size(), 0);
        QCOMPARE(done_.count(), done ? 1 : 0);
        // No request made: "Отправка акта..." stays until the next message.
        if (!done) {
            QCOMPARE(messages.count(), 1);
            QVERIFY(messages.at(0).at(0).value<ServiceMessage>().isProlonged);
        }
        return;
    }
    // The act, then the listing of the sent documents.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).path, path);
    QCOMPARE(requests.at(1).method, QByteArray("GET"));
    QCOMPARE(requests.at(1).target, QStringLiteral("/opt/in"));
    // One reqDone for the posted act and one for the listing that follows it.
    QCOMPARE(done_.count(), 2);

    const FakeUtm::Part *file = requests.at(0).part(QStringLiteral("xml_file"));
    QVERIFY(file);
    const QString complaints
        = EgaisSchema::validate(file->content, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    const QString document = QString::fromUtf8(file->content);
    for (const QString &text : holds)
        QVERIFY2(document.contains(text), qPrintable(text));
    for (const QString &text : lacks)
        QVERIFY2(!document.contains(text), qPrintable(text));

    // The guid is the url the UTM answered with, under which it lists the act.
    QVERIFY(!act.guid.isEmpty());
    // sendAct wrote the guid into the act passed to it, and the same value has to turn up among
    // the listed queries. That match is what later ties a listing entry or a ticket to the stored
    // act.
    QStringList replyIds;
    for (const UrlItem &item : m_controller->getQueries())
        replyIds << item.value(QStringLiteral("guid"));
    QVERIFY(replyIds.contains(act.guid));
}

void TestUtmControllerActs::answerWithoutUrlIsNoSend()
{
    // The answer is well formed and has a signature but no url element. The act counts as refused,
    // and the guid it had before is kept rather than emptied.
    m_rig->utm().setRoute("POST", QStringLiteral("/opt/in/ActWriteOff_v2"),
                          [](const FakeUtm::Request &) {
                              return FakeUtm::Response::xml("<A><sign>ABCDEF</sign></A>");
                          });
    ActItem act = EgaisSamples::stockAct(ActItem::WriteOff);
    act.guid = QStringLiteral("before");

    QCOMPARE(m_controller->sendAct(act), UtmController::Posted::Refused);
    QCOMPARE(act.guid, QStringLiteral("before"));
    // Nothing to match: no listing asked for.
    QCOMPARE(m_rig->utm().requestCount(), 1);
}

void TestUtmControllerActs::assignActUrls()
{
    DbActsController acts;
    // Stores a waybill act, or with type 5 a write-off, under the given guid and URL, and returns
    // its row id, which is above zero on success.
    const auto insert = [&](int type, const QString &guid, const QString &url) {
        ActItem act = EgaisSamples::waybillAct(type);
        act.guid = guid;
        act.utmUrl = url;
        return acts.insertAct(act);
    };
    const int lowerCase = insert(1, QStringLiteral("g-1"), QString());
    const int hasUrl = insert(2, QStringLiteral("g-2"), QStringLiteral("http://utm/kept"));
    const int unsent = insert(1, QString(), QString());
    const int stock = insert(5, QStringLiteral("g-4"), QString());
    QVERIFY(lowerCase > 0 && hasUrl > 0 && unsent > 0 && stock > 0);

    FakeUtm &utm = m_rig->utm();
    const QString base = utm.baseUrl();
    // The cases, by guid: g-1 takes its URL although the path is in lower case; g-2 has a URL
    // already and keeps it; "unknown" and the empty guid fit no act, and the empty one must not
    // land on the unsent act; g-4 is listed under a stock path, which is passed over; "G-1"
    // differs in case and must not replace the URL of g-1.
    utm.addListingEntry(false, base + "opt/in/waybillact_v3/11", QStringLiteral("g-1"));
    utm.addListingEntry(false, base + "opt/in/WayBillAct_v2/12", QStringLiteral("g-2"));
    utm.addListingEntry(false, base + "opt/in/WayBillAct_v3/13", QStringLiteral("unknown"));
    utm.addListingEntry(false, base + "opt/in/WayBillAct_v3/14", QString());
    utm.addListingEntry(false, base + "opt/in/ActWriteOff_v2/15", QStringLiteral("g-4"));
    utm.addListingEntry(false, base + "opt/in/WayBillAct_v3/16", QStringLiteral("G-1"));

    m_controller->assignActUrls();

    QCOMPARE(acts.utmUrl(quint32(lowerCase)), base + "opt/in/waybillact_v3/11");
    QCOMPARE(acts.utmUrl(quint32(hasUrl)), QStringLiteral("http://utm/kept"));
    QCOMPARE(acts.utmUrl(quint32(unsent)), QString());
    QCOMPARE(acts.utmUrl(quint32(stock)), QString());
}

// The stored URL of an act cannot be read (its statements fail): that is no
// empty URL. The listing's URL is not written over the stored one, and the
// failure is told (the next pass tries again).
void TestUtmControllerActs::failedUrlReadWritesNothing()
{
    ActItem act = EgaisSamples::waybillAct(1);
    act.guid = QStringLiteral("g-1");
    act.utmUrl = QStringLiteral("http://utm/kept");
    const int id = DbActsController().insertAct(act);
    QVERIFY(id > 0);
    // A date far in the past serves as a tell-tale: a write that renewed the state date would
    // change it even if the URL came out the same.
    const QString stamp = QStringLiteral("2001-02-03 04:05:06");
    QVERIFY(DbSql::exec(
        QStringLiteral("update acts set utm_state_date = '%1' where id = %2").arg(stamp).arg(id)));
    FakeUtm &utm = m_rig->utm();
    utm.addListingEntry(false, utm.baseUrl() + "opt/in/WayBillAct_v3/11", QStringLiteral("g-1"));
    const int warningsBefore = m_rig->log().warnings().size();

    // The acts' URL column cannot be read; finding an act by its guid works.
    QVERIFY(DbSql::exec(
        QStringLiteral("create temp view acts as select id, guid, "
                       "abs(-9223372036854775807 - 1) as utm_url, utm_state_date from main.acts")));
    // The temporary view hides the table, because SQLite looks up an unqualified name in the temp
    // schema first. abs() of the smallest 64-bit integer overflows and raises an error, so a query
    // that reads utm_url fails while one that reads id and guid works.
    m_controller->assignActUrls();
    QVERIFY(DbSql::exec(QStringLiteral("drop view temp.acts")));

    // Read after the view is dropped, so the name acts means the table again. URL and date are
    // joined to compare both at once.
    QCOMPARE(DbSql::value(QStringLiteral("select utm_url || '|' || utm_state_date from acts where "
                                         "id = %1")
                              .arg(id)),
             QStringLiteral("http://utm/kept|") + stamp);
    QStringList told;
    for (const QString &warning : m_rig->log().warnings().mid(warningsBefore)) {
        if (warning.contains(QStringLiteral("URL")) && warning.contains(QString::number(id)))
            told << warning;
    }
    // Exactly one warning naming the URL and the act's id; on failure the whole warning list is
    // printed.
    QVERIFY2(told.size() == 1, qPrintable(m_rig->log().warnings().join(QLatin1Char('\n'))));
}

// The class is declared in this source file, so its moc output has to be included after it;
// without the include the test does not link.
QTEST_MAIN(TestUtmControllerActs)
#include "tst_utmcontrolleracts.moc"
