/*
 * Checks the waybill list model without a proxy: the waybills it lists, their order, and the text,
 * colour, tooltip, icon and alignment of its cells. The last test reads a list in blocks while two
 * threads write to the database. Database and model are made once and shared by the tests, so a
 * test that writes has to reload the model to see the change and must not leave behind anything a
 * later test relies on. Cells are looked up by document id, because a row number holds only until
 * the next reload.
 */
#include "db/dbconnector.h"
#include "db/dbsavepoint.h"
#include "db/dbsettingscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "forms/waybillstablemodel.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSemaphore>
#include <QSqlRecord>
#include <QThread>
#include <QtTest>

#include <memory>

// The waybill list over the seeded database: which waybills it lists, how it
// decides their acceptance state and act text, and how it shows totals,
// numbers, dates and the state on the maker's server.
class TestWaybillsTableModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void listsTheClientsCompleteWaybillsByDate();
    void acceptanceStateAndActText_data();
    void acceptanceStateAndActText();
    void stateVocabulary_data();
    void stateVocabulary();
    void unconfirmedSendingIsNotShownAsSent();
    void totals_data();
    void totals();
    void numberAndDateCells();
    void sortDayOfStoredDates_data();
    void sortDayOfStoredDates();
    void serverState_data();
    void serverState();
    void threadWritesWhileTheListIsFetchedInBlocks_data();
    void threadWritesWhileTheListIsFetchedInBlocks();

private:
    int rowOf(int docId) const;

    std::unique_ptr<GuiRig> m_rig;
    // Shared by all tests except the one with threads, which builds a list of its own that reads
    // in blocks.
    std::unique_ptr<WaybillsTableModel> m_model;
};

// Runs once, unlike a set-up for each test, so a row changed by one test is still changed in those
// that run after it.
void TestWaybillsTableModel::initTestCase()
{
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    QVERIFY(GuiSeed::seed(*m_rig));
    m_model.reset(new WaybillsTableModel);
    GuiSeed::testModel(m_model.get());
}

void TestWaybillsTableModel::cleanupTestCase()
{
    m_model.reset();
    m_rig.reset();
}

// Searches the model row by row for the document id and returns -1 if the waybill is not listed.
// The result goes stale with the next reload.
int TestWaybillsTableModel::rowOf(int docId) const
{
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->record(row).value("doc_id").toInt() == docId)
            return row;
    }
    return -1;
}

void TestWaybillsTableModel::listsTheClientsCompleteWaybillsByDate()
{
    QList<int> ids;
    for (int row = 0; row < m_model->rowCount(); ++row)
        ids << m_model->data(m_model->index(row, 0)).toInt();
    // By document date; another client's waybill, one whose consignee has
    // no address and one of an unknown type are left out.
    const QList<int> expected{
        GuiSeed::AcceptedByTicket, GuiSeed::RejectedByTicket,       GuiSeed::ReplacedAccepted,
        GuiSeed::ReplacedDraft,    GuiSeed::DraftOutgoing,          GuiSeed::NewerVersion,
        GuiSeed::RejectionAct,     GuiSeed::AcceptanceAct,          GuiSeed::SentReturn,
        GuiSeed::NewWithLines,     GuiSeed::RejectionThenAcceptance};
    // Compares the whole list, so a missing, extra or misplaced waybill each makes it fail.
    QCOMPARE(ids, expected);

    // These are the columns with headings, 0 to 16. The record of a row holds more fields than
    // that, as the checks further down show.
    QCOMPARE(m_model->columnCount(), 17);
    QCOMPARE(m_model->headerData(8, Qt::Horizontal).toString(), QStringLiteral("Статус"));
    QCOMPARE(m_model->headerData(16, Qt::Horizontal).toString(),
             QStringLiteral("Дата изм. статуса"));
    QCOMPARE(m_model->headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
    // A heading answers only the roles it has something for; a tooltip would appear here as a
    // valid value.
    QVERIFY(!m_model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());

    // The columns after the titled ones are read by name; the first of the
    // two doc_type columns is the type's name.
    const QSqlRecord row = m_model->record(rowOf(GuiSeed::SentReturn));
    QCOMPARE(row.value("doc_type").toString(), QStringLiteral("Возврат"));
    // QSqlRecord finds the first field of a given name, so the second doc_type can only be read by
    // its position, which lies past the titled columns.
    QCOMPARE(row.value(21).toInt(), 2);
    QCOMPARE(row.value("consignee_name").toString(), QStringLiteral("Винторг"));
    QCOMPARE(m_model->record(rowOf(GuiSeed::SentReturn)).value("shipper_name").toString(),
             QStringLiteral("ООО \"Тессарин\""));
    QCOMPARE(m_model->record(rowOf(GuiSeed::AcceptedByTicket)).value("wbreg_id").toString(),
             QStringLiteral("TTN-0000000105"));
}

void TestWaybillsTableModel::acceptanceStateAndActText_data()
{
    QTest::addColumn<int>("docId");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("act");

    // Colours mark groups of states, not single ones: grey covers drafts and new waybills, yellow
    // those sent or in work.
    const QColor grey(220, 220, 220), yellow(237, 255, 162), green(145, 186, 96),
        brown(203, 146, 127), violet(178, 161, 255);
    QTest::newRow("draft") << int(GuiSeed::DraftOutgoing) << "черновик" << grey << ""
                           << "";
    // A newer version does not turn a draft into a withdrawn waybill; it stays a draft.
    QTest::newRow("replaced draft") << int(GuiSeed::ReplacedDraft) << "черновик" << grey << ""
                                    << "";
    // Being replaced outweighs the accepting ticket for the state, while the ticket's answer is
    // still shown.
    QTest::newRow("replaced with accepting ticket")
        << int(GuiSeed::ReplacedAccepted) << "отозвана" << violet << "Подтверждено"
        << "";
    // The act reports a discrepancy, yet the ticket decides the state; the act is shown only in
    // its own column.
    QTest::newRow("newest ticket accepts")
        << int(GuiSeed::AcceptedByTicket) << "проведена" << green << "Накладная проведена"
        << "Расхождение, принят";
    QTest::newRow("ticket rejects")
        << int(GuiSeed::RejectedByTicket) << "отклонена" << brown << "Отказ получателя"
        << "";
    // Without a ticket, a rejection act is enough to show the waybill as rejected.
    QTest::newRow("rejection act, no ticket")
        << int(GuiSeed::RejectionAct) << "отклонена" << brown << ""
        << "Отказ, отклонен";
    // An acceptance act alone does not make the waybill accepted: until a ticket comes it is in
    // work.
    QTest::newRow("acceptance act, no ticket")
        << int(GuiSeed::AcceptanceAct) << "в работе" << yellow << ""
        << "Подтверждение, не подтвержден";
    QTest::newRow("sent, no acts") << int(GuiSeed::SentReturn) << "отправлена" << yellow << ""
                                   << "";
    QTest::newRow("new") << int(GuiSeed::NewWithLines) << "новая" << grey << ""
                         << "";
    // The acceptance act replaces the rejection before it, both in the state and in the act text.
    QTest::newRow("rejection act then acceptance act")
        << int(GuiSeed::RejectionThenAcceptance) << "в работе" << yellow << ""
        << "Подтверждение, принят";
}

void TestWaybillsTableModel::acceptanceStateAndActText()
{
    QFETCH(int, docId);
    QFETCH(QString, state);
    QFETCH(QColor, background);
    QFETCH(QString, answer);
    QFETCH(QString, act);

    const int row = rowOf(docId);
    // rowOf gives -1 for a waybill that is not listed. Stopping here reports that plainly, where
    // an invalid index would only give empty cells.
    QVERIFY(row >= 0);
    const QModelIndex cell = m_model->index(row, WaybillsTableModel::ColAcceptState);
    QCOMPARE(cell.data().toString(), state);
    QCOMPARE(cell.data(Qt::BackgroundRole).value<QColor>(), background);
    QCOMPARE(cell.data(Qt::ToolTipRole).toString(), answer);
    QCOMPARE(cell.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignHCenter | Qt::AlignVCenter));
    // The answer appears twice, as the tooltip of the state and as the text of column 9, and both
    // must agree.
    QCOMPARE(m_model->index(row, 9).data().toString(), answer);
    QCOMPARE(m_model->index(row, WaybillsTableModel::ColActType).data().toString(), act);
}

void TestWaybillsTableModel::stateVocabulary_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("background");

    QTest::newRow("7") << 7 << "ошибка отправки" << QColor(203, 94, 94);
    QTest::newRow("8") << 8 << "в очереди" << QColor(237, 255, 162);
    QTest::newRow("11") << 11 << "ожид. решения" << QColor(237, 255, 162);
    // The orange of this state is its own, so an unconfirmed sending stands out from the yellow of
    // one that was sent.
    QTest::newRow("12") << 12 << "отправка не подтверждена" << QColor(240, 176, 96);
    // A number without a wording is shown as it is and gets no colour, so an unknown state stays
    // visible instead of turning into an empty cell.
    QTest::newRow("13") << 13 << "Статус 13" << QColor();
    QTest::newRow("-1") << -1 << "Статус -1" << QColor();
}

void TestWaybillsTableModel::stateVocabulary()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(QColor, background);

    QCOMPARE(WaybillsTableModel::acceptStateText(state), text);
    // For an unknown state the returned value holds no colour; value<QColor>() then gives an
    // invalid QColor, which equals the default one in the data.
    QCOMPARE(WaybillsTableModel::acceptStateColor(state).value<QColor>(), background);
}

// Marked as sent before its POST, without the guid the UTM's acceptance
// stores: the list does not say it was sent.
void TestWaybillsTableModel::unconfirmedSendingIsNotShownAsSent()
{
    // Reloads at every call and looks the row up afterwards, then joins text and colour into one
    // string, so a single comparison covers both. The yellow 237, 255, 162 reads #edffa2 in this
    // form.
    const auto shown = [this] {
        m_model->reload();
        const QModelIndex cell
            = m_model->index(rowOf(GuiSeed::SentReturn), WaybillsTableModel::ColAcceptState);
        return cell.data().toString() + QLatin1Char('|')
            + cell.data(Qt::BackgroundRole).value<QColor>().name();
    };
    QCOMPARE(shown(), QStringLiteral("отправлена|#edffa2"));
    QVERIFY(DbSql::exec(
        QStringLiteral("update docs set guid = '' where id = %1").arg(GuiSeed::SentReturn)));
    // The text is kept and the guid put back before anything is compared. A failed QCOMPARE leaves
    // the function at once, and the tests after this one would otherwise find the emptied guid.
    const QString unconfirmed = shown();
    QVERIFY(DbSql::exec(QStringLiteral("update docs set guid = '12345_109' where id = %1")
                            .arg(GuiSeed::SentReturn)));
    QCOMPARE(unconfirmed, QStringLiteral("отправка не подтверждена|#f0b060"));
    QCOMPARE(shown(), QStringLiteral("отправлена|#edffa2"));
}

void TestWaybillsTableModel::totals_data()
{
    QTest::addColumn<int>("docId");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<QString>("sum");
    QTest::addColumn<QString>("volume");

    // Money is stored in kopecks and volume is shown in decalitres: 250 become 2.50, and one 750
    // ml bottle is 0.075.
    QTest::newRow("250 kopecks, 750 ml") << int(GuiSeed::AcceptedByTicket) << "1"
                                         << "2.50"
                                         << "0.075";
    // With no lines the quantity is empty, while sum and volume are shown as zeros with their
    // usual decimals.
    QTest::newRow("no lines") << int(GuiSeed::DraftOutgoing) << ""
                              << "0.00"
                              << "0.000";
    QTest::newRow("return") << int(GuiSeed::SentReturn) << "2"
                            << "900.00"
                            << "0.150";
    // The price of an unpacked line is for a decalitre: 0.5 at 100.00 gives 50.00. Such goods
    // count no bottles, hence the quantity 0.
    QTest::newRow("unpacked half decalitre at 100.00") << int(GuiSeed::AcceptanceAct) << "0"
                                                       << "50.00"
                                                       << "0.500";
    // Lines are added up before rounding. Two lines of half a kopeck, for example, make 0.01,
    // while rounding each one up first would give 0.02.
    QTest::newRow("half kopecks rounded once") << int(GuiSeed::ReplacedDraft) << "0"
                                               << "0.01"
                                               << "1.000";
    // The three lines listed by the positions model give 12 + 6 = 18 bottles and 4206.00 + 150.00
    // + 1200.00 = 5556.00. The totals are 2 bottles, 600.00 and 0.100 decalitres higher, because
    // the line left out there for its producer's missing address is counted here.
    QTest::newRow("packed and unpacked lines") << int(GuiSeed::NewWithLines) << "20"
                                               << "6156.00"
                                               << "2.800";
}

void TestWaybillsTableModel::totals()
{
    QFETCH(int, docId);
    QFETCH(QString, quantity);
    QFETCH(QString, sum);
    QFETCH(QString, volume);

    const int row = rowOf(docId);
    QVERIFY(row >= 0);
    QCOMPARE(m_model->index(row, WaybillsTableModel::ColQtyTotal).data().toString(), quantity);
    QCOMPARE(m_model->index(row, WaybillsTableModel::ColPriceTotal).data().toString(), sum);
    QCOMPARE(
        m_model->index(row, WaybillsTableModel::ColPriceTotal).data(Qt::ToolTipRole).toString(),
        sum);
    QCOMPARE(m_model->index(row, WaybillsTableModel::ColVolTotal).data().toString(), volume);
    QCOMPARE(m_model->index(row, WaybillsTableModel::ColVolTotal).data(Qt::ToolTipRole).toString(),
             volume);
    for (int column : {11, 12, 13}) {
        QCOMPARE(m_model->index(row, column).data(Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignRight | Qt::AlignVCenter));
    }
}

void TestWaybillsTableModel::sortDayOfStoredDates_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QDate>("day");

    QTest::newRow("date") << QVariant("2017-01-05") << QDate(2017, 1, 5);
    QTest::newRow("date and time") << QVariant("2017-01-05 09:30:00") << QDate(2017, 1, 5);
    // A time just before midnight must not move the day: the time is dropped, not rounded or
    // shifted to another zone.
    QTest::newRow("ISO with milliseconds")
        << QVariant("2017-01-05T23:59:59.123") << QDate(2017, 1, 5);
    QTest::newRow("spaces around") << QVariant(" 2017-01-05 ") << QDate(2017, 1, 5);
    // A day that does not exist gives an invalid date and does not roll over into March.
    QTest::newRow("no such day") << QVariant("2017-02-30") << QDate();
    // Only the stored form is understood, not the dd.MM.yyyy form that the cells show.
    QTest::newRow("shown form") << QVariant("05.01.2017") << QDate();
    QTest::newRow("empty") << QVariant("") << QDate();
    // A NULL and an empty text both end as an invalid date, so a caller has to expect one.
    QTest::newRow("NULL") << QVariant() << QDate();
}

void TestWaybillsTableModel::sortDayOfStoredDates()
{
    QFETCH(QVariant, stored);
    QFETCH(QDate, day);
    QCOMPARE(WaybillsTableModel::sortDay(stored), day);
}

void TestWaybillsTableModel::numberAndDateCells()
{
    const QModelIndex replaced
        = m_model->index(rowOf(GuiSeed::ReplacedAccepted), WaybillsTableModel::ColNumber);
    QCOMPARE(replaced.data().toString(), QStringLiteral("ВТ-104"));
    // For a waybill that has been replaced, the tooltip of the number announces the newer version.
    // Otherwise it repeats the number, as checked below.
    QCOMPARE(replaced.data(Qt::ToolTipRole).toString(),
             QStringLiteral("Есть новая версия данной накладной"));
    QCOMPARE(replaced.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));

    const int row = rowOf(GuiSeed::AcceptedByTicket);
    QCOMPARE(m_model->index(row, WaybillsTableModel::ColNumber).data(Qt::ToolTipRole).toString(),
             QStringLiteral("ВТ-105"));
    const QModelIndex date = m_model->index(row, WaybillsTableModel::ColDate);
    QCOMPARE(date.data().toString(), QStringLiteral("31.12.2016"));
    QCOMPARE(date.data(Qt::ToolTipRole).toString(), QStringLiteral("31.12.2016"));
    // The cell shows text, but the sort role hands out a real QDate, so sorting need not parse the
    // shown form.
    QCOMPARE(date.data(WaybillsTableModel::SortRole).toDate(), QDate(2016, 12, 31));
    QCOMPARE(m_model->index(row, 5).data(Qt::ToolTipRole).toString(), QStringLiteral("7701000001"));
    QCOMPARE(m_model->index(row, 4).data().toString(), QStringLiteral("Винторг"));
    // A stored value shows as it is; the list has no colours but the state's.
    QVERIFY(!m_model->index(row, 4).data(Qt::BackgroundRole).isValid());
}

void TestWaybillsTableModel::serverState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("icon");

    // Different states may share an icon, such as the clock of 0 and 99 or the white arrows of 3
    // and 4; the tooltip text tells them apart.
    QTest::newRow("0") << 0 << "Ожидает отправки на сервер"
                       << ":/images/clock";
    QTest::newRow("1") << 1 << "Обработана на сервере"
                       << ":/images/sync_green";
    QTest::newRow("2") << 2 << "Ошибка загрузки"
                       << ":/images/sync_red";
    QTest::newRow("3") << 3 << "Получена на сервере"
                       << ":/images/sync_white";
    QTest::newRow("4") << 4 << "Отправлена на сервер"
                       << ":/images/sync_white";
    QTest::newRow("11") << 11 << "Получена с сервера"
                        << ":/images/sync_blue_yellow";
    QTest::newRow("12") << 12 << "Ошибка обработки"
                        << ":/images/sync_blue_warn";
    // A number without a meaning in this list gives an empty text and no icon, but the tooltip
    // still has its date and id lines.
    QTest::newRow("13: none") << 13 << ""
                              << "";
    QTest::newRow("14") << 14 << "Отправлена в УТМ"
                        << ":/images/sync_blue_yellow";
    QTest::newRow("15") << 15 << "Обработана в УТМ"
                        << ":/images/sync_blue_green";
    QTest::newRow("99") << 99 << "Не готова к отправке"
                        << ":/images/clock";
    QTest::newRow("100") << 100 << "Черновик"
                         << ":/images/edit";
}

void TestWaybillsTableModel::serverState()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(QString, icon);

    // The second arg() fills both places marked %2, so srv_id becomes a 7 followed by the document
    // id. For id 110 that is 7110, the last line of the tooltip below.
    QVERIFY(DbSql::exec(QString("update docs set srv_state = %1, srv_id = 7%2 where id = %2")
                            .arg(state)
                            .arg(int(GuiSeed::NewWithLines))));
    m_model->reload();
    const QModelIndex cell
        = m_model->index(rowOf(GuiSeed::NewWithLines), WaybillsTableModel::ColSync);
    // The state is told by icon and tooltip alone; the cell may answer with no value or with an
    // empty text.
    QVERIFY(!cell.data().isValid() || cell.data().toString().isEmpty());
    // Stamped 09:00 UTC, shown in Moscow time.
    QCOMPARE(cell.data(Qt::ToolTipRole).toString(),
             QString("12.01.2017 12:00:00\r\n%1\r\n7110").arg(text));
    const QPixmap shown = cell.data(Qt::DecorationRole).value<QPixmap>();
    if (icon.isEmpty()) {
        QVERIFY(shown.isNull());
    } else {
        QVERIFY(!shown.isNull());
        // QPixmap has no comparison of its own, so both sides are compared as images. The expected
        // one goes through a pixmap first, which gives it the same pixel format.
        QCOMPARE(shown.toImage(), QPixmap::fromImage(QImage(icon)).toImage());
    }
    QCOMPARE(cell.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignHCenter | Qt::AlignVCenter));
}

void TestWaybillsTableModel::threadWritesWhileTheListIsFetchedInBlocks_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("inUnit");
    // Two questions are crossed: whether the worker has finished or still holds its lock when the
    // window writes, and whether the window writes within a savepoint or directly.
    QTest::newRow("another thread has written, a write on its own") << false << false;
    QTest::newRow("another thread has written, a unit") << false << true;
    QTest::newRow("another thread holds the lock, a write on its own") << true << false;
    QTest::newRow("another thread holds the lock, a unit") << true << true;
}

void TestWaybillsTableModel::threadWritesWhileTheListIsFetchedInBlocks()
{
    QFETCH(bool, held);
    QFETCH(bool, inUnit);
    // Copies of a listed waybill, more than the model takes in its first
    // block: the list's read stays open while the window goes on.
    const int first = 100000;
    // Adds 600 rows with the ids 100001 to 100600, so an id above the base number marks a copy in
    // the checks and in the clean-up. The registration id and identity get a suffix so that they
    // differ from copy to copy.
    QVERIFY(DbSql::exec(
        QString("with recursive n(i) as (select 1 union all select i + 1 from n where i < 600) "
                "insert into docs (id, id_client, wbr_id, identity, number, doc_date, "
                "id_doc_type, ship_date, id_shipper, id_consignee, id_supplier, srv_state, "
                "srv_state_date, srv_id, consignee_name, utm_state, xml_version) "
                "select %1 + i, id_client, wbr_id || '-' || i, identity || '-' || i, number, "
                "doc_date, id_doc_type, ship_date, id_shipper, id_consignee, id_supplier, "
                "srv_state, srv_state_date, srv_id, consignee_name, utm_state, xml_version "
                "from docs, n where docs.id = %2")
            .arg(first)
            .arg(GuiSeed::AcceptedByTicket)));
    // Runs however the function is left, also after a failed check, as the database is shared. It
    // is declared before the list and the worker, so it deletes the rows only once both are gone.
    const auto removeCopies
        = qScopeGuard([&] { DbSql::exec(QString("delete from docs where id > %1").arg(first)); });

    WaybillsTableModel list(nullptr, WaybillsTableModel::Fetch::InBlocks);
    QVERIFY(list.rowCount() > 0);
    // Without this the test could pass for the wrong reason: a list already read to its end would
    // have no read open during the writes.
    QVERIFY(list.canFetchMore());

    // A worker of the program writes one unit: it keeps the lock for a while
    // or lets it go at once. A value of its own each time: a write that
    // changes nothing leaves the file as it was.
    static int workerValue = 100;
    const int value = ++workerValue;
    // Tells the window that the worker has made its write, so the window's own write cannot come
    // first.
    QSemaphore holding;
    // Nothing in this function releases it, so tryAcquire waits out its 300 ms. That is how long
    // the worker holds the lock while the window starts to write.
    QSemaphore release;
    // Written by the worker and read here only after wait() has returned, so it needs no lock.
    bool workerWrote = false;
    QScopedPointer<QThread> worker(QThread::create([&] {
        // The worker makes its own objects and asks for the database itself, because a Qt SQL
        // connection may only be used in the thread that created it.
        DbSettingsController settings;
        DbSavepoint unit(DbConnector().database());
        const bool written = unit.isActive() && settings.setLastUtmItemsCount(value);
        // Signalled even if the write failed, so the window does not sit through its time limit;
        // the failure then shows in workerWrote.
        holding.release();
        if (held)
            release.tryAcquire(1, 300);
        workerWrote = written && unit.commit();
    }));
    worker->start();
    // The worker uses local variables by reference, so every way out of the function has to wait
    // for it before they are destroyed. This guard is declared after them and therefore runs
    // first.
    const auto joinWorker = qScopeGuard([&] { worker->wait(); });
    QVERIFY(holding.tryAcquire(1, 10000));
    // Here the worker has finished before the window writes, so the file has changed since the
    // list began its read, and the window's write has to cope with that.
    if (!held)
        QVERIFY(worker->wait(10000));

    // The window's own write waits for the worker's lock and then succeeds.
    DbSettingsController settings;
    // The stored state is raised by one in both branches, so the write really changes a value.
    // Within the savepoint a failure is reported with the unit's own error text.
    if (inUnit) {
        DbSavepoint unit(DbConnector().database());
        QVERIFY2(unit.isActive(), qPrintable(unit.errorText()));
        QVERIFY(settings.setStoreState(settings.storeState() + 1));
        QVERIFY2(unit.commit(), qPrintable(unit.errorText()));
    } else {
        QVERIFY(settings.setStoreState(settings.storeState() + 1));
    }
    QVERIFY(worker->wait(10000));
    QVERIFY(workerWrote);
    // The worker's value must still be there after the window's write: neither of the two may undo
    // the other.
    QCOMPARE(settings.lastUtmItemsCount(), value);

    // The list still comes whole.
    while (list.canFetchMore())
        list.fetchMore();
    // Counts the rows in the table first. If this holds and the count below fails, the rows were
    // lost or doubled while the list was fetched, not while they were stored.
    QCOMPARE(DbSql::count("docs", QString("id > %1").arg(first)), 600);
    int copies = 0;
    for (int row = 0; row < list.rowCount(); ++row)
        copies += list.record(row).value("doc_id").toInt() > first ? 1 : 0;
    QCOMPARE(copies, 600);
}

QTEST_MAIN(TestWaybillsTableModel)
#include "tst_waybillstablemodel.moc"
