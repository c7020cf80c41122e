#include "fixtures/dbsql.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "forms/waybillsfilterproxymodel.h"
#include "forms/waybillstablemodel.h"
#include "settings/settings.h"

#include <QDate>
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

private:
    QList<int> shownIds() const;

    std::unique_ptr<GuiRig> m_rig;
    std::unique_ptr<WaybillsTableModel> m_model;
    std::unique_ptr<WaybillsFilterProxyModel> m_proxy;
};

void TestWaybillsFilterProxyModel::init()
{
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    QVERIFY(GuiSeed::seed(*m_rig));
    m_model.reset(new WaybillsTableModel);
    m_proxy.reset(new WaybillsFilterProxyModel);
    m_proxy->setSourceModel(m_model.get());
    m_proxy->setFilterKeyColumn(-1);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    GuiSeed::testModel(m_proxy.get());
}

void TestWaybillsFilterProxyModel::cleanup()
{
    m_proxy.reset();
    m_model.reset();
    m_rig.reset();
}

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

    QTest::newRow("state in capitals") << "ПРОВЕДЕНА" << QList<int>{GuiSeed::AcceptedByTicket};
    QTest::newRow("shipper's INN") << "4703000006" << QList<int>{GuiSeed::RejectedByTicket};
    QTest::newRow("formatted sum") << "6156.00" << QList<int>{GuiSeed::NewWithLines};
    QTest::newRow("ticket comment") << "отказ получателя" << QList<int>{GuiSeed::RejectedByTicket};
    QTest::newRow("act text") << "не подтвержден" << QList<int>{GuiSeed::AcceptanceAct};
    QTest::newRow("formatted date") << "31.12.2016" << QList<int>{GuiSeed::AcceptedByTicket};
    QTest::newRow("no wildcards") << "ВТ-10*" << QList<int>();
    QTest::newRow("state text of no waybill") << "ошибка отправки" << QList<int>();
}

void TestWaybillsFilterProxyModel::filterMatchesShownTexts()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, ids);

    const int all = m_proxy->rowCount();
    QCOMPARE(all, 11);
    m_proxy->setFilterFixedString(text);
    QCOMPARE(shownIds(), ids);
    m_proxy->setFilterFixedString(QString());
    QCOMPARE(m_proxy->rowCount(), all);
}

void TestWaybillsFilterProxyModel::datesSortByDay()
{
    m_proxy->sort(WaybillsTableModel::ColDate, Qt::AscendingOrder);
    const QList<int> ids = shownIds();
    QVERIFY(ids.indexOf(GuiSeed::AcceptedByTicket) < ids.indexOf(GuiSeed::RejectedByTicket));
    QDate previous;
    for (int row = 0; row < m_proxy->rowCount(); ++row) {
        const QDate date = QDate::fromString(
            m_proxy->index(row, WaybillsTableModel::ColDate).data().toString(), "dd.MM.yyyy");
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
    m_model->reload();
    QCOMPARE(m_model->rowCount(), 311);
    QCOMPARE(m_proxy->rowCount(), 311);

    m_proxy->sort(0, Qt::DescendingOrder);
    QCOMPARE(m_proxy->index(0, 0).data().toInt(), 1300);
    for (const QString &number : {QStringLiteral("М-0300"), QStringLiteral("М-0001")}) {
        m_proxy->setFilterFixedString(number);
        QCOMPARE(m_proxy->rowCount(), 1);
        QCOMPARE(m_proxy->index(0, WaybillsTableModel::ColNumber).data().toString(), number);
    }
}

void TestWaybillsFilterProxyModel::sortSeesTheReloadedList()
{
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

QTEST_MAIN(TestWaybillsFilterProxyModel)
#include "tst_waybillsfilterproxymodel.moc"
