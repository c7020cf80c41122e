/*
 * Checks the table model that lists all acts: row order, kind texts, state colours and icons,
 * tooltips and filtering. initTestCase seeds a database, adds one act for each kind from 1 to 13
 * and nine for special states, then loads a single model that all the tests share. Data rows name
 * an act by id and the tests read it through cell, which looks up the row each time, so they hold
 * no row numbers. Because the model and database are shared, a test that narrows the list has to
 * reload it in full, and the test that adds 300 acts is declared last.
 */
#include "fixtures/dbsql.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "forms/actstablemodel.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSortFilterProxyModel>
#include <QSqlRecord>
#include <QtTest>

#include <memory>

namespace {

// Acts added to the seeded ones, by the case each stands for.
enum ExtraAct : int {
    // The added acts share one date, so the list sorts them by id. PlainComment has the highest id
    // and is therefore expected as the last row; an act with a greater id would change that check
    // as well as the count.
    FirstKind = 401, // 401 to 413: kinds 1 to 13 received from the UTM, one server state each
    DraftWithTicket = 430, // UTM draft, though a ticket accepts it
    NewWithTicket = 431, // waiting for the UTM, though a ticket accepts it
    SendFailed = 432,
    DeclinedWriteOff = 433, // stock act rejected by EGAIS
    AcceptanceInWork = 434, // at the UTM, no ticket yet
    AcceptedThenRejected = 435, // older ticket accepts, newer rejects
    RejectedThenAccepted = 436, // older ticket rejects, newer accepts
    PlainComment = 437
};
// Marked as sent, no guid: what the UTM answered never stored.
const int Unconfirmed = 429;

// The server state of each kind's act, in kind order: every known state and
// an unknown one.
const int KindServerStates[] = {0, 1, 2, 3, 4, 11, 12, 14, 15, 99, 100, 7, 0};

// Inserts one act whose id also makes its guid and number: 401 gets 'guid-401' and '401'. srvId
// goes into the statement without quotes, so the default text becomes an SQL null and a string of
// digits becomes a number. A comment left out is stored as an empty string, since its place is
// inside quotes.
bool addAct(int id, int type, int utmState, int srvState = 0, const QString &comment = QString(),
            const QString &srvId = QStringLiteral("null"))
{
    return DbSql::exec(
        QStringLiteral("insert into acts (id, id_type, id_doc, guid, act_num, act_date, comment, "
                       "srv_state, srv_state_date, srv_id, utm_state) values (%1, %2, null, "
                       "'guid-%1', '%1', '2017-02-01', '%3', %4, '2017-02-01 09:30:00', %5, %6)")
            .arg(id)
            .arg(type)
            .arg(comment)
            .arg(srvState)
            .arg(srvId)
            .arg(utmState));
}

// Adds a ticket to an act; conclusion 1 accepts and 2 rejects. Every ticket gets the same
// conclusion_date, so where an act has two, only the id tells which is newer.
bool addTicket(int id, int actId, int conclusion, const QString &comment)
{
    return DbSql::exec(QStringLiteral("insert into act_tickets (id, id_act, id_conclusion, "
                                      "conclusion_date, comment) values (%1, %2, %3, "
                                      "'2017-02-02 10:00:00', '%4')")
                           .arg(id)
                           .arg(actId)
                           .arg(conclusion)
                           .arg(comment));
}

// Loads the expected icon by the same route as the model's, through a QPixmap and back. The pixmap
// may change the pixel format, and images of different formats can compare as unequal even when
// they look the same.
QImage iconImage(const QString &path)
{
    return QPixmap::fromImage(QImage(path)).toImage();
}

// The server's stamp of the seed, shown in local time.
QString stampShown(const QString &utc)
{
    // fromString yields a local time, so setTimeSpec first relabels the same digits as UTC and
    // toLocalTime then shifts them. In a zone three hours ahead of UTC, 09:30:00 comes out as
    // 12:30:00, so the expected text fits whatever zone the test runs in.
    QDateTime stamp = QDateTime::fromString(utc, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    stamp.setTimeSpec(Qt::UTC);
    return stamp.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

} // namespace

// The list of all acts over the seeded database and acts added to it: the
// kinds and states it lists and how it shows each of them.
class TestActsTableModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void listsEveryActOrOneKind();
    void kindTexts_data();
    void kindTexts();
    void acceptanceState_data();
    void acceptanceState();
    void serverState_data();
    void serverState();
    void utmBall_data();
    void utmBall();
    void reasonWaybillAndDateCells();
    void filterSeesEveryOneOfManyActs();

private:
    int rowOf(int actId) const;
    QVariant cell(int actId, int column, int role = Qt::DisplayRole) const;

    std::unique_ptr<GuiRig> m_rig;
    std::unique_ptr<ActsTableModel> m_model;
};

void TestActsTableModel::initTestCase()
{
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    QVERIFY(GuiSeed::seed(*m_rig));

    // Kind 1 becomes act 401 with server state 0 and server id 5401; kind 11 becomes act 411 with
    // state 100 and no server id. All thirteen have UTM state 4, received.
    for (int kind = 1; kind <= 13; ++kind) {
        const int id = FirstKind + kind - 1;
        const int srvState = KindServerStates[kind - 1];
        // A draft was never on the server: no server id.
        QVERIFY(addAct(id, kind, 4, srvState, QString(),
                       srvState == 100 ? QStringLiteral("null") : QString::number(5000 + id)));
    }
    // The third argument is the UTM state, with the numbers that utmBall_data names: 0 new, 1
    // sent, 2 processed, 3 failed, 4 received, 5 draft.
    QVERIFY(addAct(DraftWithTicket, 1, 5));
    QVERIFY(addTicket(4301, DraftWithTicket, 1, "Принят"));
    QVERIFY(addAct(NewWithTicket, 4, 0));
    QVERIFY(addTicket(4311, NewWithTicket, 1, "Принят"));
    QVERIFY(addAct(SendFailed, 1, 3));
    QVERIFY(addAct(DeclinedWriteOff, 5, 2));
    QVERIFY(addTicket(4331, DeclinedWriteOff, 2, "Нет такой справки"));
    QVERIFY(addAct(AcceptanceInWork, 1, 2));
    QVERIFY(addAct(AcceptedThenRejected, 1, 2));
    // With equal dates, ticket 4352 is the newer one because its id is greater; the next act has
    // the same pair in reverse, so neither conclusion can win by its kind alone.
    QVERIFY(addTicket(4351, AcceptedThenRejected, 1, "Принят"));
    QVERIFY(addTicket(4352, AcceptedThenRejected, 2, "Отклонён повторно"));
    QVERIFY(addAct(RejectedThenAccepted, 1, 2));
    QVERIFY(addTicket(4361, RejectedThenAccepted, 2, "Отклонён"));
    QVERIFY(addTicket(4362, RejectedThenAccepted, 1, "Принят после исправления"));
    QVERIFY(addAct(PlainComment, 5, 5, 100, "xyz"));
    // addAct always writes a guid, so the empty one that marks an unconfirmed sending needs the
    // update below.
    QVERIFY(addAct(Unconfirmed, 4, 1, 100));
    QVERIFY(
        DbSql::exec(QStringLiteral("update acts set guid = '' where id = %1").arg(Unconfirmed)));

    m_model.reset(new ActsTableModel);
    GuiSeed::testModel(m_model.get());
    // The model is loaded only after all the acts and tickets are stored; what a test adds later
    // is seen after another reload.
    m_model->reload();
}

void TestActsTableModel::cleanupTestCase()
{
    // The model goes before the rig, so that it does not outlive the database it reads.
    m_model.reset();
    m_rig.reset();
}

// Finds an act by the id field of each record and gives -1 when it is not listed.
int TestActsTableModel::rowOf(int actId) const
{
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->record(row).value("id").toInt() == actId)
            return row;
    }
    return -1;
}

QVariant TestActsTableModel::cell(int actId, int column, int role) const
{
    const int row = rowOf(actId);
    // The text names the absent act in the failure message. It is also a valid variant, so the
    // checks that a cell holds nothing fail too, instead of passing because the act is missing.
    if (row < 0)
        return QStringLiteral("no act %1").arg(actId);
    return m_model->data(m_model->index(row, column), role);
}

void TestActsTableModel::listsEveryActOrOneKind()
{
    QList<int> ids;
    for (int row = 0; row < m_model->rowCount(); ++row)
        ids << m_model->data(m_model->index(row, 0)).toInt();
    // By act date, then id.
    QCOMPARE(ids.mid(0, 8),
             (QList<int>{GuiSeed::DiscrepancyAct, GuiSeed::RejectionActId, GuiSeed::AcceptanceActId,
                         GuiSeed::OlderRejectionAct, GuiSeed::NewerAcceptanceAct,
                         GuiSeed::ChargeOnAct, GuiSeed::WriteOffAct, FirstKind}));
    // Seven seeded acts, thirteen kinds and nine special acts, ids 429 to 437, make 29.
    QCOMPARE(ids.size(), 7 + 13 + 9);
    QCOMPARE(ids.last(), int(PlainComment));

    QCOMPARE(m_model->columnCount(), 19);
    QCOMPARE(m_model->headerData(7, Qt::Horizontal).toString(), QString());
    QCOMPARE(m_model->headerData(14, Qt::Horizontal).toString(), QStringLiteral("Статус"));
    QCOMPARE(m_model->headerData(16, Qt::Horizontal).toString(), QStringLiteral("WbrID накл. "));
    QCOMPARE(m_model->headerData(18, Qt::Horizontal).toString(), QStringLiteral("Дата накл."));
    // Row headers count from 1, so row index 2 is titled 3.
    QCOMPARE(m_model->headerData(2, Qt::Vertical).toString(), QStringLiteral("3"));
    QVERIFY(!m_model->headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
    // Beyond the titled columns, by name.
    QCOMPARE(m_model->record(rowOf(GuiSeed::ChargeOnAct)).value("reg_id").toString(),
             QStringLiteral("ACT-REG-206"));
    // The record holds more fields than the 19 columns, and these can be read by name only through
    // record.
    QVERIFY(m_model->record(0).contains("reg_id_parent"));

    // Only kind 5 is listed now: the seeded write-off, then 405, 433 and 437, which initTestCase
    // stored with that kind. The order by date and id stays the same as in the full list.
    m_model->reload(5);
    QList<int> writeOffs;
    for (int row = 0; row < m_model->rowCount(); ++row)
        writeOffs << m_model->record(row).value("id").toInt();
    QCOMPARE(writeOffs,
             (QList<int>{GuiSeed::WriteOffAct, FirstKind + 4, DeclinedWriteOff, PlainComment}));
    // Without a kind the whole list comes back. The later tests need this, since they look up acts
    // of other kinds in the same model.
    m_model->reload();
    QCOMPARE(m_model->rowCount(), ids.size());
}

void TestActsTableModel::kindTexts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    const QStringList texts{"Подтверждение",
                            "Отказ",
                            "Расхождение",
                            "Пост. на баланс",
                            "Списание",
                            "Пост. на баланс в ТЗ",
                            "Списание из ТЗ",
                            "Передача в ТЗ",
                            "Возврат из ТЗ",
                            "Распроведение",
                            "Фиксация ШК",
                            "Отмена фиксации ШК",
                            "13"};
    // The text at index kind - 1 belongs to that kind. Kind 13 has no text of its own, so its
    // number is expected.
    for (int kind = 1; kind <= texts.size(); ++kind)
        QTest::addRow("kind %d", kind) << kind << texts.at(kind - 1);
}

void TestActsTableModel::kindTexts()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    const int id = FirstKind + kind - 1;
    QCOMPARE(cell(id, 1).toString(), text);
    QCOMPARE(cell(id, 1, Qt::ToolTipRole).toString(), QStringLiteral("ID: %1").arg(id));
    // Other roles give the stored kind.
    QCOMPARE(cell(id, 1, Qt::EditRole).toInt(), kind);
}

void TestActsTableModel::acceptanceState_data()
{
    QTest::addColumn<int>("actId");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QString>("ticket");

    // Draft, new and failed acts get their text and colour from the UTM state alone, even when a
    // ticket exists. For the others the newest ticket decides, and without one the act counts as
    // in work. The tooltip is the ticket's comment in either case, so a draft can still show that
    // it was accepted.
    const QColor grey(220, 220, 220), yellow(237, 255, 162), green(145, 186, 96),
        brown(203, 146, 127), red(0xCB, 0x5E, 0x5E);
    // The cast is needed because Qt Test requires a value of exactly the column's type, and an
    // enumerator has the type of its enum.
    QTest::newRow("UTM draft, whatever its ticket")
        << int(DraftWithTicket) << "черновик" << grey << "Принят";
    QTest::newRow("stock draft without ticket")
        << int(GuiSeed::WriteOffAct) << "черновик" << grey << "";
    QTest::newRow("waiting for the UTM") << int(NewWithTicket) << "новый" << grey << "Принят";
    QTest::newRow("sending failed") << int(SendFailed) << "ошибка отправки" << red << "";
    // An accepted stock act has a different word from an accepted acceptance, while the colour is
    // the same.
    QTest::newRow("charge-on accepted")
        << int(GuiSeed::ChargeOnAct) << "проведен" << green << "Акт принят";
    QTest::newRow("acceptance accepted")
        << int(GuiSeed::NewerAcceptanceAct) << "принят" << green << "Акт принят";
    QTest::newRow("rejection rejected")
        << int(GuiSeed::RejectionActId) << "отказ" << brown << "Акт не принят";
    QTest::newRow("write-off declined")
        << int(DeclinedWriteOff) << "отказ" << brown << "Нет такой справки";
    QTest::newRow("at the UTM without ticket")
        << int(AcceptanceInWork) << "в работе" << yellow << "";
    QTest::newRow("sent, no ticket") << int(GuiSeed::AcceptanceActId) << "в работе" << yellow << "";
    // The row above is in UTM state 1 as well; what sets this act apart is its empty guid.
    QTest::newRow("sending not confirmed")
        << int(Unconfirmed) << "отправка не подтверждена" << QColor(240, 176, 96) << "";
    QTest::newRow("received from the UTM") << int(FirstKind) << "в работе" << yellow << "";
    // The newest ticket decides, and its comment is shown.
    QTest::newRow("accepted, then rejected")
        << int(AcceptedThenRejected) << "отказ" << brown << "Отклонён повторно";
    QTest::newRow("rejected, then accepted")
        << int(RejectedThenAccepted) << "принят" << green << "Принят после исправления";
}

void TestActsTableModel::acceptanceState()
{
    QFETCH(int, actId);
    QFETCH(QString, state);
    QFETCH(QColor, background);
    QFETCH(QString, ticket);
    QCOMPARE(cell(actId, 14).toString(), state);
    QCOMPARE(cell(actId, 14, Qt::BackgroundRole).value<QColor>(), background);
    QCOMPARE(cell(actId, 14, Qt::ToolTipRole).toString(), ticket);
}

void TestActsTableModel::serverState_data()
{
    QTest::addColumn<int>("actId");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("serverId");

    // Entry n describes act 401 + n in the order of KindServerStates: entry 2 is act 403 with
    // state 2 and server id 5403. The empty last pair is for the unknown state 7. There are twelve
    // entries, so act 413, which repeats state 0, has no row here.
    const QList<QPair<QString, QString>> states{{":/images/clock", "Ожидает отправки на сервер"},
                                                {":/images/sync_green", "Обработан на сервере"},
                                                {":/images/sync_red", "Ошибка загрузки"},
                                                {":/images/sync_white", "Получен на сервере"},
                                                {":/images/sync_white", "Отправлен на сервер"},
                                                {":/images/sync_blue_yellow", "Получен с сервера"},
                                                {":/images/sync_blue_warn", "Ошибка обработки"},
                                                {":/images/sync_blue_yellow", "Отправлен в УТМ"},
                                                {":/images/sync_blue_green", "Обработан в УТМ"},
                                                {":/images/clock", "Не готов к отправке"},
                                                {":/images/edit", "Черновик"},
                                                {"", ""}};
    for (int n = 0; n < states.size(); ++n) {
        const int id = FirstKind + n;
        QTest::addRow("state %d", KindServerStates[n])
            << id << states.at(n).first << states.at(n).second
            << (KindServerStates[n] == 100 ? QString() : QString::number(5000 + id));
    }
}

void TestActsTableModel::serverState()
{
    QFETCH(int, actId);
    QFETCH(QString, icon);
    QFETCH(QString, text);
    QFETCH(QString, serverId);
    const QPixmap shown = qvariant_cast<QPixmap>(cell(actId, 7, Qt::DecorationRole));
    if (icon.isEmpty()) {
        QVERIFY(shown.isNull());
    } else {
        // This comes before the comparison because two null images are equal, and an icon that
        // failed to load on both sides would match.
        QVERIFY(!shown.isNull());
        QCOMPARE(shown.toImage(), iconImage(icon));
    }
    // The tip has three lines even when a part is empty: for act 412, with the unknown state, it
    // is the stamp, a blank line and 5412. The three-argument arg fills all places in one pass, so
    // no inserted text is taken for a place mark.
    QCOMPARE(
        cell(actId, 7, Qt::ToolTipRole).toString(),
        QStringLiteral("%1\r\n%2\r\n%3").arg(stampShown("2017-02-01 09:30:00"), text, serverId));
    // The column shows only an icon; a display value would be drawn beside it.
    QVERIFY(!cell(actId, 7).isValid());
}

void TestActsTableModel::utmBall_data()
{
    QTest::addColumn<int>("actId");
    QTest::addColumn<QString>("icon");
    QTest::newRow("0 new") << int(NewWithTicket) << ":/images/clock";
    QTest::newRow("1 sent") << int(GuiSeed::AcceptanceActId) << ":/images/ball_yellow";
    QTest::newRow("2 processed") << int(GuiSeed::ChargeOnAct) << ":/images/ball_green";
    QTest::newRow("3 failed") << int(SendFailed) << ":/images/ball_red";
    // Received acts and drafts share the grey ball; the text in column 14 tells them apart.
    QTest::newRow("4 received") << int(FirstKind) << ":/images/ball_grey";
    QTest::newRow("5 draft") << int(GuiSeed::WriteOffAct) << ":/images/ball_grey";
}

void TestActsTableModel::utmBall()
{
    QFETCH(int, actId);
    QFETCH(QString, icon);
    QCOMPARE(qvariant_cast<QPixmap>(cell(actId, 12, Qt::DecorationRole)).toImage(),
             iconImage(icon));
    QVERIFY(!cell(actId, 12).isValid());
    QVERIFY(!cell(actId, 12, Qt::ToolTipRole).isValid());
}

void TestActsTableModel::reasonWaybillAndDateCells()
{
    // Reason and free text split at the first bar.
    QCOMPARE(cell(GuiSeed::WriteOffAct, 6).toString(), QStringLiteral("Порча"));
    QCOMPARE(cell(GuiSeed::WriteOffAct, 6, Qt::ToolTipRole).toString(), QStringLiteral("бой"));
    // A comment without a bar is not split: the cell and the tooltip both give the whole text.
    QCOMPARE(cell(PlainComment, 6).toString(), QStringLiteral("xyz"));
    QCOMPARE(cell(PlainComment, 6, Qt::ToolTipRole).toString(), QStringLiteral("xyz"));

    // The waybill: its registration id, its number and date on hovering.
    QCOMPARE(cell(GuiSeed::RejectionActId, 2).toString(), QStringLiteral("TTN-0000000107"));
    QCOMPARE(cell(GuiSeed::RejectionActId, 2, Qt::ToolTipRole).toString(),
             QStringLiteral("Накладная №ВТ-107 от 08.01.2017"));
    QCOMPARE(cell(GuiSeed::RejectionActId, 17).toString(), QStringLiteral("ВТ-107"));
    // A stock act has none.
    QCOMPARE(cell(GuiSeed::ChargeOnAct, 2).toString(), QString());
    // The tip keeps its fixed words when the act has no waybill, and only the number and the date
    // are left blank.
    QCOMPARE(cell(GuiSeed::ChargeOnAct, 2, Qt::ToolTipRole).toString(),
             QStringLiteral("Накладная № от "));

    QCOMPARE(cell(GuiSeed::ChargeOnAct, 5).toString(), QStringLiteral("14.01.2017"));
    // 132 is Qt::AlignCenter, the sum of AlignVCenter (128) and AlignHCenter (4).
    QCOMPARE(cell(GuiSeed::ChargeOnAct, 5, Qt::TextAlignmentRole).toInt(), 132);
    // Sorting needs the date itself: as text, 14.01.2017 would come after 02.02.2017, because the
    // day is compared first.
    QCOMPARE(cell(GuiSeed::ChargeOnAct, 5, ActsTableModel::SortRole).toDate(), QDate(2017, 1, 14));
    QVERIFY(!cell(GuiSeed::ChargeOnAct, 5, Qt::ToolTipRole).isValid());
    QCOMPARE(cell(GuiSeed::ChargeOnAct, 3).toString(), QStringLiteral("12345_206"));
    QVERIFY(!cell(GuiSeed::ChargeOnAct, 3, Qt::ToolTipRole).isValid());
}

void TestActsTableModel::filterSeesEveryOneOfManyActs()
{
    // More acts than a query model holds before it fetches more: the last
    // rows (the newest dates) are the ones a lazy model leaves out.
    QVERIFY(DbSql::exec("begin"));
    // Ids run from 1000 to 1299 and dates from 2018-01-01 to 2018-10-27. All are later than the
    // 2017 acts, so these rows stand at the end of the list.
    for (int n = 0; n < 300; ++n) {
        const QDate date = QDate(2018, 1, 1).addDays(n);
        QVERIFY(DbSql::exec(QStringLiteral("insert into acts (id, id_type, guid, act_num, "
                                           "act_date, comment) values (%1, 5, 'bulk-%1', '%1', "
                                           "'%2', 'Партия %1')")
                                .arg(1000 + n)
                                .arg(date.toString(Qt::ISODate))));
    }
    QVERIFY(DbSql::exec("commit"));
    m_model->reload();
    // All 329 rows must be there straight after reload, without a call to fetchMore, because the
    // proxy below filters only the rows its source already has.
    QCOMPARE(m_model->rowCount(), 7 + 13 + 9 + 300);

    QSortFilterProxyModel proxy;
    proxy.setSourceModel(m_model.get());
    // With -1 the proxy searches all columns of the model. The searched text occurs only in the
    // guid, as the number and comment of these acts lack the word bulk.
    proxy.setFilterKeyColumn(-1);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    // The first and the last added act are searched for, and a model that had stopped loading
    // early would miss the second.
    for (const QString &text : {QStringLiteral("bulk-1000"), QStringLiteral("bulk-1299")}) {
        proxy.setFilterFixedString(text);
        QCOMPARE(proxy.rowCount(), 1);
    }
}

QTEST_MAIN(TestActsTableModel)
#include "tst_actstablemodel.moc"
