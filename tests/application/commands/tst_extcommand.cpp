/*
 * Checks how a command object takes its parameters from a JSON map, builds its reply and is picked
 * by name, with no core or database behind it. A minimal subclass stands for the base class, so
 * what comes out of its execute() is the state that parsing, setResult() and setError() left in
 * the shared response. Construction stores the map, and uid and dt appear only after
 * parseParams(), so a test that needs them calls it before execute(). The last tests go through
 * the factory and, for one real command, compare the whole reply.
 */
#include "commands/eccreateegaisact.h"
#include "commands/extcommand.h"

#include <QtTest>

#include <memory>

namespace {

// Runs nothing: what the base gives a command, seen from outside.
class PlainCommand : public ExtCommand
{
public:
    // The base gets a fixed name of its own, so the map needs no "name" entry, and the tests can
    // pass a map with just uid, dt or data, or an empty one.
    PlainCommand(const QVariantMap &params, QObject *context)
        : ExtCommand(QStringLiteral("plain"), params, context)
    {
    }

    // Hands back the response as it stands, so a test sees what the base methods wrote and nothing
    // added by a command.
    ExtCommandResponse execute() override { return m_response; }
    // Writes straight into the response and leaves status and description alone, unlike
    // setResult() and setError(). This gives the tests data that was there before either of them
    // ran.
    void putData(const QString &key, const QVariant &value) { m_response.data.insert(key, value); }
};

// Goes through Qt's JSON parser so that values get the variant types a parsed command would have.
// Malformed text gives an empty map instead of an error, so a typo in a row's JSON behaves like
// the "{}" row.
QVariantMap command(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object().toVariantMap();
}

} // namespace

// Qt Test pairs each slot with the one of the same name plus "_data" and calls it once per row, so
// every row starts with a newly built command.
class TestExtCommand : public QObject
{
    Q_OBJECT

private slots:
    void replyEchoesUidAndDt_data();
    void replyEchoesUidAndDt();
    void resultAndErrorKeepTheData_data();
    void resultAndErrorKeepTheData();
    void dataIsTheDataObject_data();
    void dataIsTheDataObject();
    void createKnowsOnlyExactNames_data();
    void createKnowsOnlyExactNames();
    void createEgaisActAnswersUntouched();
};

void TestExtCommand::replyEchoesUidAndDt_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("uid"); // the command's, null before parsing
    QTest::addColumn<QVariant>("replyUid");
    QTest::addColumn<QString>("replyDt");

    QTest::newRow("nothing") << "{}"
                             << "" << QVariant(quint64(0)) << "";
    QTest::newRow("uid text") << R"({"uid":"77"})"
                              << "77" << QVariant(quint64(77)) << "";
    QTest::newRow("uid number") << R"({"uid":77})"
                                << "77" << QVariant(quint64(77)) << "";
    // The command keeps the uid as text while the reply carries it as a number: "abc" stays "abc"
    // in uid() but is answered as 0, and so is "7.5" in the next row.
    QTest::newRow("uid no number") << R"({"uid":"abc"})"
                                   << "abc" << QVariant(quint64(0)) << "";
    QTest::newRow("uid fraction") << R"({"uid":7.5})"
                                  << "7.5" << QVariant(quint64(0)) << "";
    // A dt without an offset counts as local time, so this row holds only where local time is
    // three hours ahead of UTC: 10:20:30 becomes 07:20:30Z. The next row carries its own offset,
    // 10:20:30 less five hours, and does not depend on the zone.
    QTest::newRow("dt local time") << R"({"dt":"2016-05-04T10:20:30"})"
                                   << "" << QVariant(quint64(0)) << "2016-05-04T07:20:30Z";
    QTest::newRow("dt with offset") << R"({"dt":"2016-05-04T10:20:30+05:00"})"
                                    << "" << QVariant(quint64(0)) << "2016-05-04T05:20:30Z";
    QTest::newRow("dt unreadable") << R"({"dt":"вчера"})"
                                   << "" << QVariant(quint64(0)) << "";
    QTest::newRow("dt a number") << R"({"dt":20160504})"
                                 << "" << QVariant(quint64(0)) << "";
}

void TestExtCommand::replyEchoesUidAndDt()
{
    QFETCH(QString, json);
    QFETCH(QString, uid);
    QFETCH(QVariant, replyUid);
    QFETCH(QString, replyDt);

    PlainCommand plain(command(json), nullptr);
    // The constructor must leave both unset; parseParams() is what fills them from the map.
    QVERIFY(plain.uid().isNull());
    QVERIFY(plain.dt().isNull());
    plain.parseParams();
    // QString comparison treats null and empty as equal, so rows expecting "" pass whichever of
    // the two parsing leaves.
    QCOMPARE(plain.uid(), uid);
    const QVariantMap reply = plain.execute().toVariantMap();
    // QVariantMap sorts its keys, hence the alphabetical list. All six must be present even for an
    // empty command.
    QCOMPARE(reply.keys(), (QStringList{"cmdUid", "data", "description", "dt", "status", "uid"}));
    QCOMPARE(reply.value("uid"), replyUid);
    QCOMPARE(reply.value("dt"), QVariant(replyDt));
    QCOMPARE(reply.value("cmdUid"), QVariant(quint64(0)));
    QCOMPARE(reply.value("status"), QVariant(0));
    QCOMPARE(reply.value("description"), QVariant(QString()));
    QCOMPARE(reply.value("data"), QVariant(QVariantMap()));
}

void TestExtCommand::resultAndErrorKeepTheData_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("description");

    const QVariantMap localId{{"localId", 5}};
    // An empty result means "done, nothing to add": localId survives and only the status moves to
    // 3. A non-empty one, as in the next row, replaces the whole map, so localId is gone and just
    // n remains.
    QTest::newRow("empty result keeps the data")
        << QStringList{"put", "result{}"} << localId << 3 << "";
    QTest::newRow("result replaces the data")
        << QStringList{"put", "result"} << QVariantMap{{"n", 1}} << 3 << "";
    QTest::newRow("error keeps the data") << QStringList{"put", "error"} << localId << 4 << "плохо";
    QTest::newRow("error after result")
        << QStringList{"result", "error"} << QVariantMap{{"n", 1}} << 4 << "плохо";
    // setResult() does not clear the description, so the earlier error text stays beside status 3.
    QTest::newRow("result after error")
        << QStringList{"error", "result{}"} << QVariantMap() << 3 << "плохо";
}

void TestExtCommand::resultAndErrorKeepTheData()
{
    QFETCH(QStringList, steps);
    QFETCH(QVariantMap, data);
    QFETCH(int, status);
    QFETCH(QString, description);

    PlainCommand plain({}, nullptr);
    // Replays the row's steps in order on one command, since the outcome depends on that order.
    // Any name not matched by the first three branches counts as an error step, so a misspelled
    // step would not be reported.
    for (const QString &step : steps) {
        if (step == "put")
            plain.putData("localId", 5);
        else if (step == "result{}")
            plain.setResult({});
        else if (step == "result")
            plain.setResult({{"n", 1}});
        else
            plain.setError("плохо");
    }
    const ExtCommandResponse reply = plain.execute();
    QCOMPARE(reply.data, data);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.description, description);
    QCOMPARE(reply.toVariantMap().value("data"), QVariant(data));
}

void TestExtCommand::dataIsTheDataObject_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QVariantMap>("data");

    QTest::newRow("object") << R"({"data":{"id":"9","n":2}})"
                            << QVariantMap{{"id", "9"}, {"n", 2.0}};
    QTest::newRow("absent") << "{}" << QVariantMap();
    // Anything but an object under "data" reads as an empty map, the same as a missing key; the
    // array row shows that an object inside an array is not unwrapped.
    QTest::newRow("text") << R"({"data":"id"})" << QVariantMap();
    QTest::newRow("array") << R"({"data":[{"id":1}]})" << QVariantMap();
}

void TestExtCommand::dataIsTheDataObject()
{
    QFETCH(QString, json);
    QFETCH(QVariantMap, data);

    // parseParams() is not called here: data() works from the stored map alone, on a const
    // command.
    const PlainCommand plain(command(json), nullptr);
    QCOMPARE(plain.data(), data);
    QCOMPARE(plain.params(), command(json));
}

void TestExtCommand::createKnowsOnlyExactNames_data()
{
    QTest::addColumn<QVariantMap>("map");
    // A row with a literal gives a non-null string and QString() a null one; the test tells the
    // two cases apart by isNull(), so "" would not mean "no command".
    QTest::addColumn<QString>("name"); // null: no command

    QTest::newRow("createEgaisAct") << QVariantMap{{"name", "createEgaisAct"}} << "createEgaisAct";
    QTest::newRow("other case") << QVariantMap{{"name", "CreateEgaisAct"}} << QString();
    QTest::newRow("other case of a listed name")
        << QVariantMap{{"name", "CreateEgaisDoc"}} << QString();
    QTest::newRow("unknown") << QVariantMap{{"name", "formatDisk"}} << QString();
    QTest::newRow("padded") << QVariantMap{{"name", " createEgaisAct"}} << QString();
    QTest::newRow("no name") << QVariantMap{{"uid", "1"}} << QString();
    QTest::newRow("empty map") << QVariantMap() << QString();
}

void TestExtCommand::createKnowsOnlyExactNames()
{
    QFETCH(QVariantMap, map);
    QFETCH(QString, name);

    QObject context;
    // The caller owns what create() returns, and a null pointer is its answer to an unknown name.
    // The context is declared first and so outlives the command.
    std::unique_ptr<ExtCommand> made(ExtCommand::create(map, &context));
    if (name.isNull()) {
        QVERIFY(!made);
        return;
    }
    QVERIFY(made);
    QCOMPARE(made->name(), name);
    QCOMPARE(made->context(), &context);
    QCOMPARE(made->params(), map);
}

void TestExtCommand::createEgaisActAnswersUntouched()
{
    const QVariantMap map
        = command(R"({"name":"createEgaisAct","uid":"77","dt":"2016-05-04T10:20:30",)"
                  R"("data":{"actNumber":"1"}})");
    std::unique_ptr<ExtCommand> act(ExtCommand::create(map, nullptr));
    // The cast yields null both for a missing command and for one of another class, so either
    // stops the test before act is dereferenced.
    QVERIFY(dynamic_cast<EcCreateEgaisAct *>(act.get()));
    // It reads nothing, so the server's uid and dt do not come back.
    const QVariantMap reply = act->execute().toVariantMap();
    QCOMPARE(reply,
             (QVariantMap{{"cmdUid", quint64(0)},
                          {"data", QVariantMap()},
                          {"description", QString()},
                          {"dt", QString()},
                          {"status", 0},
                          {"uid", quint64(0)}}));
    // The stored response must match the one execute() returned, so reading it later gives the
    // same answer.
    QCOMPARE(act->response().toVariantMap(), reply);
}

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestExtCommand)
#include "tst_extcommand.moc"
