// Whole roads through the program, headless: the core with its real workers
// between the fake UTM and the fake maker's server, each checked by the rows
// it leaves and by what both fakes saw.

#include "controllers/srvqueue.h"
#include "core/tessarincore.h"
#include "db/dbsettingscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaisschema.h"
#include "fixtures/endtoendrig.h"
#include "fixtures/waitfor.h"
#include "fixtures/xmltestutils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

const char ActStatus[] = "/app/egais_update_act_status";

QByteArray sample(const QString &name)
{
    return XmlTestUtils::readFixture(QStringLiteral("application/records/data/") + name);
}

// The xml_file part of the one POST to that path, or empty.
QByteArray uploaded(FakeUtm &utm, const QString &path)
{
    for (const FakeUtm::Request &request : utm.requests()) {
        if (request.method == "POST" && request.path == path) {
            const FakeUtm::Part *part = request.part("xml_file");
            return part ? part->content : QByteArray();
        }
    }
    return QByteArray();
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void chargeOnActMadeOnTheServerGoesToTheUtm();
    void stockRepliesAreUploadedToTheServer();
};

void TestEndToEnd::chargeOnActMadeOnTheServerGoesToTheUtm()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    rig.setApiJson("egais_get_params",
                   QVariantMap{{"serverDate", "2024-03-01T12:00:00"}, {"egaisActObjVersion", 1}});
    rig.setApiJson("egais_get_acts", QVariantList{QVariantMap{{"id", 501}}});
    rig.serveDocuments("egais_get_act", "act",
                       {{"501",
                         QVariantMap{{"id", 501},
                                     {"objVersion", 3},
                                     {"status", 10},
                                     {"typeId", 4},
                                     {"actNumber", "П-1"},
                                     {"actDate", "2024-03-01"},
                                     {"description", "Постановка на баланс"}}}});
    rig.startCore();

    QVERIFY(waitFor(
        [&] {
            return DbSql::value("select srv_state || '|' || utm_state from acts where srv_id = 501")
                == "15|2";
        },
        EndToEndRig::LongWaitMs));
    QCOMPARE(rig.utmUploads("/opt/in/ActChargeOn_v2"), 1);
    const QByteArray document = uploaded(rig.utm(), "/opt/in/ActChargeOn_v2");
    QVERIFY(document.contains("П-1"));
    QVERIFY(rig.flushStomp());
    const QList<QVariantMap> reports = rig.stompSent(ActStatus);
    QCOMPARE(EndToEndRig::statuses(reports), (QList<int>{11, 15}));
    QCOMPARE(reports.first().value("localId").toInt(),
             DbSql::value("select id from acts where srv_id = 501").toInt());
    // The stored act is the newest: no session asks for acts again.
    QCOMPARE(rig.apiRequests("egais_get_act").size(), 1);
}

void TestEndToEnd::stockRepliesAreUploadedToTheServer()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    // The first UTM session asks for the stock.
    rig.setIniValue("network/utm_update_store_interval", 24);
    rig.startCore();
    QCOMPARE(DbSettingsController().storeState(), int(SrvQueue::StoreQueried));
    const QString restsQuery = DbSettingsController().lastQueryRests();
    const QString shopQuery = DbSettingsController().lastQueryRestsShop();
    QVERIFY(!restsQuery.isEmpty() && !shopQuery.isEmpty());
    QVERIFY(rig.apiRequests("egais_update_store").isEmpty());

    rig.utm().addIncoming("ReplyRests_v2", sample("replyrests_v2.xml"), restsQuery);
    rig.utm().addIncoming("ReplyRestsShop_v2", sample("replyrestsshop_v2.xml"), shopQuery);
    QVERIFY(waitFor([] { return DbSettingsController().storeState() == SrvQueue::StoreUploaded; },
                    EndToEndRig::LongWaitMs));
    QVERIFY(rig.utm().incomingUrls().isEmpty());
    // The clearing message, then the blocks. (The sample's stock names a
    // product without producer, which the stock load refuses: only the shop
    // floor goes up.)
    const QList<FakeHttpServer::Request> posts = rig.apiRequests("egais_update_store");
    QVERIFY2(posts.size() >= 2, qPrintable(QString::number(posts.size())));
    const auto positions = [](const FakeHttpServer::Request &post) {
        return QJsonDocument::fromJson(post.body).object().value("positions").toArray().size();
    };
    QCOMPARE(positions(posts.first()), 0);
    for (int i = 1; i < posts.size(); ++i)
        QVERIFY(positions(posts.at(i)) > 0);
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
