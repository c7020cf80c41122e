/*
 * Drives the WaybillActs form against a seeded database and a fake UTM, and checks its list, its
 * resend action and the rows it leaves in the database. Before each test a fresh rig is built and
 * seven acts are added to one waybill; the test then opens the form and makes an act current by
 * its id. Results are read twice, from the model cells and straight from the acts table, so a
 * stale list and a wrong write show up separately. One test goes on to run a core exchange and
 * checks the posted file against its schema. The form lives on the rig, so it has to be opened
 * after the rig is seeded and dropped before the rig goes.
 */
#include "db/dbactscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaisschema.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "forms/columnwidths.h"
#include "forms/waybillacts.h"
#include "forms/waybillactstablemodel.h"
#include "records/utmstoreditem.h"

#include <QAction>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSignalSpy>
#include <QSqlRecord>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// The acts of NewWithLines: one per row, newest act date first, by the
// cases they stand for.
struct SeededAct
{
    int id;
    int type;
    const char *date;
    // Goes unchanged into acts.utm_state; the table below covers 0 to 5, plus -1 as a value
    // without a known state.
    int utmState;
};

// The order matters: listShowsEachAct compares rows by position, and the dates fall as the ids
// rise, so newest first means 301 to 307.
const SeededAct SeededActs[]
    = {{301, 1, "2017-01-20", 0},  {302, 3, "2017-01-19", 1}, {303, 10, "2017-01-18", 2},
       {304, 13, "2017-01-17", 3}, {305, 1, "2017-01-16", 4}, {306, 3, "2017-01-15", 5},
       {307, 1, "2017-01-14", -1}};
// The one seeded act with utm_state 3. Its type is 13, so the resend test has to change the type
// before the core can send it.
const int FailedAct = 304;

const QString Title = QStringLiteral("Повторная отправка акта");
const QString Queued = QStringLiteral("Акт поставлен в очередь на отправку в УТМ");
const QString NotQueued = QStringLiteral("Не удалось поставить акт в очередь на отправку в УТМ");

// Stops at the first insert that fails and returns false; init then prints the warnings logged by
// the core.
bool seedActs()
{
    // Type 13 is no act type the database knows (the program does not
    // enforce the references): the list must still show it.
    for (const SeededAct &act : SeededActs) {
        // QString::arg fills every occurrence of the lowest marker at once, so the id serves four
        // columns: act 304 gets guid 'guid-304', number '304' and comment 'акт 304'. The guid must
        // not be empty here, since act 302 in state 1 without one is shown as unconfirmed.
        if (!DbSql::exec(QStringLiteral("insert into acts (id, id_type, id_doc, guid, act_num, "
                                        "act_date, comment, srv_state, utm_state) values (%1, "
                                        "%2, %3, 'guid-%1', '%1', '%4', 'акт %1', 0, %5)")
                             .arg(act.id)
                             .arg(act.type)
                             .arg(GuiSeed::NewWithLines)
                             .arg(QLatin1String(act.date))
                             .arg(act.utmState)))
            return false;
    }
    // 302 one ticket; 303 two, the newer (higher id) with the later date.
    return DbSql::exec(QStringLiteral(
        "insert into act_tickets (id, id_act, id_conclusion, conclusion_date, comment) values "
        "(3021, 302, 1, '2017-01-21 10:05:00', 'Принят полностью'), "
        "(3031, 303, 2, '2017-01-20 08:00:00', 'Не принят'), "
        "(3032, 303, 1, '2017-01-22 09:30:00', 'Принят после исправления')"));
}

// A ball as the list gives it.
QImage ball(const QString &name)
{
    // The detour through QPixmap gives the expected image the same conversion as the decoration it
    // is compared with, which also comes out of a pixmap.
    return QPixmap::fromImage(QImage(":/images/" + name)).toImage();
}

// Reads the table and not the model, so it tells what was really stored. The state comes as text,
// for instance "3".
QString utmStateOf(int act)
{
    return DbSql::value(QStringLiteral("select utm_state from acts where id = %1").arg(act));
}

} // namespace

// The acts of a waybill: what the list shows of each act, its ticket and
// its UTM state, and the resend of a failed act, which queues it only
// while it is still failed and says so.
class TestWaybillActs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void headerOfTheWaybill_data();
    void headerOfTheWaybill();
    void listShowsEachAct();
    void resendOnlyOnAFailedAct();
    void resendQueuesTheActForTheCore();
    void resendThatChangesNothingIsReported_data();
    void resendThatChangesNothingIsReported();
    void resendWithoutCurrentRowChangesNothing();
    void unconfirmedActGoesAgainOnTheUsersWord();

private:
    template<typename T>
    T *child(const char *name) const
    {
        return namedChild<T>(m_form.get(), name);
    }
    QTableView *acts() const { return child<QTableView>("tvActs"); }
    QAction *resend() const { return child<QAction>("aResendToUtm"); }
    // The new form is built before reset() deletes the old one; a test that must not have two at
    // once resets m_form first.
    void open(int waybill) { m_form.reset(new WaybillActs(waybill)); }
    // Makes the act's row current as a click would; false when not listed.
    bool select(int act);
    QVariant cell(int act, int column, int role = Qt::DisplayRole) const;
    void verifyBox(DialogSeam::Icon icon, const QString &text) const;

    // Declared before the form, so that it is destroyed after it, the same order as in cleanup.
    std::unique_ptr<GuiRig> m_rig;
    std::unique_ptr<WaybillActs> m_form;
};

void TestWaybillActs::init()
{
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    QVERIFY(GuiSeed::seed(*m_rig));
    QVERIFY2(seedActs(), qPrintable(m_rig->core().log().warnings().join("\n")));
}

// The form goes first, while the rig it works on still exists. The list of unexpected dialogs
// belongs to the rig and is read before that is deleted. The check comes last because a failing
// QVERIFY returns at once and would leave the rig behind.
void TestWaybillActs::cleanup()
{
    m_form.reset();
    const bool foreseen = !m_rig || m_rig->dialogs().unexpected().isEmpty();
    m_rig.reset();
    QVERIFY(foreseen);
}

// Looks the id up in the model, as the view hides that column. The current index is set on the
// number column.
bool TestWaybillActs::select(int act)
{
    const QAbstractItemModel *model = acts()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, WaybillActsTableModel::ColId).data().toInt() == act) {
            acts()->setCurrentIndex(model->index(row, WaybillActsTableModel::ColNumber));
            return true;
        }
    }
    return false;
}

QVariant TestWaybillActs::cell(int act, int column, int role) const
{
    const QAbstractItemModel *model = acts()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, WaybillActsTableModel::ColId).data().toInt() == act)
            return model->index(row, column).data(role);
    }
    // A missing act gives a readable text instead of an empty value, so a failed comparison names
    // the act, for instance "no act 304".
    return QStringLiteral("no act %1").arg(act);
}

// Expects exactly one dialog since the rig was built, so it suits tests that raise a single box. A
// failed comparison returns from this helper only; the calling test is marked as failed but runs
// on.
void TestWaybillActs::verifyBox(DialogSeam::Icon icon, const QString &text) const
{
    QCOMPARE(m_rig->dialogs().count(), 1);
    const AutoAnswerDialogs::Request box = m_rig->dialogs().last();
    QCOMPARE(box.kind, AutoAnswerDialogs::MessageBoxRequest);
    QCOMPARE(box.icon, icon);
    QCOMPARE(box.title, Title);
    QCOMPARE(box.text, text);
    QCOMPARE(box.buttons, DialogSeam::StandardButtons(DialogSeam::Ok));
    QCOMPARE(box.parent, static_cast<QObject *>(m_form.get()));
}

void TestWaybillActs::headerOfTheWaybill_data()
{
    QTest::addColumn<int>("waybill");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("lastTicket");
    QTest::addColumn<int>("rows");

    QTest::newRow("newest of two tickets")
        << int(GuiSeed::AcceptedByTicket)
        << QStringLiteral("Акты для накладной ВТ-105 от 31.12.2016")
        << QStringLiteral("Накладная ВТ-105 от 31.12.2016")
        << QStringLiteral("Накладная проведена, решение от 02.01.2017 10:00") << 1;
    QTest::newRow("no ticket") << int(GuiSeed::NewWithLines)
                               << QStringLiteral("Акты для накладной ВТ-110 от 12.01.2017")
                               << QStringLiteral("Накладная ВТ-110 от 12.01.2017") << QString()
                               << 7;
    // No waybill has this id: number and date stay empty, which leaves the fixed words with their
    // spaces, and the list has no rows.
    QTest::newRow("unknown waybill") << 9999 << QStringLiteral("Акты для накладной  от ")
                                     << QStringLiteral("Накладная  от ") << QString() << 0;
}

void TestWaybillActs::headerOfTheWaybill()
{
    QFETCH(int, waybill);
    QFETCH(QString, title);
    QFETCH(QString, header);
    QFETCH(QString, lastTicket);
    QFETCH(int, rows);

    open(waybill);
    QCOMPARE(m_form->windowTitle(), title);
    QCOMPARE(child<QLabel>("lbHeader")->text(), header);
    QCOMPARE(child<QLabel>("lbLastTicket")->text(), lastTicket);
    QCOMPARE(acts()->model()->rowCount(), rows);
    // Holds for the waybill with the failed act too: just after opening no row is current, so
    // there is nothing to resend.
    QVERIFY(!resend()->isEnabled());
}

void TestWaybillActs::listShowsEachAct()
{
    open(GuiSeed::NewWithLines);
    QAbstractItemModel *model = acts()->model();
    GuiSeed::testModel(model);

    QCOMPARE(model->columnCount(), 10);
    QCOMPARE(model->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Решение"));
    // Row headers count from one, so section 2 reads "3".
    QCOMPARE(model->headerData(2, Qt::Vertical).toString(), QStringLiteral("3"));
    QVERIFY(!model->headerData(6, Qt::Horizontal, Qt::ToolTipRole).isValid());
    QList<int> hidden;
    for (int column = 0; column < model->columnCount(); ++column) {
        if (acts()->isColumnHidden(column))
            hidden << column;
    }
    QCOMPARE(hidden, QList<int>({0, 2, 7, 8}));
    QCOMPARE(acts()->columnWidth(1), ColumnWidths(acts()).width(1, 130));
    QCOMPARE(acts()->columnWidth(9), ColumnWidths(acts()).width(9, 40));
    QVERIFY(acts()->verticalHeader()->isHidden());
    QCOMPARE(child<QToolButton>("tbResend")->defaultAction(), resend());

    // Newest act date first.
    QList<int> shown;
    for (int row = 0; row < model->rowCount(); ++row)
        shown << model->index(row, 0).data().toInt();
    QCOMPARE(shown, QList<int>({301, 302, 303, 304, 305, 306, 307}));

    // The three lists run parallel to the rows. Index 3 is act 304: unknown type 13, state 3 with
    // its error text, and the red ball.
    const QStringList types{"подтверждение", "расхождение", "отзыв акта",   "<неизвестный тип>",
                            "подтверждение", "расхождение", "подтверждение"};
    const QStringList toolTips{"Ожидает отправки в УТМ", "Отправлен в УТМ", "Обработан в УТМ",
                               "Ошибка отправки в УТМ",  "Загружен из УТМ", "Черновик",
                               "Статус не определен"};
    // An empty name means that no icon is expected, as for states 4, 5 and -1.
    const QStringList balls{"ball_grey", "ball_grey", "ball_green", "ball_red", "", "", ""};
    for (int i = 0; i < shown.size(); ++i) {
        const int act = shown.at(i);
        QCOMPARE(cell(act, 1).toString(), types.at(i));
        QCOMPARE(cell(act, 1, Qt::ToolTipRole).toString(), types.at(i));
        // The state column has no text; the state is told by the icon and the tooltip alone.
        QCOMPARE(cell(act, 9).toString(), QString());
        QCOMPARE(cell(act, 9, Qt::ToolTipRole).toString(), toolTips.at(i));
        // Hides the outer list of ids until the end of the loop body, so the act id has to be read
        // before this line.
        const QPixmap shown = qvariant_cast<QPixmap>(cell(act, 9, Qt::DecorationRole));
        QVERIFY2(shown.isNull() == balls.at(i).isEmpty(), qPrintable(QString::number(act)));
        if (!shown.isNull())
            QCOMPARE(shown.toImage(), ball(balls.at(i)));
        QVERIFY(!cell(act, 3, Qt::DecorationRole).isValid());
    }
    QCOMPARE(cell(304, 3).toString(), QStringLiteral("304"));
    QCOMPARE(cell(304, 3, Qt::ToolTipRole).toString(), QStringLiteral("304"));
    QCOMPARE(cell(304, 4).toString(), QStringLiteral("17.01.2017"));
    QCOMPARE(cell(304, 4, Qt::ToolTipRole).toString(), QStringLiteral("17.01.2017"));
    QCOMPARE(cell(304, 5).toString(), QStringLiteral("акт 304"));

    // The answer: none, one ticket, the newest of two.
    QCOMPARE(cell(301, 6).toString(), QStringLiteral("нет"));
    QVERIFY(cell(301, 6, Qt::ToolTipRole).toString().isEmpty());
    QCOMPARE(cell(302, 6).toString(), QStringLiteral("принят, 21.01.2017 10:05"));
    QCOMPARE(cell(302, 6, Qt::ToolTipRole).toString(), QStringLiteral("Принят полностью"));
    // Ticket 3032 is shown; the refusal in 3031, two days older, does not appear.
    QCOMPARE(cell(303, 6).toString(), QStringLiteral("принят, 22.01.2017 09:30"));
    QCOMPARE(cell(303, 6, Qt::ToolTipRole).toString(), QStringLiteral("Принят после исправления"));
    QCOMPARE(cell(303, 8).toString(), QStringLiteral("Принят после исправления"));
}

void TestWaybillActs::resendOnlyOnAFailedAct()
{
    open(GuiSeed::NewWithLines);
    for (const SeededAct &act : SeededActs) {
        QVERIFY(select(act.id));
        QCOMPARE(resend()->isEnabled(), act.id == FailedAct);
    }
    // The loop ended on act 307, so the failed act is made current again to see the button follow
    // its action.
    QVERIFY(select(FailedAct));
    QVERIFY(child<QToolButton>("tbResend")->isEnabled());
}

void TestWaybillActs::resendQueuesTheActForTheCore()
{
    // Gives all acts one old stamp, so that any row written later stands out by its date.
    DbSql::exec("update acts set utm_state_date = '2017-01-01 00:00:00'");
    open(GuiSeed::NewWithLines);
    QVERIFY(select(FailedAct));
    // The type of a confirmation: the core sends nothing else on a waybill.
    QVERIFY(
        DbSql::exec(QStringLiteral("update acts set id_type = 1 where id = %1").arg(FailedAct)));
    // The answer has to be queued beforehand, because the box is raised and answered within
    // click().
    m_rig->dialogs().queueAnswer(DialogSeam::Ok);
    child<QToolButton>("tbResend")->click();

    verifyBox(DialogSeam::Information, Queued);
    QCOMPARE(utmStateOf(FailedAct), QStringLiteral("0"));
    const QDateTime stamp = QDateTime::fromString(
        DbSql::value(
            QStringLiteral("select utm_state_date from acts where id = %1").arg(FailedAct)),
        QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QVERIFY(stamp.isValid());
    QVERIFY(stamp.date().year() > 2017);
    // Only the resent act got a new stamp. ISO dates sort as text, so the plain comparison is
    // enough.
    QCOMPARE(DbSql::value("select count(*) from acts where utm_state_date > '2017-01-01 00:00:00'"),
             QStringLiteral("1"));
    QCOMPARE(cell(FailedAct, 9, Qt::ToolTipRole).toString(),
             QStringLiteral("Ожидает отправки в УТМ"));
    QVERIFY(!resend()->isEnabled());

    // The core's next exchange with the UTM sends it. Act 301 (state 0 too,
    // lower id) goes first: take it out of the way.
    QVERIFY(DbSql::exec("update acts set utm_state = 4 where id = 301"));
    TessarinCore *core = m_rig->core().core();
    QVERIFY(core);
    // Drops earlier requests, so that a post found below comes from this session.
    m_rig->utm().clearRequests();
    QVERIFY(QMetaObject::invokeMethod(core, "utmSession"));
    const FakeUtm::Request *posted = nullptr;
    // Kept in a local list because posted points into it and is used after the loop.
    const QList<FakeUtm::Request> requests = m_rig->utm().requests();
    for (const FakeUtm::Request &request : requests) {
        if (request.path == QStringLiteral("/opt/in/WayBillAct_v3"))
            posted = &request;
    }
    QVERIFY(posted);
    const FakeUtm::Part *file = posted->part(QStringLiteral("xml_file"));
    QVERIFY(file);
    const QString complaints
        = EgaisSchema::validate(file->content, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    QCOMPARE(utmStateOf(FailedAct), QStringLiteral("2"));

    m_form.reset();
    open(GuiSeed::NewWithLines);
    QCOMPARE(cell(FailedAct, 9, Qt::ToolTipRole).toString(), QStringLiteral("Обработан в УТМ"));
    QCOMPARE(qvariant_cast<QPixmap>(cell(FailedAct, 9, Qt::DecorationRole)).toImage(),
             ball("ball_green"));
}

void TestWaybillActs::resendThatChangesNothingIsReported_data()
{
    QTest::addColumn<QString>("behind"); // run after the window read the list
    QTest::addColumn<QString>("state");

    // The trigger aborts each update of acts, so the stored state stays 3.
    QTest::newRow("update refused")
        << QStringLiteral("create trigger refuse before update on acts begin "
                          "select raise(abort, 'no changes'); end")
        << QStringLiteral("3");
    // The list still shows state 3 while the database already holds 2, so the act no longer
    // qualifies for a resend.
    QTest::newRow("sent meanwhile")
        << QStringLiteral("update acts set utm_state = 2 where id = %1").arg(FailedAct)
        << QStringLiteral("2");
}

void TestWaybillActs::resendThatChangesNothingIsReported()
{
    QFETCH(QString, behind);
    QFETCH(QString, state);

    open(GuiSeed::NewWithLines);
    QVERIFY(select(FailedAct));
    QVERIFY(resend()->isEnabled());
    QVERIFY(DbSql::exec(behind));
    m_rig->dialogs().queueAnswer(DialogSeam::Ok);
    resend()->trigger();

    verifyBox(DialogSeam::Warning, NotQueued);
    QCOMPARE(utmStateOf(FailedAct), state);
    // Read again: the row shows what the database holds.
    QCOMPARE(cell(FailedAct, 9, Qt::ToolTipRole).toString(),
             WaybillActsTableModel::utmStateText(state.toInt()));
    // True in both cases: even when the refused update leaves the act in state 3, the action is
    // off after the list is read again.
    QVERIFY(!resend()->isEnabled());
}

void TestWaybillActs::resendWithoutCurrentRowChangesNothing()
{
    open(GuiSeed::NewWithLines);
    QVERIFY(!acts()->currentIndex().isValid());
    // State and stamp are joined into one text per act. Without coalesce a null stamp would make
    // the whole text null and hide the state.
    const QStringList before
        = DbSql::rows("select utm_state || coalesce(utm_state_date, '') from acts");
    resend()->trigger();
    QCOMPARE(m_rig->dialogs().count(), 0);
    QCOMPARE(DbSql::rows("select utm_state || coalesce(utm_state_date, '') from acts"), before);
}

// Marked as sent before its POST, without the guid the UTM's acceptance
// stores: shown so, and sent again only through the form controller, which
// asks the user first.
void TestWaybillActs::unconfirmedActGoesAgainOnTheUsersWord()
{
    const int sent = 302;
    // Act 302 is in state 1; with its guid it shows as sent with a grey ball and no resend.
    // Emptying the guid alone makes it unconfirmed.
    QVERIFY(DbSql::exec(QStringLiteral("update acts set guid = '' where id = %1").arg(sent)));
    open(GuiSeed::NewWithLines);
    QCOMPARE(cell(sent, 9, Qt::ToolTipRole).toString(), QStringLiteral("Отправка не подтверждена"));
    QCOMPARE(qvariant_cast<QPixmap>(cell(sent, 9, Qt::DecorationRole)).toImage(),
             ball("ball_yellow"));
    QVERIFY(select(sent));
    QVERIFY(resend()->isEnabled());
    // The spy must be connected before the trigger, or it would miss the signal.
    QSignalSpy asked(m_form.get(), &WaybillActs::needResendAct);

    resend()->trigger();

    QCOMPARE(asked.count(), 1);
    QCOMPARE(asked.first().first().toUInt(), quint32(sent));
    // The form only emits the request with the act's id: it shows no box itself and leaves the
    // state at 1.
    QCOMPARE(m_rig->dialogs().count(), 0);
    QCOMPARE(utmStateOf(sent), QStringLiteral("1"));
}

QTEST_MAIN(TestWaybillActs)
#include "tst_waybillacts.moc"
