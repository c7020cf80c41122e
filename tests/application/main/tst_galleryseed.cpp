// The seed of the screenshot gallery and of the start-up benchmark: a sound
// database of the program's schema, with every case the pictures show, that
// the program opens without a word.

#include "db/dbconnector.h"
#include "db/dbsettingscontroller.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/gui/galleryseed.h"
#include "fixtures/gui/guirig.h"
#include "forms/waybillstablemodel.h"
#include "main/mainformcontroller.h"
#include "main/tessarinmain.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

// Each test builds its own GuiRig and seeds it, so the exact counts below rely on no rows left by
// an earlier test. The rig is declared before the queries, models and windows that use it and so
// outlives them.
class TestGallerySeed : public QObject
{
    Q_OBJECT

private slots:
    void databaseIsSound();
    void holdsEveryCase_data();
    void holdsEveryCase();
    void benchmarkWaybillsAreSettled();
    void programOpensIt();
};

void TestGallerySeed::databaseIsSound()
{
    GuiRig rig;
    QVERIFY(rig.isValid());
    QVERIFY(GallerySeed::seed(rig));
    // The waybills go in as well so that the integrity and foreign key checks cover the
    // benchmark's rows too.
    QVERIFY(GallerySeed::seedWaybills(20));
    QCOMPARE(GallerySeed::integrityCheck(), QStringLiteral("ok"));
    QCOMPARE(DbSettingsController().metadataVersion(), qint16(DbTestDatabase::SchemaVersion));
    QCOMPARE(GallerySeed::foreignKeyFaults(), QStringList());

    // A broken reference is named; the two the schema declares wrongly are not.
    QVERIFY(GallerySeed::count("select count(*) from act_fmarks") > 0);
    QSqlQuery broken(DbConnector().database());
    // The insert has to succeed although product 999 does not exist, so foreign keys must not be
    // enforced on this connection. Were they, the exec would be refused and the report below never
    // tested.
    QVERIFY(broken.exec("insert into doc_positions (id, id_doc, id_product) "
                        "values (9001, 101, 999)"));
    // An entry reads table.column and then the row's id. The single entry also shows that document
    // 101 exists, since id_doc of the same row is not reported.
    QCOMPARE(GallerySeed::foreignKeyFaults(), QStringList{"doc_positions.id_product 9001"});
}

void TestGallerySeed::holdsEveryCase_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("expected");

    QTest::newRow("every act type") << "select count(distinct id_type) from acts" << 8;
    // The union drops duplicates across both tables, so a state held by a waybill and an act
    // counts once: states 0, 1 and 1, 2 would give 3.
    QTest::newRow("every UTM state of a waybill or act")
        << "select count(*) from (select utm_state from docs union select utm_state from acts)"
        << 6;
    // State 2 is looked for in acts alone, so reaching 6 needs an act in that state, while each of
    // the other five may come from either table.
    QTest::newRow("server states of a local document")
        << "select count(*) from (select srv_state from docs where srv_state in (0, 1, 3, 4, 100) "
           "union select srv_state from acts where srv_state in (0, 1, 2, 3, 4, 100))"
        << 6;
    QTest::newRow("server states of the server's documents")
        << "select count(distinct srv_state) from docs where srv_state in (11, 14)" << 2;
    QTest::newRow("cheques of both operations")
        << "select count(distinct oper_type) from bills" << 2;
    QTest::newRow("cheque lines") << "select count(*) from bill_positions" << 3;
    QTest::newRow("stock of both kinds") << "select count(distinct store_kind) from store" << 2;
    QTest::newRow("waybill tickets of both conclusions")
        << "select count(distinct id_conclusion) from doc_tickets" << 2;
    // SQLite yields 1 or 0 for the combined condition, so one empty table turns the result into 0.
    QTest::newRow("marks of waybill, act and stock lines")
        << "select (select count(*) from doc_fmarks) > 0 and (select count(*) from act_fmarks) > 0 "
           "and (select count(*) from store_fmarks) > 0"
        << 1;
}

void TestGallerySeed::holdsEveryCase()
{
    QFETCH(QString, sql);
    QFETCH(int, expected);
    GuiRig rig;
    QVERIFY(rig.isValid());
    QVERIFY(GallerySeed::seed(rig));
    QCOMPARE(GallerySeed::count(sql), expected);
}

void TestGallerySeed::benchmarkWaybillsAreSettled()
{
    GuiRig rig;
    QVERIFY(rig.isValid());
    QVERIFY(GallerySeed::seed(rig));
    // Taken after the gallery's rows are in, so the differences are the waybills' own: 500
    // positions and 100 tickets for 100 waybills, that is five and one per waybill.
    const QMap<QString, int> before = GallerySeed::tableCounts();
    QVERIFY(GallerySeed::seedWaybills(100));
    QMap<QString, int> after = GallerySeed::tableCounts();
    QCOMPARE(after.value("docs") - before.value("docs"), 100);
    QCOMPARE(after.value("doc_positions") - before.value("doc_positions"), 500);
    QCOMPARE(after.value("doc_tickets") - before.value("doc_tickets"), 100);
    // Nothing of theirs is due to the UTM or the server.
    QCOMPARE(GallerySeed::count("select count(*) from docs where id >= 100000 and "
                                "(srv_state <> 1 or utm_state <> 4)"),
             0);
    QCOMPARE(GallerySeed::count("select count(*) from doc_tickets where id_doc >= 100000 and "
                                "srv_state <> 1"),
             0);
    // Every one is listed.
    WaybillsTableModel model;
    QCOMPARE(model.rowCount(), 11 + 100);

    // A second pass fails on the first row and stores nothing.
    QVERIFY(!GallerySeed::seedWaybills(3));
    QCOMPARE(GallerySeed::tableCounts(), after);
}

void TestGallerySeed::programOpensIt()
{
    GuiRig rig;
    QVERIFY(rig.isValid());
    QVERIFY(GallerySeed::seed(rig));
    QVERIFY(GallerySeed::seedWaybills(100));
    // The window has a core of its own, so the rig's is gone before the program opens the
    // database.
    rig.core().destroyCore();

    std::unique_ptr<TessarinMain> window(new TessarinMain);
    auto *controller = window->findChild<MainFormController *>();
    QVERIFY(controller);
    // The spy has to exist before show(), which sets the start going; a signal sent earlier would
    // be missed.
    QSignalSpy authDone(controller, &MainFormController::authDone);
    window->show();
    QVERIFY(authDone.wait(20000));
    QCOMPARE(authDone.count(), 1);
    QCOMPARE(authDone.first().first().toBool(), true);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
    for (const AutoAnswerDialogs::Request &request : rig.dialogs().requests())
        QVERIFY2(request.kind != AutoAnswerDialogs::ErrorRequest, qPrintable(request.text));
    window.reset();
}

QTEST_MAIN(TestGallerySeed)
#include "tst_galleryseed.moc"
