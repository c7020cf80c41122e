/*
 * Checks how the waybill list is filtered and sorted by a proxy over the list model, on a freshly
 * seeded database for each run of a test. A test that changes stored data calls the list model's
 * reload() before it looks at the result. Expected rows are either given as ids or taken from a
 * plain QSortFilterProxyModel over the same source, which serves as the reference. Filters
 * compared with that reference get their text through setFilterText, the shared proxy through
 * setFilterFixedString.
 */
#include "core/postingledger.h"
#include "db/dbconnector.h"
#include "fixtures/dbsql.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "forms/waybillsfilterproxymodel.h"
#include "forms/waybillstablemodel.h"
#include "settings/settings.h"

#include <QDate>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

// The filter and sort of the waybill list, as the inbox sets them up: a
// fixed string in every column, case-insensitive.
class TestWaybillsFilterProxyModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void filterMatchesShownTexts_data();
    void filterMatchesShownTexts();
    void datesSortByDay();
    void sumsAndVolumesSortByNumber_data();
    void sumsAndVolumesSortByNumber();
    void longListIsWhole();
    void sortSeesTheReloadedList();
    void filterTextKeepsWhatQtsMatchingKeeps_data();
    void filterTextKeepsWhatQtsMatchingKeeps();
    void filterSeesTheStateAsItIsNow();
    void filterSeesWhatAReloadChanged_data();
    void filterSeesWhatAReloadChanged();

private:
    QList<int> shownIds() const;

    // Declared in the order they depend on each other: members are destroyed in reverse, so the
    // proxy would go first and the rig last even without cleanup().
    std::unique_ptr<GuiRig> m_rig;
    std::unique_ptr<WaybillsTableModel> m_model;
    std::unique_ptr<WaybillsFilterProxyModel> m_proxy;
};

// Qt Test calls this before each test function and again before each of its data rows, so changes
// one run makes to the database are not seen by the next.
void TestWaybillsFilterProxyModel::init()
{
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    QVERIFY(GuiSeed::seed(*m_rig));
    m_model.reset(new WaybillsTableModel);
    m_proxy.reset(new WaybillsFilterProxyModel);
    m_proxy->setSourceModel(m_model.get());
    // Column -1 makes the proxy search the text of every column instead of a single one.
    m_proxy->setFilterKeyColumn(-1);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    GuiSeed::testModel(m_proxy.get());
}

// Takes things down in the reverse order of init(): the proxy goes while its source model still
// exists, and both go before the rig.
void TestWaybillsFilterProxyModel::cleanup()
{
    m_proxy.reset();
    m_model.reset();
    m_rig.reset();
}

// Returns the ids from column 0 in the order the proxy shows them, so callers can check both the
// filter and the sort with it.
QList<int> TestWaybillsFilterProxyModel::shownIds() const
{
    QList<int> ids;
    for (int row = 0; row < m_proxy->rowCount(); ++row)
        ids << m_proxy->index(row, 0).data().toInt();
    return ids;
}

void TestWaybillsFilterProxyModel::filterMatchesShownTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("ids");

    // The list shows this state in small letters, so the row passes only if case is ignored.
    QTest::newRow("state in capitals") << "ПРОВЕДЕНА" << QList<int>{GuiSeed::AcceptedByTicket};
    QTest::newRow("shipper's INN") << "4703000006" << QList<int>{GuiSeed::RejectedByTicket};
    QTest::newRow("formatted sum") << "6156.00" << QList<int>{GuiSeed::NewWithLines};
    QTest::newRow("ticket comment") << "отказ получателя" << QList<int>{GuiSeed::RejectedByTicket};
    QTest::newRow("act text") << "не подтвержден" << QList<int>{GuiSeed::AcceptanceAct};
    QTest::newRow("formatted date") << "31.12.2016" << QList<int>{GuiSeed::AcceptedByTicket};
    // The asterisk has to be taken as a plain character. As a wildcard it would match numbers such
    // as ВТ-104 and ВТ-105.
    QTest::newRow("no wildcards") << "ВТ-10*" << QList<int>();
    QTest::newRow("state text of no waybill") << "ошибка отправки" << QList<int>();
}

void TestWaybillsFilterProxyModel::filterMatchesShownTexts()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, ids);

    const int all = m_proxy->rowCount();
    // The count of the whole seeded list is pinned first; otherwise a list that lost rows could
    // still pass the checks below.
    QCOMPARE(all, 11);
    m_proxy->setFilterFixedString(text);
    QCOMPARE(shownIds(), ids);
    // An empty text matches every row, so clearing the filter must bring the full list back.
    m_proxy->setFilterFixedString(QString());
    QCOMPARE(m_proxy->rowCount(), all);
}

void TestWaybillsFilterProxyModel::datesSortByDay()
{
    m_proxy->sort(WaybillsTableModel::ColDate, Qt::AscendingOrder);
    const QList<int> ids = shownIds();
    // As text, "31.12.2016" would come after nearly every date of 2017, since its day is compared
    // first. Sorted by day it comes before them.
    QVERIFY(ids.indexOf(GuiSeed::AcceptedByTicket) < ids.indexOf(GuiSeed::RejectedByTicket));
    // A default QDate is null and compares below every valid date, so the first row passes without
    // a special case.
    QDate previous;
    for (int row = 0; row < m_proxy->rowCount(); ++row) {
        const QDate date = QDate::fromString(
            m_proxy->index(row, WaybillsTableModel::ColDate).data().toString(), "dd.MM.yyyy");
        // Also catches a change of the shown format: a text that is not dd.MM.yyyy gives an
        // invalid date.
        QVERIFY(date.isValid());
        QVERIFY2(previous <= date, qPrintable(date.toString()));
        previous = date;
    }
}

void TestWaybillsFilterProxyModel::sumsAndVolumesSortByNumber_data()
{
    QTest::addColumn<int>("column");
    QTest::newRow("sum") << int(WaybillsTableModel::ColPriceTotal);
    QTest::newRow("volume") << int(WaybillsTableModel::ColVolTotal);
}

void TestWaybillsFilterProxyModel::sumsAndVolumesSortByNumber()
{
    QFETCH(int, column);

    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        m_proxy->sort(column, order);
        // The numbers are parsed back from the shown texts and compared with a sorted copy of
        // themselves. Rows with equal values may stand in any order, as only the values are
        // compared.
        QList<double> numbers;
        for (int row = 0; row < m_proxy->rowCount(); ++row)
            numbers << m_proxy->index(row, column).data().toString().toDouble();
        QList<double> sorted = numbers;
        std::sort(sorted.begin(), sorted.end());
        if (order == Qt::DescendingOrder)
            std::reverse(sorted.begin(), sorted.end());
        QCOMPARE(numbers, sorted);
    }
    m_proxy->sort(WaybillsTableModel::ColPriceTotal, Qt::AscendingOrder);
    // 200.00 before 1000.00, though "1" sorts before "2" as text.
    const QList<int> ids = shownIds();
    QVERIFY(ids.indexOf(GuiSeed::RejectedByTicket) < ids.indexOf(GuiSeed::RejectionAct));
}

void TestWaybillsFilterProxyModel::longListIsWhole()
{
    // 300 more waybills, older and newer than the seeded ones: more than
    // the rows SQLite's model takes at once.
    QVERIFY(DbSql::exec(
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 300) "
        "insert into docs (id, id_client, wbr_id, identity, number, doc_date, id_doc_type, "
        "ship_date, id_shipper, id_consignee, id_supplier, srv_state, consignee_name, utm_state) "
        "select 1000 + i, "
        + QString::number(Settings::clientId())
        + ", '', '', "
          "printf('М-%04d', i), date('2015-01-01', '+' || (i * 2) || ' days'), 1, "
          "date('2015-01-01', '+' || (i * 2) || ' days'), 1, 2, 1, 0, '', 4 from n"));
    // A model that nothing asks to fetch more holds every row.
    QCOMPARE(WaybillsTableModel().rowCount(), 311);
    // m_model was filled in init(), before the insert, so it learns of the new rows only here. The
    // expected 311 are the 11 seeded waybills and the 300 added ones.
    m_model->reload();
    QCOMPARE(m_model->rowCount(), 311);
    QCOMPARE(m_proxy->rowCount(), 311);

    // The added ids run from 1001 to 1300, so the highest must come first.
    m_proxy->sort(0, Qt::DescendingOrder);
    QCOMPARE(m_proxy->index(0, 0).data().toInt(), 1300);
    // The first and the last added number, so a list cut off at either end would fail. The numbers
    // are padded to four digits, which keeps one from being part of another and makes a single
    // match certain.
    for (const QString &number : {QStringLiteral("М-0300"), QStringLiteral("М-0001")}) {
        m_proxy->setFilterFixedString(number);
        QCOMPARE(m_proxy->rowCount(), 1);
        QCOMPARE(m_proxy->index(0, WaybillsTableModel::ColNumber).data().toString(), number);
    }
}

void TestWaybillsFilterProxyModel::sortSeesTheReloadedList()
{
    // Both columns are sorted once before the data changes. Sort keys kept from here past the
    // reload would then show up below as the old order.
    m_proxy->sort(WaybillsTableModel::ColDate, Qt::AscendingOrder);
    m_proxy->sort(WaybillsTableModel::ColPriceTotal, Qt::DescendingOrder);
    QCOMPARE(shownIds().first(), int(GuiSeed::NewWithLines));

    // The oldest and the dearest after a change read by a reload, as many
    // rows as before.
    QVERIFY(DbSql::exec("update docs set doc_date = '2015-06-01' where id = 110"));
    QVERIFY(DbSql::exec("update doc_positions set price = 9000000 where id = 1061"));
    m_model->reload();
    m_proxy->sort(WaybillsTableModel::ColPriceTotal, Qt::DescendingOrder);
    QCOMPARE(shownIds().first(), int(GuiSeed::RejectedByTicket));
    m_proxy->sort(WaybillsTableModel::ColDate, Qt::AscendingOrder);
    QCOMPARE(shownIds().first(), int(GuiSeed::NewWithLines));
}

namespace {

// The source rows a proxy keeps, in order.
QList<int> keptRows(const QSortFilterProxyModel *proxy)
{
    QList<int> rows;
    // Rows are mapped back to source rows, because the two proxies compared may order the same
    // rows differently.
    for (int row = 0; row < proxy->rowCount(); ++row)
        rows << proxy->mapToSource(proxy->index(row, 0)).row();
    // Sorting takes the display order out of the result, so two lists are equal exactly when the
    // same rows are kept.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The filter as Qt matches it: every column's display text as the model
// gives it now.
std::unique_ptr<QSortFilterProxyModel> qtMatching(QAbstractItemModel *source)
{
    // The caller owns the proxy but the proxy does not own its source, so the source model has to
    // outlive it.
    std::unique_ptr<QSortFilterProxyModel> proxy(new QSortFilterProxyModel);
    proxy->setSourceModel(source);
    proxy->setFilterKeyColumn(-1);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    return proxy;
}

// Waybills whose number and consignee hold letters whose case goes its own
// way, tabs, line breaks, a NUL and a pair of surrogates.
bool addOddTexts()
{
    // Each pair is a number and a consignee name. The Kelvin sign U+212A, for one, has the
    // ordinary small k as its lower case, and U+1E9E has the small ß.
    const QList<QPair<QString, QString>> texts{
        {QStringLiteral("Ёлка-1"), QStringLiteral("ООО «Ёж»")},
        {QStringLiteral("STRA\u1E9EE-2"), QStringLiteral("Stra\u00DFe")},
        {QStringLiteral("\u0130STANBUL-3"), QStringLiteral("\u0131stanbul")},
        {QStringLiteral("ΣΊΓΜΑ-4"), QStringLiteral("σίγμας")},
        {QStringLiteral("\u212A-5"), QStringLiteral("\uFB00-лига")},
        {QStringLiteral("таб\tи\nстрока-6"), QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
        {QStringLiteral("эмодзи-\U0001F600-7"), QStringLiteral("x")}};
    // The texts are bound as values and not pasted into the SQL, so a NUL, a quote or a line break
    // in them cannot affect the statement.
    QSqlQuery insert(DbConnector().database());
    // Failures are returned as false, since QVERIFY can only be used in a function that returns
    // void; the calling test does the check.
    if (!insert.prepare(QStringLiteral(
            "insert into docs (id, id_client, wbr_id, identity, number, doc_date, id_doc_type, "
            "ship_date, id_shipper, id_consignee, id_supplier, srv_state, consignee_name, "
            "utm_state) values (?, ?, '', '', ?, '2019-03-14', 1, '2019-03-14', 1, 2, 1, 0, ?, "
            "4)")))
        return false;
    // addBindValue fills the placeholders from left to right: id, client, number, consignee. The
    // ids run from 2001 to 2007.
    for (int i = 0; i < texts.size(); ++i) {
        insert.addBindValue(2001 + i);
        insert.addBindValue(int(Settings::clientId()));
        insert.addBindValue(texts.at(i).first);
        insert.addBindValue(texts.at(i).second);
        if (!insert.exec())
            return false;
    }
    return true;
}

} // namespace

void TestWaybillsFilterProxyModel::filterTextKeepsWhatQtsMatchingKeeps_data()
{
    // Typed one after another into the search field.
    QTest::addColumn<QStringList>("typed");

    // The text grows, shrinks, is cleared and then changes to one that does not continue the last.
    // A filter that narrowed its former result would lose rows when the text gets shorter.
    QTest::newRow("typed and taken back")
        << QStringList{"в", "вт", "вт-1", "вт-10", "вт-1", "вт", "", "вт-11", "т-11"};
    QTest::newRow("state words and answers")
        << QStringList{"проведена",        "ПРОВЕДЕНА",      "",           "отклонена", "черновик",
                       "отказ получателя", "не подтвержден", "отправлена", ""};
    // Dates, sums and volumes have to be found in the form the cells show, not in the form they
    // are stored.
    QTest::newRow("formatted values")
        << QStringList{"31.12.2016", "6156.00", "2.50", "0.075", "4703000006", "2019", "14.03"};
    // No expected rows are written down. Whether ß meets SS, or a plain i meets its dotted and
    // dotless relatives, is decided by Qt's matching.
    QTest::newRow("letters whose case goes its own way") << QStringList{"ё",
                                                                        "Ё",
                                                                        "ёлка",
                                                                        QStringLiteral("\u00DF"),
                                                                        QStringLiteral("\u1E9E"),
                                                                        "SS",
                                                                        "i",
                                                                        QStringLiteral("\u0130"),
                                                                        QStringLiteral("\u0131"),
                                                                        "I",
                                                                        "istanbul",
                                                                        "σ",
                                                                        "ς",
                                                                        "Σ",
                                                                        "k",
                                                                        QStringLiteral("\u212A"),
                                                                        QStringLiteral("\uFB00"),
                                                                        "FF"};
    // Among the added waybills, the number "строка-6" ends its cell, so "6" with a NUL behind it
    // could only be found by matching across the border of two cells.
    QTest::newRow("tabs, line breaks and a NUL")
        << QStringList{"\t",
                       "таб\tи",
                       "и\nстрока",
                       "a",
                       QStringLiteral("a") + QChar(0),
                       QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
                       QStringLiteral("6") + QChar(0)};
    QTest::newRow("no wildcards") << QStringList{"ВТ-10*", "[", "\\", ".", "?", "^", "$"};
    // U+1F600 is stored as two UTF-16 units, and 0xD83D is the first of them, so the last text is
    // half a character.
    QTest::newRow("a pair of surrogates") << QStringList{
        QStringLiteral("\U0001F600"), QStringLiteral("-\U0001F600-"), QString(QChar(0xD83D))};
}

// The search field's filter keeps, after each text typed, the rows Qt's
// own matching of a fixed string in every column keeps, the list sorted as
// the tab sorts it.
void TestWaybillsFilterProxyModel::filterTextKeepsWhatQtsMatchingKeeps()
{
    QFETCH(QStringList, typed);
    QVERIFY(addOddTexts());
    // The odd waybills were added after init() had filled the model.
    m_model->reload();
    // One filter object stays in use for the whole sequence, so whatever it keeps from one text to
    // the next is tested too.
    WaybillsFilterProxyModel filter;
    filter.setSourceModel(m_model.get());
    filter.sort(WaybillsTableModel::ColId, Qt::DescendingOrder);
    GuiSeed::testModel(&filter);
    const std::unique_ptr<QSortFilterProxyModel> qt = qtMatching(m_model.get());
    for (const QString &text : typed) {
        filter.setFilterText(text);
        qt->setFilterFixedString(text);
        const QList<int> kept = keptRows(&filter);
        // The message names the typed text and both row counts, as a data row holds many texts and
        // its name alone would not tell which one failed.
        QVERIFY2(kept == keptRows(qt.get()),
                 qPrintable(QStringLiteral("\"%1\": %2 rows, Qt keeps %3")
                                .arg(text)
                                .arg(kept.size())
                                .arg(qt->rowCount())));
        // The order as the sort gives it.
        for (int row = 1; row < filter.rowCount(); ++row)
            QVERIFY(filter.index(row - 1, 0).data().toInt() > filter.index(row, 0).data().toInt());
    }
}

// A sent return whose UTM answer was never stored shows as not confirmed,
// and as sent while the core posts it: the filter matches the state shown
// now, without the list being read again.
void TestWaybillsFilterProxyModel::filterSeesTheStateAsItIsNow()
{
    QVERIFY(DbSql::exec(
        QStringLiteral("update docs set guid = '' where id = %1").arg(GuiSeed::SentReturn)));
    // The emptied guid has to be read into the model before the first check; after this the list
    // is not read again.
    m_model->reload();
    WaybillsFilterProxyModel filter;
    filter.setSourceModel(m_model.get());
    const std::unique_ptr<QSortFilterProxyModel> qt = qtMatching(m_model.get());
    // keptRows gives source rows, so the return is looked up by its source row too. The number
    // stays good because no reload follows.
    int sentReturn = -1;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->index(row, WaybillsTableModel::ColId).data().toInt() == GuiSeed::SentReturn)
            sentReturn = row;
    }
    QVERIFY(sentReturn >= 0);
    // Collects the comparison with Qt over every call of the lambda below. QCOMPARE cannot be used
    // there, since the lambda returns a value, so the result is checked at the end.
    bool asQt = true;
    const auto shows = [&](const QString &text) {
        // The same text is asked for before, during and after the posting. Clearing the filter in
        // between makes each request a real change of text that is matched afresh.
        filter.setFilterText(QString());
        filter.setFilterText(text);
        qt->setFilterFixedString(text);
        const QList<int> kept = keptRows(&filter);
        asQt = asQt && kept == keptRows(qt.get());
        return kept.contains(sentReturn);
    };
    QVERIFY(shows(QStringLiteral("не подтверждена")));
    PostingLedger ledger;
    {
        // The waybill counts as being posted for as long as this object lives; the inner braces
        // end that before the last check.
        PostingLedger::Posting posting(ledger, PostingLedger::Waybill,
                                       quint32(GuiSeed::SentReturn));
        QVERIFY(shows(QStringLiteral("отправлена")));
        // The former state text must stop matching at once, not just the new one start.
        QVERIFY(!shows(QStringLiteral("не подтверждена")));
    }
    QVERIFY(shows(QStringLiteral("не подтверждена")));
    // Checked last, so that a wrong state is reported by its own line before a general difference
    // from Qt.
    QVERIFY(asQt);
}

void TestWaybillsFilterProxyModel::filterSeesWhatAReloadChanged_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("change");

    // Each change touches the one column whose text is compared before and after the reload.
    QTest::newRow("number") << 110 << int(WaybillsTableModel::ColNumber)
                            << "update docs set number = 'НОВ-77' where id = 110";
    QTest::newRow("date") << 110 << int(WaybillsTableModel::ColDate)
                          << "update docs set doc_date = '2015-06-01' where id = 110";
    // The sum comes from doc_positions, so the waybill's own row in docs stays as it was.
    // Comparing only that row's stored values would miss this change.
    QTest::newRow("sum of its lines")
        << int(GuiSeed::RejectedByTicket) << int(WaybillsTableModel::ColPriceTotal)
        << "update doc_positions set price = 9000000 where id = 1061";
}

// The filter's texts of a row outlive a reload only while its stored values
// stay: a waybill changed meanwhile is matched by what it shows now, as
// Qt's own matching finds it, never by what it showed before.
void TestWaybillsFilterProxyModel::filterSeesWhatAReloadChanged()
{
    QFETCH(int, id);
    QFETCH(int, column);
    QFETCH(QString, change);

    WaybillsFilterProxyModel filter;
    filter.setSourceModel(m_model.get());
    const std::unique_ptr<QSortFilterProxyModel> qt = qtMatching(m_model.get());
    // Looks the row up anew at each call, because a reload can move a waybill: the list is ordered
    // by date, and one case changes the date. It gives -1 if the id is not listed.
    const auto rowOf = [this](int id) {
        for (int row = 0; row < m_model->rowCount(); ++row) {
            if (m_model->index(row, WaybillsTableModel::ColId).data().toInt() == id)
                return row;
        }
        return -1;
    };
    const auto shownTextOf = [this, column, rowOf](int id) {
        return m_model->index(rowOf(id), column).data().toString();
    };
    // Every row's texts read.
    filter.setFilterText(QStringLiteral("нет такого"));
    // Makes sure that texts are being kept before the data changes; without them the test could
    // not tell an outdated text from a fresh one.
    QVERIFY(m_model->hasFilterTexts());
    const QString before = shownTextOf(id);
    // An empty text would match every row and make the search for the former text meaningless.
    QVERIFY(!before.isEmpty());

    QVERIFY(DbSql::exec(change));
    m_model->reload();
    const QString now = shownTextOf(id);
    QVERIFY(now != before);
    // The former text may still rightly occur in another waybill, so the result is compared with
    // Qt's and not expected to be empty.
    for (const QString &text : {now, before}) {
        filter.setFilterText(QString());
        filter.setFilterText(text);
        qt->setFilterFixedString(text);
        QCOMPARE(keptRows(&filter), keptRows(qt.get()));
    }
    filter.setFilterText(now);
    // Agreement with Qt would also hold if both missed the row, so its presence is checked on its
    // own.
    QVERIFY(keptRows(&filter).contains(rowOf(id)));
}

QTEST_MAIN(TestWaybillsFilterProxyModel)
#include "tst_waybillsfilterproxymodel.moc"
