/*
 * Checks the two helpers that window tests rest on. One test seeds a rig and compares row counts
 * and a few values in the database with fixed numbers. The other two install the handler made by
 * GuiSeed::fillAndClick in the rig's dialogs and then run a dialog through DialogSeam::exec, once
 * with the named fields present and once with one missing. The handler has to be set before
 * exec(), which does not return until the dialog has its result.
 */
#include "db/dbstorecontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "settings/settings.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

// The seed of the window tests: the program's start-up makes the database
// and the current client, the scripts fill it; and the dialog handler that
// fills a dialog's fields and clicks its button.
class TestGuiSeed : public QObject
{
    Q_OBJECT

private slots:
    void seedFillsTheProgramsDatabase();
    void handlerFillsFieldsAndClicks_data();
    void handlerFillsFieldsAndClicks();
    void handlerFailsOnAMissingField();
};

void TestGuiSeed::seedFillsTheProgramsDatabase()
{
    GuiRig rig;
    QVERIFY(rig.isValid());
    QVERIFY(GuiSeed::seed(rig));

    // The current client is the row the start-up made for the rig's FSRAR ID.
    QVERIFY(Settings::clientId() > 0);
    QCOMPARE(DbSql::value(
                 QString("select fsrar_id from clients where id = %1").arg(Settings::clientId())),
             QString::fromLatin1(CoreRig::FsrarId));
    // These totals are tied to the seed: a document added there for the current client changes
    // this 13 and may change the 12 rows the inbox test expects to see listed.
    QCOMPARE(DbSql::count("docs", QString("id_client = %1").arg(Settings::clientId())), 13);
    QCOMPARE(DbSql::count("docs", QString("id_client = %1").arg(GuiSeed::OtherClient)), 1);
    QCOMPARE(DbSql::count("persons", "id_address is null"), 1);
    QCOMPARE(DbSql::count("products", "capacity = 0"), 1);
    QCOMPARE(DbSql::count("products", "id_importer is null"), 2);
    QCOMPARE(DbSql::count("doc_fmarks"), 5);
    QCOMPARE(DbSql::count("act_positions", "form_a_ttn_number <> ''"), 1);
    QCOMPARE(DbSql::count("act_fmarks"), 3);
    QCOMPARE(DbSql::count("act_tickets"), 5);
    QCOMPARE(DbSql::count("store", "store_kind = 0"), 3);
    QCOMPARE(DbSql::count("store", "store_kind = 1"), 1);
    QCOMPARE(DbSql::count("store_fmarks"), 3);
    QCOMPARE(DbStoreController().restsDate(StoreItem::Stock), GuiSeed::restsDate());
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestGuiSeed::handlerFillsFieldsAndClicks_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");

    // "bbOk" is an object name, while that button reads "Записать"; the cancel button gets no
    // object name below, so only its text can find it.
    QTest::newRow("by object name") << "bbOk" << int(QDialog::Accepted);
    QTest::newRow("by text") << "Отмена" << int(QDialog::Rejected);
}

void TestGuiSeed::handlerFillsFieldsAndClicks()
{
    QFETCH(QString, button);
    QFETCH(int, result);

    GuiRig rig;
    QDialog dialog;
    auto *name = new QLineEdit(&dialog);
    name->setObjectName("leName");
    auto *kind = new QComboBox(&dialog);
    kind->setObjectName("cbKind");
    kind->addItems({"Склад", "Торг. зал"});
    auto *count = new QSpinBox(&dialog);
    count->setObjectName("sbCount");
    auto *date = new QDateEdit(&dialog);
    date->setObjectName("deDate");
    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *ok = buttons->addButton("Записать", QDialogButtonBox::AcceptRole);
    ok->setObjectName("bbOk");
    buttons->addButton("Отмена", QDialogButtonBox::RejectRole);
    // The button box only reports the role of the clicked button; these two connections turn it
    // into the dialog's result and close it.
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    rig.dialogs().setDialogHandler(GuiSeed::fillAndClick({{"leName", "Магазин №1"},
                                                          {"cbKind", "Торг. зал"},
                                                          {"sbCount", 7},
                                                          {"deDate", QDate(2017, 1, 2)}},
                                                         button));
    QCOMPARE(DialogSeam::exec(&dialog), result);
    // The fields are compared in the "Отмена" row too, so they must be filled before the click
    // whatever button it hits. Each expected value differs from the widget's initial one, such as
    // index 1 against 0.
    QCOMPARE(name->text(), QStringLiteral("Магазин №1"));
    QCOMPARE(kind->currentIndex(), 1);
    QCOMPARE(count->value(), 7);
    QCOMPARE(date->date(), QDate(2017, 1, 2));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestGuiSeed::handlerFailsOnAMissingField()
{
    GuiRig rig;
    QDialog dialog;
    rig.dialogs().setDialogHandler(GuiSeed::fillAndClick({{"leMissing", "x"}}, "OK"));
    // The expectation is spent on the next check that runs. The handler works inside exec(),
    // before the comparison below is made, so its own failing check uses it up and the comparison
    // must then pass.
    QEXPECT_FAIL("", "a field the dialog does not have fails the test", Continue);
    QCOMPARE(DialogSeam::exec(&dialog), int(DialogSeam::Rejected));
}

QTEST_MAIN(TestGuiSeed)
#include "tst_guiseed.moc"
