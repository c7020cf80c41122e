// Every server command with each of its fields left out, null, of another
// JSON type, empty or huge, through the document handler against a fake
// core and a real database: each is answered, once, and stores nothing but
// what the command itself stores.

#include "commands/extcommand.h"
#include "db/dbactscontroller.h"
#include "db/dbstorecontroller.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/fakecommandcontext.h"
#include "fixtures/hangguard.h"
#include "fixtures/stocksamples.h"
#include "records/store.h"
#include "transport/docsstomphandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

// The fields of each command with a value it takes, in the server's order.
struct Command
{
    QString name;
    QJsonObject data;
};

QList<Command> commands()
{
    const QString ticketDate = QStringLiteral("2024-03-05T10:00:00Z");
    return {
        {"createEgaisDoc", {{"docNumber", "Н-9"}, {"docDate", "2024-03-05"}}},
        {"createEgaisDocTicket",
         {{"docLocalId", 1},
          {"conclusionId", 2},
          {"conclusionDate", ticketDate},
          {"description", "Отказ"}}},
        {"createEgaisAct", {}},
        {"createEgaisActTicket",
         {{"actLocalId", 1},
          {"conclusionId", 3},
          {"conclusionDate", ticketDate},
          {"description", "Отозван"}}},
        {"queryResendWaybill", {{"wbrId", "WB-1"}}},
        {"queryUtmStore", {}},
        {"queryReloadAct", {{"id", "7"}}},
        {"queryPartner", {{"paramName", "ИНН"}, {"paramValue", "7700"}, {"queryAP", 1}}},
        {"queryAp", {{"paramName", "КОД"}, {"paramValues", QJsonArray{"A", "B"}}}},
        {"resendState", {{"table", 0}, {"srv_id", 501}}},
        {"resendToUtm", {{"table", 1}, {"srv_id", 601}}},
        {"queryReloadWaybill", {{"id", "77"}}},
        {"queryReloadActTicket", {{"id", "78"}}},
        {"requestRepeal", {{"num", "Р-1"}, {"date", "2024-03-02"}, {"wbrId", "WB-1"}}},
        {"uploadStore", {}},
        {"queryRestFmarks", {{"formBregId", "FB-1"}}},
        {"uploadFmarks", {{"formBregId", "FB-1"}}},
    };
}

// Stands for a text of 131072 letters (256 KB), put in as the row runs.
const QByteArray Huge = "@huge@";

// The odd values, as JSON text; the empty text leaves the field out.
QList<QPair<QString, QByteArray>> oddValues()
{
    return {{"omitted", QByteArray()},
            {"null", "null"},
            {"true", "true"},
            {"array", R"([1,"a",{"k":null}])"},
            {"object", R"({"k":"v","n":[1]})"},
            {"empty text", R"("")"},
            {"huge text", '"' + Huge + '"'},
            {"huge number", "1e300"},
            {"beyond 64 bits", "18446744073709551616"},
            {"negative", "-1"}};
}

// The rows the commands may write, one short text each (the length of free
// texts, not the texts).
QStringList tableRows()
{
    QStringList rows;
    const auto add = [&rows](const QString &table, const QString &sql) {
        for (const QString &row : DbSql::rows(sql))
            rows.append(table + ":" + row);
    };
    add("docs",
        "select id || '|' || length(number) || '|' || ifnull(doc_date, 'NULL') || '|' || "
        "utm_state from docs");
    add("doc_tickets",
        "select id || '|' || id_doc || '|' || id_conclusion || '|' || ifnull(conclusion_date, "
        "'NULL') || '|' || length(comment) from doc_tickets");
    add("act_tickets",
        "select id || '|' || id_act || '|' || id_conclusion || '|' || ifnull(conclusion_date, "
        "'NULL') || '|' || length(comment) from act_tickets");
    add("acts", "select id || '|' || type || '|' || utm_state from acts");
    add("store", "select param_value from settings where param_name = 'STORE_STATE'");
    return rows;
}

QStringList changes(const QStringList &before, const QStringList &after)
{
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

} // namespace

class TestExtCommandOddValues : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void everyCommandIsAnsweredAndStoresOnlyItsOwn_data();
    void everyCommandIsAnsweredAndStoresOnlyItsOwn();

private:
    std::unique_ptr<DbTestDatabase> m_db;
    std::unique_ptr<AutoAnswerDialogs> m_dialogs;
};

// One database for every row (each row looks only at what it changed):
// waybill 1 (server id 501) and act 1 (601), both sent; stock FB-1 with a
// mark; the stock upload finished.
void TestExtCommandOddValues::initTestCase()
{
    qRegisterMetaType<ExtCommandResponse>();
    m_dialogs.reset(new AutoAnswerDialogs);
    m_db.reset(new DbTestDatabase(1));
    QVERIFY(m_db->isValid());
    WaybillItem waybill;
    waybill.number = "Н-1";
    QCOMPARE(DbWaybillsController().insertWaybill(waybill), 1);
    QCOMPARE(DbActsController().createAct(1), 1);
    QVERIFY(DbSql::exec("update docs set utm_state = 2, srv_id = 500 + id, wbr_id = 'WB-1'"));
    QVERIFY(DbSql::exec("update acts set utm_state = 2, srv_id = 600 + id"));
    DbStoreController store;
    Store rests;
    rests.restsDate = QDateTime(QDate(2024, 3, 1), QTime(9, 0));
    rests.positions = {stockPosition("FB-1", "0001", 10)};
    QVERIFY(store.saveStore(rests, StoreItem::Stock));
    QVERIFY(store.replaceMarksByFormB("FB-1", {"M1a"}));
    QVERIFY(DbStoreController::setStoreState(7));
}

void TestExtCommandOddValues::cleanupTestCase()
{
    m_db.reset();
    m_dialogs.reset();
}

void TestExtCommandOddValues::everyCommandIsAnsweredAndStoresOnlyItsOwn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("body");
    // The table whose rows the command may add (one at most) or change.
    QTest::addColumn<QString>("owns");

    const QList<QPair<QString, QByteArray>> values = oddValues();
    for (const Command &command : commands()) {
        const QString owns = command.name == "createEgaisDoc" ? "docs"
            : command.name == "createEgaisDocTicket"          ? "doc_tickets"
            : command.name == "createEgaisActTicket"          ? "act_tickets"
            : command.name == "resendToUtm"                   ? "docs acts"
            : command.name == "requestRepeal"                 ? "acts"
            : command.name == "uploadStore"                   ? "store"
                                                              : "";
        QStringList fields{"uid", "dt", "data"};
        for (const QString &key : command.data.keys())
            fields << "data." + key;
        for (const QString &field : fields) {
            for (const auto &value : values) {
                QJsonObject message{{"name", command.name},
                                    {"uid", "42"},
                                    {"dt", "2024-03-01T12:00:00"},
                                    {"data", command.data}};
                // The odd value goes in as text, so that what no JSON writer
                // of ours would make (a number past 64 bits) reaches the
                // handler as the server wrote it.
                const QByteArray marker = "\"@odd@\"";
                if (field.startsWith("data.")) {
                    QJsonObject data = command.data;
                    if (value.second.isEmpty())
                        data.remove(field.mid(5));
                    else
                        data.insert(field.mid(5), "@odd@");
                    message.insert("data", data);
                } else if (value.second.isEmpty()) {
                    message.remove(field);
                } else {
                    message.insert(field, "@odd@");
                }
                QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
                body.replace(marker, value.second);
                QTest::addRow("%s %s %s", qPrintable(command.name), qPrintable(field),
                              qPrintable(value.first))
                    << command.name << body << owns;
            }
        }
    }
}

void TestExtCommandOddValues::everyCommandIsAnsweredAndStoresOnlyItsOwn()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, body);
    QFETCH(QString, owns);

    body.replace(Huge, QString(1 << 17, QChar(0x042F)).toUtf8());
    FakeCommandContext core;
    auto *handler = new DocsStompHandler(&core);
    QList<QByteArray> replies;
    connect(handler,
            QOverload<const QString &, const QString &, bool>::of(&BaseStompHandler::sendMessage),
            [&replies](const QString &destination, const QString &text, bool) {
                if (destination == QLatin1String("/app/egais_command_reply"))
                    replies.append(text.toUtf8());
            });
    const QStringList before = tableRows();
    {
        HangGuard guard(name.toUtf8() + " with an odd value");
        handler->messageReceived(QString(), {{"msgType", "externalCommand"}},
                                 QString::fromUtf8(body));
    }

    QCOMPARE(replies.size(), 1);
    QJsonParseError error{};
    const QJsonObject reply = QJsonDocument::fromJson(replies.first(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    const int status = reply.value("status").toInt(-1);
    QVERIFY2(status == 0 || status == 3 || status == 4, replies.first().constData());
    if (status == 4)
        QVERIFY2(!reply.value("description").toString().isEmpty(), replies.first().constData());

    const QStringList changed = changes(before, tableRows());
    int added = 0;
    for (const QString &row : changed) {
        const QString table = row.mid(1).section(QLatin1Char(':'), 0, 0);
        QVERIFY2(owns.split(QLatin1Char(' ')).contains(table), qPrintable(row));
        added += row.startsWith(QLatin1Char('+')) ? 1 : 0;
    }
    // A row changed shows as one gone and one come.
    QVERIFY2(added <= 1, qPrintable(changed.join(QLatin1Char('\n'))));
    // A ticket is stored with a verdict the ticket table knows, or not at all.
    QCOMPARE(DbSql::count("doc_tickets", "id_conclusion not in (1, 2, 3)")
                 + DbSql::count("act_tickets", "id_conclusion not in (1, 2, 3)"),
             0);
}

QTEST_GUILESS_MAIN(TestExtCommandOddValues)

#include "tst_extcommandoddvalues.moc"
