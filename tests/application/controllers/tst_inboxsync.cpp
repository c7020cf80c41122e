#include "controllers/utmcontroller.h"
#include "core/sharedtypes.h"
#include "db/dbactscontroller.h"
#include "db/dbconnector.h"
#include "db/dbsettingscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/dbwriteturns.h"
#include "fixtures/corerig.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaissamples.h"
#include "fixtures/egaisschema.h"
#include "fixtures/inboxsamples.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/waitfor.h"
#include "fixtures/writelock.h"
#include "fixtures/xmltestutils.h"
#include "settings/settings.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTextStream>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>

#include <signal.h>
#include <sys/types.h>

namespace {

const QString Fsrar = QString::fromLatin1(CoreRig::FsrarId);
const QString Stranger = QStringLiteral("030000000001");
const QString SyncMessage = QStringLiteral("Синхронизация документов...");
const QString Broken = QStringLiteral("Ответ УТМ неполон или повреждён");
// A told text that ends with what follows the "*", or begins with what
// precedes it: any text for "*" alone (a network error of the transport).
const QString AnyText = QStringLiteral("*");
const QString BrokenDocument = QStringLiteral("*: ") + Broken;

// The child that runs one synchronisation for the kill test.
const char ChildSwitch[] = "--inbox-sync-child";

// One listed document of a test, by a token "<kind> [number] [reg id]":
//   v3 / v2 / v1 N      a waybill of that format to this organisation
//   V3CAPS / V2CAPS N   the same listed under its type in capitals
//   v3other N           a WayBill_v3 to another organisation
//   fb3 / fb2 / fb1 N R the form B of that waybill (FORM2REGINFO for v3, v2)
//   fb3short N R        one position only
//   fb3miss N R         two positions, neither of the waybill's
//   fbout G R           the registration of an outgoing waybill (replyId G)
//   ticket R            a ticket on the waybill registered as R
//   ticketguid G        a ticket without RegID on the upload G
//   ticketempty         a ticket without RegID and TransportId
//   ticketother         a ticket on a document of a type not handled
//   actticket G         a ticket on the waybill act sent as G (replyId G)
//   rests Q             a warehouse stock reply to the query Q
//   wbticket            a "WayBillTicket" document
//   dead3 / dead1       a WayBill_v3 / WayBill listed but not served
//   emptyurl / spaceurl a url element without text / with a space in its URL
//   broken <token>      the token's document, its answer cut in half once
// A trailing "#n" only tells equal tokens apart.
struct Entry
{
    QString token;
    QString type;
    QByteArray document;
    QString replyId;
    bool served = true;
    bool broken = false;
    // Listed as it stands (after the base URL when not empty), never served.
    bool odd = false;
    QString oddPath;
};

QDateTime ticketDate(int n)
{
    return QDateTime(QDate(2024, 3, 1), QTime(10, 20, n));
}

Entry entryOf(const QString &token)
{
    Entry e;
    e.token = token;
    QStringList words = token.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    while (!words.isEmpty() && words.last().startsWith(QLatin1Char('#')))
        words.removeLast();
    if (words.value(0) == QLatin1String("broken")) {
        words.removeFirst();
        e = entryOf(words.join(QLatin1Char(' ')));
        e.token = token;
        e.broken = true;
        return e;
    }
    const QString kind = words.value(0);
    const QString a = words.value(1);
    const QString b = words.value(2);
    using namespace InboxSamples;
    if (kind == QLatin1String("v3") || kind == QLatin1String("V3CAPS")) {
        e.type = kind == QLatin1String("v3") ? "WayBill_v3" : "WAYBILL_V3";
        e.document = waybillV3(a, Fsrar);
    } else if (kind == QLatin1String("v2") || kind == QLatin1String("V2CAPS")) {
        e.type = kind == QLatin1String("v2") ? "WayBill_v2" : "WAYBILL_V2";
        e.document = waybillV2(a, Fsrar);
    } else if (kind == QLatin1String("v1")) {
        e.type = "WayBill";
        e.document = waybillV1(a, Fsrar);
    } else if (kind == QLatin1String("v3other")) {
        e.type = "WayBill_v3";
        e.document = waybillV3(a, Stranger);
    } else if (kind == QLatin1String("fb3") || kind == QLatin1String("fb3short")
               || kind == QLatin1String("fb3miss")) {
        FormB f = formBOfV3(a, b, Fsrar);
        if (kind == QLatin1String("fb3short"))
            f.identities = QStringList{"1"};
        if (kind == QLatin1String("fb3miss"))
            f.identities = QStringList{"7", "8"};
        e.type = "FORM2REGINFO";
        e.document = formBV2(f);
    } else if (kind == QLatin1String("fb2")) {
        e.type = "FORM2REGINFO";
        e.document = formBV2(formBOfV2(a, b, Fsrar));
    } else if (kind == QLatin1String("fb1")) {
        e.type = "FORMBREGINFO";
        e.document = formBV1(formBOfV1(a, b, Fsrar));
    } else if (kind == QLatin1String("fbout")) {
        e.type = "FORM2REGINFO";
        e.document = formBV2(formBOfV3(QStringLiteral("ТН-17"), b, Fsrar));
        e.replyId = a;
    } else if (kind == QLatin1String("ticketother") || kind == QLatin1String("actticket")) {
        FakeUtm::Ticket t;
        t.docType = kind == QLatin1String("actticket") ? QStringLiteral("WayBillAct_v2")
                                                       : QStringLiteral("RepProducedProduct");
        e.type = "Ticket";
        e.document = FakeUtm::ticket(t);
        e.replyId = a;
    } else if (kind == QLatin1String("rests")) {
        e.type = "ReplyRests_v2";
        e.document = XmlTestUtils::readFixture(
            QStringLiteral("application/records/data/replyrests_v2.xml"));
        e.replyId = a;
    } else if (kind.startsWith(QLatin1String("ticket"))) {
        FakeUtm::Ticket t;
        t.docType = QStringLiteral("WayBill");
        // Only operational tickets on a waybill are kept.
        t.operation = true;
        t.date = ticketDate(qHash(token) % 60);
        if (kind == QLatin1String("ticket"))
            t.regId = a;
        else if (kind == QLatin1String("ticketguid"))
            t.transportId = a;
        e.type = "Ticket";
        e.document = FakeUtm::ticket(t);
        e.replyId = t.transportId;
    } else if (kind == QLatin1String("wbticket")) {
        e.type = "WayBillTicket";
        e.document = FakeUtm::ticket(FakeUtm::Ticket());
    } else if (kind == QLatin1String("dead3") || kind == QLatin1String("dead1")) {
        e.type = kind == QLatin1String("dead3") ? "WayBill_v3" : "WayBill";
        e.served = false;
    } else if (kind == QLatin1String("emptyurl") || kind == QLatin1String("spaceurl")) {
        e.served = false;
        e.odd = true;
        if (kind == QLatin1String("spaceurl"))
            e.oddPath = QStringLiteral("opt/out/WayBill_v3/9 1");
    } else {
        qFatal("unknown token %s", qPrintable(token));
    }
    return e;
}

// The docs rows, ordered by id: "<wbr_id>:<utm_state>:<srv_state>".
QStringList storedRows()
{
    return DbSql::rows("select wbr_id || ':' || utm_state || ':' || srv_state from docs "
                       "order by id");
}

// The rows "<table>=<count>" whose table holds another count, each with the
// count it holds.
QStringList countsNotHeld(const QStringList &rows)
{
    QStringList wrong;
    for (const QString &row : rows) {
        const QStringList parts = row.split(QLatin1Char('='));
        const int held = DbSql::count(parts.at(0));
        if (held != parts.at(1).toInt())
            wrong << row + QStringLiteral(": %1").arg(held);
    }
    return wrong;
}

// An outgoing waybill made here, with that guid and server state.
int insertOutgoing(const QString &guid, int state)
{
    WaybillItem waybill = EgaisSamples::outgoingWaybill();
    waybill.guid = guid;
    waybill.wbrId.clear();
    waybill.status = ServerSyncedItem::DocState(state);
    waybill.utmState = UtmStoredItem::SentToUtm;
    return DbWaybillsController().insertWaybill(waybill);
}

// The sample waybill of that format ("v1", "v2", "v3") with marks on its
// lines. Versions 1 and 2: a range on each line of `lines` (0 the first),
// named `rangeIdentity`, as the schemas let a range name itself. Version 3:
// the sample's marks in boxes, or none when `lines` is empty.
QByteArray waybillWithMarks(const QString &version, const QString &number, const QList<int> &lines,
                            const QString &rangeIdentity)
{
    using namespace InboxSamples;
    if (version == QLatin1String("v3")) {
        QString xml = QString::fromUtf8(waybillV3(number, Fsrar));
        if (lines.isEmpty())
            xml.remove(QRegularExpression(QStringLiteral("<ce:MarkInfo>.*</ce:MarkInfo>"),
                                          QRegularExpression::DotMatchesEverythingOption));
        return xml.toUtf8();
    }
    const bool first = version == QLatin1String("v1");
    QString xml = QString::fromUtf8(first ? waybillV1(number, Fsrar) : waybillV2(number, Fsrar));
    const QString formBEnd
        = first ? QStringLiteral("</pref:BRegId>") : QStringLiteral("</pref:F2RegId>");
    const QString range
        = QStringLiteral("<pref:MarkInfo><pref:Type>001</pref:Type><pref:Ranges>"
                         "<pref:Range><pref:Identity>%1</pref:Identity>"
                         "<pref:Rank>100</pref:Rank><pref:Start>000000001</pref:Start>"
                         "<pref:Last>000000012</pref:Last></pref:Range>"
                         "</pref:Ranges></pref:MarkInfo>")
              .arg(rangeIdentity);
    int at = 0;
    for (int line = 0; (at = xml.indexOf(formBEnd, at)) >= 0; ++line) {
        at += formBEnd.size();
        if (lines.contains(line)) {
            xml.insert(at, range);
            at += range.size();
        }
    }
    return xml.toUtf8();
}

} // namespace

class TestInboxSync : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void samplesAreValid();
    void eachLineKeepsItsOwnFormB_data();
    void eachLineKeepsItsOwnFormB();
    void formBKeepsItsOwnIdentity_data();
    void formBKeepsItsOwnIdentity();
    void dispatchByDocumentType_data();
    void dispatchByDocumentType();
    void listings_data();
    void listings();
    void waybillLeftWithoutItsFormBIsToldOnceWithWhy_data();
    void waybillLeftWithoutItsFormBIsToldOnceWithWhy();
    void registrationStaysUntilRecorded_data();
    void registrationStaysUntilRecorded();
    void registrationRecordedOnceWhileItsDeleteIsRefused_data();
    void registrationRecordedOnceWhileItsDeleteIsRefused();
    void anotherUnitsFailureCountsAgainstItAlone_data();
    void anotherUnitsFailureCountsAgainstItAlone();
    void rememberedNeitherFetchedAgainNorLeftForGood_data();
    void rememberedNeitherFetchedAgainNorLeftForGood();
    void urlGivenAgainByAnotherUtmIsMetAnew_data();
    void urlGivenAgainByAnotherUtmIsMetAnew();
    void secondSyncInsideTheFirstFetchesNothing();
    void lockedReplyIsFetchedOnce_data();
    void lockedReplyIsFetchedOnce();
    void formBLeftBehindGoesNextTime_data();
    void formBLeftBehindGoesNextTime();
    void resentWaybillIsTakenIn_data();
    void resentWaybillIsTakenIn();
    void newerVersionReplacesTheOlder_data();
    void newerVersionReplacesTheOlder();
    void eachVersionKeepsItsOwnLines_data();
    void eachVersionKeepsItsOwnLines();
    void versionsNotToldApartComeInOneByOne_data();
    void versionsNotToldApartComeInOneByOne();
    void noLossOnFaults_data();
    void noLossOnFaults();
    void noLossOnFailedInserts_data();
    void noLossOnFailedInserts();
    void readOnlyDatabaseWarnsOnce();
    void noLossOnKill_data();
    void noLossOnKill();

private:
    // A fresh rig with a started core; `timeoutMs` the UTM connection time-out.
    void makeRig(int timeoutMs = CoreRig::ConnectionTimeoutMs);
    // Keeps the database as it stands, to start again from it: the database
    // file put back and the fake UTM emptied, faults and refusal cleared.
    void keepFreshState();
    void restoreFreshState();
    // Adds the entries to the fake UTM's inbox; URL by token.
    QHash<QString, QString> addEntries(const QStringList &tokens);
    // Labels of the entries whose documents were fetched (GET), in order.
    QStringList fetched(const QHash<QString, QString> &urls) const;
    QStringList remaining(const QHash<QString, QString> &urls) const;

    // The mixed inbox of the no-loss tests, with what must come of it.
    void addMixedInbox();
    // After any run: nothing stored twice, nothing gone that is not stored.
    void checkNothingLost(const char *when);
    // After a clean run: all taken over once; only the allowed leftovers.
    void checkAllTakenOver();
    int cleanRequestCount();
    // For every request k of a clean run of the mixed inbox: from the fresh
    // state, the faulty run at k, then a clean one, each checked.
    void eachRequestFaulted(const char *what, const std::function<void(int)> &faulty,
                            const std::function<bool()> &clean);

    std::unique_ptr<CoreRig> m_rig;
    UtmController *m_controller = nullptr;
    QHash<QString, QString> m_mixed;
    int m_outgoingId = -1;
};

void TestInboxSync::init()
{
    makeRig();
}

void TestInboxSync::cleanup()
{
    m_controller = nullptr;
    m_mixed.clear();
    m_rig.reset();
}

void TestInboxSync::makeRig(int timeoutMs)
{
    m_controller = nullptr;
    m_rig.reset();
    m_rig.reset(new CoreRig);
    QVERIFY(m_rig->isValid());
    m_rig->setIniValue(QStringLiteral("network/connection_timeout"), timeoutMs);
    m_controller = m_rig->startCore()->utmController();
    QVERIFY(m_controller);
}

void TestInboxSync::keepFreshState()
{
    DbConnector().close();
    const QString snapshot = m_rig->home().filePath(QStringLiteral("fresh.nlv"));
    QFile::remove(snapshot);
    QVERIFY(QFile::copy(DbConnector::databasePath(), snapshot));
}

void TestInboxSync::restoreFreshState()
{
    FakeUtm &utm = m_rig->utm();
    utm.clearFaults();
    utm.setRefusing(false);
    utm.clearIncoming();
    DbConnector().close();
    const QString path = DbConnector::databasePath();
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    QVERIFY(QFile::copy(m_rig->home().filePath(QStringLiteral("fresh.nlv")), path));
    utm.clearRequests();
}

QHash<QString, QString> TestInboxSync::addEntries(const QStringList &tokens)
{
    QHash<QString, QString> urls;
    FakeUtm &utm = m_rig->utm();
    for (const QString &token : tokens) {
        const Entry e = entryOf(token);
        QString url;
        if (e.odd) {
            url = e.oddPath.isEmpty() ? QString() : utm.baseUrl() + e.oddPath;
            utm.addListingEntry(true, url, e.replyId);
        } else if (e.served) {
            url = utm.addIncoming(e.type, e.document, e.replyId);
        } else {
            url = utm.baseUrl() + QStringLiteral("opt/out/%1/9%2").arg(e.type).arg(urls.size());
            utm.addListingEntry(true, url, e.replyId);
        }
        if (e.broken)
            utm.addFault(FakeUtm::Fault::of(FakeUtm::Fault::MalformedBody, QUrl(url).path(), 1));
        urls.insert(token, url);
    }
    return urls;
}

QStringList TestInboxSync::fetched(const QHash<QString, QString> &urls) const
{
    QStringList labels;
    for (const FakeUtm::Request &r : m_rig->utm().requests()) {
        const QString url = m_rig->utm().baseUrl() + r.path.mid(1);
        if (r.method == "GET" && !urls.key(url).isEmpty())
            labels << urls.key(url);
    }
    return labels;
}

QStringList TestInboxSync::remaining(const QHash<QString, QString> &urls) const
{
    QStringList labels;
    for (const QString &url : m_rig->utm().incomingUrls()) {
        if (!urls.key(url).isEmpty())
            labels << urls.key(url);
    }
    return labels;
}

void TestInboxSync::samplesAreValid()
{
    using namespace InboxSamples;
    const struct
    {
        QByteArray document;
        const char *schema;
    } documents[] = {
        {waybillV3("A-1", Fsrar), "TTNSingle_v3.xsd"},
        {waybillV2("A-2", Fsrar), "TTNSingle_v2.xsd"},
        {waybillV1("A-3", Fsrar), "TTNSingle.xsd"},
        {formBV2(formBOfV3("A-1", "TTN-0000000001", Fsrar)), "TTNInformF2Reg.xsd"},
        {formBV2(formBOfV2("A-2", "TTN-0000000002", Fsrar)), "TTNInformF2Reg.xsd"},
        {formBV1(formBOfV1("A-3", "TTN-0000000003", Fsrar)), "TTNInformBReg.xsd"},
    };
    for (const auto &d : documents) {
        const QString complaints = EgaisSchema::validate(d.document, "WB_DOC_SINGLE_01.xsd");
        QVERIFY2(complaints.isEmpty(), qPrintable(d.schema + QStringLiteral(": ") + complaints));
    }
}

// A line is known by its own identity: the identity a range of its marks
// names, which may be another line's, neither replaces it nor picks the
// form B the line goes with.
void TestInboxSync::eachLineKeepsItsOwnFormB_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QList<int>>("markedLines");
    QTest::addColumn<QString>("rangeIdentity");

    typedef QList<int> Lines;
    QTest::newRow("v1 without marks") << "v1" << Lines() << "";
    QTest::newRow("v1, both ranges named as line 1") << "v1" << Lines{0, 1} << "1";
    QTest::newRow("v1, second range named as line 1") << "v1" << Lines{1} << "1";
    QTest::newRow("v2 without marks") << "v2" << Lines() << "";
    QTest::newRow("v2, every range named as line 10") << "v2" << Lines{0, 1, 2} << "10";
    QTest::newRow("v2, last range named 1, no line's") << "v2" << Lines{2} << "1";
    QTest::newRow("v3, marks in boxes") << "v3" << Lines{0} << "";
    QTest::newRow("v3 without marks") << "v3" << Lines() << "";
}

void TestInboxSync::eachLineKeepsItsOwnFormB()
{
    QFETCH(QString, version);
    QFETCH(QList<int>, markedLines);
    QFETCH(QString, rangeIdentity);

    using namespace InboxSamples;
    const QString number = QStringLiteral("M-1");
    const QString regId = QStringLiteral("TTN-0000000077");
    const QByteArray waybill = waybillWithMarks(version, number, markedLines, rangeIdentity);
    const QString complaints = EgaisSchema::validate(waybill, "WB_DOC_SINGLE_01.xsd");
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    const FormB formB = version == QLatin1String("v1") ? formBOfV1(number, regId, Fsrar)
        : version == QLatin1String("v2")               ? formBOfV2(number, regId, Fsrar)
                                                       : formBOfV3(number, regId, Fsrar);
    FakeUtm &utm = m_rig->utm();
    utm.addIncoming(version == QLatin1String("v1")       ? QStringLiteral("WayBill")
                        : version == QLatin1String("v2") ? QStringLiteral("WayBill_v2")
                                                         : QStringLiteral("WayBill_v3"),
                    waybill);
    utm.addIncoming(version == QLatin1String("v1") ? QStringLiteral("FORMBREGINFO")
                                                   : QStringLiteral("FORM2REGINFO"),
                    version == QLatin1String("v1") ? formBV1(formB) : formBV2(formB));

    m_rig->core()->syncDocuments();

    QCOMPARE(utm.incomingUrls(), QStringList());
    QCOMPARE(storedRows(), QStringList{regId + QStringLiteral(":4:0")});
    QStringList expected;
    for (int i = 0; i < formB.identities.size(); ++i)
        expected << formB.identities.at(i) + QLatin1Char('=') + formBRegId(regId, i);
    QCOMPARE(DbSql::rows("select identity || '=' || curr_form_b_reg_id from doc_positions "
                         "order by id"),
             expected);
}

// A first-version form B names its organisations with blocks that may carry
// an Identity of their own, as the schema lets them: the one the form B
// repeats of its waybill is the header's, whatever those blocks hold.
void TestInboxSync::formBKeepsItsOwnIdentity_data()
{
    QTest::addColumn<QString>("after"); // the tag the organisations' text follows
    QTest::addColumn<QString>("organisations");

    const QString consignee = QStringLiteral("<wbr:Consignee>");
    QTest::newRow("none") << consignee << QString();
    QTest::newRow("the consignee's Identity")
        << consignee << QStringLiteral("<oref:Identity>CONSIGNEE-1</oref:Identity>");
    QTest::newRow("the consignee's Identity, a line's")
        << consignee << QStringLiteral("<oref:Identity>1</oref:Identity>");
    QTest::newRow("a supplier with an Identity")
        << QStringLiteral("</wbr:Consignee>")
        << QStringLiteral("<wbr:Supplier><oref:Identity>SUPPLIER-7</oref:Identity>"
                          "<oref:ClientRegId>010000000467</oref:ClientRegId>"
                          "<oref:FullName>Поставщик</oref:FullName><oref:address>"
                          "<oref:Country>643</oref:Country><oref:RegionCode>77</oref:RegionCode>"
                          "<oref:description>Москва</oref:description></oref:address>"
                          "</wbr:Supplier>");
}

void TestInboxSync::formBKeepsItsOwnIdentity()
{
    QFETCH(QString, after);
    QFETCH(QString, organisations);

    using namespace InboxSamples;
    const QString number = QStringLiteral("O-1");
    const QString regId = QStringLiteral("TTN-0000000078");
    const FormB formB = formBOfV1(number, regId, Fsrar);
    QString document = QString::fromUtf8(formBV1(formB));
    document.insert(document.indexOf(after) + after.size(), organisations);
    const QString complaints = EgaisSchema::validate(document.toUtf8(), "WB_DOC_SINGLE_01.xsd");
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    FakeUtm &utm = m_rig->utm();
    utm.addIncoming(QStringLiteral("WayBill"), waybillV1(number, Fsrar));
    utm.addIncoming(QStringLiteral("FORMBREGINFO"), document.toUtf8());

    m_rig->core()->syncDocuments();

    QCOMPARE(utm.incomingUrls(), QStringList());
    QCOMPARE(storedRows(), QStringList{regId + QStringLiteral(":4:0")});
    QCOMPARE(DbSql::rows("select identity || '=' || curr_form_b_reg_id from doc_positions "
                         "order by id"),
             (QStringList{QStringLiteral("1=") + formBRegId(regId, 0),
                          QStringLiteral("2=") + formBRegId(regId, 1)}));
}

void TestInboxSync::dispatchByDocumentType_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("kind");

    const struct
    {
        const char *path;
        UtmController::InboxKind kind;
    } rows[] = {
        {"WayBillTicket/3", UtmController::InboxWaybillTicket},
        {"WayBill_v3/3", UtmController::InboxWaybill_v3},
        {"WAYBILL_V2/3", UtmController::InboxWaybill_v2},
        {"waybill_v3/3", UtmController::InboxWaybill_v3},
        {"WayBillAct_v2/3", UtmController::InboxWaybillAct_v2},
        {"WayBillAct_v3/3", UtmController::InboxWaybillAct_v3},
        {"WAYBILLACT_V3/3", UtmController::InboxWaybillAct_v3},
        {"WayBill/3", UtmController::InboxWaybill},
        {"FORM2REGINFO/3", UtmController::InboxFormB_v2},
        {"FORMBREGINFO/3", UtmController::InboxFormB},
        {"CryptoTicket/3", UtmController::InboxCryptoTicket},
        {"Ticket/3", UtmController::InboxTicket},
        {"ReplyRestsShop_v2/3", UtmController::InboxRestsShop},
        {"ReplyRests_v2/3", UtmController::InboxRests},
        {"ReplyRestBCode/3", UtmController::InboxRestBarcodes},
        {"ReplyAP_v2/3", UtmController::InboxAp},
        {"ReplyClient_v2/3", UtmController::InboxPartner},
        {"TTNHISTORYF2REG/3", UtmController::InboxTtnHistory},
        {"ReplyNATTN/3", UtmController::InboxIgnored},
        // The type alone decides, not the rest of the URL.
        {"Unknown/3?WayBill_v3", UtmController::InboxIgnored},
    };
    for (const auto &row : rows)
        QTest::newRow(row.path) << QString::fromLatin1(row.path) << int(row.kind);
    QTest::newRow("no type") << QString() << int(UtmController::InboxIgnored);
}

void TestInboxSync::dispatchByDocumentType()
{
    QFETCH(QString, path);
    QFETCH(int, kind);
    const QString url = path.isEmpty() ? QStringLiteral("http://WayBill_v3:8080/opt/out")
                                       : QStringLiteral("http://localhost:8080/opt/out/") + path;
    QCOMPARE(int(UtmController::inboxKind(url)), kind);
}

void TestInboxSync::listings_data()
{
    QTest::addColumn<QStringList>("before"); // synchronised first, or "outgoing G state"
    QTest::addColumn<QStringList>("listing"); // "refuse": the UTM refuses
    QTest::addColumn<QStringList>("fetched");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<QStringList>("stored"); // storedRows()
    QTest::addColumn<int>("tickets");
    QTest::addColumn<int>("assigned"); // wbrIdAssigned
    QTest::addColumn<QStringList>("messages"); // utmError texts
    QTest::addColumn<bool>("result");

    typedef QStringList L;
    const QString none;
    QTest::newRow("empty") << L() << L() << L() << L() << L() << 0 << 0 << L() << true;
    QTest::newRow("WayBillTicket")
        << L() << L{"wbticket"} << L() << L{"wbticket"} << L() << 0 << 0 << L() << true;
    QTest::newRow("capitals")
        << L() << L{"V3CAPS A", "fb3 A TTN-0000000001", "V2CAPS B", "fb2 B TTN-0000000002"}
        << L{"V3CAPS A", "fb3 A TTN-0000000001", "V2CAPS B", "fb2 B TTN-0000000002"} << L()
        << L{"TTN-0000000001:4:0", "TTN-0000000002:4:0"} << 0 << 0 << L() << true;
    QTest::newRow("form B before")
        << L() << L{"fb3 A TTN-0000000001", "v3 A"} << L{"fb3 A TTN-0000000001", "v3 A"} << L()
        << L{"TTN-0000000001:4:0"} << 0 << 0 << L() << true;
    QTest::newRow("first version")
        << L() << L{"v1 C", "fb1 C TTN-0000000003"} << L{"v1 C", "fb1 C TTN-0000000003"} << L()
        << L{"TTN-0000000003:4:0"} << 0 << 0 << L() << true;
    QTest::newRow("position count")
        << L() << L{"v3 A", "fb3short A TTN-0000000001"} << L{"v3 A", "fb3short A TTN-0000000001"}
        << L{"v3 A", "fb3short A TTN-0000000001"} << L() << 0 << 0
        << L{"Не найдена справка Б для накладной A"} << true;
    // Two registrations of one document and the lines of both: the waybill
    // may be either version, and waits with both for a listing that tells.
    QTest::newRow("two matching form Bs")
        << L() << L{"v3 A", "fb3 A TTN-0000000001", "fb3 A TTN-0000000002"}
        << L{"v3 A", "fb3 A TTN-0000000001", "fb3 A TTN-0000000002"}
        << L{"v3 A", "fb3 A TTN-0000000001", "fb3 A TTN-0000000002"} << L() << 0 << 0
        << L{"Версии накладной A не различить по справкам Б: накладная остается в УТМ"} << true;
    QTest::newRow("missing positions")
        << L() << L{"v3 A", "fb3miss A TTN-0000000001", "v3 B", "fb3 B TTN-0000000002"}
        << L{"v3 A", "fb3miss A TTN-0000000001", "v3 B", "fb3 B TTN-0000000002"}
        << L{"v3 A", "fb3miss A TTN-0000000001"} << L{"TTN-0000000002:4:0"} << 0 << 0
        << L{"Не найдена позиция 1 в справке Б для накладной A",
             "Не найдена позиция 2 в справке Б для накладной A"}
        << true;
    QTest::newRow("two without form B")
        << L() << L{"v3 A", "v3 B", "v2 C", "fb2 C TTN-0000000003"}
        << L{"v3 A", "v3 B", "v2 C", "fb2 C TTN-0000000003"} << L{"v3 A", "v3 B"}
        << L{"TTN-0000000003:4:0"} << 0 << 0
        << L{"Не найдена справка Б для накладной A", "Не найдена справка Б для накладной B"}
        << true;
    QTest::newRow("another organisation")
        << L() << L{"v3other A", "fb3 A TTN-0000000001"} << L{"v3other A", "fb3 A TTN-0000000001"}
        << L{"v3other A", "fb3 A TTN-0000000001"} << L() << 0 << 0 << L() << true;
    QTest::newRow("replaced") << L{"v3 A", "fb3 A TTN-0000000001"}
                              << L{"v3 A", "fb3 A TTN-0000000002"}
                              << L{"v3 A", "fb3 A TTN-0000000002"} << L()
                              << L{"TTN-0000000001:4:0", "TTN-0000000002:4:0"} << 0 << 1 << L()
                              << true;
    QTest::newRow("same again") << L{"v3 A", "fb3 A TTN-0000000001"}
                                << L{"v3 A", "fb3 A TTN-0000000001"}
                                << L{"v3 A", "fb3 A TTN-0000000001"} << L()
                                << L{"TTN-0000000001:4:0"} << 0 << 0 << L() << true;
    // A document the UTM cannot serve is told and waits for the next run;
    // so does a waybill with a form B meanwhile: the one not served could be
    // another version of it.
    const QString heldUp
        = QStringLiteral("Накладная B остается в УТМ: другая накладная не загружена из УТМ (*");
    QTest::newRow("failed v3") << L() << L{"dead3", "v3 B", "fb3 B TTN-0000000002"}
                               << L{"dead3", "v3 B", "fb3 B TTN-0000000002"}
                               << L{"dead3", "v3 B", "fb3 B TTN-0000000002"} << L() << 0 << 0
                               << L{AnyText, heldUp} << false;
    QTest::newRow("failed v1") << L() << L{"dead1", "v3 B", "fb3 B TTN-0000000002"}
                               << L{"dead1", "v3 B", "fb3 B TTN-0000000002"}
                               << L{"dead1", "v3 B", "fb3 B TTN-0000000002"} << L() << 0 << 0
                               << L{AnyText, heldUp} << false;
    QTest::newRow("failed listing")
        << L() << L{"refuse"} << L() << L() << L() << 0 << 0 << L{"Нет связи с УТМ"} << false;
    // Skipped with a log line: the listing is read all the same.
    QTest::newRow("odd entries among good ones")
        << L() << L{"emptyurl", "v3 A", "spaceurl", "fb3 A TTN-0000000001"}
        << L{"v3 A", "fb3 A TTN-0000000001"} << L{"emptyurl", "spaceurl"} << L{"TTN-0000000001:4:0"}
        << 0 << 0 << L() << true;
    QTest::newRow("broken listing")
        << L() << L{"broken listing"} << L() << L() << L() << 0 << 0 << L{Broken} << false;
    QTest::newRow("HTML listing") << L() << L{"html listing"} << L() << L() << L() << 0 << 0
                                  << L{Broken} << false;
    QTest::newRow("bogus A listing")
        << L() << L{"bogus listing"} << L() << L() << L() << 0 << 0 << L{Broken} << false;
    QTest::newRow("listing past 64 MiB")
        << L() << L{"huge listing"} << L() << L() << L() << 0 << 0 << L{Broken} << false;
    QTest::newRow("broken v3") << L() << L{"broken v3 A", "fb3 A TTN-0000000001"}
                               << L{"broken v3 A", "fb3 A TTN-0000000001"}
                               << L{"broken v3 A", "fb3 A TTN-0000000001"} << L() << 0 << 0
                               << L{BrokenDocument} << false;
    QTest::newRow("broken v2") << L() << L{"broken v2 A", "fb2 A TTN-0000000001"}
                               << L{"broken v2 A", "fb2 A TTN-0000000001"}
                               << L{"broken v2 A", "fb2 A TTN-0000000001"} << L() << 0 << 0
                               << L{BrokenDocument} << false;
    QTest::newRow("broken v1") << L() << L{"broken v1 C", "fb1 C TTN-0000000003"}
                               << L{"broken v1 C", "fb1 C TTN-0000000003"}
                               << L{"broken v1 C", "fb1 C TTN-0000000003"} << L() << 0 << 0
                               << L{BrokenDocument} << false;
    // The form B is listed: not missing, only not fetched this time.
    QTest::newRow("broken form B v2")
        << L() << L{"v3 A", "broken fb3 A TTN-0000000001"}
        << L{"v3 A", "broken fb3 A TTN-0000000001"} << L{"v3 A", "broken fb3 A TTN-0000000001"}
        << L() << 0 << 0
        << L{BrokenDocument, "Справка Б для накладной A не загружена из УТМ: " + Broken} << false;
    QTest::newRow("broken form B v1")
        << L() << L{"v1 C", "broken fb1 C TTN-0000000003"}
        << L{"v1 C", "broken fb1 C TTN-0000000003"} << L{"v1 C", "broken fb1 C TTN-0000000003"}
        << L() << 0 << 0
        << L{BrokenDocument, "Справка Б для накладной C не загружена из УТМ: " + Broken} << false;
    QTest::newRow("broken ticket")
        << L() << L{"v3 A", "fb3 A TTN-0000000001", "broken ticket TTN-0000000001"}
        << L{"v3 A", "fb3 A TTN-0000000001", "broken ticket TTN-0000000001"}
        << L{"broken ticket TTN-0000000001"} << L{"TTN-0000000001:4:0"} << 0 << 0
        << L{BrokenDocument} << false;
    QTest::newRow("waybill tickets")
        << L()
        << L{"ticket TTN-0000000001", "v3 A", "fb3 A TTN-0000000001", "ticket TTN-0000000009"}
        << L{"ticket TTN-0000000001", "v3 A", "fb3 A TTN-0000000001", "ticket TTN-0000000009"}
        << L{"ticket TTN-0000000001", "ticket TTN-0000000009"} << L{"TTN-0000000001:4:0"} << 1 << 0
        << L() << true;
    QTest::newRow("two tickets of one waybill")
        << L()
        << L{"v3 A", "fb3 A TTN-0000000001", "ticket TTN-0000000001", "ticket TTN-0000000001 #2"}
        << L{"v3 A", "fb3 A TTN-0000000001", "ticket TTN-0000000001", "ticket TTN-0000000001 #2"}
        << L{"ticket TTN-0000000001", "ticket TTN-0000000001 #2"} << L{"TTN-0000000001:4:0"} << 2
        << 0 << L() << true;
    QTest::newRow("ticket by transport id")
        << L{"outgoing G-1 4"} << L{"ticketguid G-1"} << L{"ticketguid G-1"} << L{"ticketguid G-1"}
        << L{":1:4"} << 1 << 0 << L() << true;
    QTest::newRow("ticket without keys") << L{"outgoing  4"} << L{"ticketempty"} << L{"ticketempty"}
                                         << L{"ticketempty"} << L{":1:4"} << 0 << 0 << L() << true;
    QTest::newRow("registration, local")
        << L{"outgoing G-1 4"} << L{"fbout G-1 TTN-0000000005"} << L{"fbout G-1 TTN-0000000005"}
        << L() << L{"TTN-0000000005:2:0"} << 0 << 0 << L() << true;
    QTest::newRow("registration, from the server")
        << L{"outgoing G-1 14"} << L{"fbout G-1 TTN-0000000005"} << L{"fbout G-1 TTN-0000000005"}
        << L() << L{"TTN-0000000005:2:14"} << 0 << 1 << L() << true;
    QTest::newRow("registration, unknown replyId")
        << L() << L{"fbout G-9 TTN-0000000005"} << L{"fbout G-9 TTN-0000000005"}
        << L{"fbout G-9 TTN-0000000005"} << L() << 0 << 0 << L() << true;
    Q_UNUSED(none)
}

void TestInboxSync::listings()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, listing);
    QFETCH(QStringList, fetched);
    QFETCH(QStringList, remaining);
    QFETCH(QStringList, stored);
    QFETCH(int, tickets);
    QFETCH(int, assigned);
    QFETCH(QStringList, messages);
    QFETCH(bool, result);

    FakeUtm &utm = m_rig->utm();
    QStringList synced;
    for (const QString &token : before) {
        if (token.startsWith(QLatin1String("outgoing"))) {
            const QStringList words = token.split(QLatin1Char(' '));
            QVERIFY(insertOutgoing(words.at(1), words.at(2).toInt()) > 0);
        } else {
            synced << token;
        }
    }
    if (!synced.isEmpty()) {
        addEntries(synced);
        QVERIFY(m_controller->syncDocuments());
        QVERIFY(utm.incomingUrls().isEmpty());
    }

    QHash<QString, QString> urls;
    if (listing == QStringList{"refuse"}) {
        utm.setRefusing(true);
    } else if (listing == QStringList{"broken listing"}) {
        addEntries(QStringList{"v3 A", "fb3 A TTN-0000000001"});
        utm.addFault(FakeUtm::Fault::of(FakeUtm::Fault::MalformedBody, "/opt/out", 1));
    } else if (listing.size() == 1 && listing.first().endsWith(QLatin1String(" listing"))) {
        // Whole XML, but no listing: the documents must not be taken as gone.
        addEntries(QStringList{"v3 A", "fb3 A TTN-0000000001"});
        FakeUtm::Response answer;
        if (listing.first() == QLatin1String("html listing")) {
            answer = FakeUtm::Response::html("<html><body><h1>Service Unavailable</h1>"
                                             "</body></html>");
        } else if (listing.first() == QLatin1String("bogus listing")) {
            answer = FakeUtm::Response::xml("<A>Ошибка: нет связи с ЕГАИС</A>");
        } else {
            // Without a length: the size shows only as it comes.
            answer = FakeUtm::Response::xml("<A>" + QByteArray(65 * 1024 * 1024, ' ') + "</A>");
            answer.withoutLength = true;
        }
        utm.setRoute("GET", "/opt/out", [answer](const FakeUtm::Request &) { return answer; });
    } else {
        urls = addEntries(listing);
    }
    utm.clearRequests();
    QSignalSpy errors(m_controller, &UtmController::utmError);
    QSignalSpy progress(m_controller, &UtmController::utmMessage);
    QSignalSpy done(m_controller, &UtmController::reqDone);
    QSignalSpy wbrIds(m_controller, &UtmController::wbrIdAssigned);

    QCOMPARE(m_controller->syncDocuments(), result);
    utm.setRefusing(false);

    QCOMPARE(this->fetched(urls), fetched);
    QCOMPARE(this->remaining(urls), remaining);
    QCOMPARE(storedRows(), stored);
    QCOMPARE(DbSql::count("doc_tickets"), tickets);
    QCOMPARE(wbrIds.count(), assigned);
    QStringList errorTexts;
    for (const QList<QVariant> &args : errors)
        errorTexts << args.at(0).value<ServiceError>().message;
    QCOMPARE(errorTexts.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        if (messages.at(i).startsWith(AnyText))
            QVERIFY2(errorTexts.at(i).endsWith(messages.at(i).mid(1)),
                     qPrintable(errorTexts.at(i)));
        else if (messages.at(i).endsWith(AnyText))
            QVERIFY2(errorTexts.at(i).startsWith(messages.at(i).chopped(1)),
                     qPrintable(errorTexts.at(i)));
        else
            QCOMPARE(errorTexts.at(i), messages.at(i));
    }

    // The busy message first; cleared at the end of a run that read the
    // listing and took in all it needed, left when the listing failed; one
    // reqDone a request, the run's own for its listing.
    QVERIFY(!progress.isEmpty());
    const ServiceMessage first = progress.first().at(0).value<ServiceMessage>();
    QCOMPARE(first.message, SyncMessage);
    QVERIFY(first.isProlonged);
    const ServiceMessage last = progress.last().at(0).value<ServiceMessage>();
    if (result)
        QVERIFY(last.message.isEmpty() && !last.isProlonged);
    if (utm.requestCount() == 0)
        QCOMPARE(progress.count(), 1);
    QCOMPARE(done.count(), qMax(1, utm.requestCount()));
}

void TestInboxSync::waybillLeftWithoutItsFormBIsToldOnceWithWhy_data()
{
    QTest::addColumn<QStringList>("listing");
    QTest::addColumn<bool>("formBFails"); // its fetch answered 500 every time
    QTest::addColumn<QStringList>("fetchedAgain"); // by the second and third runs
    QTest::addColumn<QStringList>("told"); // over three runs, how each text begins
    QTest::addColumn<bool>("result");

    typedef QStringList L;
    // Left by rule: what was fetched once is joined again from what was read.
    QTest::newRow("its form B not listed")
        << L{"v3 A"} << false << L() << L{"Не найдена справка Б для накладной A"} << true;
    QTest::newRow("its form B's positions not its own")
        << L{"v3 A", "fb3miss A TTN-0000000001"} << false << L()
        << L{"Не найдена позиция 1 в справке Б для накладной A",
             "Не найдена позиция 2 в справке Б для накладной A"}
        << true;
    // Only the form B is fetched again: the waybill waits for it as read.
    QTest::newRow("its form B listed, its fetch failing")
        << L{"v3 A", "fb3 A TTN-0000000001"} << true << L{"fb3 A TTN-0000000001"}
        << L{"Документ ", "Справка Б для накладной A не загружена из УТМ: "} << false;
}

// A waybill that cannot be joined stays in the UTM, and every run meets it
// again: why is told once, and truly (a form B that is listed but could not
// be fetched is not missing).
void TestInboxSync::waybillLeftWithoutItsFormBIsToldOnceWithWhy()
{
    QFETCH(QStringList, listing);
    QFETCH(bool, formBFails);
    QFETCH(QStringList, fetchedAgain);
    QFETCH(QStringList, told);
    QFETCH(bool, result);
    const QHash<QString, QString> urls = addEntries(listing);
    if (formBFails) {
        FakeUtm::Fault fault
            = FakeUtm::Fault::of(FakeUtm::Fault::HttpError, QUrl(urls.value(listing.at(1))).path());
        fault.method = "GET";
        m_rig->utm().addFault(fault);
    }
    QSignalSpy errors(m_controller, &UtmController::utmError);
    for (int run = 1; run <= 3; ++run) {
        m_rig->utm().clearRequests();
        QCOMPARE(m_controller->syncDocuments(), result);
        QCOMPARE(fetched(urls), run == 1 ? listing : fetchedAgain);
    }
    QStringList texts;
    for (const QList<QVariant> &args : errors)
        texts << args.at(0).value<ServiceError>().message;
    QVERIFY2(texts.size() == told.size(), qPrintable(texts.join(QLatin1Char('\n'))));
    for (int i = 0; i < told.size(); ++i)
        QVERIFY2(texts.at(i).startsWith(told.at(i)), qPrintable(texts.at(i)));
    QCOMPARE(remaining(urls), listing);
    QCOMPARE(storedRows(), QStringList());
}

void TestInboxSync::registrationStaysUntilRecorded_data()
{
    // The writes on the outgoing waybill's row: registration id, form-B URL,
    // UTM state, server state.
    QTest::addColumn<int>("failing");
    for (int nth = 1; nth <= 4; ++nth)
        QTest::newRow(qPrintable(QStringLiteral("update %1").arg(nth))) << nth;
}

void TestInboxSync::registrationStaysUntilRecorded()
{
    QFETCH(int, failing);
    const int id = insertOutgoing(QStringLiteral("G-1"), 4);
    QVERIFY(id > 0);
    const QString url = addEntries(QStringList{"fbout G-1 TTN-0000000005"}).values().first();
    {
        InjectedFailure failure(QStringLiteral("docs"), QStringLiteral("update"), failing);
        QVERIFY(failure.isValid());
        QVERIFY(!m_controller->syncDocuments());
    }
    QVERIFY(m_rig->utm().hasDocument(url));
    QVERIFY(m_controller->syncDocuments());
    QVERIFY(!m_rig->utm().hasDocument(url));
    QCOMPARE(storedRows(), QStringList{"TTN-0000000005:2:0"});
}

void TestInboxSync::registrationRecordedOnceWhileItsDeleteIsRefused_data()
{
    QTest::addColumn<int>("state"); // the outgoing waybill's server state
    // What comes before each later session: nothing, the program started
    // again (its first session within the start), the user's reload in its
    // place, or a session whose listing lacked the registration.
    QTest::addColumn<QString>("road");
    QTest::addColumn<int>("queued"); // sessions after which it waited for the server
    QTest::addColumn<int>("reported"); // wbrIdAssigned
    QTest::newRow("made here") << 4 << "sessions" << 1 << 0;
    QTest::newRow("made here, the program started again") << 4 << "restarts" << 1 << 0;
    QTest::newRow("made here, the user's reloads") << 4 << "reloads" << 1 << 0;
    QTest::newRow("made here, delisted and listed again") << 4 << "delisted" << 1 << 0;
    QTest::newRow("from the maker's server") << 14 << "sessions" << 0 << 1;
    // The report is kept nowhere: a run that ended before it went out
    // leaves it to the next one, which sends it again.
    QTest::newRow("from the maker's server, the program started again")
        << 14 << "restarts" << 0 << 4;
    QTest::newRow("from the maker's server, delisted and listed again")
        << 14 << "delisted" << 0 << 1;
}

// The UTM refuses to let the registration of an outgoing waybill go: every
// session tries its deletion again, but what it brings is written, and the
// waybill queued for the maker's server, once, also when the program starts
// again meanwhile, and whatever else comes between; a waybill of the maker's
// server is reported to it once a run of the program.
void TestInboxSync::registrationRecordedOnceWhileItsDeleteIsRefused()
{
    QFETCH(int, state);
    QFETCH(QString, road);
    QFETCH(int, queued);
    QFETCH(int, reported);
    FakeUtm &utm = m_rig->utm();
    const int id = insertOutgoing(QStringLiteral("G-1"), state);
    QVERIFY(id > 0);
    const QString token = QStringLiteral("fbout G-1 TTN-0000000005");
    const QString url = addEntries(QStringList{token}).value(token);
    FakeUtm::Fault refused = FakeUtm::Fault::of(FakeUtm::Fault::HttpError, QUrl(url).path());
    refused.method = "DELETE";
    refused.acts = false;
    utm.addFault(refused);
    int wbrIds = 0;
    const auto countReports
        = [&] { connect(m_controller, &UtmController::wbrIdAssigned, this, [&] { ++wbrIds; }); };
    countReports();
    const QString srvState = QStringLiteral("select srv_state from docs where id = %1").arg(id);
    int waited = 0;
    for (int session = 1; session <= 4; ++session) {
        // The maker's server has taken it since.
        if (state < 10)
            QVERIFY(
                DbSql::exec(QStringLiteral("update docs set srv_state = 1 where id = %1").arg(id)));
        if (road == QLatin1String("delisted") && session > 1) {
            utm.clearIncoming();
            QVERIFY(QMetaObject::invokeMethod(m_rig->core(), "utmSession"));
            const Entry e = entryOf(token);
            utm.addIncomingAt(url, e.document, e.replyId);
        }
        utm.clearRequests();
        if (road == QLatin1String("restarts") && session > 1) {
            // Its first session runs within the start.
            m_rig->makeCore();
            m_controller = m_rig->core()->utmController();
            countReports();
            m_rig->core()->init();
        } else if (road == QLatin1String("reloads") && session > 1) {
            m_rig->core()->syncDocuments();
        } else {
            QVERIFY(QMetaObject::invokeMethod(m_rig->core(), "utmSession"));
        }
        int deletes = 0;
        for (const FakeUtm::Request &r : utm.requests())
            deletes += r.method == "DELETE" ? 1 : 0;
        QCOMPARE(deletes, 1);
        waited += DbSql::value(srvState) == QLatin1String("0") ? 1 : 0;
    }
    QVERIFY(utm.hasDocument(url));
    QCOMPARE(waited, queued);
    QCOMPARE(wbrIds, reported);
    QCOMPARE(DbSql::value(QStringLiteral("select wbr_id || ':' || utm_state from docs")),
             QStringLiteral("TTN-0000000005:2"));
}

void TestInboxSync::anotherUnitsFailureCountsAgainstItAlone_data()
{
    // The document whose fetch the UTM holds back while other work fails.
    QTest::addColumn<QString>("held");
    QTest::newRow("during the waybill's fetch") << "v3 A";
    QTest::newRow("during its form B's fetch") << "fb3 A TTN-0000000001";
}

// While the synchronisation waits for the UTM, other work runs (the maker's
// server's documents, the user's actions) and a database write of it fails:
// that failure is its own, and the documents of the synchronisation are
// taken in and told of as if it had not happened.
void TestInboxSync::anotherUnitsFailureCountsAgainstItAlone()
{
    QFETCH(QString, held);
    FakeUtm &utm = m_rig->utm();
    const QHash<QString, QString> urls
        = addEntries(QStringList{"v3 A", "fb3 A TTN-0000000001", "v3 B"});
    utm.clearRequests();
    bool otherFailed = false;
    utm.whileFetching(m_controller, QUrl(urls.value(held)).path(), CoreRig::SlowAnswerMs, [&] {
        InjectedFailure failure(QStringLiteral("acts"), QStringLiteral("insert"), 1);
        QVERIFY(failure.isValid());
        otherFailed = DbActsController().insertAct(EgaisSamples::stockAct(ActItem::WriteOff)) < 0;
    });
    QSignalSpy errors(m_controller, &UtmController::utmError);
    QSignalSpy messages(m_controller, &UtmController::utmMessage);

    const bool synced = m_controller->syncDocuments();
    QStringList told;
    for (const QList<QVariant> &args : errors)
        told << args.at(0).value<ServiceError>().message;
    const ServiceMessage last = messages.last().at(0).value<ServiceMessage>();
    QVERIFY2(synced, qPrintable(told.join(QLatin1Char('\n')) + QLatin1Char('\n') + last.message));
    QVERIFY(otherFailed);
    QCOMPARE(remaining(urls), QStringList{"v3 B"});
    QCOMPARE(storedRows(), QStringList{"TTN-0000000001:4:0"});
    QCOMPARE(told, QStringList{"Не найдена справка Б для накладной B"});
    QVERIFY2(last.message.isEmpty(), qPrintable(last.message));
}

void TestInboxSync::rememberedNeitherFetchedAgainNorLeftForGood_data()
{
    QTest::addColumn<QStringList>("first"); // listed before the first session
    QTest::addColumn<QString>("between"); // what happens after it
    QTest::addColumn<QStringList>("then"); // listed after it
    // Fetched by what happens between, the next session and the user's reload.
    QTest::addColumn<QStringList>("fetchedLater");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<QStringList>("rows"); // "table=count" at the end

    typedef QStringList L;
    // What stays in the UTM by rule once the waybill A is taken in: its two
    // tickets, stored; a waybill of another organisation; a ticket of a type
    // not handled; a stock reply to an older query; a "WayBillTicket".
    const L backlog{"v3 A",
                    "fb3 A TTN-0000000001",
                    "ticket TTN-0000000001",
                    "ticket TTN-0000000001 #2",
                    "v3other B",
                    "wbticket",
                    "ticketother",
                    "rests old"};
    const L settled{"ticket TTN-0000000001", "ticket TTN-0000000001 #2", "v3other B", "ticketother",
                    "rests old"};
    const L left = L(settled) << "wbticket";
    const L backlogRows{"docs=1", "doc_tickets=2", "store=0"};
    QTest::newRow("the user's reload") << backlog << "reload" << L() << L() << left << backlogRows;
    QTest::newRow("the outbox listed") << backlog << "outbox" << L() << L() << left << backlogRows;
    // The memory lasts a run of the program: one reading of what stays.
    QTest::newRow("a restart") << backlog << "restart" << L() << settled << left << backlogRows;
    // Missing from a listing, listed again: met anew.
    QTest::newRow("the listing shrinks and grows")
        << backlog << "delisted" << L() << settled << left << backlogRows;
    QTest::newRow("the user's inbox folder listed without them")
        << backlog << "inbox folder" << L() << settled << left << backlogRows;
    QTest::newRow("the session's two listings disagree")
        << backlog << "disagree" << L() << L{"v3other B"} << left << backlogRows;
    QTest::newRow("listed again under its URL after its deletion")
        << L{"v3 A", "fb3 A TTN-0000000001"} << "relisted" << L()
        << L{"fb3 A TTN-0000000001", "v3 A"} << L() << L{"docs=1"};
    QTest::newRow("the organisation's FSRAR ID changed")
        << L{"v3other B", "fb3 B TTN-0000000002"} << "organisation" << L()
        << L{"fb3 B TTN-0000000002", "v3other B"} << L() << L{"docs=1"};
    // Judged while the ID was another one for a moment: judged again.
    QTest::newRow("the FSRAR ID changed and back during a run")
        << L{"v3 A", "fb3 A TTN-0000000001"} << "organisation during the run" << L() << L{"v3 A"}
        << L() << L{"docs=1"};
    QTest::newRow("a waybill after its form B")
        << L{"fb3 A TTN-0000000001"} << QString() << L{"v3 A"} << L{"v3 A"} << L() << L{"docs=1"};
    QTest::newRow("a form B after its waybill")
        << L{"v3 A"} << QString() << L{"fb3 A TTN-0000000001"} << L{"fb3 A TTN-0000000001"} << L()
        << L{"docs=1"};
    QTest::newRow("a ticket before its waybill")
        << L{"ticket TTN-0000000001"} << QString() << L{"v3 A", "fb3 A TTN-0000000001"}
        << L{"fb3 A TTN-0000000001", "v3 A"} << L{"ticket TTN-0000000001"}
        << L{"docs=1", "doc_tickets=1"};
    QTest::newRow("a ticket before its act")
        << L{"actticket G-1"} << "act G-1" << L() << L() << L() << L{"act_tickets=1"};
    QTest::newRow("a stock reply to the current query after an older one")
        << L{"rests old"} << QString() << L{"rests current"} << L{"rests current"} << L{"rests old"}
        << L{"store=3"};
    // The UTM may have been set up again meanwhile: what was read is read
    // again.
    QTest::newRow("the listing failing")
        << L{"v3 A"} << "listing fails" << L{"fb3 A TTN-0000000001"}
        << L{"v3 A", "fb3 A TTN-0000000001"} << L() << L{"docs=1"};
}

// What a session met and could not take in yet, or left in the UTM by rule,
// is fetched again only when the UTM lists it anew, whatever road comes
// between: and all that can be taken in is, once what it waited for is there.
void TestInboxSync::rememberedNeitherFetchedAgainNorLeftForGood()
{
    QFETCH(QStringList, first);
    QFETCH(QString, between);
    QFETCH(QStringList, then);
    QFETCH(QStringList, fetchedLater);
    QFETCH(QStringList, remaining);
    QFETCH(QStringList, rows);
    FakeUtm &utm = m_rig->utm();
    DbSettingsController().setLastQueryRests(QStringLiteral("current"));
    const auto session
        = [this] { QVERIFY(QMetaObject::invokeMethod(m_rig->core(), "utmSession")); };
    QHash<QString, QString> urls = addEntries(first);
    if (between == QLatin1String("organisation during the run")) {
        // The user saves another FSRAR ID while the first fetch waits.
        utm.whileFetching(m_controller, QUrl(urls.value(first.first())).path(),
                          CoreRig::SlowAnswerMs, [] { Settings::setFsrarId(Stranger); });
    }
    session();
    if (between == QLatin1String("organisation during the run"))
        Settings::setFsrarId(Fsrar);
    urls.insert(addEntries(then));
    utm.clearRequests();

    // Lists the documents of these tokens again under their URLs.
    const auto relist = [&](const QStringList &tokens) {
        for (const QString &token : tokens) {
            const Entry e = entryOf(token);
            utm.addIncomingAt(urls.value(token), e.document, e.replyId);
        }
    };
    if (between == QLatin1String("reload")) {
        m_rig->core()->syncDocuments();
    } else if (between == QLatin1String("outbox")) {
        m_controller->getQueries();
    } else if (between == QLatin1String("restart")) {
        // Its first session runs within the start.
        m_rig->makeCore()->init();
        m_controller = m_rig->core()->utmController();
    } else if (between == QLatin1String("delisted") || between == QLatin1String("inbox folder")) {
        const QStringList listed = this->remaining(urls);
        utm.clearIncoming();
        if (between == QLatin1String("delisted"))
            session();
        else
            QCOMPARE(m_controller->getResponses(false), UrlItems());
        relist(listed);
    } else if (between == QLatin1String("relisted")) {
        QCOMPARE(this->remaining(urls), QStringList());
        relist(first);
    } else if (between == QLatin1String("disagree")) {
        // The count's listing leaves out the foreign waybill, the
        // synchronisation's own holds it.
        QByteArray all = "<A>";
        QByteArray some = "<A>";
        for (const QString &token : this->remaining(urls)) {
            const QByteArray line = "<url replyId=\"" + entryOf(token).replyId.toUtf8() + "\">"
                + urls.value(token).toUtf8() + "</url>";
            all += line;
            if (token != QLatin1String("v3other B"))
                some += line;
        }
        all += "</A>";
        some += "</A>";
        auto listings = std::make_shared<std::atomic<int>>(0);
        utm.setRoute("GET", "/opt/out", [listings, all, some](const FakeUtm::Request &) {
            return FakeUtm::Response::xml((*listings)++ == 0 ? some : all);
        });
    } else if (between == QLatin1String("organisation")) {
        FakeUtm::HomePage page;
        page.rsaId = QStringLiteral("FSRAR-RSA-") + Stranger;
        utm.setHomePage(FakeUtm::homePage(page, FakeUtm::NewLayout));
        Settings::setFsrarId(Stranger);
    } else if (between.startsWith(QLatin1String("act "))) {
        // Sent, and taken by the UTM under that guid.
        ActItem act = EgaisSamples::waybillAct(1);
        act.guid = between.mid(4);
        act.utmState = UtmStoredItem::ProcessedInUtm;
        QVERIFY(DbActsController().insertAct(act) > 0);
    } else if (between == QLatin1String("listing fails")) {
        // The home page, the count's listing, then the synchronisation's own.
        utm.addFault(FakeUtm::Fault::atRequest(3, FakeUtm::Fault::HttpError));
        session();
        QCOMPARE(this->remaining(urls), first + then);
    }
    session();
    utm.clearRoutes();
    m_rig->core()->syncDocuments();

    QStringList fetchedNow = fetched(urls);
    fetchedNow.sort();
    QStringList expected = fetchedLater;
    expected.sort();
    QCOMPARE(fetchedNow, expected);
    QStringList left = this->remaining(urls);
    left.sort();
    remaining.sort();
    QCOMPARE(left, remaining);
    const QStringList wrong = countsNotHeld(rows);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
}

void TestInboxSync::urlGivenAgainByAnotherUtmIsMetAnew_data()
{
    QTest::addColumn<QStringList>("first"); // met by the first session
    // How the program could tell that the UTM began anew: its home page or
    // its listing failing for a session, another version on its home page,
    // or nothing (the listing alone).
    QTest::addColumn<QString>("sign");
    // Listed by the UTM begun anew: "<token>@<token of first>" under the URL
    // the first one had.
    QTest::addColumn<QStringList>("then");
    QTest::addColumn<QStringList>("rows"); // "table=count" at the end

    typedef QStringList L;
    const L foreign{"v3other B"};
    const L ours{"v3 A@v3other B", "fb3 A TTN-0000000001"};
    const L stored{"docs=1"};
    QTest::newRow("a foreign waybill's URL, the UTM down for a session")
        << foreign << "down" << ours << stored;
    QTest::newRow("a foreign waybill's URL, the home page failing once")
        << foreign << "home page fails" << ours << stored;
    QTest::newRow("a foreign waybill's URL, the listing failing once")
        << foreign << "listing fails" << ours << stored;
    QTest::newRow("a foreign waybill's URL, the UTM of another version")
        << foreign << "version" << ours << stored;
    // The same UTM to look at: the reply id tells the documents apart.
    QTest::newRow("a registration owed its deletion, a form B without reply id under its URL")
        << L{"fbout G-1 TTN-0000000005"} << QString()
        << L{"fb3 A TTN-0000000001@fbout G-1 TTN-0000000005", "v3 A"} << L{"docs=2"};
    QTest::newRow("a stock reply to an older query, one to the current query under its URL")
        << L{"rests old"} << QString() << L{"rests current@rests old"} << L{"store=3"};
}

// A UTM set up again (or its database reset) while the program runs numbers
// its documents anew, and lists a URL the program met before for another
// document: that one is met as new, fetched and taken in.
void TestInboxSync::urlGivenAgainByAnotherUtmIsMetAnew()
{
    QFETCH(QStringList, first);
    QFETCH(QString, sign);
    QFETCH(QStringList, then);
    QFETCH(QStringList, rows);
    FakeUtm &utm = m_rig->utm();
    DbSettingsController().setLastQueryRests(QStringLiteral("current"));
    if (first.first().startsWith(QLatin1String("fbout")))
        QVERIFY(insertOutgoing(QStringLiteral("G-1"), 4) > 0);
    const auto session
        = [this] { QVERIFY(QMetaObject::invokeMethod(m_rig->core(), "utmSession")); };
    const QHash<QString, QString> urls = addEntries(first);
    // The UTM keeps the registration: its deletion owed.
    FakeUtm::Fault refused
        = FakeUtm::Fault::of(FakeUtm::Fault::HttpError, QStringLiteral("/opt/out"));
    refused.method = "DELETE";
    refused.acts = false;
    utm.addFault(refused);
    session();
    QCOMPARE(remaining(urls), first);

    // Begun anew between two sessions.
    utm.clearFaults();
    utm.clearIncoming();
    QHash<QString, QString> urlsNow;
    for (const QString &listed : then) {
        const QStringList parts = listed.split(QLatin1Char('@'));
        if (parts.size() == 1) {
            urlsNow.insert(addEntries(parts));
            continue;
        }
        const Entry e = entryOf(parts.at(0));
        utm.addIncomingAt(urls.value(parts.at(1)), e.document, e.replyId);
        urlsNow.insert(parts.at(0), urls.value(parts.at(1)));
    }
    if (sign == QLatin1String("down")) {
        utm.setRefusing(true);
        session();
        utm.setRefusing(false);
    } else if (sign == QLatin1String("home page fails")) {
        utm.addFault(FakeUtm::Fault::atRequest(1, FakeUtm::Fault::HttpError));
        session();
    } else if (sign == QLatin1String("listing fails")) {
        // The home page, then the count's listing.
        utm.addFault(FakeUtm::Fault::atRequest(2, FakeUtm::Fault::HttpError));
        session();
    } else if (sign == QLatin1String("version")) {
        FakeUtm::HomePage page;
        page.version = QStringLiteral("4.2.1");
        utm.setHomePage(FakeUtm::homePage(page, FakeUtm::NewLayout));
    }
    session();

    const QStringList left = remaining(urlsNow);
    QVERIFY2(left.isEmpty(),
             qPrintable(QStringLiteral("left: ") + left.join(QStringLiteral(", "))));
    const QStringList wrong = countsNotHeld(rows);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
}

void TestInboxSync::secondSyncInsideTheFirstFetchesNothing()
{
    FakeUtm &utm = m_rig->utm();
    addEntries(QStringList{"v3 A", "fb3 A TTN-0000000001"});
    utm.clearRequests();
    // While the first waits for its listing (the UTM holds it back), a
    // second one starts as soon as the listing request has reached the UTM.
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, "/opt/out", 1));
    bool inner = true;
    int requestsBefore = -1;
    whenTrue(
        m_controller, [&utm] { return utm.requestCount() >= 1; },
        [&] {
            requestsBefore = utm.requestCount();
            inner = m_controller->syncDocuments();
            QCOMPARE(utm.requestCount(), requestsBefore);
        });
    QVERIFY(m_controller->syncDocuments());
    QCOMPARE(requestsBefore, 1);
    QVERIFY(!inner);
    QCOMPARE(storedRows(), QStringList{"TTN-0000000001:4:0"});
    // The listing and two fetches, then two deletions: nothing of a second run.
    QCOMPARE(utm.requestCount(), 5);
}

// ---------------------------------------------------------------- no loss

namespace {

// The documents of the mixed inbox: each waybill with its form B and its
// registration id; the replaced waybill "R" was stored with TTN-0000000010
// before and comes again as TTN-0000000011.
struct MixedWaybill
{
    const char *waybill;
    const char *formB;
    const char *regId;
};
const MixedWaybill MixedWaybills[] = {
    {"v1 C", "fb1 C TTN-0000000003", "TTN-0000000003"},
    {"v2 B", "fb2 B TTN-0000000002", "TTN-0000000002"},
    {"v3 A", "fb3 A TTN-0000000001", "TTN-0000000001"},
    {"v3 R", "fb3 R TTN-0000000011", "TTN-0000000011"},
};
const char Registration[] = "fbout G-1 TTN-0000000005";
const char *const MixedTickets[]
    = {"ticket TTN-0000000001", "ticket TTN-0000000003", "ticketguid G-1", "ticket TTN-0000000099"};

} // namespace

void TestInboxSync::addMixedInbox()
{
    // Stored by an earlier run: the version that R replaces, and an
    // outgoing waybill waiting for its registration.
    addEntries(QStringList{"v3 R", "fb3 R TTN-0000000010"});
    QVERIFY(m_controller->syncDocuments());
    m_outgoingId = insertOutgoing(QStringLiteral("G-1"), 4);
    QVERIFY(m_outgoingId > 0);

    QStringList tokens;
    tokens << MixedTickets[0] << MixedWaybills[0].waybill << MixedWaybills[1].formB
           << MixedWaybills[1].waybill << Registration << MixedTickets[1]
           << MixedWaybills[2].waybill << MixedWaybills[2].formB << MixedWaybills[0].formB
           << MixedWaybills[3].formB << MixedTickets[2] << MixedWaybills[3].waybill
           << MixedTickets[3];
    m_mixed = addEntries(tokens);
    m_rig->utm().clearRequests();
}

void TestInboxSync::checkNothingLost(const char *when)
{
    const QStringList left = remaining(m_mixed);
    for (const MixedWaybill &w : MixedWaybills) {
        const int rows = DbSql::count("docs", QStringLiteral("wbr_id = '%1'").arg(w.regId));
        QVERIFY2(rows <= 1, when);
        if (!left.contains(w.waybill) || !left.contains(w.formB))
            QVERIFY2(rows == 1, qPrintable(QStringLiteral("%1: %2").arg(when, w.waybill)));
    }
    if (!left.contains(Registration)) {
        QCOMPARE(DbSql::value(QStringLiteral("select wbr_id || ':' || utm_state from docs where "
                                             "id = %1")
                                  .arg(m_outgoingId)),
                 QStringLiteral("TTN-0000000005:2"));
    }
    // A ticket once per waybill, date and comment.
    QCOMPARE(DbSql::value("select count(*) from (select id_doc, conclusion_date, comment, "
                          "count(*) as n from doc_tickets group by 1, 2, 3 having n > 1)"),
             QStringLiteral("0"));
    // The older version of R is never stored again.
    QCOMPARE(DbSql::count("docs", "wbr_id = 'TTN-0000000010'"), 1);
}

void TestInboxSync::checkAllTakenOver()
{
    checkNothingLost("after the clean run");
    const QStringList left = remaining(m_mixed);
    QStringList allowed;
    for (const char *ticket : MixedTickets)
        allowed << ticket;
    for (const MixedWaybill &w : MixedWaybills) {
        QVERIFY2(!left.contains(w.waybill), w.waybill);
        QCOMPARE(DbSql::count("docs", QStringLiteral("wbr_id = '%1'").arg(w.regId)), 1);
        // Its waybill stored, a form B left by a faulty run goes too.
        QVERIFY2(!left.contains(w.formB), qPrintable(w.formB));
    }
    for (const QString &label : left)
        QVERIFY2(allowed.contains(label), qPrintable(label));
    QVERIFY2(!left.contains(Registration), Registration);
    // The older R names its successor.
    QCOMPARE(DbSql::value("select n.wbr_id from docs o join docs n on n.id = o.id_new_doc "
                          "where o.wbr_id = 'TTN-0000000010'"),
             QStringLiteral("TTN-0000000011"));
    // Three tickets found their waybill (by RegID, RegID, TransportId).
    QCOMPARE(DbSql::count("doc_tickets"), 3);
}

int TestInboxSync::cleanRequestCount()
{
    addMixedInbox();
    m_rig->utm().clearRequests();
    if (!m_controller->syncDocuments())
        return -1;
    checkAllTakenOver();
    return m_rig->utm().requestCount();
}

void TestInboxSync::lockedReplyIsFetchedOnce_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("fixture");
    QTest::newRow("stock") << "ReplyRests_v2"
                           << "replyrests_v2.xml";
    QTest::newRow("shop-floor stock") << "ReplyRestsShop_v2"
                                      << "replyrestsshop_v2.xml";
    QTest::newRow("products") << "ReplyAP_v2"
                              << "replyap_v2.xml";
    QTest::newRow("organisations") << "ReplyClient_v2"
                                   << "replyclient_v2.xml";
}

// Another program holds the database's write lock through a run, and the
// store of a reply pauses again and again for the window's turn: the reply
// is fetched from the UTM once, only its store is tried again; the next run,
// the lock given back, takes it in.
void TestInboxSync::lockedReplyIsFetchedOnce()
{
    QFETCH(QString, type);
    QFETCH(QString, fixture);
    FakeUtm &utm = m_rig->utm();
    const QString replyId = QStringLiteral("query-1");
    DbSettingsController().setLastQueryRests(replyId);
    DbSettingsController().setLastQueryRestsShop(replyId);
    const QString url = utm.addIncoming(
        type, XmlTestUtils::readFixture(QStringLiteral("application/records/data/") + fixture),
        replyId);
    const QString path = QUrl(url).path();
    const auto gets = [&] {
        int n = 0;
        for (const FakeUtm::Request &r : utm.requests())
            n += r.method == "GET" && r.path == path;
        return n;
    };
    // Long enough for several pauses of the store, short enough for a test.
    QVERIFY(DbWriteTurns::install(DbConnector().database(), 1000));
    std::unique_ptr<WriteLock> lock(new WriteLock(DbConnector::databasePath()));
    QVERIFY(lock->ok);
    utm.clearRequests();
    m_controller->syncDocuments();
    lock.reset();
    QCOMPARE(gets(), 1);
    QCOMPARE(utm.incomingUrls(), QStringList{url});

    m_controller->syncDocuments();
    QCOMPARE(gets(), 2);
    QCOMPARE(utm.incomingUrls(), QStringList());
}

void TestInboxSync::formBLeftBehindGoesNextTime_data()
{
    QTest::addColumn<QString>("deleted"); // the token whose DELETE meets the fault
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("acts");
    // As when the program was killed between the two deletions.
    QTest::newRow("form B's DELETE not done")
        << "fb3 A TTN-0000000001" << int(FakeUtm::Fault::HttpError) << false;
    QTest::newRow("waybill's DELETE answered 500 after acting")
        << "v3 A" << int(FakeUtm::Fault::HttpError) << true;
    QTest::newRow("waybill's DELETE answered after the time-out")
        << "v3 A" << int(FakeUtm::Fault::Delay) << true;
}

// The UTM let the waybill go but not its form B: the next synchronisation
// finds the waybill stored, keeps the one row and deletes the form B.
void TestInboxSync::formBLeftBehindGoesNextTime()
{
    QFETCH(QString, deleted);
    QFETCH(int, kind);
    QFETCH(bool, acts);
    const bool delayed = kind == int(FakeUtm::Fault::Delay);
    // The whole first synchronisation waits the short time: long enough for
    // its listing and fetches on a starved machine, short beside the late
    // answer.
    const int timeoutMs = delayed ? 5000 : CoreRig::ConnectionTimeoutMs;
    makeRig(timeoutMs);
    const QString formB = QStringLiteral("fb3 A TTN-0000000001");
    const QHash<QString, QString> urls = addEntries(QStringList{"v3 A", formB});
    FakeUtm::Fault fault
        = FakeUtm::Fault::of(FakeUtm::Fault::Kind(kind), QUrl(urls.value(deleted)).path(), 1);
    fault.method = "DELETE";
    fault.acts = acts;
    fault.delayMs = delayed ? CoreRig::LateAnswerMs : 0;
    // The exchanges after the late one, the next synchronisation's among
    // them, wait as ever.
    if (delayed)
        FakeUtm::usualWaitBackAt(fault, CoreRig::ConnectionTimeoutMs);
    m_rig->utm().addFault(fault);
    m_controller->syncDocuments();
    QCOMPARE(remaining(urls), QStringList{formB});
    QCOMPARE(storedRows(), QStringList{"TTN-0000000001:4:0"});

    m_rig->utm().clearFaults();
    QVERIFY(m_controller->syncDocuments());
    QCOMPARE(remaining(urls), QStringList());
    QCOMPARE(storedRows(), QStringList{"TTN-0000000001:4:0"});
    QCOMPARE(DbSql::value("select utm_formb_url from docs"), urls.value(formB));
}

void TestInboxSync::resentWaybillIsTakenIn_data()
{
    QTest::addColumn<QString>("firstRun");
    QTest::newRow("its form B listed first") << "form B first";
    QTest::newRow("its fetch failing once") << "fetch failing";
    // As when the program stopped between the two deletions: only its form
    // B is left, to be found alone in the UTM by the next run.
    QTest::newRow("its form B's deletion failing once") << "form B deletion failing";
}

// EGAIS sends a stored waybill again (asked for by the user, the maker's
// server or a command): its new form B, met in a run without the waybill,
// stays in the UTM for it.
void TestInboxSync::resentWaybillIsTakenIn()
{
    QFETCH(QString, firstRun);
    FakeUtm &utm = m_rig->utm();
    addEntries(QStringList{"v3 A", "fb3 A TTN-0000000001"});
    QVERIFY(m_controller->syncDocuments());
    QCOMPARE(utm.incomingUrls(), QStringList());

    const QString waybill = QStringLiteral("v3 A #2");
    const QString formB = QStringLiteral("fb3 A TTN-0000000001 #2");
    QHash<QString, QString> urls;
    if (firstRun == QStringLiteral("form B first")) {
        urls = addEntries(QStringList{formB});
        QVERIFY(m_controller->syncDocuments());
        urls.insert(addEntries(QStringList{waybill}));
        QCOMPARE(remaining(urls).size(), urls.size());
    } else if (firstRun == QStringLiteral("fetch failing")) {
        urls = addEntries(QStringList{waybill, formB});
        utm.addFault(
            FakeUtm::Fault::of(FakeUtm::Fault::HttpError, QUrl(urls.value(waybill)).path(), 1));
        QVERIFY(!m_controller->syncDocuments());
        QCOMPARE(remaining(urls).size(), urls.size());
    } else {
        urls = addEntries(QStringList{waybill, formB});
        FakeUtm::Fault fault
            = FakeUtm::Fault::of(FakeUtm::Fault::HttpError, QUrl(urls.value(formB)).path(), 1);
        fault.method = "DELETE";
        fault.acts = false;
        utm.addFault(fault);
        QVERIFY(!m_controller->syncDocuments());
        QCOMPARE(remaining(urls), QStringList{formB});
    }

    QSignalSpy errors(m_controller, &UtmController::utmError);
    QVERIFY(m_controller->syncDocuments());
    QCOMPARE(remaining(urls), QStringList());
    QCOMPARE(storedRows(), QStringList{"TTN-0000000001:4:0"});
    QCOMPARE(errors.count(), 0);
}

void TestInboxSync::newerVersionReplacesTheOlder_data()
{
    // Each run: the tokens listed before it, joined by "; " (none: the UTM
    // lists what the runs before left), or "restart" for the program
    // started again (its first session within the start).
    QTest::addColumn<QStringList>("runs");
    QTest::addColumn<QStringList>("chain"); // "<reg id>[><successor's>]", by reg id
    QTest::addColumn<QStringList>("assigned"); // wbrIdAssigned, "<older>><newer>"

    typedef QStringList L;
    const QString v1 = QStringLiteral("v3 A; fb3 A TTN-0000000001");
    const QString v2 = QStringLiteral("v3 A #2; fb3 A TTN-0000000002 #2");
    const QString v3 = QStringLiteral("v3 A #3; fb3 A TTN-0000000003 #3");
    const L two{"TTN-0000000001>TTN-0000000002", "TTN-0000000002"};
    const L three{"TTN-0000000001>TTN-0000000002", "TTN-0000000002>TTN-0000000003",
                  "TTN-0000000003"};
    const QString oneTwo = QStringLiteral("TTN-0000000001>TTN-0000000002");
    const QString twoThree = QStringLiteral("TTN-0000000002>TTN-0000000003");
    const QString oneThree = QStringLiteral("TTN-0000000001>TTN-0000000003");

    QTest::newRow("two, the older listed first") << L{v1 + "; " + v2} << two << L{oneTwo};
    // The waybills are alike: each takes the first form B listed, and so
    // the version stored first is the one whose form B comes first.
    QTest::newRow("two, the newer listed first")
        << L{"v3 A; fb3 A TTN-0000000002; v3 A #2; fb3 A TTN-0000000001 #2"} << two << L{oneTwo};
    QTest::newRow("two, the newer taken in a run before") << L{v2, v1} << two << L{oneTwo};
    QTest::newRow("two, the older's form B failing once")
        << L{"v3 A; broken fb3 A TTN-0000000001; " + v2, QString()} << two << L{oneTwo};
    QTest::newRow("two, the program started again between")
        << L{v2, "restart", v1} << two << L{oneTwo};
    QTest::newRow("three in order")
        << L{v1 + "; " + v2 + "; " + v3} << three << L{oneTwo, twoThree};
    QTest::newRow("three, the newest listed first")
        << L{"v3 A; fb3 A TTN-0000000003; v3 A #2; fb3 A TTN-0000000002 #2; v3 A #3; fb3 A "
             "TTN-0000000001 #3"}
        << three << L{twoThree, oneTwo};
    QTest::newRow("three, newest, oldest, middle")
        << L{v3, v1, v2} << three << L{oneThree, oneTwo, twoThree};
    // Nothing is joined while a form B did not come: all three come in by
    // the next run.
    QTest::newRow("three, the middle's form B failing once")
        << L{v1 + "; v3 A #2; broken fb3 A TTN-0000000002 #2; " + v3, QString()} << three
        << L{oneTwo, twoThree};
    // Registration ids of two forms: which came first cannot be told.
    QTest::newRow("order not told") << L{"v3 A; fb3 A TTN-0000000002", "v3 A #2; fb3 A 9-1 #2"}
                                    << L{"9-1", "TTN-0000000002"} << L();
}

// EGAIS registers each version of a waybill that the supplier sends again
// under a new registration id; whichever order the versions reach the UTM
// and the database in, the newest is the current one and each older one
// names the next as its successor, reported to the maker's server.
void TestInboxSync::newerVersionReplacesTheOlder()
{
    QFETCH(QStringList, runs);
    QFETCH(QStringList, chain);
    QFETCH(QStringList, assigned);

    QStringList reported;
    const auto listen = [&] {
        connect(m_controller, &UtmController::wbrIdAssigned, this,
                [&](WaybillItem &older) { reported << older.wbrId + ">" + older.wbrIdNew; });
    };
    listen();
    QHash<QString, QString> urls;
    for (const QString &run : runs) {
        if (run == QLatin1String("restart")) {
            m_controller = m_rig->makeCore()->utmController();
            listen();
            m_rig->core()->init();
            continue;
        }
        if (!run.isEmpty())
            urls.insert(addEntries(run.split(QStringLiteral("; "))));
        // False for a run with a document the UTM did not give.
        m_controller->syncDocuments();
    }
    QCOMPARE(remaining(urls), QStringList());
    QCOMPARE(DbSql::rows("select o.wbr_id || ifnull('>' || n.wbr_id, '') from docs as o left "
                         "join docs as n on n.id = o.id_new_doc order by o.wbr_id"),
             chain);
    QCOMPARE(reported, assigned);
    if (assigned.isEmpty()) {
        int told = 0;
        for (const QString &line : m_rig->log().warnings())
            told += line.contains(QStringLiteral("не упорядочена")) ? 1 : 0;
        QVERIFY(told > 0);
    }
}

void TestInboxSync::eachVersionKeepsItsOwnLines_data()
{
    // The documents listed for each run, by "v1"/"v2" (the waybill's two
    // versions) and "fb1"/"fb2" (their form Bs), "broken:" before one whose
    // answer is cut in half once, "late:" before one that comes into the UTM
    // only for the next run, "bare:" before one without the Identity
    // in its header (a supplier need not write it), "undeleted:" before one
    // whose deletion the UTM refuses once; "restart" starts the program
    // again with the documents listed before it; "ask:1" asks for version 1
    // again ("Запрос накладной").
    QTest::addColumn<QStringList>("runs");
    // The header's Identity: each version its own ("own"), one kept by the
    // corrected copy ("kept"), or none ("none"; "bare:" for one document).
    QTest::addColumn<QString>("identity");
    // Whether the corrected copy numbers its first line anew, which its
    // form B repeats.
    QTest::addColumn<bool>("renumbered");
    // Whether the form Bs tell the versions apart: else neither is stored.
    QTest::addColumn<bool>("apart");

    QTest::newRow("the older's form B failing once")
        << QStringList{"v1 broken:fb1 v2 fb2", ""} << "own" << false << true;
    QTest::newRow("form Bs listed in the other order")
        << QStringList{"v1 v2 fb2 fb1"} << "own" << false << true;
    QTest::newRow("the newer's form B listed first")
        << QStringList{"v1 fb2 v2 fb1"} << "own" << false << true;
    QTest::newRow("in order") << QStringList{"v1 fb1 v2 fb2"} << "own" << false << true;
    QTest::newRow("the older without an Identity, form Bs in the other order")
        << QStringList{"bare:v1 v2 fb2 fb1"} << "own" << false << true;
    QTest::newRow("the newer's form B without an Identity, listed first")
        << QStringList{"v1 bare:fb2 v2 fb1"} << "own" << false << true;
    QTest::newRow("form Bs without an Identity, in order")
        << QStringList{"v1 bare:fb1 v2 bare:fb2"} << "own" << false << false;

    // A re-sent corrected copy that keeps the Identity, or carries none, in
    // each list order and with each document failing once.
    const QStringList orders{"v1 fb1 v2 fb2", "v1 v2 fb2 fb1", "v2 fb2 v1 fb1", "fb2 v1 fb1 v2"};
    for (const char *identity : {"kept", "none"}) {
        for (const bool renumbered : {false, true}) {
            for (const QString &order : orders) {
                for (const QString failing : {"", "v1", "v2", "fb1", "fb2"}) {
                    QString run = order;
                    if (!failing.isEmpty())
                        run.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(failing)),
                                    QStringLiteral("broken:") + failing);
                    const QString name = QStringLiteral("%1 Identity, %2 lines: %3")
                                             .arg(QLatin1String(identity),
                                                  renumbered ? QStringLiteral("renumbered")
                                                             : QStringLiteral("same"),
                                                  run);
                    QTest::newRow(qPrintable(name))
                        << QStringList{run, ""} << QString::fromLatin1(identity) << renumbered
                        << renumbered;
                }
            }
        }
        // One document not come yet, or one failing once while another has
        // not come yet: no version takes a form B another version of the run
        // could take. Both versions late with their own form Bs cross: a
        // version alone with the other's form B looks like its own, and only
        // lines that differ tell.
        const QStringList documents{"v1", "v2", "fb1", "fb2"};
        for (const bool renumbered : {false, true}) {
            for (const QString &order : orders) {
                for (const QString &late : documents) {
                    for (const QString &other : QStringList{QString()} + documents) {
                        if (other == late)
                            continue;
                        for (const QString how : {"broken:", "late:"}) {
                            if (other.isEmpty() && how == QLatin1String("late:"))
                                continue;
                            const bool bothLate = how == QLatin1String("late:");
                            // Each pair of late documents once.
                            if (bothLate && documents.indexOf(other) < documents.indexOf(late))
                                continue;
                            const bool oneOfEach = late.startsWith(QLatin1Char('v'))
                                != other.startsWith(QLatin1Char('v'));
                            const bool sameVersion = late.right(1) == other.right(1);
                            const bool crossing = bothLate && oneOfEach && !sameVersion;
                            if (crossing && !renumbered)
                                continue;
                            QString run = order;
                            run.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(late)),
                                        QStringLiteral("late:") + late);
                            if (!other.isEmpty())
                                run.replace(
                                    QRegularExpression(QStringLiteral("\\b%1\\b").arg(other)),
                                    how + other);
                            // A version and its own form B both late come
                            // in together, each pair alone.
                            const bool pairLate = bothLate && oneOfEach && sameVersion;
                            const QString name = QStringLiteral("%1 Identity, %2 lines: %3")
                                                     .arg(QLatin1String(identity),
                                                          renumbered ? QStringLiteral("renumbered")
                                                                     : QStringLiteral("same"),
                                                          run);
                            QTest::newRow(qPrintable(name))
                                << QStringList{run, ""} << QString::fromLatin1(identity)
                                << renumbered << (renumbered || pairLate);
                        }
                    }
                }
            }
        }
        // The older version stored, its form B left in the UTM (its deletion
        // refused), the program started again: the newer version comes
        // before its own form B, or with it failing once.
        for (const QStringList &runs :
             {QStringList{"v1 undeleted:fb1", "v2 restart", "fb2", ""},
              QStringList{"v1 undeleted:fb1", "v2 broken:fb2 restart", ""},
              QStringList{"undeleted:v1 fb1", "v2 restart", "fb2", ""}}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 Identity, the older's form B left: %2")
                                         .arg(QLatin1String(identity), runs.join(" | "))))
                << runs << QString::fromLatin1(identity) << false << true;
        }
        // The older version stored, EGAIS sends its form B again (asked
        // for with "Запрос накладной") before the newer version's own has
        // come, and then the older version again: the registration stored
        // goes to the copy of its version only.
        QTest::newRow(qPrintable(QStringLiteral("%1 Identity, the older's form B sent again")
                                     .arg(QLatin1String(identity))))
            << QStringList{"v1 fb1", "v2 fb1", "fb2", "v1", ""} << QString::fromLatin1(identity)
            << false << true;
        // The older version stored, then asked for again ("Запрос накладной")
        // and sent again while its form B and the newer version are slow to
        // come, the newer one's form B listed beside it: the copy takes no
        // registration but the one stored for its lines.
        QTest::newRow(qPrintable(
            QStringLiteral("%1 Identity, the older asked for again beside the newer's form B")
                .arg(QLatin1String(identity))))
            << QStringList{"v1 fb1", "ask:1 v1 late:fb1 fb2 late:v2", ""}
            << QString::fromLatin1(identity) << false << true;
        // The newer version failing once while the run holds its form B and
        // nothing else tells: the older version listed twice, or its own
        // form B failing as well. Neither takes the newer one's form B.
        for (const QString &run : {QStringLiteral("v1 v1 fb1 broken:v2 fb2"),
                                   QStringLiteral("v1 broken:fb1 broken:v2 fb2")}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 Identity, the newer failing: %2")
                                         .arg(QLatin1String(identity), run)))
                << QStringList{run, ""} << QString::fromLatin1(identity) << false << false;
        }
    }
}

// A supplier sends a waybill again, changed (a line's quantity), as a
// document of its own: the row of each registration id holds the lines of
// the version EGAIS registered under it, so that the current one shows what
// the supplier sent last. Versions that their form Bs do not tell apart (no
// Identity of their own, the same lines) stay in the UTM, whatever the
// order they are listed or fetched in, rather than take each other's lines.
void TestInboxSync::eachVersionKeepsItsOwnLines()
{
    QFETCH(QStringList, runs);
    QFETCH(QString, identity);
    QFETCH(bool, renumbered);
    QFETCH(bool, apart);
    const QString sampleIdentity = QStringLiteral("4c1e7a52-8f0b-4cf2-9a1d-3b5e2f7c9d10");
    // The header's Identity, or none.
    const auto header = [&](const QString &prefix, int n, bool bare) {
        if (bare || identity == QLatin1String("none"))
            return QString();
        const QString value = identity == QLatin1String("kept")
            ? sampleIdentity
            : QStringLiteral("version-%1").arg(n);
        return QStringLiteral("<%1:Identity>%2</%1:Identity>").arg(prefix, value);
    };
    // The first line's Identity in that version.
    const auto firstLine
        = [&](int n) { return renumbered && n == 2 ? QStringLiteral("3") : QStringLiteral("1"); };
    const auto version = [&](int n, bool bare) {
        QString xml = QString::fromUtf8(InboxSamples::waybillV3(QStringLiteral("A"), Fsrar));
        xml.replace(QStringLiteral("<wb:Identity>%1</wb:Identity>").arg(sampleIdentity),
                    header(QStringLiteral("wb"), n, bare));
        xml.replace(QStringLiteral("<wb:Identity>1</wb:Identity>"),
                    QStringLiteral("<wb:Identity>%1</wb:Identity>").arg(firstLine(n)));
        xml.replace(QStringLiteral("<wb:Quantity>3</wb:Quantity>"),
                    QStringLiteral("<wb:Quantity>%1</wb:Quantity>").arg(n == 1 ? 3 : 2));
        return xml.toUtf8();
    };
    const auto formB = [&](int n, bool bare) {
        InboxSamples::FormB f = InboxSamples::formBOfV3(
            QStringLiteral("A"), QStringLiteral("TTN-000000000%1").arg(n), Fsrar);
        f.identities[0] = firstLine(n);
        QString xml = QString::fromUtf8(InboxSamples::formBV2(f));
        xml.replace(QStringLiteral("<wbr:Identity>%1</wbr:Identity>").arg(sampleIdentity),
                    header(QStringLiteral("wbr"), n, bare));
        return xml.toUtf8();
    };
    FakeUtm &utm = m_rig->utm();
    QStringList listed;
    QStringList late;
    for (const QString &run : runs) {
        QStringList names = late;
        late.clear();
        for (const QString &name : run.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (name.startsWith(QLatin1String("late:")))
                late << name.mid(5);
            else
                names << name;
        }
        for (QString name : names) {
            // The program started again, with what the run lists.
            if (name == QLatin1String("restart")) {
                m_controller = m_rig->makeCore()->utmController();
                m_rig->core()->init();
                continue;
            }
            // "Запрос накладной" for that version's registration.
            if (name.startsWith(QLatin1String("ask:"))) {
                QVERIFY(m_controller->queryResendWaybill(
                    QStringLiteral("TTN-000000000%1").arg(name.mid(4))));
                continue;
            }
            const bool broken = name.startsWith(QLatin1String("broken:"));
            const bool undeleted = name.startsWith(QLatin1String("undeleted:"));
            const bool bare = name.startsWith(QLatin1String("bare:"));
            name = name.mid(name.indexOf(QLatin1Char(':')) + 1);
            const int n = name.right(1).toInt();
            const bool waybill = !name.startsWith(QLatin1String("fb"));
            const QString url = waybill
                ? utm.addIncoming(QStringLiteral("WayBill_v3"), version(n, bare))
                : utm.addIncoming(QStringLiteral("FORM2REGINFO"), formB(n, bare));
            listed << url;
            if (broken)
                utm.addFault(
                    FakeUtm::Fault::of(FakeUtm::Fault::MalformedBody, QUrl(url).path(), 1));
            if (undeleted) {
                FakeUtm::Fault refused
                    = FakeUtm::Fault::of(FakeUtm::Fault::HttpError, QUrl(url).path(), 1);
                refused.method = "DELETE";
                refused.acts = false;
                utm.addFault(refused);
            }
        }
        m_controller->syncDocuments();
    }
    // Each registration id's row holds its version's quantity.
    const QStringList stored = DbSql::rows(
        QStringLiteral("select d.wbr_id || ' ' || p.qty from docs as d inner join doc_positions "
                       "as p on p.id_doc = d.id and p.identity in ('1', '3') order by d.wbr_id"));
    // Whatever is stored holds its own version's lines.
    for (const QString &row : stored)
        QVERIFY2(row == QLatin1String("TTN-0000000001 3")
                     || row == QLatin1String("TTN-0000000002 2"),
                 qPrintable(row));
    if (!apart) {
        QCOMPARE(stored, QStringList());
        QCOMPARE(utm.incomingUrls().size(), listed.size());
        QVERIFY(!m_rig->log().warnings().filter(QStringLiteral("не различить")).isEmpty());
        return;
    }
    QCOMPARE(stored, QStringList({"TTN-0000000001 3", "TTN-0000000002 2"}));
    QCOMPARE(DbSql::rows(QStringLiteral("select o.wbr_id || '>' || n.wbr_id from docs as o "
                                        "inner join docs as n on n.id = o.id_new_doc")),
             QStringList{QStringLiteral("TTN-0000000001>TTN-0000000002")});
    QCOMPARE(utm.incomingUrls(), QStringList());
}

void TestInboxSync::versionsNotToldApartComeInOneByOne_data()
{
    // What the user does, in order: "reload" (the waybill tab's refresh),
    // "delete <kind>" in the incoming folder tab, with the rows of that kind
    // chosen ("waybills", "form Bs", or "waybill 2": the first listed of
    // version 2), "ask <n>" ("Запрос накладной" with version n's WBRegId,
    // which EGAIS answers by listing that version and its form B again).
    QTest::addColumn<QStringList>("steps");

    const QStringList road{"delete waybills", "delete form Bs", "ask 1",
                           "reload",          "ask 2",          "reload"};
    QTest::newRow("the road back") << QStringList{"reload"} + road;
    QTest::newRow("the newer asked for first") << QStringList{
        "reload", "delete waybills", "delete form Bs", "ask 2", "reload", "ask 1", "reload"};
    // Asked again with the versions still listed, then one version taken
    // out: the copies of the other must not share its form B.
    QTest::newRow("asked again, then a version taken out, then the road back")
        << QStringList{"reload", "ask 1", "reload", "delete waybill 2", "reload"} + road;
}

// A supplier's corrected waybill that its form B does not tell from the
// first one (the same Identity and lines, another quantity) stays in the
// UTM; the road back the README gives, taken through what the windows ask
// of the UTM controller, brings each version in with its own lines, and no
// step on the way gives a version another's.
void TestInboxSync::versionsNotToldApartComeInOneByOne()
{
    QFETCH(QStringList, steps);
    FakeUtm &utm = m_rig->utm();
    const QString number = QStringLiteral("КОР-1");
    const auto regId = [](int n) { return QStringLiteral("TTN-000000777%1").arg(n); };
    // Version 2 has two bottles of the first line where version 1 has three.
    const auto addVersion = [&](int n) {
        QByteArray waybill = InboxSamples::waybillV3(number, Fsrar);
        if (n == 2)
            waybill.replace("<wb:Quantity>3</wb:Quantity>", "<wb:Quantity>2</wb:Quantity>");
        const QString url = utm.addIncoming(QStringLiteral("WayBill_v3"), waybill);
        utm.addIncoming(QStringLiteral("FORM2REGINFO"),
                        InboxSamples::formBV2(InboxSamples::formBOfV3(number, regId(n), Fsrar)));
        return url;
    };
    addVersion(1);
    const QString firstOfVersion2 = addVersion(2);
    const QStringList own{regId(1) + " 3", regId(2) + " 2"};
    const auto stored = [] {
        return DbSql::rows(QStringLiteral(
            "select d.wbr_id || ' ' || p.qty from docs as d inner join doc_positions as p on "
            "p.id_doc = d.id and p.identity = '1' order by d.wbr_id"));
    };
    const auto listedOfType = [&](const QString &type) {
        QStringList urls;
        for (const QString &url : utm.incomingUrls()) {
            if (url.contains(QStringLiteral("/") + type + QStringLiteral("/")))
                urls << url;
        }
        return urls;
    };

    for (const QString &step : steps) {
        if (step == QLatin1String("reload")) {
            m_controller->syncDocuments();
        } else if (step.startsWith(QLatin1String("delete "))) {
            const QString what = step.mid(7);
            const QStringList urls = what == QLatin1String("waybill 2")
                ? QStringList{firstOfVersion2}
                : listedOfType(what == QLatin1String("waybills") ? QStringLiteral("WayBill_v3")
                                                                 : QStringLiteral("FORM2REGINFO"));
            QVERIFY(!urls.isEmpty());
            for (const QString &url : urls)
                QVERIFY2(m_controller->deleteItem(url), qPrintable(url));
        } else if (step.startsWith(QLatin1String("ask "))) {
            const int n = step.mid(4).toInt();
            utm.clearRequests();
            QVERIFY(m_controller->queryResendWaybill(regId(n)));
            QCOMPARE(utm.requests().size(), 1);
            QCOMPARE(utm.lastRequest().path, QStringLiteral("/opt/in/QueryResendDoc"));
            addVersion(n);
        } else {
            QFAIL(qPrintable(step));
        }
        // No step gives a version another's lines.
        for (const QString &row : stored())
            QVERIFY2(own.contains(row), qPrintable(step + QStringLiteral(": ") + row));
    }
    QCOMPARE(stored(), own);
    QCOMPARE(DbSql::rows(QStringLiteral("select o.wbr_id || '>' || n.wbr_id from docs as o "
                                        "inner join docs as n on n.id = o.id_new_doc")),
             QStringList{regId(1) + ">" + regId(2)});
    QCOMPARE(utm.incomingUrls(), QStringList());
}

void TestInboxSync::noLossOnFaults_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("acts");
    QTest::newRow("refusal") << int(FakeUtm::Fault::Refuse) << false;
    QTest::newRow("delay past the time-out") << int(FakeUtm::Fault::Delay) << true;
    QTest::newRow("HTTP 500") << int(FakeUtm::Fault::HttpError) << false;
    QTest::newRow("truncated body") << int(FakeUtm::Fault::TruncatedBody) << true;
    QTest::newRow("malformed body") << int(FakeUtm::Fault::MalformedBody) << true;
    QTest::newRow("answer lost") << int(FakeUtm::Fault::CloseWithoutAnswer) << true;
}

void TestInboxSync::eachRequestFaulted(const char *what, const std::function<void(int)> &faulty,
                                       const std::function<bool()> &clean)
{
    keepFreshState();
    const int n = cleanRequestCount();
    QVERIFY(n > 10);
    for (int k = 1; k <= n; ++k) {
        restoreFreshState();
        addMixedInbox();
        faulty(k);
        m_rig->utm().clearFaults();
        m_rig->utm().setRefusing(false);
        const QByteArray when = QByteArray(what) + " at request " + QByteArray::number(k);
        checkNothingLost(when.constData());
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(clean(), when.constData());
        checkAllTakenOver();
        if (QTest::currentTestFailed()) {
            qWarning("%s", when.constData());
            return;
        }
    }
}

void TestInboxSync::noLossOnFaults()
{
    QFETCH(int, kind);
    QFETCH(bool, acts);
    // Only the delay row needs the time-out to expire; every other fault
    // ends its request at once, and the clean runs must not meet it.
    const bool delayed = kind == int(FakeUtm::Fault::Delay);
    const int timeoutMs = delayed ? 1000 : CoreRig::ConnectionTimeoutMs;
    makeRig(timeoutMs);
    // The clean run after the fault has the usual time-out: on a loaded
    // machine one of its requests may well take longer than the faulty
    // run's second.
    const auto useTimeout = [this](int ms) {
        m_rig->setIniValue(QStringLiteral("network/connection_timeout"), ms);
        const Settings reread;
        Q_UNUSED(reread)
    };
    eachRequestFaulted(
        "fault",
        [&](int k) {
            useTimeout(timeoutMs);
            FakeUtm::Fault fault = FakeUtm::Fault::atRequest(k, FakeUtm::Fault::Kind(kind), acts);
            fault.delayMs = delayed ? CoreRig::LateAnswerMs : 0;
            fault.body = "<html>Internal Server Error</html>";
            m_rig->utm().addFault(fault);
            m_controller->syncDocuments();
            useTimeout(CoreRig::ConnectionTimeoutMs);
        },
        [&] { return m_controller->syncDocuments(); });
}

void TestInboxSync::noLossOnFailedInserts_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("operation");
    for (const char *table :
         {"docs", "doc_positions", "doc_fmarks", "products", "persons", "doc_tickets"})
        QTest::newRow(table) << QString::fromLatin1(table) << QStringLiteral("insert");
    // What is written on the rows once a waybill is stored: the link of the
    // version it replaces, the registration of an outgoing waybill.
    QTest::newRow("docs, updates") << QStringLiteral("docs") << QStringLiteral("update");
}

void TestInboxSync::noLossOnFailedInserts()
{
    QFETCH(QString, table);
    QFETCH(QString, operation);
    addMixedInbox();
    {
        InjectedFailure failure(table, operation, 1);
        QVERIFY(failure.isValid());
        m_controller->syncDocuments();
        checkNothingLost("with the failed insert");
    }
    QVERIFY(DbSql::inAutocommit());
    QVERIFY(m_controller->syncDocuments());
    checkAllTakenOver();
}

// The database turns unwritable while the program runs (a file system
// remounted read-only): every failing write is logged and nothing is taken
// from the UTM, but the user is told once a session, not at every statement
// of every waybill.
void TestInboxSync::readOnlyDatabaseWarnsOnce()
{
    const QHash<QString, QString> urls
        = addEntries(QStringList{"v3 A", "fb3 A TTN-0000000001", "v3 B", "fb3 B TTN-0000000002",
                                 "v3 C", "fb3 C TTN-0000000003"});
    QSqlQuery pragma(DbConnector().database());
    QVERIFY(pragma.exec(QStringLiteral("PRAGMA query_only = ON")));
    AutoAnswerDialogs &dialogs = m_rig->dialogs();
    TessarinCore *core = m_rig->core();
    // A session as the core's timer starts it, from the event loop.
    QStringList errors;
    const auto session = [&] {
        errors.clear();
        dialogs.clear();
        m_rig->log().clear();
        QEventLoop loop;
        bool ended = false;
        QTimer::singleShot(0, core, [&] {
            QMetaObject::invokeMethod(core, "utmSession", Qt::DirectConnection);
            ended = true;
            loop.quit();
        });
        // Only a guard against a hang.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        QVERIFY(ended);
        // The boxes held during the session open once it has returned.
        AutoAnswerDialogs::openHeld();
        for (const AutoAnswerDialogs::Request &r : dialogs.requests())
            errors << r.text;
    };
    session();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(fetched(urls).size() == urls.size(), qPrintable(fetched(urls).join(QLatin1Char(','))));
    // Every failure is in the log: at least the one that ended each
    // waybill's unit.
    const QStringList failures
        = m_rig->log().warnings().filter(QStringLiteral("readonly"), Qt::CaseInsensitive);
    QVERIFY2(failures.size() >= 3, qPrintable(failures.join(QLatin1Char('\n'))));
    QVERIFY2(errors.size() == 1,
             qPrintable(QStringLiteral("%1 windows:\n").arg(errors.size())
                        + errors.join(QLatin1String("\n--\n"))));
    QVERIFY2(errors.first().contains(QStringLiteral("readonly")), qPrintable(errors.first()));

    // The next session, still read-only, tells it again, once.
    m_rig->utm().clearRequests();
    addEntries(QStringList{"v3 D"});
    session();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(errors.size() == 1, qPrintable(errors.join(QLatin1String("\n--\n"))));
    QCOMPARE(remaining(urls).size(), urls.size());
    QVERIFY(pragma.exec(QStringLiteral("PRAGMA query_only = OFF")));
    QCOMPARE(storedRows(), QStringList());
}

// ---------------------------------------------------------------- kill

void TestInboxSync::noLossOnKill_data()
{
    QTest::addColumn<bool>("acts");
    QTest::newRow("before the UTM acted") << false;
    QTest::newRow("after the UTM acted") << true;
}

void TestInboxSync::noLossOnKill()
{
    QFETCH(bool, acts);
    FakeUtm &utm = m_rig->utm();
    std::atomic<qint64> child(0);
    // The child works on the same database and UTM; -1 when it was killed.
    const auto runChild = [&](int faultAt) {
        DbConnector().close();
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(),
                      {QString::fromLatin1(ChildSwitch), QString::number(utm.port())});
        if (!process.waitForStarted())
            return -2;
        if (faultAt > 0) {
            child = process.processId();
            FakeUtm::Fault fault
                = FakeUtm::Fault::atRequest(faultAt, FakeUtm::Fault::CloseWithoutAnswer, acts);
            fault.hook = [&child] {
                if (child > 0)
                    ::kill(pid_t(child.load()), SIGKILL);
            };
            utm.addFault(fault);
        }
        process.write("go\n");
        process.waitForFinished(60000);
        child = 0;
        return process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
    };
    eachRequestFaulted(
        "killed", [&](int k) { QCOMPARE(runChild(k), -1); }, [&] { return runChild(0) == 0; });
}

// The child of the kill test: one synchronisation against the UTM on that
// port, in the program folder of the environment, once told to go.
static int runChildSync(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    registerSharedTypes();
    Settings settings;
    Settings::setUtmHost(QStringLiteral("127.0.0.1"));
    Settings::setUtmPort(QString::fromLatin1(argv[2]));
    QTextStream(stdin).readLine();
    UtmController controller;
    return controller.syncDocuments() ? 0 : 1;
}

int main(int argc, char *argv[])
{
    if (argc > 2 && qstrcmp(argv[1], ChildSwitch) == 0)
        return runChildSync(argc, argv);
    QCoreApplication app(argc, argv);
    TestInboxSync test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_inboxsync.moc"
