/*
 * Drives an InboxForm through its child widgets and actions, found by object name, and watches the
 * signals it emits, the boxes it raises and the rows and labels it shows. Each test starts from a
 * new rig, a seeded database and a new form, built in that order and taken down in reverse. A
 * typical test makes a row current with select(), sets up a FormSignals, queues an answer if a box
 * is due, and only then triggers the action. Rows added to the database after the form was built
 * are looked for only after waybillsLoaded().
 */
#include "db/dbwaybillscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "fixtures/waitfor.h"
#include "forms/columnwidths.h"
#include "forms/inboxform.h"
#include "forms/waybillstablemodel.h"
#include "records/serversynceditem.h"
#include "settings/settings.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QSqlRecord>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// An incoming waybill still a draft here (UTM state 5): the newest row.
const int IncomingDraft = 120;
// Listed after the form was opened.
const int LateWaybill = 130;

// The three act actions share the first text and the return action has the second. The repeal
// action has no refusal of its own: it emits its signal even when no row is current.
const QString ActWarning = QStringLiteral("Нельзя создать акт для исходящей накладной");
const QString ReturnWarning = QStringLiteral("Нельзя создать возврат для исходящей накладной");

// Adds one document of the current client and passes on whether the statement succeeded. The
// client must already exist, so call it after the seed. The number goes into the SQL text as it is
// and must hold no single quote and no % followed by a digit.
bool insertWaybill(int id, int type, int utmState, const QString &number)
{
    // Each arg() fills the lowest numbered place left, and fills it wherever it occurs: id 120
    // gives both 'TTN-120' and '120'. The order of the calls below therefore has to follow the
    // numbers, not the order of the columns.
    return DbSql::exec(
        QStringLiteral(
            "insert into docs (id, id_client, wbr_id, identity, number, doc_date, id_doc_type, "
            "ship_date, id_shipper, id_consignee, id_supplier, srv_state, srv_state_date, "
            "consignee_name, utm_state, xml_version) values (%1, %2, 'TTN-%1', '%1', '%3', "
            "'2017-01-20', %4, '2017-01-20', 1, 2, 1, 0, '2017-01-20 09:00:00', 'ООО "
            "\"Тессарин\"', "
            "%5, 3)")
            .arg(id)
            .arg(Settings::clientId())
            .arg(number)
            .arg(type)
            .arg(utmState));
}

// Every signal of the form, recorded by name.
class FormSignals
{
public:
    // Recording starts here, so an object made after select() leaves out whatever the selection
    // itself may have emitted.
    explicit FormSignals(InboxForm *form)
    {
        add("needReload", form, &InboxForm::needReload);
        add("needCommitWaybill", form, &InboxForm::needCommitWaybill);
        add("needShowActs", form, &InboxForm::needShowActs);
        add("needEditWaybill", form, &InboxForm::needEditWaybill);
        add("needCreateReturn", form, &InboxForm::needCreateReturn);
        add("needDeleteWaybill", form, &InboxForm::needDeleteWaybill);
        add("needCreateRepeal", form, &InboxForm::needCreateRepeal);
        add("needShowMarks", form, &InboxForm::needShowMarks);
        add("needResendWaybill", form, &InboxForm::needResendWaybill);
    }

    // The names of the signals emitted, one entry per emission.
    QStringList emitted() const
    {
        // The names come out in the map's alphabetical order, not in the order of emission. If
        // needShowActs is emitted first and needReload later, the list is still needReload,
        // needShowActs, and expected lists must be written that way.
        QStringList names;
        for (const auto &spy : m_spies) {
            for (int i = 0; i < spy.second->count(); ++i)
                names << spy.first;
        }
        return names;
    }
    QVariantList arguments(const QString &name) const
    {
        // at() throws for a name the constructor did not add, so an empty or misspelt signal name
        // does not pass as "not emitted".
        const QSignalSpy &spy = *m_spies.at(name);
        // Gives the arguments of the first emission only. An empty list means that the signal was
        // not emitted or that it carries no arguments; emitted() tells the two apart.
        return spy.isEmpty() ? QVariantList() : spy.first();
    }

private:
    // A template because the signals have different parameter lists, and so different member
    // pointer types.
    template<typename Signal>
    void add(const QString &name, InboxForm *form, Signal signal)
    {
        m_spies[name].reset(new QSignalSpy(form, signal));
    }

    // The spies are held by pointer because a QSignalSpy is a QObject and cannot be copied; the
    // map owns them and ends the recording when it goes.
    std::map<QString, std::unique_ptr<QSignalSpy>> m_spies;
};

} // namespace

// The waybill tab over the seeded database: what it shows of the list and
// the current waybill, which requests it hands to the form controller for
// which waybill, the boxes that refuse the others, the search and the
// reading of the list again.
class TestInboxForm : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this pair around every test function and every data row, so no row sees the
    // database changes of another.
    void init();
    void cleanup();

    void opensOnTheNewestWaybill();
    void actionsAskForTheCurrentWaybill_data();
    void actionsAskForTheCurrentWaybill();
    void doubleClickEditsDraftsAndShowsActsOfOthers_data();
    void doubleClickEditsDraftsAndShowsActsOfOthers();
    void deleteOnlyWhatNeverReachedTheUtm_data();
    void deleteOnlyWhatNeverReachedTheUtm();
    void marksOnlyForALineWithMarks();
    void headerFollowsTheCurrentRow_data();
    void headerFollowsTheCurrentRow();
    void listHoldsItsTextsWhole_data();
    void listHoldsItsTextsWhole();
    void searchAsTheUserTypes();
    void reloadForgetsADeletedWaybill();
    void longListShowsItsFirstRowsAndSortsAndFiltersThemAll();

private:
    template<typename T>
    T *child(const char *name) const
    {
        // The search starts at the form, so the helpers below can be used only between init() and
        // cleanup().
        return namedChild<T>(m_form.get(), name);
    }
    QTableView *inbox() const { return child<QTableView>("tvInbox"); }
    QTableView *positions() const { return child<QTableView>("tvPositions"); }
    QString label(const char *name) const { return child<QLabel>(name)->text(); }
    // The ids of the listed rows in the order shown.
    QList<int> shownIds() const;
    // Makes the waybill's row current as a click would; false when it is
    // not shown.
    bool select(int waybillId);
    // The act, return and repeal actions are enabled.
    QList<bool> waybillActionsEnabled() const;
    // The last box is the warning an action on a non-incoming waybill shows.
    void verifyRefusal(const QString &text) const;

    // Declared before the form, so that it also outlives the form when the test object itself is
    // destroyed.
    std::unique_ptr<GuiRig> m_rig;
    std::unique_ptr<InboxForm> m_form;
};

void TestInboxForm::init()
{
    // cleanup() has left the pointer empty by now. Otherwise reset() would build the new rig while
    // the old one was still alive.
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    QVERIFY(GuiSeed::seed(*m_rig));
    // Comes after the seed, which provides the current client, and before the form is built, so
    // the draft is in the list from the start.
    QVERIFY(insertWaybill(IncomingDraft, WaybillItem::Incoming, UtmStoredItem::UtmDraft,
                          QStringLiteral("ЧН-120")));
    m_form.reset(new InboxForm);
}

void TestInboxForm::cleanup()
{
    // The form goes first, while the rig and the database it reads are still there.
    m_form.reset();
    // The verdict is taken while the rig exists but checked last: a failing QVERIFY returns at
    // once and would otherwise leave the rig alive for the next test.
    const bool foreseen = !m_rig || m_rig->dialogs().unexpected().isEmpty();
    m_rig.reset();
    QVERIFY(foreseen);
}

QList<int> TestInboxForm::shownIds() const
{
    QList<int> ids;
    // This is the model the view itself uses, so filter and sort order show in the result. Column
    // 0 holds the id and is hidden from the user. Rows still to be fetched are not counted.
    const QAbstractItemModel *model = inbox()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        ids << model->index(row, 0).data().toInt();
    return ids;
}

bool TestInboxForm::select(int waybillId)
{
    const int row = shownIds().indexOf(waybillId);
    if (row < 0)
        return false;
    // Column 2 is a visible one, unlike the id column 0. The tests read labels and lines straight
    // after this call, so the form has to follow the change of row without waiting for the event
    // loop.
    inbox()->setCurrentIndex(inbox()->model()->index(row, 2));
    return true;
}

QList<bool> TestInboxForm::waybillActionsEnabled() const
{
    // Callers compare with a list of five in exactly this order: confirm, reject, differences,
    // return, repeal.
    QList<bool> enabled;
    for (const char *name :
         {"aCreateActConfirm", "aCreateActReject", "aCreateActDiff", "aCreateReturnWb", "aRepeal"})
        enabled << child<QAction>(name)->isEnabled();
    return enabled;
}

void TestInboxForm::verifyRefusal(const QString &text) const
{
    // Counts the boxes since the rig was made, so the refusal must be the first and only box of
    // the test. A failed check leaves only this function; the caller carries on with the test
    // already marked as failed.
    QCOMPARE(m_rig->dialogs().count(), 1);
    const AutoAnswerDialogs::Request box = m_rig->dialogs().last();
    QCOMPARE(box.kind, AutoAnswerDialogs::MessageBoxRequest);
    QCOMPARE(box.icon, DialogSeam::Warning);
    QCOMPARE(box.title, QStringLiteral("Возврат"));
    QCOMPARE(box.text, text);
    QCOMPARE(box.buttons, DialogSeam::StandardButtons(DialogSeam::Ok));
    QCOMPARE(box.defaultButton, DialogSeam::NoButton);
    // QCOMPARE wants both sides of one type, hence the cast of the form to the type of the
    // recorded parent.
    QCOMPARE(box.parent, static_cast<QObject *>(m_form.get()));
}

void TestInboxForm::opensOnTheNewestWaybill()
{
    QCOMPARE(m_form->windowTitle(), QStringLiteral("ТТН ЕГАИС"));

    QTableView *view = inbox();
    QList<int> hidden;
    for (int column = 0; column < view->model()->columnCount(); ++column) {
        if (view->isColumnHidden(column))
            hidden << column;
    }
    QCOMPARE(hidden, QList<int>({0, 9, 10, 14, 16}));
    // The expected width comes from ColumnWidths for this very view, with 200 passed in, so the
    // test does not demand exactly 200 pixels.
    QCOMPARE(view->columnWidth(4), ColumnWidths(view).width(4, 200));
    QVERIFY(view->isSortingEnabled());
    QVERIFY(positions()->isColumnHidden(0));
    QVERIFY(positions()->isColumnHidden(12));
    QCOMPARE(positions()->columnWidth(4), ColumnWidths(positions()).width(4, 150));

    // Every listed waybill, the most recently stored first.
    const QList<int> ids = shownIds();
    // The ids are compared with a sorted copy of themselves. That checks the order for whatever
    // rows are listed; the count and the first id are checked separately.
    QList<int> newestFirst = ids;
    std::sort(newestFirst.begin(), newestFirst.end(), std::greater<int>());
    QCOMPARE(ids, newestFirst);
    // The seed stores 13 documents for this client and init() adds one, which makes 14; the list
    // shows 12 of them.
    QCOMPARE(ids.size(), 12);
    QCOMPARE(ids.first(), IncomingDraft);

    QVERIFY(!child<QAction>("aShowMarks")->isEnabled());
    // The form has not been shown yet, so isVisible() would be false for every child. isHidden()
    // is true only for a widget that was itself hidden.
    QVERIFY(child<QToolButton>("tbCreateRepeal")->isHidden());
    QCOMPARE(child<QToolButton>("tbCreateAct")->popupMode(), QToolButton::InstantPopup);
    QCOMPARE(
        child<QToolButton>("tbCreateAct")->menu()->actions(),
        QList<QAction *>({child<QAction>("aCreateActConfirm"), child<QAction>("aCreateActReject"),
                          child<QAction>("aCreateActDiff")}));
    QCOMPARE(child<QToolButton>("tbReturn")->defaultAction(), child<QAction>("aCreateReturnWb"));
    QCOMPARE(child<QToolButton>("tbActsList")->defaultAction(), child<QAction>("aShowActs"));
    QCOMPARE(child<QToolButton>("tbShowMarks")->defaultAction(), child<QAction>("aShowMarks"));
    // The text before any row has been current. Once a row was current and is lost, the label is
    // empty instead, as the search and reload tests expect.
    QCOMPARE(label("lbWaybillNo"), QStringLiteral("[]"));
    QVERIFY(child<QLabel>("lbWaybillWbrId")->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Before any row is current the actions are on, and refuse.
    QCOMPARE(waybillActionsEnabled(), QList<bool>({true, true, true, true, true}));
    FormSignals formSignals(m_form.get());
    // The answer has to be waiting before trigger(), which does not return until the box has been
    // answered.
    m_rig->dialogs().queueAnswer(DialogSeam::Ok);
    child<QAction>("aCreateActConfirm")->trigger();
    verifyRefusal(ActWarning);
    QVERIFY(formSignals.emitted().isEmpty());

    child<QAction>("aShowActs")->trigger();
    QCOMPARE(formSignals.emitted(), QStringList({"needShowActs"}));
    // With no current row the acts are still asked for, with -1 in place of a waybill id.
    QCOMPARE(formSignals.arguments("needShowActs"), QVariantList({-1}));

    // F5 asks for a refresh while the tab's window is active.
    m_form->show();
    // A shortcut reaches a button only in the active window, so the key must not be sent before
    // the window system has made the form active.
    QApplication::setActiveWindow(m_form.get());
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QTest::keyClick(m_form.get(), Qt::Key_F5);
    // The button clicks itself a moment after its shortcut.
    QTRY_COMPARE(formSignals.emitted(), QStringList({"needReload", "needShowActs"}));
}

// A row names either a signal or a warning, never both, and the test takes its branch by the
// warning. There are 30 rows: six actions for no row and for each of four waybills.
void TestInboxForm::actionsAskForTheCurrentWaybill_data()
{
    QTest::addColumn<int>("waybill"); // -1: no row made current
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("signal"); // empty: none
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("warning"); // the refusal of the action's step

    // The spy records the signal's argument as a variant of its own type, so the expected values
    // are wrapped as the enum and not as plain numbers.
    const QVariant confirm = QVariant::fromValue(WaybillConfirmAct::Confirmation);
    const QVariant reject = QVariant::fromValue(WaybillConfirmAct::Rejection);
    const QVariant differ = QVariant::fromValue(WaybillConfirmAct::Differences);

    QTest::newRow("no row: confirm")
        << -1 << "aCreateActConfirm" << true << "" << QVariantList() << ActWarning;
    QTest::newRow("no row: reject")
        << -1 << "aCreateActReject" << true << "" << QVariantList() << ActWarning;
    QTest::newRow("no row: differences")
        << -1 << "aCreateActDiff" << true << "" << QVariantList() << ActWarning;
    QTest::newRow("no row: return")
        << -1 << "aCreateReturnWb" << true << "" << QVariantList() << ReturnWarning;
    QTest::newRow("no row: repeal")
        << -1 << "aRepeal" << true << "needCreateRepeal" << QVariantList({-1}) << "";
    QTest::newRow("no row: acts") << -1 << "aShowActs" << true << "needShowActs"
                                  << QVariantList({-1}) << "";

    // A new incoming waybill and an incoming draft get the same expectations: for these actions
    // the direction of the waybill counts, not its state.
    for (int waybill : {int(GuiSeed::NewWithLines), IncomingDraft}) {
        const QByteArray name = waybill == IncomingDraft ? "incoming draft" : "incoming";
        QTest::newRow(name + ": confirm")
            << waybill << "aCreateActConfirm" << true << "needCommitWaybill"
            << QVariantList({waybill, confirm}) << "";
        QTest::newRow(name + ": reject")
            << waybill << "aCreateActReject" << true << "needCommitWaybill"
            << QVariantList({waybill, reject}) << "";
        QTest::newRow(name + ": differences")
            << waybill << "aCreateActDiff" << true << "needCommitWaybill"
            << QVariantList({waybill, differ}) << "";
        QTest::newRow(name + ": return") << waybill << "aCreateReturnWb" << true
                                         << "needCreateReturn" << QVariantList({waybill}) << "";
        QTest::newRow(name + ": repeal")
            << waybill << "aRepeal" << true << "needCreateRepeal" << QVariantList({waybill}) << "";
        QTest::newRow(name + ": acts")
            << waybill << "aShowActs" << true << "needShowActs" << QVariantList({waybill}) << "";
    }

    // Off for a return or an outgoing waybill; should the step run all
    // the same, it refuses (a repeal step asks for any waybill).
    for (int waybill : {int(GuiSeed::SentReturn), int(GuiSeed::DraftOutgoing)}) {
        const QByteArray name = waybill == GuiSeed::SentReturn ? "return" : "outgoing";
        QTest::newRow(name + ": confirm")
            << waybill << "aCreateActConfirm" << false << "" << QVariantList() << ActWarning;
        QTest::newRow(name + ": reject")
            << waybill << "aCreateActReject" << false << "" << QVariantList() << ActWarning;
        QTest::newRow(name + ": differences")
            << waybill << "aCreateActDiff" << false << "" << QVariantList() << ActWarning;
        QTest::newRow(name + ": return")
            << waybill << "aCreateReturnWb" << false << "" << QVariantList() << ReturnWarning;
        // The one action expected to be off and still to emit. Being disabled is all that keeps
        // the user from asking for a repeal of such a waybill.
        QTest::newRow(name + ": repeal")
            << waybill << "aRepeal" << false << "needCreateRepeal" << QVariantList({waybill}) << "";
        QTest::newRow(name + ": acts")
            << waybill << "aShowActs" << true << "needShowActs" << QVariantList({waybill}) << "";
    }
}

void TestInboxForm::actionsAskForTheCurrentWaybill()
{
    QFETCH(int, waybill);
    QFETCH(QString, action);
    QFETCH(bool, enabled);
    QFETCH(QString, signal);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, warning);

    // For -1 nothing is selected, which keeps the form in its opening state. Selecting a row and
    // losing it again would not do, since that turns the actions off.
    if (waybill > 0)
        QVERIFY(select(waybill));
    QAction *target = child<QAction>(action.toLatin1().constData());
    QCOMPARE(target->isEnabled(), enabled);

    // A disabled action cannot be reached through its button; its step,
    // run all the same, still checks the waybill.
    if (action == QLatin1String("aCreateReturnWb"))
        QCOMPARE(child<QToolButton>("tbReturn")->isEnabled(), enabled);
    // Made after select() and before trigger(), so the list below holds only what the action
    // caused.
    FormSignals formSignals(m_form.get());
    if (!warning.isEmpty())
        m_rig->dialogs().queueAnswer(DialogSeam::Ok);
    target->trigger();

    // An empty warning goes with a signal name in the data, so the lookup by name in arguments()
    // finds its spy. Exactly one emission and no box are expected here.
    if (warning.isEmpty()) {
        QCOMPARE(m_rig->dialogs().count(), 0);
        QCOMPARE(formSignals.emitted(), QStringList({signal}));
        QCOMPARE(formSignals.arguments(signal), arguments);
    } else {
        verifyRefusal(warning);
        QVERIFY(formSignals.emitted().isEmpty());
    }
}

void TestInboxForm::doubleClickEditsDraftsAndShowsActsOfOthers_data()
{
    QTest::addColumn<int>("waybill");
    QTest::addColumn<QString>("signal");

    // The three drafts open for editing whatever their direction and even when replaced; the other
    // waybills lead to their acts.
    QTest::newRow("outgoing draft") << int(GuiSeed::DraftOutgoing) << "needEditWaybill";
    QTest::newRow("incoming draft") << IncomingDraft << "needEditWaybill";
    QTest::newRow("replaced draft") << int(GuiSeed::ReplacedDraft) << "needEditWaybill";
    QTest::newRow("new") << int(GuiSeed::NewWithLines) << "needShowActs";
    QTest::newRow("accepted") << int(GuiSeed::AcceptedByTicket) << "needShowActs";
    QTest::newRow("return sent") << int(GuiSeed::SentReturn) << "needShowActs";
}

void TestInboxForm::doubleClickEditsDraftsAndShowsActsOfOthers()
{
    QFETCH(int, waybill);
    QFETCH(QString, signal);

    // The mouse needs real geometry: the view must be laid out and the row scrolled into sight, or
    // the point computed below could lie outside the viewport.
    m_form->resize(800, 600);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    const int row = shownIds().indexOf(waybill);
    QVERIFY(row >= 0);
    const QModelIndex cell = inbox()->model()->index(row, 2);
    inbox()->scrollTo(cell);

    // Set up before the first click, so a signal emitted by the single click as well would make
    // two entries and fail the test.
    FormSignals formSignals(m_form.get());
    // A widget's double click is the press of a first click, then the
    // double-click event.
    const QPoint at = inbox()->visualRect(cell).center();
    QTest::mouseClick(inbox()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(inbox()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(inbox()->currentIndex().row(), row);
    QCOMPARE(formSignals.emitted(), QStringList({signal}));
    QCOMPARE(formSignals.arguments(signal), QVariantList({waybill}));
}

// Deleting and sending again are separate answers. SentToUtm shows all three outcomes: with a guid
// neither is offered; without one both are; without one but with server id 801 the waybill can
// only be sent again.
void TestInboxForm::deleteOnlyWhatNeverReachedTheUtm_data()
{
    QTest::addColumn<int>("utmState"); // -1: no row current
    QTest::addColumn<QString>("guid");
    QTest::addColumn<int>("srvState");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("resendable");
    // The server id of the row (0: none).
    QTest::addColumn<int>("srvId");

    const QString guid = QStringLiteral("guid-110");
    const int here = ServerSyncedItem::ReadyToSend;
    QTest::newRow("processed") << int(UtmStoredItem::ProcessedInUtm) << guid << here << false
                               << false << 0;
    QTest::newRow("sending failed")
        << int(UtmStoredItem::SendFailed) << guid << here << true << false << 0;
    QTest::newRow("draft") << int(UtmStoredItem::UtmDraft) << guid << here << true << false << 0;
    QTest::newRow("loaded from the UTM")
        << int(UtmStoredItem::LoadedFromUtm) << guid << here << false << false << 0;
    QTest::newRow("sent") << int(UtmStoredItem::SentToUtm) << guid << here << false << false << 0;
    // Marked as sent, the UTM's answer never stored.
    QTest::newRow("sending not confirmed")
        << int(UtmStoredItem::SentToUtm) << "" << here << true << true << 0;
    // The maker's server made it and finds it by its id to send it again:
    // not deleted here.
    QTest::newRow("the server's, sending not confirmed")
        << int(UtmStoredItem::SentToUtm) << "" << int(ServerSyncedItem::ReceivedFromServer) << false
        << true << 801;
    // Its server state rewritten since, by the server's verdict or its
    // listing the waybill again: its server id still tells.
    QTest::newRow("the server's, sending not confirmed, its state rewritten")
        << int(UtmStoredItem::SentToUtm) << "" << int(ServerSyncedItem::ProcessedOnServer) << false
        << true << 801;
    QTest::newRow("no current row") << -1 << guid << here << false << false << 0;
}

void TestInboxForm::deleteOnlyWhatNeverReachedTheUtm()
{
    QFETCH(int, utmState);
    QFETCH(QString, guid);
    QFETCH(int, srvState);
    QFETCH(bool, asked);
    QFETCH(bool, resendable);
    QFETCH(int, srvId);

    const int waybill = GuiSeed::NewWithLines;
    // In the row with -1 the update and the selection are both skipped, and both buttons must then
    // do nothing.
    if (utmState >= 0) {
        QVERIFY(DbSql::exec(QString("update docs set utm_state = %1, guid = '%2', srv_state = %3, "
                                    "srv_id = %4 where id = %5")
                                .arg(utmState)
                                .arg(guid)
                                .arg(srvState)
                                .arg(srvId > 0 ? QString::number(srvId) : QStringLiteral("NULL"))
                                .arg(waybill)));
        // The row is made current only after the update, and the button states are then expected
        // to match the changed record although the form was built before it.
        QVERIFY(select(waybill));
    }
    QCOMPARE(child<QAction>("aResendWaybill")->isEnabled(), resendable);
    FormSignals formSignals(m_form.get());
    // Real mouse clicks instead of trigger(), because a disabled button ignores a click, while a
    // triggered action may run its step all the same.
    QTest::mouseClick(child<QToolButton>("tbDelete"), Qt::LeftButton);
    QTest::mouseClick(child<QToolButton>("tbResend"), Qt::LeftButton);
    // The form itself raises no box before a deletion; it only emits the request.
    QCOMPARE(m_rig->dialogs().count(), 0);
    // Delete before resend, to match the alphabetical order of emitted(). For an unconfirmed
    // sending without a server id both names are expected.
    QStringList emitted;
    if (asked)
        emitted << QStringLiteral("needDeleteWaybill");
    if (resendable)
        emitted << QStringLiteral("needResendWaybill");
    QCOMPARE(formSignals.emitted(), emitted);
    if (asked)
        QCOMPARE(formSignals.arguments("needDeleteWaybill"), QVariantList({waybill}));
    if (resendable)
        QCOMPARE(formSignals.arguments("needResendWaybill"), QVariantList({waybill}));
}

void TestInboxForm::marksOnlyForALineWithMarks()
{
    QAction *showMarks = child<QAction>("aShowMarks");
    QVERIFY(select(GuiSeed::NewWithLines));
    QTableView *lines = positions();
    QCOMPARE(lines->model()->rowCount(), 3);
    // A newly selected waybill has lines but no current one, so there is nothing yet to show marks
    // for.
    QVERIFY(!showMarks->isEnabled());

    // Finds the line by the id in hidden column 0 and makes visible column 1 current; returns
    // false when the waybill has no such line.
    auto selectLine = [lines](int lineId) {
        for (int row = 0; row < lines->model()->rowCount(); ++row) {
            if (lines->model()->index(row, 0).data().toInt() == lineId) {
                lines->setCurrentIndex(lines->model()->index(row, 1));
                return true;
            }
        }
        return false;
    };
    // The line without marks comes first, so that the action is seen to go from off to on with the
    // change of line.
    QVERIFY(selectLine(GuiSeed::UnpackedLine));
    QVERIFY(!showMarks->isEnabled());
    QVERIFY(selectLine(GuiSeed::PackedLine));
    QVERIFY(showMarks->isEnabled());
    QVERIFY(child<QToolButton>("tbShowMarks")->isEnabled());

    FormSignals formSignals(m_form.get());
    showMarks->trigger();
    QCOMPARE(formSignals.emitted(), QStringList({"needShowMarks"}));
    // The line id is expected as an unsigned value, unlike the waybill ids in the other signals,
    // which are compared as int.
    QCOMPARE(formSignals.arguments("needShowMarks"),
             QVariantList({QVariant::fromValue(uint(GuiSeed::PackedLine))}));

    // Another waybill: its lines, none current.
    QVERIFY(select(GuiSeed::AcceptedByTicket));
    QCOMPARE(lines->model()->rowCount(), 1);
    QVERIFY(!showMarks->isEnabled());
}

void TestInboxForm::headerFollowsTheCurrentRow_data()
{
    // The row made current first. It gives the header something to replace: going from 104 to 110,
    // "Устар." must disappear and the lines must grow from 0 to 3.
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("waybill");
    QTest::addColumn<QStringList>("header"); // number, WBRegId, date, obsolete, consignee
    QTest::addColumn<int>("lines");

    QTest::newRow("replaced") << int(GuiSeed::NewWithLines) << int(GuiSeed::ReplacedAccepted)
                              << QStringList({"ВТ-104", "TTN-0000000104", "03.01.2017", "Устар.",
                                              "ООО \"Тессарин\""})
                              << 0;
    QTest::newRow("after a replaced one")
        << int(GuiSeed::ReplacedAccepted) << int(GuiSeed::NewWithLines)
        << QStringList({"ВТ-110", "TTN-0000000110", "12.01.2017", "", "ООО \"Тессарин\""}) << 3;
    // A return that has no WBRegId yet: the label must be empty and not keep a text from earlier.
    QTest::newRow("return") << int(GuiSeed::ReplacedDraft) << int(GuiSeed::SentReturn)
                            << QStringList({"ВЗ-109", "", "11.01.2017", "", "Винторг"}) << 1;
}

void TestInboxForm::headerFollowsTheCurrentRow()
{
    QFETCH(int, before);
    QFETCH(int, waybill);
    QFETCH(QStringList, header);
    QFETCH(int, lines);

    // The two ids must differ, as selecting the row that is already current changes nothing.
    QVERIFY(select(before));
    QVERIFY(select(waybill));
    QCOMPARE(QStringList({label("lbWaybillNo"), label("lbWaybillWbrId"), label("lbWaybillDate"),
                          label("lbWaybillObsoleteState"), label("lbWaybillConsignee")}),
             header);
    QCOMPARE(positions()->model()->rowCount(), lines);
}

void TestInboxForm::listHoldsItsTextsWhole_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");

    QTest::newRow("date") << int(WaybillsTableModel::ColDate) << QStringLiteral("13.01.2017");
    // Column 7, the consignee's name.
    QTest::newRow("consignee") << 7 << QStringLiteral("ООО \"Тессарин\"");
}

// The texts of a seeded row, in the view's own font, fit their columns
// uncut, whatever the face this system gives the list.
void TestInboxForm::listHoldsItsTextsWhole()
{
    QFETCH(int, column);
    QFETCH(QString, text);

    // Row 111 is the seeded waybill that carries both texts of the data, the date 13.01.2017 and
    // the consignee.
    QVERIFY(select(111));
    QTableView *view = inbox();
    // select() leaves column 2 current, so the cell to measure is taken from the same row.
    const QModelIndex cell = view->currentIndex().siblingAtColumn(column);
    QCOMPARE(cell.data().toString(), text);
    // The grid line takes the last pixel of the cell.
    const int needed = view->sizeHintForIndex(cell).width() + (view->showGrid() ? 1 : 0);
    QVERIFY2(
        view->columnWidth(column) >= needed,
        qPrintable(QStringLiteral("%1 px for %2 px").arg(view->columnWidth(column)).arg(needed)));
}

void TestInboxForm::searchAsTheUserTypes()
{
    auto *find = child<QLineEdit>("leFind");
    const int all = shownIds().size();
    // This row does not match the first search, so the filter takes the current row away and the
    // form has to choose another.
    QVERIFY(select(GuiSeed::NewWithLines));

    // The acceptance state as the list shows it, typed in capitals.
    find->setText(QStringLiteral("ПРОВЕДЕНА"));
    QCOMPARE(shownIds(), QList<int>({GuiSeed::AcceptedByTicket}));
    QCOMPARE(inbox()->model()->index(0, WaybillsTableModel::ColAcceptState).data().toString(),
             WaybillsTableModel::acceptStateText(2));
    // The remaining row becomes current by itself, and header, lines and actions follow it without
    // a click.
    QCOMPARE(inbox()->currentIndex().row(), 0);
    QCOMPARE(label("lbWaybillNo"), QStringLiteral("ВТ-105"));
    QCOMPARE(positions()->model()->rowCount(), 1);
    QCOMPARE(waybillActionsEnabled(), QList<bool>({true, true, true, true, true}));

    find->setText(QStringLiteral("нет такой накладной"));
    QVERIFY(shownIds().isEmpty());
    // With no row left nothing is current, and each part that depends on the waybill must empty
    // itself.
    QVERIFY(!inbox()->currentIndex().isValid());
    for (const char *name : {"lbWaybillNo", "lbWaybillWbrId", "lbWaybillDate",
                             "lbWaybillObsoleteState", "lbWaybillConsignee"})
        QCOMPARE(label(name), QString());
    QCOMPARE(positions()->model()->rowCount(), 0);
    QCOMPARE(waybillActionsEnabled(), QList<bool>({false, false, false, false, false}));
    // Showing the acts needs no current waybill, so this action stays on while the other five go
    // off.
    QVERIFY(child<QAction>("aShowActs")->isEnabled());

    find->clear();
    QCOMPARE(shownIds().size(), all);
}

void TestInboxForm::reloadForgetsADeletedWaybill()
{
    QVERIFY(select(GuiSeed::NewWithLines));
    QCOMPARE(positions()->model()->rowCount(), 3);
    // Deleted directly in the database, without the form being told, so its list still shows the
    // row as current.
    QVERIFY(DbWaybillsController().deleteWaybill(GuiSeed::NewWithLines));
    // Until the list is read again, the gone row takes no act.
    FormSignals formSignals(m_form.get());
    m_rig->dialogs().queueAnswer(DialogSeam::Ok);
    // The action is still on for the gone row, so the refusal has to come from a check made when
    // it runs. The text is the one used for a waybill that is not incoming.
    child<QAction>("aCreateActConfirm")->trigger();
    verifyRefusal(ActWarning);
    QVERIFY(formSignals.emitted().isEmpty());

    QVERIFY(insertWaybill(LateWaybill, WaybillItem::Incoming, UtmStoredItem::LoadedFromUtm,
                          QStringLiteral("ПЗ-130")));

    // This call makes the form read its list again, dropping the deleted row and bringing in the
    // late one.
    m_form->waybillsLoaded(nullptr);
    const QList<int> ids = shownIds();
    QVERIFY(!ids.contains(GuiSeed::NewWithLines));
    // Id 130 is above the draft's 120, so the new waybill takes the top place.
    QCOMPARE(ids.first(), LateWaybill);
    for (const char *name : {"lbWaybillNo", "lbWaybillWbrId", "lbWaybillDate",
                             "lbWaybillObsoleteState", "lbWaybillConsignee"})
        QCOMPARE(label(name), QString());
    QCOMPARE(positions()->model()->rowCount(), 0);
    // The reload does not pick another row in place of the lost one, hence all five are off until
    // the next selection.
    QCOMPARE(waybillActionsEnabled(), QList<bool>({false, false, false, false, false}));
    QVERIFY(!child<QAction>("aShowMarks")->isEnabled());

    // The new row is a waybill like any other.
    QVERIFY(select(LateWaybill));
    QCOMPARE(label("lbWaybillNo"), QStringLiteral("ПЗ-130"));
    QCOMPARE(waybillActionsEnabled(), QList<bool>({true, true, true, true, true}));
}

// A list of several fetch blocks: the first rows show at once, the rest
// follow while the event loop turns, and once all are in the sort and the
// filter (typed before) cover every row, each listed once.
void TestInboxForm::longListShowsItsFirstRowsAndSortsAndFiltersThemAll()
{
    const int first = 1001;
    const int count = 1200;
    // Dates out of step with the ids, so the sort by id is not the order the
    // rows come in.
    QVERIFY(DbSql::exec(
        QStringLiteral(
            "with recursive n(id) as (select %1 union all select id + 1 from n where id < %2) "
            "insert into docs (id, id_client, wbr_id, identity, number, doc_date, id_doc_type, "
            "ship_date, id_shipper, id_consignee, id_supplier, srv_state, srv_state_date, "
            "consignee_name, utm_state, xml_version) "
            "select id, %3, 'TTN-' || id, id, 'ДЛ-' || id, "
            "date('2018-01-01', '+' || ((id * 37) % 300) || ' days'), 1, '2018-01-01', 1, 2, 1, "
            "0, '2018-01-01 09:00:00', 'ООО \"Тессарин\"', 4, 3 from n")
            .arg(first)
            .arg(first + count - 1)
            .arg(Settings::clientId())));
    // Taken before the list is read again, so it holds only the rows from before the insertion.
    const QList<int> before = shownIds();
    // The table model is asked directly, since it tells whether more blocks are to come; the rows
    // are still counted in the view's model.
    auto *source = m_form->findChild<WaybillsTableModel *>();
    QVERIFY(source);

    m_form->waybillsLoaded(nullptr);
    QVERIFY(!shownIds().isEmpty());
    // Proves that the test really covers a partly loaded list. If all rows came at once, the steps
    // below would show nothing about late ones.
    QVERIFY(source->canFetchMore());
    QVERIFY(shownIds().size() < before.size() + count);
    // "ДЛ-11" names the hundred waybills from 1100 to 1199 and none of the
    // seed; most come after the text is typed.
    child<QLineEdit>("leFind")->setText(QStringLiteral("дл-11"));
    // The remaining blocks arrive only while events are processed, so the wait has to keep the
    // event loop turning. A plain sleep would never see the end.
    QVERIFY(waitFor([source] { return !source->canFetchMore(); }, 60000));
    QList<int> expected;
    // Counted downwards because the list is still in its opening order, highest id first.
    for (int id = 1199; id >= 1100; --id)
        expected << id;
    QCOMPARE(shownIds(), expected);

    child<QLineEdit>("leFind")->clear();
    // The earlier rows plus 1200 new ones, sorted downwards: 2200 comes first, and the old rows
    // follow 1001.
    QList<int> all = before;
    for (int id = first; id < first + count; ++id)
        all << id;
    std::sort(all.begin(), all.end(), std::greater<int>());
    QCOMPARE(shownIds(), all);

    // By date, over every row.
    inbox()->sortByColumn(WaybillsTableModel::ColDate, Qt::AscendingOrder);
    const QAbstractItemModel *model = inbox()->model();
    QCOMPARE(model->rowCount(), all.size());
    // The row count already equals the expected one, so a set of the same size means that no
    // waybill is listed twice and none is left out.
    QSet<int> seen;
    QDate previous;
    for (int row = 0; row < model->rowCount(); ++row) {
        seen << model->index(row, 0).data().toInt();
        // Compared as dates and not as texts: "02.01.2018" sorts before "13.01.2017" as text.
        const QDate day = QDate::fromString(
            model->index(row, WaybillsTableModel::ColDate).data().toString(), "dd.MM.yyyy");
        QVERIFY(day.isValid());
        // The first row has no predecessor to compare with. Equal neighbours are allowed, since
        // several waybills share a date; a failure reports the row number.
        QVERIFY2(!previous.isValid() || previous <= day, qPrintable(QString::number(row)));
        previous = day;
    }
    QCOMPARE(seen.size(), all.size());
}

QTEST_MAIN(TestInboxForm)
#include "tst_inboxform.moc"
