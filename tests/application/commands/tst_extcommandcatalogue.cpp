// The server's commands against a fake core and UTM controller and a real
// database: what each reads, whom it calls, which rows it leaves and what
// it answers, in the order of its tests.

#include "commands/extcommand.h"
#include "db/dbactscontroller.h"
#include "db/dbactticketscontroller.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstorecontroller.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/deniedread.h"
#include "fixtures/fakecommandcontext.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/stocksamples.h"
#include "transport/docsstomphandler.h"

#include <QtTest>

#include <memory>

namespace {

// The uid travels as text, as commandMap() puts it in, while the replies are compared with the
// number 42, so the commands have to convert it.
const QString Uid = QStringLiteral("42");
// Dt carries no offset and is therefore read as local time, and the reply gives the same moment in
// UTC. 12:00 against 09:00Z holds only where the local zone is three hours ahead of UTC; the
// ticket rows below, 10:00Z stored as 13:00:00, rest on the same offset.
const QString Dt = QStringLiteral("2024-03-01T12:00:00");
const QString DtUtc = QStringLiteral("2024-03-01T09:00:00Z");

// Seeded in init(): waybills 1 "Н-1" (server id 501) and 2 (502), act 1
// (601), all sent (UTM state 2); stock FB-1 with marks M1a M1b and FB-'1'
// with Q1; the stock upload finished (state 7).
const QString OddNumber = QStringLiteral("O'Neil 100%_х");
// The apostrophes would end an SQL literal early if the text were pasted into a statement.
// OddNumber adds % and _, the two wildcards of LIKE. Used as stock in init() and as server data in
// serverTextsMatchOnlyTheirRow().
const QString OddFormB = QStringLiteral("FB-'1'");

// Text that does not parse gives an empty map and no error, so a slip in a row's JSON looks to the
// command like data without fields.
QVariantMap jsonObject(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap();
}

// Builds the envelope the commands are made from. An empty data text leaves the "data" key out
// altogether, while "{}" puts in an empty map; the rows use both forms, and a command has to cope
// with either.
QVariantMap commandMap(const QString &name, const QString &data)
{
    QVariantMap map{{"name", name}, {"uid", Uid}, {"dt", Dt}};
    if (!data.isEmpty())
        map.insert("data", jsonObject(data));
    return map;
}

// Every row of the tables the commands write, one text per row.
QStringList tableRows()
{
    // Each row is joined into one text in SQL. There || with a NULL operand gives NULL, so a
    // missing conclusion_date would wipe out the whole text; ifnull turns it into the word NULL
    // instead. Columns left out here, srv_id among them, can change without any test that compares
    // these texts noticing.
    QStringList rows;
    const auto add = [&rows](const QString &table, const QString &sql) {
        for (const QString &row : DbSql::rows(sql))
            rows.append(table + ":" + row);
    };
    add("docs", "select id || '|' || number || '|' || doc_date || '|' || utm_state from docs");
    add("doc_tickets",
        "select id || '|' || id_doc || '|' || id_conclusion || '|' || ifnull(conclusion_date, "
        "'NULL') || '|' || comment from doc_tickets");
    add("act_tickets",
        "select id || '|' || id_act || '|' || id_conclusion || '|' || ifnull(conclusion_date, "
        "'NULL') || '|' || comment from act_tickets");
    add("acts", "select id || '|' || utm_state from acts");
    // The stock upload's state is a setting and no table row, yet it is listed like one, so that a
    // start of the upload shows up in changes() as "-store:7", "+store:4".
    rows.append(QStringLiteral("store:%1").arg(DbSettingsController().storeState()));
    return rows;
}

// "+row" for each row that came, "-row" for each that went.
QStringList changes(const QStringList &before, const QStringList &after)
{
    // Rows are compared by their whole text, so an update appears as one row gone and one come:
    // act 1 going from state 2 to 0 gives "-acts:1|2", "+acts:1|0". All that went stand before all
    // that came, and expected lists must keep that order. contains() does not count copies; the id
    // at the start of each table row keeps the texts distinct.
    QStringList result;
    for (const QString &row : before) {
        if (!after.contains(row))
            result.append("-" + row);
    }
    for (const QString &row : after) {
        if (!before.contains(row))
            result.append("+" + row);
    }
    return result;
}

// Any letter other than a, u or n means refused, not just r, so a mistyped letter in an "act:"
// word is not reported.
CommandUtmController::Posted postedOf(QChar letter)
{
    using Posted = CommandUtmController::Posted;
    return letter == 'a' ? Posted::Accepted
        : letter == 'u'  ? Posted::Unconfirmed
        : letter == 'n'  ? Posted::NotSent
                         : Posted::Refused;
}

// Sets the fakes up from the words of a table row: "no core", "not a core",
// "offline", "no controller", "busy", "no work", "store refused", "held"
// (the core leaves the row's UTM state alone),
// "utm:<results as t and f>", "act:<what became of posted acts: a accepted,
// r refused, u unconfirmed, n not sent>", "fail insert:<table>",
// "fail update:<table>",
// "local rows" (waybill 2 and act 1 made here: server id 0).
struct Setup
{
    // The words are applied one by one in the order given, and each is matched by the first branch
    // that fits. The text after a prefix is cut by its length: 4 for "utm:" and "act:", 12 for
    // "fail insert:", "fail update:" and "deny srv_id:". So "utm:ft" queues false and then true.
    // An unknown word ends the whole run through qFatal, since a row with a misspelt condition
    // would otherwise test something else.
    explicit Setup(const QStringList &words)
    {
        for (const QString &word : words) {
            if (word == "no core")
                context = nullptr;
            else if (word == "not a core")
                context = &plain;
            else if (word == "offline")
                core.state.setUtmOnline(false);
            else if (word == "no controller")
                core.hasUtmController = false;
            else if (word == "busy")
                core.utm.busy = true;
            else if (word == "no work")
                core.workAllowed = false;
            else if (word == "store refused")
                core.storeQueried = false;
            else if (word == "held")
                core.utmStateChangeable = false;
            else if (word.startsWith("utm:"))
                for (const QChar c : word.mid(4))
                    core.utm.results.append(c == 't');
            else if (word.startsWith("act:"))
                for (const QChar c : word.mid(4))
                    core.utm.posted.append(postedOf(c));
            else if (word.startsWith("fail insert:"))
                failure.reset(new InjectedFailure(word.mid(12), "insert", 1));
            else if (word.startsWith("fail update:"))
                failure.reset(new InjectedFailure(word.mid(12), "update", 1));
            else if (word.startsWith("deny srv_id:"))
                denied.reset(new DeniedRead(word.mid(12), "srv_id"));
            else if (word == "local rows")
                localRows = DbSql::exec("update docs set srv_id = 0 where id = 2")
                    && DbSql::exec("update acts set srv_id = 0 where id = 1");
            else
                qFatal("unknown setup word %s", qPrintable(word));
        }
    }

    // Records the calls that the rows compare, and carries the fake UTM controller as its member
    // utm.
    FakeCommandContext core;
    // A live object that is no command context: with it a command has to find out that the cast
    // fails, which a null pointer would not show.
    QObject plain;
    // What the command is given. By default it points at this object's own core, so a command made
    // with it must not be used after the Setup is gone.
    QObject *context = &core;
    // Owned through a pointer because most rows have none, and because commands() drops it as soon
    // as the command has run, before it reads the tables again. The denied read beside it stays
    // until the Setup is destroyed.
    std::unique_ptr<InjectedFailure> failure;
    std::unique_ptr<DeniedRead> denied;
    // Becomes false only when "local rows" was asked for and one of its updates failed. A check
    // macro inside the constructor would return from the constructor alone, so the result is kept
    // here for the test to verify.
    bool localRows = true;
};

} // namespace

// Qt Test calls init() before and cleanup() after each data row, not just each function, so every
// row starts from the same seeded database. The expected ids rest on that: the next waybill is
// always 3, the next act 2 and the first ticket 1. A test that runs several commands in one row
// sees the rows the earlier ones left.
class TestExtCommandCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commands_data();
    void commands();
    void everyNameMakesItsCommand();
    void serverTextsMatchOnlyTheirRow_data();
    void serverTextsMatchOnlyTheirRow();
    void uploadStoreOnlyAfterTheLastEnded_data();
    void uploadStoreOnlyAfterTheLastEnded();
    void throwingOperation_data();
    void throwingOperation();
    void serversActTicketKeepsAKeyOfItsOwn_data();
    void serversActTicketKeepsAKeyOfItsOwn();
    void commandGivenAgainMakesNoSecondRow_data();
    void commandGivenAgainMakesNoSecondRow();

private:
    // Made anew for each row in init(), and released first in cleanup(), while m_dialogs still
    // exists.
    std::unique_ptr<DbTestDatabase> m_db;
    std::unique_ptr<AutoAnswerDialogs> m_dialogs;
};

// Seeds the rows whose ids and server ids the tables of expectations name literally. A check that
// fails here keeps the test function from running for that row, so no command is tried on a
// half-filled database.
void TestExtCommandCatalogue::init()
{
    // Set up ahead of the database and taken down after it, so that it covers the database's whole
    // life.
    m_dialogs.reset(new AutoAnswerDialogs);
    m_db.reset(new DbTestDatabase(1));
    QVERIFY(m_db->isValid());

    DbWaybillsController waybills;
    WaybillItem waybill;
    waybill.number = "Н-1";
    waybill.date = QDateTime(QDate(2024, 2, 1), QTime(0, 0));
    // The returned ids are pinned because the expectations write 1 and 2 out; another id would
    // make later rows fail for reasons hard to see.
    QCOMPARE(waybills.insertWaybill(waybill), 1);
    waybill.number = OddNumber;
    QCOMPARE(waybills.insertWaybill(waybill), 2);
    QCOMPARE(DbActsController().createAct(1), 1);
    // Server ids lie apart for the two tables: 500 + id gives 501 and 502 for the waybills, 600 +
    // id gives 601 for the act. A command that looked in the wrong table would thus find nothing
    // instead of a row that happens to share the number.
    QVERIFY(DbSql::exec("update docs set utm_state = 2, srv_id = 500 + id"));
    QVERIFY(DbSql::exec("update acts set utm_state = 2, srv_id = 600 + id"));

    DbStoreController store;
    Store rests;
    rests.restsDate = QDateTime(QDate(2024, 3, 1), QTime(9, 0));
    // Both positions are saved before their marks are set by form B. The two form B numbers
    // resemble each other on purpose: a pattern such as FB-% fits both.
    rests.positions = {stockPosition("FB-1", "0001", 10), stockPosition(OddFormB, "0002", 10)};
    QVERIFY(store.saveStore(rests, StoreItem::Stock));
    QVERIFY(store.replaceMarksByFormB("FB-1", {"M1a", "M1b"}));
    QVERIFY(store.replaceMarksByFormB(OddFormB, {"Q1"}));
    // uploadStore starts from this state; uploadStoreOnlyAfterTheLastEnded() sets others over it.
    QVERIFY(DbStoreController::setStoreState(7));
}

// Releases in the reverse order of init(), the database first.
void TestExtCommandCatalogue::cleanup()
{
    m_db.reset();
    m_dialogs.reset();
}

void TestExtCommandCatalogue::commands_data()
{
    // One row is one command with its surroundings and its complete outcome. The calls are
    // compared as an ordered list and the rows as an exact difference, so an extra call or an
    // unexpected write fails the row just as a missing one does.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("data"); // JSON of "data"; empty: none
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("rows"); // rows that came (+) and went (-)
    // In the rows below 4 comes with an error text and 3 with a command carried out. 0 is expected
    // for createEgaisAct, for requestRepeal without a core or with its answer lost, and for
    // uploadFmarks.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QVariantMap>("result");

    // Stands for "nothing" in three columns: no setup words, no calls, no changed rows. The order
    // of the streamed values is what tells them apart.
    const QStringList none;
    const QVariantMap noData;
    // The creating commands answer the id of the new record under this key, and the server's later
    // commands name the record by it, as docLocalId and actLocalId do.
    const auto localId = [](int id) { return QVariantMap{{"localId", id}}; };
    const QString doc = R"({"docNumber":"Н-7","docDate":"2024-03-05T10:00:00+03:00"})";
    // 10:00Z is stored in local time, so the ticket rows expect 13:00:00 in the table.
    const QString docTicket = R"({"docLocalId":1,"conclusionId":2,)"
                              R"("conclusionDate":"2024-03-05T10:00:00Z","description":"Отказ"})";
    const QString actTicket = R"({"actLocalId":1,"conclusionId":3,)"
                              R"("conclusionDate":"2024-03-05T10:00:00Z","description":"Отозван"})";

    // Record creation: no core needed.
    QTest::newRow("createEgaisDoc")
        << "createEgaisDoc" << doc << none << none << QStringList{"+docs:3|Н-7|2024-03-05|0"} << 3
        << "" << localId(3);
    QTest::newRow("createEgaisDoc without a core")
        << "createEgaisDoc" << doc << QStringList{"no core"} << none
        << QStringList{"+docs:3|Н-7|2024-03-05|0"} << 3 << "" << localId(3);
    // The row is still made, with an empty date. The empty place between the bars shows that an
    // empty text is stored and not NULL, which would have blanked the whole row text.
    QTest::newRow("createEgaisDoc without docDate")
        << "createEgaisDoc"
        << R"({"docNumber":"Н-8"})" << none << none << QStringList{"+docs:3|Н-8||0"} << 3 << ""
        << localId(3);
    // The injected failure hits the first insert into docs. The reply then carries no localId, so
    // the server cannot take a failed creation for a record.
    QTest::newRow("createEgaisDoc insertion error")
        << "createEgaisDoc" << doc << QStringList{"fail insert:docs"} << none << none << 4
        << "Database insertion error" << noData;
    QTest::newRow("createEgaisDocTicket")
        << "createEgaisDocTicket" << docTicket << QStringList{"no core"} << none
        << QStringList{"+doc_tickets:1|1|2|2024-03-05 13:00:00|Отказ"} << 3 << "" << localId(1);
    // The number has to be judged whole: cut to eight bits, 257 would become 1. The row after it
    // leaves the conclusion out, which is refused in the same way and not replaced by a default.
    QTest::newRow("createEgaisDocTicket conclusion 257")
        << "createEgaisDocTicket"
        << R"({"docLocalId":1,"conclusionId":257})" << none << none << none << 4
        << "Wrong param value" << noData;
    QTest::newRow("createEgaisDocTicket without conclusion")
        << "createEgaisDocTicket"
        << R"({"docLocalId":1})" << none << none << none << 4 << "Wrong param value" << noData;
    QTest::newRow("createEgaisDocTicket insertion error")
        << "createEgaisDocTicket" << docTicket << QStringList{"fail insert:doc_tickets"} << none
        << none << 4 << "Database insertion error" << noData;
    // Given another command's full data, it still answers an empty reply and writes nothing.
    // commands() makes an exception for it, as even uid and dt stay unread.
    QTest::newRow("createEgaisAct")
        << "createEgaisAct" << docTicket << none << none << none << 0 << "" << noData;
    QTest::newRow("createEgaisActTicket")
        << "createEgaisActTicket" << actTicket << none << none
        << QStringList{"+act_tickets:1|1|3|2024-03-05 13:00:00|Отозван"} << 3 << "" << localId(1);
    // 3 is accepted for an act's ticket in the row above, 4 lies just past it and is refused
    // before anything is written.
    QTest::newRow("createEgaisActTicket conclusion 4")
        << "createEgaisActTicket"
        << R"({"actLocalId":1,"conclusionId":4})" << none << none << none << 4
        << "Wrong param value" << noData;
    QTest::newRow("createEgaisActTicket insertion error")
        << "createEgaisActTicket" << actTicket << QStringList{"fail insert:act_tickets"} << none
        << none << 4 << "Database insertion error" << noData;

    // UTM requests: core, UTM reachable, controller free, the request.
    const QString wbr = R"({"wbrId":"WB-1"})";
    // An object of the wrong kind gets the same answer as no object at all, which the "no core"
    // rows of other commands try.
    QTest::newRow("queryResendWaybill no core")
        << "queryResendWaybill" << wbr << QStringList{"not a core"} << none << none << 4
        << "Cannot get access to core" << noData;
    // Two conditions at once fix the order of the checks: with the UTM offline and the controller
    // busy, the reply must be "UTM offline", so reachability is looked at first.
    QTest::newRow("queryResendWaybill offline")
        << "queryResendWaybill" << wbr << QStringList{"offline", "busy"} << none << none << 4
        << "UTM offline" << noData;
    QTest::newRow("queryResendWaybill busy")
        << "queryResendWaybill" << wbr << QStringList{"busy"} << none << none << 4
        << "Cannot be processed" << noData;
    // A missing controller is answered like a busy one, and nothing is called on it.
    QTest::newRow("queryResendWaybill no controller")
        << "queryResendWaybill" << wbr << QStringList{"no controller"} << none << none << 4
        << "Cannot be processed" << noData;
    // Here the request did go out, as the recorded call shows, and its false result is what
    // becomes the error text.
    QTest::newRow("queryResendWaybill refused")
        << "queryResendWaybill" << wbr << QStringList{"utm:f"}
        << QStringList{"queryResendWaybill(WB-1)"} << none << 4 << "UTM interaction error"
        << noData;
    QTest::newRow("queryResendWaybill")
        << "queryResendWaybill" << wbr << none << QStringList{"queryResendWaybill(WB-1)"} << none
        << 3 << "" << noData;
    // With no data at all the id reaches the controller as an empty text and the command still
    // succeeds. The reload commands further down differ: they refuse an empty id.
    QTest::newRow("queryResendWaybill empty id")
        << "queryResendWaybill"
        << "" << none << QStringList{"queryResendWaybill()"} << none << 3 << "" << noData;

    QTest::newRow("queryUtmStore no core") << "queryUtmStore"
                                           << "" << QStringList{"no core"} << none << none << 4
                                           << "Cannot get access to core" << noData;
    QTest::newRow("queryUtmStore work not allowed")
        << "queryUtmStore"
        << "" << QStringList{"no work"} << none << none << 4 << "Cannot be processed" << noData;
    QTest::newRow("queryUtmStore busy")
        << "queryUtmStore"
        << "" << QStringList{"busy"} << none << none << 4 << "Cannot be processed" << noData;
    // The fake's queryStore() is called and answers false. That gives "Cannot be processed", the
    // same text as a busy controller, and not "UTM interaction error"; only the recorded call
    // tells the two cases apart.
    QTest::newRow("queryUtmStore within the hour")
        << "queryUtmStore"
        << "" << QStringList{"store refused"} << QStringList{"queryStore()"} << none << 4
        << "Cannot be processed" << noData;
    QTest::newRow("queryUtmStore")
        << "queryUtmStore"
        << "" << none << QStringList{"queryStore()"} << none << 3 << "" << noData;

    // Reloads: the id first, then the core.
    QTest::newRow("queryReloadAct without id")
        << "queryReloadAct"
        << "{}" << QStringList{"no core"} << none << none << 4 << "Wrong param value" << noData;
    // With a usable id the command gets as far as the core. The row before gives neither id nor
    // core and expects the complaint about the id, which fixes that order.
    QTest::newRow("queryReloadAct no core") << "queryReloadAct"
                                            << R"({"id":"7"})" << QStringList{"not a core"} << none
                                            << none << 4 << "Cannot get access to core" << noData;
    // An id of 0 is present and not empty, so it is passed on. A test of the id for truth as a
    // number would wrongly refuse it.
    QTest::newRow("queryReloadAct id 0 as a number")
        << "queryReloadAct"
        << R"({"id":0})" << none << QStringList{"queryReloadAct(0)"} << none << 3 << "" << noData;
    QTest::newRow("queryReloadWaybill")
        << "queryReloadWaybill"
        << R"({"id":"77"})" << none << QStringList{"queryReloadWaybill(77)"} << none << 3 << ""
        << noData;
    // Present but empty counts as missing, unlike the 0 sent as a number above.
    QTest::newRow("queryReloadWaybill empty id")
        << "queryReloadWaybill"
        << R"({"id":""})" << none << none << none << 4 << "Wrong param value" << noData;
    // 12345678901 is beyond 32 bits, whose largest unsigned value is 4294967295, and JSON numbers
    // pass through a double. The id must still reach the controller with all its digits and no
    // exponent.
    QTest::newRow("queryReloadActTicket")
        << "queryReloadActTicket"
        << R"({"id":12345678901})" << none << QStringList{"queryReloadActTicket(12345678901)"}
        << none << 3 << "" << noData;
    QTest::newRow("queryReloadActTicket no core")
        << "queryReloadActTicket"
        << R"({"id":"1"})" << QStringList{"no core"} << none << none << 4
        << "Cannot get access to core" << noData;

    // %1 is filled by arg() with 1 or 0 and decides whether the products are asked for besides the
    // organisation.
    const QString partner = R"({"paramName":"ИНН","paramValue":"7700","queryAP":%1})";
    QTest::newRow("queryPartner offline")
        << "queryPartner" << partner.arg(1) << QStringList{"offline"} << none << none << 4
        << "UTM offline" << noData;
    QTest::newRow("queryPartner busy") << "queryPartner" << partner.arg(1) << QStringList{"busy"}
                                       << none << none << 4 << "Cannot be processed" << noData;
    // With queryAP 0 the second request is left out; the next row shows that with 1 it follows the
    // first, with the same name and value.
    QTest::newRow("queryPartner organisations only")
        << "queryPartner" << partner.arg(0) << none << QStringList{"queryOrganization(ИНН, 7700)"}
        << none << 3 << "" << noData;
    QTest::newRow("queryPartner with products")
        << "queryPartner" << partner.arg(1) << none
        << QStringList{"queryOrganization(ИНН, 7700)", "queryProduction(ИНН, 7700)"} << none << 3
        << "" << noData;
    // The results are used up in call order: the organisation fails, the products succeed. The
    // second request is still made, and its success must not hide the first failure, so the reply
    // is an error.
    QTest::newRow("queryPartner goes on after a failure")
        << "queryPartner" << partner.arg(1) << QStringList{"utm:ft"}
        << QStringList{"queryOrganization(ИНН, 7700)", "queryProduction(ИНН, 7700)"} << none << 4
        << "UTM interaction error" << noData;
    // The mirror of the row above: the first request succeeds, the second fails, and one failure
    // of the two is enough for an error.
    QTest::newRow("queryPartner products fail")
        << "queryPartner" << partner.arg(1) << QStringList{"utm:tf"}
        << QStringList{"queryOrganization(ИНН, 7700)", "queryProduction(ИНН, 7700)"} << none << 4
        << "UTM interaction error" << noData;

    const QString ap = R"({"paramName":"КОД","paramValues":["A","B","C"]})";
    // One request per value, in the order of the list. The failure row below expects this very
    // list as well, since a failed value does not stop those after it.
    const QStringList apCalls{"queryProduction(КОД, A)", "queryProduction(КОД, B)",
                              "queryProduction(КОД, C)"};
    QTest::newRow("queryAp offline") << "queryAp" << ap << QStringList{"offline"} << none << none
                                     << 4 << "UTM offline" << noData;
    QTest::newRow("queryAp") << "queryAp" << ap << none << apCalls << none << 3 << "" << noData;
    // "tft" lets A and C succeed and B fail. C is still asked for, and the reply stays an error
    // although the last result was good.
    QTest::newRow("queryAp goes on after a failure")
        << "queryAp" << ap << QStringList{"utm:tft"} << apCalls << none << 4
        << "UTM interaction error" << noData;
    // A single text in place of an array is taken as a list of one value.
    QTest::newRow("queryAp one text")
        << "queryAp"
        << R"({"paramName":"КОД","paramValues":"A"})" << none
        << QStringList{"queryProduction(КОД, A)"} << none << 3 << "" << noData;
    // An empty list is not an error: nothing is sent and the command counts as done.
    QTest::newRow("queryAp no values")
        << "queryAp"
        << R"({"paramName":"КОД","paramValues":[]})" << none << none << none << 3 << "" << noData;

    // Resends of what is stored.
    QTest::newRow("resendState no core")
        << "resendState"
        << R"({"table":0,"srv_id":501})" << QStringList{"not a core"} << none << none << 4
        << "Не могу получить доступ к ядру" << noData;
    QTest::newRow("resendState table 2") << "resendState"
                                         << R"({"table":2,"srv_id":501})" << none << none << none
                                         << 4 << "Неподдерживаемый тип документа 2" << noData;
    // Cut to eight bits, 256 would become 0, the waybill table, and 501 is a waybill's server id,
    // so waybill 1 would be resent by mistake. The type has to be tested before any narrowing.
    QTest::newRow("resendState table 256")
        << "resendState"
        << R"({"table":256,"srv_id":501})" << none << none << none << 4
        << "Неподдерживаемый тип документа 256" << noData;
    QTest::newRow("resendState table -1") << "resendState"
                                          << R"({"table":-1,"srv_id":501})" << none << none << none
                                          << 4 << "Неподдерживаемый тип документа -1" << noData;
    // 601 is the act's server id. It exists, but not among the waybills, so the look-up must keep
    // to the table the command names. The act row below does the same with 501.
    QTest::newRow("resendState waybill not found")
        << "resendState"
        << R"({"table":0,"srv_id":601})" << none << none << none << 4
        << "Накладная с id 601 не найдена" << noData;
    QTest::newRow("resendState act not found") << "resendState"
                                               << R"({"table":1,"srv_id":501})" << none << none
                                               << none << 4 << "Акт с id 501 не найден" << noData;
    // The server id may come as text or as a number, as the act row shows. It is turned into the
    // local id before the core is called: 502 becomes waybill 2.
    QTest::newRow("resendState waybill")
        << "resendState"
        << R"({"table":0,"srv_id":"502"})" << none << QStringList{"resendWaybillSrvState(2)"}
        << none << 3 << "" << noData;
    QTest::newRow("resendState act")
        << "resendState"
        << R"({"table":1,"srv_id":601})" << none << QStringList{"resendActSrvState(1)"} << none << 3
        << "" << noData;

    QTest::newRow("resendToUtm table 2") << "resendToUtm"
                                         << R"({"table":2,"srv_id":501})" << none << none << none
                                         << 4 << "Неподдерживаемый тип документа 2" << noData;
    QTest::newRow("resendToUtm waybill not found")
        << "resendToUtm"
        << R"({"table":0,"srv_id":601})" << none << none << none << 4
        << "Запись с серверным id 601 не найдена в таблице docs" << noData;
    QTest::newRow("resendToUtm act not found")
        << "resendToUtm"
        << R"({"table":1,"srv_id":501})" << none << none << none << 4
        << "Запись с серверным id 501 не найдена в таблице acts" << noData;
    // Works without a core: putting the UTM state back from 2 to 0 in the database is the whole
    // effect for a waybill.
    QTest::newRow("resendToUtm waybill")
        << "resendToUtm"
        << R"({"table":0,"srv_id":501})" << QStringList{"no core"} << none
        << QStringList{"-docs:1|Н-1|2024-02-01|2", "+docs:1|Н-1|2024-02-01|0"} << 3 << "" << noData;
    // For an act the core is asked first whether its state may change, and the row is reset only
    // after it agrees. The next row has the core refuse, and act 1 then keeps its state 2.
    QTest::newRow("resendToUtm act")
        << "resendToUtm"
        << R"({"table":1,"srv_id":601})" << none << QStringList{"mayChangeUtmState(acts 1)"}
        << QStringList{"-acts:1|2", "+acts:1|0"} << 3 << "" << noData;
    QTest::newRow("resendToUtm act held by the core")
        << "resendToUtm"
        << R"({"table":1,"srv_id":601})" << QStringList{"held"}
        << QStringList{"mayChangeUtmState(acts 1)"} << none << 4 << "Cannot be processed" << noData;
    // A missing or non-positive server id never names a row made here.
    for (const QString &command : {QStringLiteral("resendState"), QStringLiteral("resendToUtm")}) {
        // Each piece starts with its own comma because it is appended right after the table
        // number; the empty one leaves srv_id out. names must keep the same order, as both are
        // read by the same index.
        const QStringList ids{"", R"(,"srv_id":0)", R"(,"srv_id":-1)"};
        const QStringList names{"missing", "0", "-1"};
        for (int table = 0; table < 2; ++table) {
            for (int i = 0; i < ids.size(); ++i) {
                const QString row = QStringLiteral("%1 table %2 srv_id %3")
                                        .arg(command)
                                        .arg(table)
                                        .arg(names.at(i));
                // For i = 1 and table 0 the data becomes {"table":0,"srv_id":0}. "local rows"
                // gives waybill 2 and act 1 the server id 0 beforehand, so a plain look-up by 0
                // would find one of them and resend a record the server does not know.
                QTest::newRow(qPrintable(row))
                    << command << QStringLiteral(R"({"table":%1%2})").arg(table).arg(ids.at(i))
                    << QStringList{"local rows"} << none << none << 4 << "Wrong param value"
                    << noData;
            }
        }
    }
    // A look-up by server id that fails is no "not found", and changes and
    // sends nothing.
    for (const QString &command : {QStringLiteral("resendState"), QStringLiteral("resendToUtm")}) {
        // 502 does exist, so the error can come only from the look-up itself. Answering "not
        // found" here would tell the server something the program had not found out.
        QTest::newRow(qPrintable(command + " waybill look-up fails"))
            << command << R"({"table":0,"srv_id":502})" << QStringList{"deny srv_id:docs"} << none
            << none << 4 << "Database query error" << noData;
        QTest::newRow(qPrintable(command + " act look-up fails"))
            << command << R"({"table":1,"srv_id":601})" << QStringList{"deny srv_id:acts"} << none
            << none << 4 << "Database query error" << noData;
    }
    // The core has already agreed when the update fails, hence the recorded call; the act's row
    // stays as it was and the reply says so.
    QTest::newRow("resendToUtm update error")
        << "resendToUtm"
        << R"({"table":1,"srv_id":601})" << QStringList{"fail update:acts"}
        << QStringList{"mayChangeUtmState(acts 1)"} << none << 4 << "Database update error"
        << noData;

    // Complete data for a repeal. Rows that leave out one field write their own JSON, since the
    // missing field decides how far the command gets.
    const QString repeal = R"({"num":"Р-1","date":"2024-03-02","wbrId":"WB-1"})";
    QTest::newRow("requestRepeal no core") << "requestRepeal" << repeal << QStringList{"not a core"}
                                           << none << none << 0 << "" << noData;
    // Refused before the controller is called and before a row is written: without this id the
    // request would not say which waybill it is about.
    QTest::newRow("requestRepeal without wbrId")
        << "requestRepeal"
        << R"({"num":"Р-1","date":"2024-03-02"})" << none << none << none << 4
        << "Wrong param value" << noData;
    // A busy controller stops the command early enough that no act row is left behind.
    QTest::newRow("requestRepeal busy") << "requestRepeal" << repeal << QStringList{"busy"} << none
                                        << none << 4 << "Cannot be processed" << noData;
    // The request was tried and refused. Its row is written before the sending, so an empty
    // difference means it was taken away again; left in place, it would look like a request still
    // open.
    QTest::newRow("requestRepeal refused") << "requestRepeal" << repeal << QStringList{"utm:f"}
                                           << QStringList{"sendAct(10, Р-1, 2024-03-02, WB-1)"}
                                           << none << 4 << "Error sending repeal request" << noData;
    // Sent whole, its answer lost: EGAIS may hold it, and the server is not
    // to order it again blindly. Its row, written before it went, keeps the
    // mark of a sending not confirmed.
    QTest::newRow("requestRepeal answer lost")
        << "requestRepeal" << repeal << QStringList{"act:u"}
        << QStringList{"sendAct(10, Р-1, 2024-03-02, WB-1)"} << QStringList{"+acts:2|1"} << 0
        << "Repeal request sent, the UTM answer was lost: outcome unknown" << noData;
    // Without its row it would go where no stop could find it: not sent.
    QTest::newRow("requestRepeal row not written")
        << "requestRepeal" << repeal << QStringList{"fail insert:acts"} << none << none << 4
        << "Database insertion error" << noData;
    // A request without its date has no row either (the acts table holds a
    // date for each).
    QTest::newRow("requestRepeal without a date")
        << "requestRepeal"
        << R"({"num":"Р-1","wbrId":"WB-1"})" << none << none << none << 4
        << "Database insertion error" << noData;
    // Not sent is treated like refused: no row remains and the text is the same. Compare the lost
    // answer above, where the row has to stay because the request may have arrived.
    QTest::newRow("requestRepeal not sent at the stop")
        << "requestRepeal" << repeal << QStringList{"act:n"}
        << QStringList{"sendAct(10, Р-1, 2024-03-02, WB-1)"} << none << 4
        << "Error sending repeal request" << noData;
    // The request the UTM took is kept, so that EGAIS's ticket on it finds it.
    QTest::newRow("requestRepeal")
        << "requestRepeal" << repeal << none << QStringList{"sendAct(10, Р-1, 2024-03-02, WB-1)"}
        << QStringList{"+acts:2|2"} << 3 << "" << noData;

    QTest::newRow("uploadStore no core") << "uploadStore"
                                         << "" << QStringList{"no core"} << none << none << 4
                                         << "Не могу получить доступ к ядру" << noData;
    // The state moves from 7 to 4 and the core is told to send the stock. The same move is what
    // makes a second uploadStore be refused while this one runs.
    QTest::newRow("uploadStore") << "uploadStore"
                                 << "" << none << QStringList{"resendStore()"}
                                 << QStringList{"-store:7", "+store:4"} << 3 << "" << noData;

    const QString fmarks = R"({"formBregId":"FB-1"})";
    QTest::newRow("queryRestFmarks offline")
        << "queryRestFmarks" << fmarks << QStringList{"offline"} << none << none << 4
        << "UTM offline" << noData;
    QTest::newRow("queryRestFmarks busy") << "queryRestFmarks" << fmarks << QStringList{"busy"}
                                          << none << none << 4 << "Cannot be processed" << noData;
    // The marks are asked for by form B number, and a false result from the UTM becomes an error,
    // as with the other requests.
    QTest::newRow("queryRestFmarks refused") << "queryRestFmarks" << fmarks << QStringList{"utm:f"}
                                             << QStringList{"queryRestBarcodes(ФОРМА2, FB-1)"}
                                             << none << 4 << "UTM interaction error" << noData;
    QTest::newRow("queryRestFmarks")
        << "queryRestFmarks" << fmarks << none << QStringList{"queryRestBarcodes(ФОРМА2, FB-1)"}
        << none << 3 << "" << noData;

    QTest::newRow("uploadFmarks no core")
        << "uploadFmarks" << fmarks << QStringList{"no core"} << none << none << 4
        << "Не могу получить доступ к ядру" << noData;
    QTest::newRow("uploadFmarks without formBregId")
        << "uploadFmarks"
        << "{}" << none << none << none << 4 << "Параметр formBregId не задан" << noData;
    // FB-2 has the form of a real number but no position on stock, so the command stops before
    // anything is sent.
    QTest::newRow("uploadFmarks not on stock") << "uploadFmarks"
                                               << R"({"formBregId":"FB-2"})" << none << none << none
                                               << 4 << "Такой справки Б нет в остатках" << noData;
    // Only the marks under FB-1 go out; Q1, which belongs to the other form B, must not be among
    // them. The reply's status stays 0.
    QTest::newRow("uploadFmarks") << "uploadFmarks" << fmarks << none
                                  << QStringList{"sendStoreFmarks(FB-1: M1a M1b)"} << none << 0
                                  << "" << noData;
}

// Runs one row of commands_data(): snapshot, fakes, command, then the comparison of the calls, the
// tables and the reply. The calls come first because a wrong call usually explains the differences
// that follow.
void TestExtCommandCatalogue::commands()
{
    QFETCH(QString, name);
    QFETCH(QString, data);
    QFETCH(QStringList, setup);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, rows);
    QFETCH(int, status);
    QFETCH(QString, description);
    QFETCH(QVariantMap, result);

    // Taken before the fakes are set up. The server ids that "local rows" changes are not part of
    // these texts, so that preparation does not appear as the command's work.
    const QStringList before = tableRows();
    Setup fakes(setup);
    QVERIFY(fakes.localRows);
    std::unique_ptr<ExtCommand> command(ExtCommand::create(commandMap(name, data), fakes.context));
    QVERIFY(command);
    QCOMPARE(command->name(), name);
    const ExtCommandResponse reply = command->execute();
    // Lifted before the tables are read again, so that the comparison below runs without the
    // injected failure in place.
    fakes.failure.reset();

    QCOMPARE(fakes.core.calls, calls);
    QCOMPARE(changes(before, tableRows()), rows);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.description, description);
    QCOMPARE(reply.data, result);
    // createEgaisAct takes nothing from its map, so its reply has uid 0 and no time. Every other
    // command must give both back, even when it fails, or the server could not match the reply to
    // its order.
    const bool readsNothing = name == "createEgaisAct";
    QCOMPARE(reply.uid, readsNothing ? 0 : 42);
    QCOMPARE(reply.toVariantMap().value("dt").toString(), readsNothing ? QString() : DtUtc);
    // response() afterwards has to give the same reply that execute() returned.
    QCOMPARE(command->response().toVariantMap(), reply.toVariantMap());
}

void TestExtCommandCatalogue::everyNameMakesItsCommand()
{
    // In the server's order; a name differing only in case makes nothing.
    const QStringList names{"createEgaisDoc",       "createEgaisDocTicket", "createEgaisAct",
                            "createEgaisActTicket", "queryResendWaybill",   "queryUtmStore",
                            "queryReloadAct",       "queryPartner",         "queryAp",
                            "resendState",          "resendToUtm",          "queryReloadWaybill",
                            "queryReloadActTicket", "requestRepeal",        "uploadStore",
                            "queryRestFmarks",      "uploadFmarks"};
    // Collects the class behind each name; a set drops repeats, so two names leading to one class
    // would make it smaller than the list.
    QSet<QString> classes;
    for (const QString &name : names) {
        // Creation must manage without a context: a null one is accepted here, and its absence
        // matters only once a command is executed.
        std::unique_ptr<ExtCommand> command(ExtCommand::create({{"name", name}}, nullptr));
        QVERIFY2(command, qPrintable(name));
        QCOMPARE(command->name(), name);
        // typeid gives the class of the actual object only through an expression of polymorphic
        // type. The reference provides that without calling the pointer's operator inside typeid.
        const ExtCommand &made = *command;
        classes.insert(QString::fromLatin1(typeid(made).name()));
        QString upper = name;
        // Turns createEgaisDoc into CreateEgaisDoc, for which create() must return null.
        upper[0] = upper.at(0).toUpper();
        QVERIFY(!std::unique_ptr<ExtCommand>(ExtCommand::create({{"name", upper}}, nullptr)));
    }
    // All 17 names must have given 17 different classes.
    QCOMPARE(classes.size(), names.size());
}

// %1 and %2 stand for OddNumber and OddFormB and are filled in by the test itself, after escaping
// for JSON. The expected calls and rows hold the plain texts, so a character lost or doubled on
// the way shows up.
void TestExtCommandCatalogue::serverTextsMatchOnlyTheirRow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("description");

    const QStringList none;
    QTest::newRow("docNumber") << "createEgaisDoc"
                               << R"({"docNumber":"%1","docDate":"2024-03-05"})" << none
                               << QStringList{"+docs:3|" + OddNumber + "|2024-03-05|0"} << "";
    // The apostrophes must reach the stock query as part of the value: exactly this form B is
    // found, with its single mark Q1.
    QTest::newRow("formBregId on stock")
        << "uploadFmarks"
        << R"({"formBregId":"%2"})" << QStringList{"sendStoreFmarks(" + OddFormB + ": Q1)"} << none
        << "";
    // As a LIKE pattern FB-% would fit both form B numbers on stock. Compared as plain text it
    // fits neither, so the answer is that there is no such form.
    QTest::newRow("formBregId pattern")
        << "uploadFmarks"
        << R"({"formBregId":"FB-%"})" << none << none << "Такой справки Б нет в остатках";
    // As a pattern FB-_ would fit FB-1, the underscore standing for one character. It too has to
    // be taken literally.
    QTest::newRow("formBregId one-character pattern")
        << "uploadFmarks"
        << R"({"formBregId":"FB-_"})" << none << none << "Такой справки Б нет в остатках";
    QTest::newRow("formBregId to the UTM")
        << "queryRestFmarks"
        << R"({"formBregId":"%2"})" << QStringList{"queryRestBarcodes(ФОРМА2, " + OddFormB + ")"}
        << none << "";
    QTest::newRow("wbrId") << "queryResendWaybill"
                           << R"({"wbrId":"%1"})"
                           << QStringList{"queryResendWaybill(" + OddNumber + ")"} << none << "";
    QTest::newRow("reload id") << "queryReloadAct"
                               << R"({"id":"%1"})"
                               << QStringList{"queryReloadAct(" + OddNumber + ")"} << none << "";
    // Placed in a statement as it stands, this text would make the condition true for every
    // waybill and reset them all. It is no number, so it is refused and no row changes.
    QTest::newRow("srv_id as a condition")
        << "resendToUtm"
        << R"({"table":0,"srv_id":"501 or 1=1"})" << none << none << "Wrong param value";
}

void TestExtCommandCatalogue::serverTextsMatchOnlyTheirRow()
{
    QFETCH(QString, name);
    QFETCH(QString, data);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, rows);
    QFETCH(QString, description);

    // Into JSON as the server writes them.
    const auto quoted = [](const QString &text) {
        // A one-element array is written as ["text"]. Dropping two characters at each end removes
        // the bracket and the quote and leaves the text with its JSON escapes, ready to stand
        // between the quotes already in the row.
        return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
            .mid(2)
            .chopped(2);
    };
    // The first replacement puts in a text containing "%_" but no "%2", so the second leaves it
    // alone. The row with "FB-%" has a quote after the percent sign and is not touched by either.
    data.replace("%1", quoted(OddNumber)).replace("%2", quoted(OddFormB));

    const QStringList before = tableRows();
    FakeCommandContext core;
    std::unique_ptr<ExtCommand> command(ExtCommand::create(commandMap(name, data), &core));
    const ExtCommandResponse reply = command->execute();
    QCOMPARE(core.calls, calls);
    QCOMPARE(changes(before, tableRows()), rows);
    QCOMPARE(reply.description, description);
}

// starts tells whether a new upload may begin in the given state. Only 7 and 14 allow it here; in
// each of the listed others it must be refused.
void TestExtCommandCatalogue::uploadStoreOnlyAfterTheLastEnded_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("starts");

    QTest::newRow("finished") << 7 << true;
    QTest::newRow("failed") << 14 << true;
    // 4 is the state uploadStore itself sets, so this list also covers the command arriving again
    // while its own upload is running.
    for (const int state : {0, 1, 4, 5, 6, 8, 9, 13})
        QTest::addRow("under way %d", state) << state << false;
}

void TestExtCommandCatalogue::uploadStoreOnlyAfterTheLastEnded()
{
    QFETCH(int, state);
    QFETCH(bool, starts);

    QVERIFY(DbStoreController::setStoreState(state));
    FakeCommandContext core;
    std::unique_ptr<ExtCommand> command(ExtCommand::create(commandMap("uploadStore", ""), &core));
    const ExtCommandResponse reply = command->execute();
    // A refused upload must leave the state untouched. For state 4 this line cannot tell a start
    // from a refusal, as both end in 4; the calls and the status below decide it.
    QCOMPARE(DbSettingsController().storeState(), starts ? 4 : state);
    QCOMPARE(core.calls, starts ? QStringList{"resendStore()"} : QStringList());
    QCOMPARE(reply.status, starts ? 3 : 4);
    QCOMPARE(reply.description, starts ? QString() : QString("Склад не готов к выгрузке"));
}

// throwOn names the operation of the fakes that throws. guarded tells whether the command catches
// the exception itself and answers, or lets it out of execute() for the handler to deal with.
void TestExtCommandCatalogue::throwingOperation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("throwOn");
    QTest::addColumn<bool>("guarded");

    QTest::newRow("queryResendWaybill") << "queryResendWaybill"
                                        << ""
                                        << "queryResendWaybill" << true;
    // Throws while the UTM's state is being checked, before any request, so the guard has to
    // enclose the checks as well as the request.
    QTest::newRow("queryResendWaybill state") << "queryResendWaybill"
                                              << ""
                                              << "serviceState" << true;
    QTest::newRow("queryUtmStore") << "queryUtmStore"
                                   << ""
                                   << "queryStore" << true;
    // Likewise for the question whether work is allowed, which comes before queryStore().
    QTest::newRow("queryUtmStore work allowed") << "queryUtmStore"
                                                << ""
                                                << "isWorkAllowed" << true;
    QTest::newRow("queryReloadAct") << "queryReloadAct"
                                    << R"({"id":"1"})"
                                    << "queryReloadAct" << true;
    QTest::newRow("queryPartner") << "queryPartner"
                                  << ""
                                  << "queryOrganization" << true;
    // One value is given because with none queryProduction would not be called and nothing would
    // throw.
    QTest::newRow("queryAp") << "queryAp"
                             << R"({"paramValues":"A"})"
                             << "queryProduction" << true;
    QTest::newRow("queryReloadWaybill") << "queryReloadWaybill"
                                        << R"({"id":"1"})"
                                        << "queryReloadWaybill" << true;
    QTest::newRow("queryReloadActTicket") << "queryReloadActTicket"
                                          << R"({"id":"1"})"
                                          << "queryReloadActTicket" << true;
    QTest::newRow("queryRestFmarks") << "queryRestFmarks"
                                     << ""
                                     << "queryRestBarcodes" << true;
    // The row must exist for the command to get as far as the throwing call: 501 is waybill 1 from
    // init().
    QTest::newRow("resendState") << "resendState"
                                 << R"({"table":0,"srv_id":501})"
                                 << "resendWaybillSrvState" << false;
    // Dated: a request whose row cannot be written is not sent at all.
    QTest::newRow("requestRepeal") << "requestRepeal"
                                   << R"({"wbrId":"WB-1","date":"2024-03-02"})"
                                   << "sendAct" << false;
    // Reaches resendStore only because init() left the upload state at 7; in a state that refuses
    // the upload nothing would throw.
    QTest::newRow("uploadStore") << "uploadStore"
                                 << ""
                                 << "resendStore" << false;
    // FB-1 is on stock, which the command checks before it sends the marks.
    QTest::newRow("uploadFmarks") << "uploadFmarks"
                                  << R"({"formBregId":"FB-1"})"
                                  << "sendStoreFmarks" << false;
}

void TestExtCommandCatalogue::throwingOperation()
{
    QFETCH(QString, name);
    QFETCH(QString, data);
    QFETCH(QString, throwOn);
    QFETCH(bool, guarded);

    FakeCommandContext core;
    // Both fakes get the name, as the operation may belong to the core or to its UTM controller;
    // the row need not say which.
    core.throwOn = throwOn;
    core.utm.throwOn = throwOn;
    const QVariantMap map = commandMap(name, data);

    std::unique_ptr<ExtCommand> command(ExtCommand::create(map, &core));
    // A guarded command turns the exception into an ordinary error reply that still carries the
    // uid. Nothing is left for the handler to show, so the test ends here.
    if (guarded) {
        const ExtCommandResponse reply = command->execute();
        QCOMPARE(reply.status, 4);
        QCOMPARE(reply.description, QString("Unexpected error"));
        QCOMPARE(reply.uid, 42);
        return;
    }
    // The exception has to leave execute() and be a std::exception; one swallowed here would mean
    // the row's guarded flag no longer fits the command.
    QVERIFY_EXCEPTION_THROWN(command->execute(), std::exception);

    // The handler answers it all the same, from the state the command began
    // in: the stock upload's, and none of the repeal request that the first
    // run stored before it threw (that one would answer the same request).
    QVERIFY(DbStoreController::setStoreState(7));
    QVERIFY(DbSql::exec(QStringLiteral("delete from acts")));
    auto *handler = new DocsStompHandler(&core);
    // Filled by the lambda through a reference, so it has to outlive every message the handler
    // sends. The connection has no receiver object and is therefore direct: the bodies are there
    // as soon as messageReceived() has sent them.
    QStringList bodies;
    connect(handler,
            QOverload<const QString &, const QString &, bool>::of(&BaseStompHandler::sendMessage),
            [&bodies](const QString &, const QString &body, bool) { bodies.append(body); });
    // The same command goes in as the server would send it, as JSON with the message type in the
    // headers, so the handler builds and runs a command of its own.
    handler->messageReceived(QString(), {{"msgType", "externalCommand"}},
                             QString::fromUtf8(QJsonDocument::fromVariant(map).toJson()));
    // Exactly one reply: neither silence after the exception nor a second message besides the
    // error.
    QCOMPARE(bodies.size(), 1);
    const QVariantMap reply = jsonObject(bodies.first());
    QCOMPARE(reply.value("status").toInt(), 4);
    QCOMPARE(reply.value("description").toString(), QString("Unexpected error"));
    QCOMPARE(reply.value("uid").toInt(), 42);
}

void TestExtCommandCatalogue::serversActTicketKeepsAKeyOfItsOwn_data()
{
    // What holds the act's second before the server's ticket comes.
    QTest::addColumn<QString>("before");
    // The two values choose how the second gets occupied: by a ticket saved directly, or by a
    // first run of the same command.
    QTest::newRow("a ticket the UTM brought") << "utm";
    QTest::newRow("the same command given before") << "command";
}

// The maker's server names an act's ticket by the act's GUID and the
// ticket's second: a ticket it creates on an act at a second another of the
// act's tickets holds is stored so that each keeps a key of its own.
void TestExtCommandCatalogue::serversActTicketKeepsAKeyOfItsOwn()
{
    QFETCH(QString, before);
    // Gives act 1 the GUID that is one half of the key the tickets are told apart by; the second
    // is the other half.
    QVERIFY(DbSql::exec("update acts set guid = 'act-guid-1', srv_state = 1 where id = 1"));
    const QString data = R"({"actLocalId":1,"conclusionId":3,)"
                         R"("conclusionDate":"2024-03-05T10:00:00Z","description":"Отозван"})";
    // Returns the reply's status, or -1 when no command could be made, so that a missing command
    // fails the comparison with 3 and is not dereferenced.
    const auto run = [&data] {
        Setup fakes(QStringList{});
        std::unique_ptr<ExtCommand> command(ExtCommand::create(
            commandMap(QStringLiteral("createEgaisActTicket"), data), fakes.context));
        return command ? command->execute().status : -1;
    };
    if (before == QLatin1String("utm")) {
        TicketItem ticket;
        ticket.egaisObjectLocalId = 1;
        ticket.docType = TicketItem::WAYBILLACT;
        ticket.conclusion = TicketItem::Accepted;
        // 13:00 local is the same moment as the command's 10:00Z, so the two tickets really do
        // meet on one second, though they differ in conclusion and comment.
        ticket.conclusionDate = QDateTime(QDate(2024, 3, 5), QTime(13, 0));
        ticket.comments = QStringLiteral("Проведен");
        QVERIFY(DbActTicketsController().saveTicket(ticket) > 0);
    } else {
        QCOMPARE(run(), 3);
    }
    // The status is not looked at; what counts is the table afterwards.
    run();
    // Lists each second held by more than one ticket of act 1, for instance "2024-03-05 13:00:00
    // x2". An empty list is right whether the second run stored its ticket under another second
    // or, as a repeated command, added none.
    QCOMPARE(DbSql::rows(QStringLiteral("select conclusion_date || ' x' || count(*) from "
                                        "act_tickets where id_act = 1 group by conclusion_date "
                                        "having count(*) > 1")),
             QStringList());
}

void TestExtCommandCatalogue::commandGivenAgainMakesNoSecondRow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("table");
    // Counts the records by what the command wrote, so that the seeded rows do not match and the
    // count rises by one only through the command.
    QTest::addColumn<QString>("condition"); // the rows the command makes

    QTest::newRow("createEgaisDoc")
        << "createEgaisDoc"
        << R"({"docNumber":"Н-7","docDate":"2024-03-05T10:00:00+03:00"})"
        << "docs"
        << "number = 'Н-7'";
    // Without a date there is one thing less to recognise the record by; the repeat must still
    // find the row whose date is empty.
    QTest::newRow("createEgaisDoc without a date") << "createEgaisDoc"
                                                   << R"({"docNumber":"Н-8"})"
                                                   << "docs"
                                                   << "number = 'Н-8'";
    QTest::newRow("createEgaisDocTicket")
        << "createEgaisDocTicket"
        << R"({"docLocalId":1,"conclusionId":2,"conclusionDate":"2024-03-05T10:00:00Z",)"
           R"("description":"Отказ"})"
        << "doc_tickets"
        << "id_doc = 1";
    QTest::newRow("createEgaisActTicket")
        << "createEgaisActTicket"
        << R"({"actLocalId":1,"conclusionId":3,"conclusionDate":"2024-03-05T10:00:00Z",)"
           R"("description":"Отозван"})"
        << "act_tickets"
        << "id_act = 1";
}

// The server gives a command again whose reply it did not get (the reply
// waited for a link that the program's end cut): the record the command made
// the first time is answered again, and no second one made.
void TestExtCommandCatalogue::commandGivenAgainMakesNoSecondRow()
{
    QFETCH(QString, name);
    QFETCH(QString, data);
    QFETCH(QString, table);
    QFETCH(QString, condition);
    // Taken as a base, so the checks ask for exactly one more record and do not depend on what
    // init() seeds.
    const int before = DbSql::count(table, condition);
    // Each run has new fakes and a new command, with the database alone carried over, as after a
    // restart of the program. The first record can therefore be recognised only from what is
    // stored.
    const auto run = [&] {
        Setup fakes(QStringList{});
        std::unique_ptr<ExtCommand> command(
            ExtCommand::create(commandMap(name, data), fakes.context));
        return command ? command->execute() : ExtCommandResponse();
    };
    const ExtCommandResponse first = run();
    QCOMPARE(first.status, 3);
    QCOMPARE(DbSql::count(table, condition), before + 1);
    const ExtCommandResponse again = run();
    QCOMPARE(again.status, 3);
    // The repeat must name the very record of the first run; a success with another id, or without
    // one, would leave the server pointing at the wrong row.
    QCOMPARE(again.data.value("localId"), first.data.value("localId"));
    QCOMPARE(DbSql::count(table, condition), before + 1);
}

// Runs with a QCoreApplication, so no display is needed. The generated file is included after it
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestExtCommandCatalogue)

#include "tst_extcommandcatalogue.moc"
