/*
 * Drives the acts form over a seeded database the way a user does, through its type box, search
 * field, tables and buttons, and reads back the labels, the lines, the enabled actions and the
 * signals. The database rig lives for the whole class, while each test gets a new form. The form
 * asks for a deletion, a resend or the marks of a line by a signal carrying an id; a test listens
 * with a spy, and the last one also carries the deletion out. Changes to the tables outlast a test
 * unless cleanup() puts them back.
 */
#include "core/postingledger.h"
#include "db/dbactscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "forms/columnwidths.h"
#include "forms/showacts.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// Acts added to the seeded ones (201 to 207, dated 1 to 15 January).
const int LastJanuaryAct = 601; // charge-on of 31 January, a GUID of its own
const int FebruaryWriteOff = 602; // draft write-off of 1 February, a line with a mark and a ticket
// The text filter is given the piece "0badf00d" to find act 601 by this value.
const QString OwnGuid = QStringLiteral("c0ffee42-7b1d-4e55-9a3e-0badf00d0001");
const QString AllTypes = QStringLiteral("<Все>");

// The seeded draft write-off's states, put back after each test.
const QString DraftStates
    = QStringLiteral("update acts set srv_state = 100, utm_state = 5 where id = %1");

} // namespace

// The acts tab as the user works it: what it opens with, the kind and text
// filters, the header and lines of the current act, sorting, which acts may
// be deleted and the marks of a line.
class TestShowActs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void opensOnEveryActNewestFirst();
    void kindAndTextNarrowTheList_data();
    void kindAndTextNarrowTheList();
    void reloadForgetsTheCurrentAct();
    void sortedByDateTheRowIsTheAct();
    void onlyLocalDraftsMayBeDeleted_data();
    void onlyLocalDraftsMayBeDeleted();
    void marksOfALineWithMarks();
    // Has to stay last: Qt Test runs the slots in the order of declaration, and this one deletes
    // act 602, which earlier tests expect in the list.
    void refreshListsEveryKindOnce();

private:
    // The widgets are reached by object name, as the form has no accessors used here. findChild()
    // gives null for a name it does not find, so a widget renamed in the form must be renamed here
    // too.
    QTableView *acts() const { return m_form->findChild<QTableView *>("tvActs"); }
    QTableView *lines() const { return m_form->findChild<QTableView *>("tvActPositions"); }
    QComboBox *types() const { return m_form->findChild<QComboBox *>("cbTypeFilter"); }
    QAction *action(const char *name) const { return m_form->findChild<QAction *>(name); }
    QString label(const char *name) const { return m_form->findChild<QLabel *>(name)->text(); }
    // setText() emits textChanged but not textEdited, so a filter hung on textEdited would not
    // react here.
    void find(const QString &text) { m_form->findChild<QLineEdit *>("leFind")->setText(text); }
    // As the user does: a disabled button does nothing.
    void click(const char *button) { m_form->findChild<QToolButton *>(button)->click(); }
    // findText() matches the whole text by default, so "Списание" does not pick "Списание из
    // торгового зала". An unknown name gives -1 and would leave the box without a choice.
    void pickType(const QString &name) { types()->setCurrentIndex(types()->findText(name)); }
    // Reads the ids from column 0 of the view's own model, so they come filtered and sorted as the
    // user sees the rows.
    QList<int> listed() const;
    // Makes the act current in the table and returns false if the present filters do not list it.
    bool select(int actId);

    std::unique_ptr<GuiRig> m_rig;
    // Declared after the rig, so it is destroyed before the database it works on even if cleanup()
    // was not reached.
    std::unique_ptr<ShowActs> m_form;
};

void TestShowActs::initTestCase()
{
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    QVERIFY(GuiSeed::seed(*m_rig));
    // Type 4 is the kind listed as "Постановка на баланс". The act gets no lines, which is why the
    // filter cases expect a line count of 0 for it.
    QVERIFY(DbSql::exec(
        QStringLiteral("insert into acts (id, id_type, guid, act_num, act_date, comment, "
                       "srv_state, utm_state, reg_id) values (%1, 4, '%2', '601', '2017-01-31', "
                       "'Излишки', 1, 2, 'ACT-REG-601')")
            .arg(LastJanuaryAct)
            .arg(OwnGuid)));
    // The states 100 and 5 are those of the plain draft in onlyLocalDraftsMayBeDeleted_data(), so
    // this act may be deleted.
    QVERIFY(DbSql::exec(
        QStringLiteral("insert into acts (id, id_type, guid, act_num, act_date, comment, "
                       "srv_state, utm_state) values (%1, 5, 'guid-602', '602', '2017-02-01', "
                       "'Истёк срок|склад', 100, 5)")
            .arg(FebruaryWriteOff)));
    // The mark below hangs on this line's id, 6021, and the ticket on the act's, so deleting the
    // act has to reach the marks through its lines.
    QVERIFY(DbSql::exec(QStringLiteral("insert into act_positions (id, id_act, id_product, "
                                       "identity, qty) values (6021, %1, 2, '1', 2)")
                            .arg(FebruaryWriteOff)));
    QVERIFY(DbSql::exec("insert into act_fmarks (id_act_position, fmark) values (6021, '22N602')"));
    QVERIFY(DbSql::exec(QStringLiteral("insert into act_tickets (id, id_act, id_conclusion, "
                                       "comment) values (6021, %1, 2, 'Черновик отклонён')")
                            .arg(FebruaryWriteOff)));
}

void TestShowActs::cleanupTestCase()
{
    m_rig.reset();
}

void TestShowActs::init()
{
    // A new form for each test, so that no filter, sorting or current act is carried over from the
    // one before.
    m_form.reset(new ShowActs);
    GuiSeed::testModel(acts()->model());
    GuiSeed::testModel(lines()->model());
}

void TestShowActs::cleanup()
{
    // The form goes first and the states are restored before the dialog check, because a failed
    // QVERIFY leaves the function at once and would skip whatever follows it.
    m_form.reset();
    QVERIFY(DbSql::exec(DraftStates.arg(int(GuiSeed::WriteOffAct))));
    QVERIFY(m_rig->dialogs().unexpected().isEmpty());
}

QList<int> TestShowActs::listed() const
{
    QList<int> ids;
    const QAbstractItemModel *model = acts()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        ids << model->index(row, 0).data().toInt();
    return ids;
}

bool TestShowActs::select(int actId)
{
    // The position in listed() is also the row in the view's model, since both are read from the
    // same sorted and filtered rows.
    const int row = listed().indexOf(actId);
    if (row < 0)
        return false;
    acts()->setCurrentIndex(acts()->model()->index(row, 1));
    return true;
}

void TestShowActs::opensOnEveryActNewestFirst()
{
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Акты"));

    QStringList names;
    for (int n = 0; n < types()->count(); ++n)
        names << types()->itemText(n);
    // "<Все>" is the last entry, after the twelve kinds, and yet it is the one chosen when the
    // form opens.
    QCOMPARE(names,
             (QStringList{"Подтверждение", "Отказ", "Расхождение", "Постановка на баланс",
                          "Списание", "Постановка на баланс в торговом зале",
                          "Списание из торгового зала", "Передача в торговый зал",
                          "Возврат из торгового зала", "Запрос на отмену акта",
                          "Акт фиксации штрихкодов", "Акт отмены фиксации штрихкодов", AllTypes}));
    QCOMPARE(types()->currentText(), AllTypes);
    // Entries carry the type id as their data, and it differs from the position: "Списание" stands
    // at 4 and holds 5, the type act 602 was added with.
    QCOMPARE(types()->itemData(4).toInt(), 5);

    // Highest id first, although the list is read by date.
    QCOMPARE(listed(),
             (QList<int>{FebruaryWriteOff, LastJanuaryAct, 207, 206, 205, 204, 203, 202, 201}));
    // Nothing is current after opening, so neither action has an act or a line to work on and the
    // lines table is empty.
    QVERIFY(!action("aDelAct")->isEnabled());
    QVERIFY(!action("aShowMarks")->isEnabled());
    QCOMPARE(lines()->model()->rowCount(), 0);

    QStringList visible;
    const QHeaderView *header = acts()->horizontalHeader();
    // Walks the sections by their place on screen and maps each to its logical number, so the
    // titles are compared in the order the user sees.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            visible << acts()->model()->headerData(logical, Qt::Horizontal).toString();
    }
    QCOMPARE(visible, (QStringList{"Тип", "Накл.", "№", "Дата", "Причина", "Статус", ""}));
    QCOMPARE(acts()->columnWidth(6), ColumnWidths(acts()).width(6, 400));
}

void TestShowActs::kindAndTextNarrowTheList_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    // The act expected to be left alone in the list; 0 means that none is left and the labels show
    // no act.
    QTest::addColumn<int>("actId");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("regId");
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("lineCount");

    // The capitals check that case is ignored for Cyrillic. "[нет]" stands in the label when the
    // act has no registration id.
    QTest::newRow("write-off by a word of its reason, any case")
        << "Списание"
        << "ПОРЧА" << int(GuiSeed::WriteOffAct) << "207"
        << "[нет]"
        << "15.01.2017" << 1;
    QTest::newRow("part of a GUID") << AllTypes << "0badf00d" << LastJanuaryAct << "601"
                                    << "ACT-REG-601"
                                    << "31.01.2017" << 0;
    // The act is found by the number of its waybill; its own number is 201, so that column cannot
    // have matched.
    QTest::newRow("waybill number") << AllTypes << "ВТ-107" << int(GuiSeed::RejectionActId) << "201"
                                    << "[нет]"
                                    << "08.01.2017" << 1;
    QTest::newRow("kind and text both") << "Постановка на баланс"
                                        << "Излишки" << LastJanuaryAct << "601"
                                        << "ACT-REG-601"
                                        << "31.01.2017" << 0;
    // "Излишки" belongs to act 601, which is of another kind. An empty list shows that both
    // filters must hold, not either of them.
    QTest::newRow("text of another kind") << "Списание"
                                          << "Излишки" << 0 << ""
                                          << "[нет]"
                                          << "" << 0;
    QTest::newRow("no match") << AllTypes << "нет такого акта" << 0 << ""
                              << "[нет]"
                              << "" << 0;
}

void TestShowActs::kindAndTextNarrowTheList()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(int, actId);
    QFETCH(QString, number);
    QFETCH(QString, regId);
    QFETCH(QString, date);
    QFETCH(int, lineCount);

    // An act current before: what the filter leaves must replace it.
    QVERIFY(select(GuiSeed::ChargeOnAct));
    pickType(kind);
    find(text);
    QCOMPARE(listed(), actId ? QList<int>{actId} : QList<int>());
    if (actId)
        QVERIFY(select(actId));
    // For the cases with no match nothing was selected after filtering, so empty labels here mean
    // that the act chosen at the start was really dropped.
    QCOMPARE(label("lbActNo"), number);
    QCOMPARE(label("lbRegId"), regId);
    QCOMPARE(label("lbActDate"), date);
    QCOMPARE(lines()->model()->rowCount(), lineCount);
}

void TestShowActs::reloadForgetsTheCurrentAct()
{
    // Act 602 serves here because it is a draft with a marked line, so both actions start enabled
    // and their switching off can be seen.
    QVERIFY(select(FebruaryWriteOff));
    lines()->setCurrentIndex(lines()->model()->index(0, 2));
    QVERIFY(action("aDelAct")->isEnabled());
    QVERIFY(action("aShowMarks")->isEnabled());

    pickType("Списание");
    // Act 602 passes the new filter and is still listed, yet it must stop being current: a reload
    // clears the choice whether or not the act survives it.
    QCOMPARE(listed(), (QList<int>{FebruaryWriteOff, int(GuiSeed::WriteOffAct)}));
    QCOMPARE(label("lbActNo"), QString());
    QCOMPARE(label("lbRegId"), QStringLiteral("[нет]"));
    QCOMPARE(label("lbActDate"), QString());
    QCOMPARE(lines()->model()->rowCount(), 0);
    QVERIFY(!action("aDelAct")->isEnabled());
    QVERIFY(!action("aShowMarks")->isEnabled());

    QSignalSpy deletions(m_form.get(), &ShowActs::needDeleteAct);
    // A button left active would ask to delete an act the user no longer sees as chosen.
    click("tbDelAct");
    QCOMPARE(deletions.count(), 0);
}

void TestShowActs::sortedByDateTheRowIsTheAct()
{
    // The cells show dd.MM.yyyy. Compared as text, "01.02.2017" would come before "15.01.2017", so
    // the order has to come from the dates themselves.
    acts()->sortByColumn(5, Qt::AscendingOrder);
    QList<QDate> dates;
    const QAbstractItemModel *model = acts()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        dates << QDate::fromString(model->index(row, 5).data().toString(), "dd.MM.yyyy");
    // Seven seeded acts and the two added ones.
    QCOMPARE(dates.size(), 9);
    // Across the month end: 31 January before 1 February, both after the
    // 15th.
    QList<QDate> ordered = dates;
    std::sort(ordered.begin(), ordered.end());
    QCOMPARE(dates, ordered);
    QCOMPARE(dates.last(), QDate(2017, 2, 1));

    const int row = listed().indexOf(int(GuiSeed::WriteOffAct));
    // By date the write-off stands seventh, followed by acts 601 and 602, while in the opening
    // order it was third. A form that used the view's row in the unsorted data would show another
    // act.
    QCOMPARE(row, 6);
    acts()->setCurrentIndex(model->index(row, 5));
    QCOMPARE(label("lbActNo"), QStringLiteral("207"));
    QCOMPARE(label("lbActDate"), QStringLiteral("15.01.2017"));
    // Column 0 of the lines holds the line id, so this tells that the lines belong to the act
    // shown in the labels.
    QCOMPARE(lines()->model()->index(0, 0).data().toInt(), 2071);

    QSignalSpy deletions(m_form.get(), &ShowActs::needDeleteAct);
    click("tbDelAct");
    QCOMPARE(deletions.count(), 1);
    // The signal carries the act's id, not its row. Nothing is connected to it here but the spy,
    // so the act stays in the database for the later tests.
    QCOMPARE(deletions.at(0).at(0).value<quint32>(), quint32(GuiSeed::WriteOffAct));
}

void TestShowActs::onlyLocalDraftsMayBeDeleted_data()
{
    QTest::addColumn<int>("srvState");
    QTest::addColumn<int>("utmState");
    QTest::addColumn<QString>("guid");
    QTest::addColumn<bool>("heldByCore"); // being posted, or its answer not stored
    QTest::addColumn<bool>("deletable");
    QTest::addColumn<bool>("resendable");
    QTest::addColumn<bool>("deletableOnceLetGo"); // by the core
    const QString guid = QStringLiteral("12345_207");
    // With server state 100 the UTM states 5, 0 and 3 leave the act deletable, while 1, 2 and 4 do
    // not as long as a guid is stored. The three cases after this group's drafts but one, with
    // server states 0, 4 and 99, show that UTM state 5 alone is not enough.
    QTest::newRow("draft") << 100 << 5 << guid << false << true << false << true;
    QTest::newRow("draft waiting for the UTM")
        << 100 << 0 << guid << false << true << false << true;
    QTest::newRow("draft the UTM refused") << 100 << 3 << guid << false << true << false << true;
    // The same states as in "draft, sending not confirmed"; the stored guid alone makes the
    // difference, taking away both deletion and resending.
    QTest::newRow("draft sent to the UTM") << 100 << 1 << guid << false << false << false << false;
    QTest::newRow("draft the UTM processed")
        << 100 << 2 << guid << false << false << false << false;
    QTest::newRow("draft received") << 100 << 4 << guid << false << false << false << false;
    QTest::newRow("waiting for the server") << 0 << 5 << guid << false << false << false << false;
    QTest::newRow("sent to the server") << 4 << 5 << guid << false << false << false << false;
    QTest::newRow("processed in the UTM") << 15 << 0 << guid << false << false << false << false;
    QTest::newRow("not ready") << 99 << 5 << guid << false << false << false << false;
    // Marked as sent, the UTM's answer never stored.
    QTest::newRow("draft, sending not confirmed")
        << 100 << 1 << "" << false << true << true << true;
    // Made on the maker's server, which finds it by its id to send it again:
    // not deleted here.
    QTest::newRow("server's, sending not confirmed")
        << 11 << 1 << "" << false << false << true << false;
    // Its server state rewritten since, by the server's verdict: its server
    // id still tells.
    QTest::newRow("server's, sending not confirmed, its state rewritten")
        << 1 << 1 << "" << false << false << true << false;
    // The row equals that of "draft, sending not confirmed", but while the core holds the act
    // neither action is allowed. Once let go, it may be deleted again.
    QTest::newRow("draft being posted") << 100 << 1 << "" << true << false << false << true;
    // By its row this is a plain draft, so the ledger alone keeps it from being deleted.
    QTest::newRow("draft refused, not stored yet")
        << 100 << 5 << guid << true << false << false << true;
}

void TestShowActs::onlyLocalDraftsMayBeDeleted()
{
    QFETCH(int, srvState);
    QFETCH(int, utmState);
    QFETCH(QString, guid);
    QFETCH(bool, heldByCore);
    QFETCH(bool, deletable);
    QFETCH(bool, resendable);
    QFETCH(bool, deletableOnceLetGo);
    // The maker's server's own acts (states 10 to 15, and the row whose
    // state a verdict rewrote) hold its id.
    const bool servers = (srvState >= 10 && srvState <= 15) || srvState == 1;
    // Each case writes all four columns, so it does not depend on the case before it. Of the
    // states used, 1, 11 and 15 get the server id 501 and the others get 0.
    QVERIFY(DbSql::exec(QStringLiteral("update acts set srv_state = %1, utm_state = %2, guid = "
                                       "'%3', srv_id = %4 where id = %5")
                            .arg(srvState)
                            .arg(utmState)
                            .arg(guid)
                            .arg(servers ? QStringLiteral("501") : QStringLiteral("0"))
                            .arg(int(GuiSeed::WriteOffAct))));
    // The row was changed behind the form's back, so it is read again first. The selection has to
    // come after, since a reload forgets the current act.
    m_form->refresh();
    QVERIFY(select(GuiSeed::WriteOffAct));
    // The core's ledger, as the core holds it.
    PostingLedger ledger;
    // Held by a pointer so that the test can end the posting when it wants. It is declared after
    // the ledger it refers to and so is destroyed before it.
    std::unique_ptr<PostingLedger::Posting> posting;
    if (heldByCore) {
        posting.reset(
            new PostingLedger::Posting(ledger, PostingLedger::Act, quint32(GuiSeed::WriteOffAct)));
        // The act was already judged when it was selected, before the posting began; this call
        // makes the form judge it anew.
        m_form->actStateChanged(GuiSeed::WriteOffAct);
    }
    QCOMPARE(action("aDelAct")->isEnabled(), deletable);
    QCOMPARE(action("aResendAct")->isEnabled(), resendable);

    QSignalSpy deletions(m_form.get(), &ShowActs::needDeleteAct);
    QSignalSpy resends(m_form.get(), &ShowActs::needResendAct);
    // Both buttons are clicked in every case, so a disabled one is shown to send nothing. The
    // signals have no receiver but the spies, and the row stays as written for the last check.
    click("tbDelAct");
    click("tbResendAct");
    QCOMPARE(deletions.count(), deletable ? 1 : 0);
    QCOMPARE(resends.count(), resendable ? 1 : 0);
    // Let go by the core, the act is judged by its row again.
    posting.reset();
    m_form->actStateChanged(GuiSeed::WriteOffAct);
    // In the cases not held by the core this must equal the first answer: a repeated notice alone
    // changes nothing.
    QCOMPARE(action("aDelAct")->isEnabled(), deletableOnceLetGo);
}

void TestShowActs::marksOfALineWithMarks()
{
    QSignalSpy asked(m_form.get(), &ShowActs::needShowFmarks);
    // The write-off's line has no marks, so even with that line current the action stays off.
    QVERIFY(select(GuiSeed::WriteOffAct));
    lines()->setCurrentIndex(lines()->model()->index(0, 2));
    QVERIFY(!action("aShowMarks")->isEnabled());
    click("tbShowMarks");
    QCOMPARE(asked.count(), 0);

    QVERIFY(select(GuiSeed::ChargeOnAct));
    // Choosing another act leaves no line current, so the action waits for a line even though this
    // act has one with marks.
    QVERIFY(!action("aShowMarks")->isEnabled());
    lines()->setCurrentIndex(lines()->model()->index(0, 2));
    QVERIFY(action("aShowMarks")->isEnabled());
    click("tbShowMarks");
    QCOMPARE(asked.count(), 1);
    // The signal carries the id of the line, not of the act, as marks are stored per line.
    QCOMPARE(asked.at(0).at(0).value<quint32>(), quint32(2061));
}

void TestShowActs::refreshListsEveryKindOnce()
{
    // As the form controller does on a confirmed deletion.
    connect(m_form.get(), &ShowActs::needDeleteAct, m_form.get(), [this](quint32 id) {
        QVERIFY(DbActsController().deleteAct(int(id)));
        m_form->refresh();
    });
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(acts()->model());
    QVERIFY(proxy);
    // The spy sits on the source model under the proxy, where a new reading of the acts shows as a
    // reset.
    QSignalSpy reloads(proxy->sourceModel(), &QAbstractItemModel::modelReset);

    pickType("Списание");
    QVERIFY(select(FebruaryWriteOff));
    QCOMPARE(label("lbActNo"), QStringLiteral("602"));
    // Drops the resets caused by choosing the type, so that what follows counts the deletion
    // alone.
    reloads.clear();
    click("tbDelAct");

    // refresh() also sets the type box back to "<Все>", and that change must not start a second
    // reading on top of its own.
    QCOMPARE(reloads.count(), 1);
    QCOMPARE(types()->currentText(), AllTypes);
    // Nine acts less the deleted one. All kinds are listed again, although "Списание" was chosen
    // before.
    QCOMPARE(listed().size(), 8);
    QVERIFY(!listed().contains(FebruaryWriteOff));
    QCOMPARE(label("lbActNo"), QString());
    QCOMPARE(label("lbRegId"), QStringLiteral("[нет]"));
    QCOMPARE(lines()->model()->rowCount(), 0);
    QVERIFY(!action("aDelAct")->isEnabled());
    const QString ofAct = QStringLiteral("id_act = %1").arg(FebruaryWriteOff);
    QCOMPARE(DbSql::count("acts", QStringLiteral("id = %1").arg(FebruaryWriteOff)), 0);
    QCOMPARE(DbSql::count("act_positions", ofAct), 0);
    QCOMPARE(DbSql::count("act_tickets", ofAct), 0);
    // The marks are looked up by the line id itself, since the line is gone by now and a search
    // through act_positions would find nothing.
    QCOMPARE(DbSql::count("act_fmarks", "id_act_position = 6021"), 0);
}

QTEST_MAIN(TestShowActs)
#include "tst_showacts.moc"
