#include "controllers/utmcontroller.h"
#include "core/tessarincore.h"
#include "db/dbsettingscontroller.h"
#include "fixtures/answerall.h"
#include "fixtures/dbsql.h"
#include "fixtures/deniedread.h"
#include "fixtures/egaisschema.h"
#include "fixtures/gui/cellediting.h"
#include "fixtures/gui/documentarea.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/receivedwaybills.h"
#include "fixtures/waitfor.h"
#include "fixtures/xmltestutils.h"
#include "forms/createwaybillform.h"
#include "forms/createwaybillpositionstablemodel.h"
#include "forms/inboxform.h"
#include "main/tessarinmain.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTableView>
#include <QXmlStreamReader>
#include <QtTest>

// A return to the supplier of a marked batch the shop has partly sold, made
// and sent from the waybill tab as the user does it, against the fake UTM:
// what goes back carries only the marks the shop still holds.
class TestReturnWaybills : public QObject
{
    Q_OBJECT

private slots:
    void returnCarriesOnlyTheMarksStillHeld_data();
    void returnCarriesOnlyTheMarksStillHeld();
    void marksNoLongerHeldAtTheSendAreTold_data();
    void marksNoLongerHeldAtTheSendAreTold();
    void returnReopenedWhileItsMarksCannotBeRead();
    void returnNotMadeWhileItsStockCannotBeRead();
    void deferredReturnChecksItsMarksWhenPosted_data();
    void deferredReturnChecksItsMarksWhenPosted();
    void marksAnswerAfterADocumentWentIsTheTruth_data();
    void marksAnswerAfterADocumentWentIsTheTruth();
};

namespace {

using namespace DocumentArea;
using ReceivedWaybills::FiveUnmarked;
using ReceivedWaybills::MoreMarksThanQuantity;
using ReceivedWaybills::ThreeMarked;

const QString Target = QStringLiteral("/opt/in/WayBill_v3");

// "m1" for the first mark the received line came with.
QString markName(int line, const QString &mark)
{
    const int index = ReceivedWaybills::marks(line).indexOf(mark);
    return index < 0 ? mark : QStringLiteral("m%1").arg(index + 1);
}

QStringList marksOf(int line, const QList<int> &numbers)
{
    QStringList marks;
    for (const int number : numbers)
        marks << ReceivedWaybills::marks(line).value(number - 1);
    return marks;
}

// The stock of the marked line's batch as the UTM last reported it:
// `quantity` bottles (negative: not in stock) under product `productId`,
// with the marks of those numbers (none: the UTM was not asked); the wine
// batch whole.
bool seedStock(int line, int quantity, int productId, const QList<int> &marks)
{
    const auto batch = [](int id, int product, const QString &formB, int qty) {
        return DbSql::exec(QStringLiteral("insert into store (id, id_product, form_a_reg_id, "
                                          "form_b_reg_id, qty, store_kind) values (%1, %2, "
                                          "'FA-STOCK-%1', '%3', %4, 0)")
                               .arg(id)
                               .arg(product)
                               .arg(formB)
                               .arg(qty));
    };
    if (!batch(20, 2, ReceivedWaybills::formB(FiveUnmarked), 5))
        return false;
    if (quantity < 0)
        return true;
    if (!batch(21, productId, ReceivedWaybills::formB(line), quantity))
        return false;
    for (const QString &mark : marksOf(line, marks)) {
        if (!DbSql::exec(QStringLiteral("insert into store_fmarks (id_store_position, fmark) "
                                        "values (21, '%1')")
                             .arg(mark)))
            return false;
    }
    return true;
}

// A cheque of the register that sold the bottle of that mark.
bool sellBottle(const QString &mark)
{
    return DbSql::exec(QStringLiteral("insert into bills (id, id_client, cr_no, shift_no, bill_no, "
                                      "cr_date, device_date, oper_type) values (901, 1, 1, 1, 1, "
                                      "'2024-03-06 10:00:00', '2024-03-06 10:00:00', 0)"))
        && DbSql::exec(QStringLiteral("insert into bill_positions (id_bill, id_product, position, "
                                      "operation, pdf, qty, price) values (901, 1, 1, 0, '%1', "
                                      "1000, 45000)")
                           .arg(mark));
}

// The mark gone with a document of the shop's own that EGAIS took: a
// write-off act ("write-off"; "write-off refused": EGAIS's last ticket on it
// a refusal) or a return sent before ("earlier return").
bool leaveWithDocument(const QString &mark, const QString &document)
{
    if (document == QLatin1String("earlier return"))
        return DbSql::exec(QStringLiteral(
                   "insert into docs (id, number, doc_date, id_doc_type, ship_date, id_shipper, "
                   "id_consignee, utm_state) select 950, 'В-0', '2024-03-06 10:00:00', 2, "
                   "'2024-03-06 10:00:00', id, id, 1 from persons order by id limit 1"))
            && DbSql::exec(QStringLiteral("insert into doc_positions (id, id_doc, identity, "
                                          "id_product, qty) values (950, 950, 1, 1, 1)"))
            && DbSql::exec(QStringLiteral("insert into doc_fmarks (id_doc_position, fmark) values "
                                          "(950, '%1')")
                               .arg(mark));
    const bool written
        = DbSql::exec(QStringLiteral("insert into acts (id, id_type, id_doc, guid, act_num, "
                                     "act_date, utm_state) values (950, 5, null, 'g-950', 'С-1', "
                                     "'2024-03-06', 2)"))
        && DbSql::exec(QStringLiteral("insert into act_positions (id, id_act, id_product, "
                                      "identity, curr_form_b_reg_id, qty) values (950, 950, 1, "
                                      "'1', 'FB-GONE', 1)"))
        && DbSql::exec(
              QStringLiteral("insert into act_fmarks (id_act_position, fmark) values (950, '%1')")
                  .arg(mark));
    if (!written || document != QLatin1String("write-off refused"))
        return written;
    return DbSql::exec(
        QStringLiteral("insert into act_tickets (id_act, id_conclusion) values (950, 2)"));
}

// EGAIS's answer to a query of the marks held under the batch: those of
// the marked line's marks numbered.
QByteArray marksAnswer(const QList<int> &marks)
{
    QString listed;
    for (const QString &mark : marksOf(ThreeMarked, marks))
        listed += QStringLiteral("<ce:amc>%1</ce:amc>").arg(mark);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<ns:Documents Version=\"1.0\" "
                          "xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\" "
                          "xmlns:rbc=\"http://fsrar.ru/WEGAIS/ReplyRestBCode\" "
                          "xmlns:ce=\"http://fsrar.ru/WEGAIS/CommonV3\">"
                          "<ns:Owner><ns:FSRAR_ID>%1</ns:FSRAR_ID></ns:Owner>"
                          "<ns:Document><ns:ReplyRestBCode>"
                          "<rbc:RestsDate>2024-03-06T10:00:00</rbc:RestsDate>"
                          "<rbc:Inform2RegId>%2</rbc:Inform2RegId>"
                          "<rbc:MarkInfo>%3</rbc:MarkInfo>"
                          "</ns:ReplyRestBCode></ns:Document></ns:Documents>")
        .arg(QString::fromLatin1(CoreRig::FsrarId), ReceivedWaybills::formB(ThreeMarked), listed)
        .toUtf8();
}

// The return of the received waybill, asked for as the user does: its row
// in the waybill tab made current, then "Возврат".
CreateWaybillForm *askForReturn(TessarinMain *window)
{
    auto *inbox = tabOf<InboxForm>(window);
    if (!inbox)
        return nullptr;
    inbox->waybillsLoaded(nullptr);
    auto *view = namedChild<QTableView>(inbox, "tvInbox");
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(view->model());
    auto *list = proxy ? qobject_cast<QSqlQueryModel *>(proxy->sourceModel()) : nullptr;
    if (!list)
        return nullptr;
    while (list->canFetchMore())
        list->fetchMore();
    for (int row = 0; row < list->rowCount(); ++row) {
        if (list->record(row).value(QStringLiteral("doc_id")).toInt() == ReceivedWaybills::Version3)
            view->setCurrentIndex(proxy->mapFromSource(list->index(row, 1)));
    }
    namedChild<QAction>(inbox, "aCreateReturnWb")->trigger();
    return tabOf<CreateWaybillForm>(window);
}

// The lines of a posted waybill as "form B x quantity: marks" ("-" for
// none), its marks named as the received line's.
QStringList postedLines(const QByteArray &document)
{
    QStringList lines;
    QString formB;
    QString quantity;
    QStringList marks;
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement() && reader.name() == QLatin1String("Position")) {
            const int line = formB == ReceivedWaybills::formB(MoreMarksThanQuantity)
                ? int(MoreMarksThanQuantity)
                : int(ThreeMarked);
            QStringList named;
            for (const QString &mark : qAsConst(marks))
                named << markName(line, mark);
            lines << QStringLiteral("%1 x %2: %3")
                         .arg(formB, quantity,
                              named.isEmpty() ? QStringLiteral("-") : named.join(','));
            marks.clear();
        }
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("F2RegId"))
            formB = reader.readElementText();
        else if (reader.name() == QLatin1String("Quantity"))
            quantity = reader.readElementText();
        else if (reader.name() == QLatin1String("amc"))
            marks << reader.readElementText();
    }
    return lines;
}

QString line(int received, int quantity, const QString &marks)
{
    return QStringLiteral("%1 x %2: %3")
        .arg(ReceivedWaybills::formB(received))
        .arg(quantity)
        .arg(marks);
}

const QString WineLine = QStringLiteral("%1 x 5: -").arg(ReceivedWaybills::formB(FiveUnmarked));

QString unknownMarks(int row, int received)
{
    return QStringLiteral("Строка %1 (\"Водка \"Пять озёр\"\", справка Б %2) пойдёт без марок: "
                          "марки её партии на складе неизвестны.")
        .arg(row)
        .arg(ReceivedWaybills::formB(received));
}

const QString AskForMarks
    = QStringLiteral("Чтобы вернуть товар с марками, запросите марки партии на вкладке остатков "
                     "(«Запросить марки из УТМ»), дождитесь ответа и создайте возврат снова");

// Sends the open return; the posted document, valid by the schemas, or a
// null array when nothing was posted.
QByteArray sendReturn(GuiRig &rig, CreateWaybillForm *form)
{
    const int before = ReceivedWaybills::posts(rig.utm(), Target).size();
    namedChild<QLineEdit>(form, "leNum")->setText(QStringLiteral("В-1"));
    namedChild<QPushButton>(form, "pbSend")->click();
    const QList<FakeUtm::Request> posts = ReceivedWaybills::posts(rig.utm(), Target);
    if (posts.size() == before)
        return QByteArray();
    const QByteArray document = ReceivedWaybills::document(posts.last());
    const QString invalid = EgaisSchema::validate(document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    if (!invalid.isEmpty())
        qWarning().noquote() << invalid;
    return invalid.isEmpty() ? document : QByteArray("invalid");
}

} // namespace

void TestReturnWaybills::returnCarriesOnlyTheMarksStillHeld_data()
{
    QTest::addColumn<int>("received");
    QTest::addColumn<int>("inStock");
    QTest::addColumn<QList<int>>("stockMarks");
    QTest::addColumn<int>("sold");
    // What else befell the stock's marks as the return is made: the check of
    // the first mark's sale failing, the read of the stock's marks failing,
    // or the first mark gone with a document of the shop's own.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("secondProduct");
    QTest::addColumn<QStringList>("posted");
    QTest::addColumn<QStringList>("told");
    // What each send that posts nothing tells, in turn.
    QTest::addColumn<QStringList>("toldAtSend");

    const QString unchecked
        = QStringLiteral("Строка 1 (\"Водка \"Пять озёр\"\", справка Б %1): не удалось проверить "
                         "продажу 1 из её марок (ошибка чтения базы данных), марки строки не "
                         "изменены. Марки будут проверены снова при отправке возврата")
              .arg(ReceivedWaybills::formB(ThreeMarked));
    const QString soldSince
        = QStringLiteral("Строка 1 (\"Водка \"Пять озёр\"\", справка Б %1): 1 из её марок уже не "
                         "на складе (проданы, списаны или отправлены другим документом, или их "
                         "нет среди марок партии в последнем ответе УТМ) и убраны. Проверьте "
                         "накладную и отправьте её снова")
              .arg(ReceivedWaybills::formB(ThreeMarked));
    for (const bool second : {false, true}) {
        const char *product = second ? "; the stock against a second product of the code" : "";
        QTest::addRow("all in stock, marks known%s", product)
            << int(ThreeMarked) << 3 << QList<int>{1, 2, 3} << 0 << QString() << second
            << QStringList{line(ThreeMarked, 3, "m1,m2,m3"), WineLine} << QStringList()
            << QStringList();
        QTest::addRow("all in stock, marks not known%s", product)
            << int(ThreeMarked) << 3 << QList<int>() << 0 << QString() << second
            << QStringList{line(ThreeMarked, 3, "-"), WineLine}
            << QStringList{unknownMarks(1, ThreeMarked) + QLatin1Char(' ') + AskForMarks}
            << QStringList();
        QTest::addRow("some in stock, marks known%s", product)
            << int(ThreeMarked) << 1 << QList<int>{2} << 0 << QString() << second
            << QStringList{line(ThreeMarked, 1, "m2"), WineLine} << QStringList() << QStringList();
        QTest::addRow("some in stock, marks not known%s", product)
            << int(ThreeMarked) << 1 << QList<int>() << 0 << QString() << second
            << QStringList{line(ThreeMarked, 1, "-"), WineLine}
            << QStringList{unknownMarks(1, ThreeMarked) + QLatin1Char(' ') + AskForMarks}
            << QStringList();
        // The UTM was asked before the register sold the third bottle.
        QTest::addRow("some in stock, marks known, one sold since%s", product)
            << int(ThreeMarked) << 2 << QList<int>{2, 3} << 3 << QString() << second
            << QStringList{line(ThreeMarked, 2, "m2"), WineLine} << QStringList() << QStringList();
        // A mark whose sale is not known may be a sold bottle's, or one the
        // shop holds: the line keeps it, the user is told, and the send
        // checks it again.
        QTest::addRow("all in stock, marks known, one sold since, its check failing%s", product)
            << int(ThreeMarked) << 3 << QList<int>{1, 2, 3} << 1
            << QStringLiteral("sale check failing") << second
            << QStringList{line(ThreeMarked, 3, "m2,m3"), WineLine} << QStringList{unchecked}
            << QStringList{soldSince};
        QTest::addRow("all in stock, marks known, none sold, a check failing%s", product)
            << int(ThreeMarked) << 3 << QList<int>{1, 2, 3} << 0
            << QStringLiteral("sale check failing") << second
            << QStringList{line(ThreeMarked, 3, "m1,m2,m3"), WineLine} << QStringList{unchecked}
            << QStringList();
        // A read of the stock's marks that fails is no answer that there are
        // none: the line keeps its marks, and the send reads them again.
        QTest::addRow("all in stock, marks known, their read failing%s", product)
            << int(ThreeMarked) << 3 << QList<int>{1, 2, 3} << 0
            << QStringLiteral("stock marks unread") << second
            << QStringList{line(ThreeMarked, 3, "m1,m2,m3"), WineLine}
            << QStringList{QString(unchecked).replace(QStringLiteral("продажу 1"),
                                                      QStringLiteral("продажу 3"))}
            << QStringList();
        // The UTM was asked before the shop wrote a bottle off or sent it
        // back: its mark is no longer the shop's, unless EGAIS refused the
        // document.
        QTest::addRow("all in stock, marks known, one written off since%s", product)
            << int(ThreeMarked) << 3 << QList<int>{1, 2, 3} << 0 << QStringLiteral("write-off")
            << second << QStringList{line(ThreeMarked, 3, "m2,m3"), WineLine} << QStringList()
            << QStringList();
        QTest::addRow("all in stock, marks known, one written off, EGAIS refusing it%s", product)
            << int(ThreeMarked) << 3 << QList<int>{1, 2, 3} << 0
            << QStringLiteral("write-off refused") << second
            << QStringList{line(ThreeMarked, 3, "m1,m2,m3"), WineLine} << QStringList()
            << QStringList();
        QTest::addRow("all in stock, marks known, one sent back since%s", product)
            << int(ThreeMarked) << 3 << QList<int>{1, 2, 3} << 0 << QStringLiteral("earlier return")
            << second << QStringList{line(ThreeMarked, 3, "m2,m3"), WineLine} << QStringList()
            << QStringList();
        QTest::addRow("none in stock%s", product)
            << int(ThreeMarked) << -1 << QList<int>() << 0 << QString() << second
            << QStringList{WineLine} << QStringList() << QStringList();
        QTest::addRow("more marks than bottles, marks known%s", product)
            << int(MoreMarksThanQuantity) << 2 << QList<int>{1, 2, 3} << 0 << QString() << second
            << QStringList{WineLine, line(MoreMarksThanQuantity, 2, "m1,m2")} << QStringList()
            << QStringList();
    }
}

// The return is made from the received waybill, shown, and sent: each line
// of a batch in stock (found by its form B and alc code, whichever product
// of that code the stock names) goes with the quantity in stock and only
// the marks the stock still holds, never more than its quantity. Where the
// stock's marks of a batch are not known, the line goes without marks and
// the user is told why when the return opens; where the check of a mark's
// sale fails, the line keeps its marks, the user is told, and the send
// checks them again.
void TestReturnWaybills::returnCarriesOnlyTheMarksStillHeld()
{
    QFETCH(int, received);
    QFETCH(int, inStock);
    QFETCH(QList<int>, stockMarks);
    QFETCH(int, sold);
    QFETCH(QString, meanwhile);
    QFETCH(bool, secondProduct);
    QFETCH(QStringList, posted);
    QFETCH(QStringList, told);
    QFETCH(QStringList, toldAtSend);
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    QVERIFY(ReceivedWaybills::seed(rig));
    int stockProduct = 1;
    if (secondProduct) {
        // Stored after the line's product, given its code.
        QVERIFY(DbSql::exec("insert into products (id, name, capacity, alc_code, product_v_code, "
                            "id_producer, id_importer) select 60, name, capacity, alc_code, "
                            "product_v_code, id_producer, id_importer from products where id = 1"));
        stockProduct = 60;
    }
    QVERIFY(seedStock(received, inStock, stockProduct, stockMarks));
    if (sold > 0)
        QVERIFY(sellBottle(ReceivedWaybills::marks(received).value(sold - 1)));
    if (meanwhile.startsWith(QLatin1String("write-off"))
        || meanwhile == QLatin1String("earlier return"))
        QVERIFY(leaveWithDocument(ReceivedWaybills::marks(received).value(0), meanwhile));
    AnswerAll dialogs;

    CreateWaybillForm *form = nullptr;
    {
        std::unique_ptr<DeniedRead> denied;
        if (meanwhile == QLatin1String("sale check failing"))
            denied.reset(new DeniedRead(QStringLiteral("bill_positions"), QStringLiteral("pdf")));
        else if (meanwhile == QLatin1String("stock marks unread"))
            denied.reset(new DeniedRead(QStringLiteral("store_fmarks"), QStringLiteral("fmark")));
        QVERIFY(!denied || denied->isValid());
        form = askForReturn(window);
        QVERIFY(!denied || denied->denials() == 1);
    }
    QVERIFY(form);
    QCOMPARE(dialogs.textsSince(0), told);
    // Every batch of it stands in the stock.
    const QAbstractItemModel *lines = namedChild<QTableView>(form, "tvPositions")->model();
    QCOMPARE(lines->rowCount(), posted.size());
    for (int row = 0; row < lines->rowCount(); ++row)
        QVERIFY2(
            !lines->index(row, CreateWaybillPositionsTableModel::Quantity)
                 .data(Qt::ToolTipRole)
                 .isValid(),
            qPrintable(
                lines->index(row, CreateWaybillPositionsTableModel::FormBRegId).data().toString()));

    for (const QString &text : qAsConst(toldAtSend)) {
        const int boxes = dialogs.count();
        QCOMPARE(sendReturn(rig, form), QByteArray());
        QCOMPARE(dialogs.textsSince(boxes), QStringList{text});
    }
    const int boxes = dialogs.count();
    const QByteArray document = sendReturn(rig, form);
    QVERIFY(!document.isEmpty());
    QCOMPARE(dialogs.textsSince(boxes), QStringList());
    QCOMPARE(postedLines(document), posted);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestReturnWaybills::marksNoLongerHeldAtTheSendAreTold_data()
{
    QTest::addColumn<QString>("meanwhile");
    // What each send that posts nothing tells, in turn.
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<QString>("posted");

    const QString row = QStringLiteral("Строка 1 (\"Водка \"Пять озёр\"\", справка Б %1): ")
                            .arg(ReceivedWaybills::formB(ThreeMarked));
    const QString check = QStringLiteral(" Проверьте накладную и отправьте её снова");
    const auto notHeld = [&](int count) {
        return row
            + QStringLiteral("%1 из её марок уже не на складе (проданы, списаны или отправлены "
                             "другим документом, или их нет среди марок партии в последнем "
                             "ответе УТМ) и убраны.")
                  .arg(count)
            + check;
    };
    QTest::newRow("a marks query answered with fewer")
        << "marks query" << QStringList{notHeld(2)} << line(ThreeMarked, 3, "m1");
    QTest::newRow("a bottle sold by a cheque, the return reopened")
        << "cheque" << QStringList{notHeld(1)} << line(ThreeMarked, 3, "m1,m2");
    // The line keeps its marks until their sale is known.
    QTest::newRow("a bottle sold by a cheque, its check failing at the send")
        << "cheque, check failing"
        << QStringList{row
                           + QStringLiteral("не удалось проверить продажу 1 из её марок "
                                            "(ошибка чтения базы данных), марки строки не "
                                            "изменены.")
                           + check,
                       notHeld(1)}
        << line(ThreeMarked, 3, "m2,m3");
    // A read of the stock's marks that fails proves nothing: the line keeps
    // them until they are read.
    QTest::newRow("the stock's marks unread at the send")
        << "stock marks unread"
        << QStringList{row
                       + QStringLiteral("не удалось проверить продажу 3 из её марок (ошибка "
                                        "чтения базы данных), марки строки не изменены.")
                       + check}
        << line(ThreeMarked, 3, "m1,m2,m3");
    // So is a read of the stock's batch itself: the batch is not gone.
    QTest::newRow("the stock's batch unread at the send")
        << "stock batch unread"
        << QStringList{row
                       + QStringLiteral("не удалось проверить продажу 3 из её марок (ошибка "
                                        "чтения базы данных), марки строки не изменены.")
                       + check}
        << line(ThreeMarked, 3, "m1,m2,m3");
    QTest::newRow("its quantity lowered by hand")
        << "quantity"
        << QStringList{row + QStringLiteral("марок больше, чем количество: оставлены первые 2.")
                       + check}
        << line(ThreeMarked, 2, "m1,m2");
    QTest::newRow("a rests reply since")
        << "rests reply"
        << QStringList{row
                       + QStringLiteral("марки её партии на складе неизвестны, она пойдёт без "
                                        "марок.")
                       + check}
        << line(ThreeMarked, 3, "-");
}

// The return made with the marks the stock held; before it is sent, the
// stock's knowledge changes (a marks query answered, a cheque, a rests
// reply) or the user lowers the line's quantity: the send tells what is
// taken out and posts nothing, the user sends again and the line goes with
// the marks still held, never more than its quantity.
void TestReturnWaybills::marksNoLongerHeldAtTheSendAreTold()
{
    QFETCH(QString, meanwhile);
    QFETCH(QStringList, told);
    QFETCH(QString, posted);
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    QVERIFY(ReceivedWaybills::seed(rig));
    QVERIFY(seedStock(ThreeMarked, 3, 1, {1, 2, 3}));
    AnswerAll dialogs;
    CreateWaybillForm *form = askForReturn(window);
    QVERIFY(form);
    QCOMPARE(dialogs.count(), 0);

    FakeUtm &utm = rig.utm();
    auto *core = window->findChild<TessarinCore *>();
    const QString batch = ReceivedWaybills::formB(ThreeMarked);
    if (meanwhile == QLatin1String("marks query")) {
        utm.addIncoming(QStringLiteral("ReplyRestBCode"), marksAnswer({1}));
        QVERIFY(QMetaObject::invokeMethod(core, "utmSession"));
        QCOMPARE(DbSql::count(QStringLiteral("store_fmarks")), 1);
    } else if (meanwhile.startsWith(QLatin1String("cheque"))) {
        closeTab(form);
        const int mark = meanwhile == QLatin1String("cheque") ? 2 : 0;
        QVERIFY(sellBottle(ReceivedWaybills::marks(ThreeMarked).at(mark)));
        const int draft = DbSql::value(QStringLiteral("select max(id) from docs")).toInt();
        emit tabOf<InboxForm>(window)->needEditWaybill(draft);
        form = tabOf<CreateWaybillForm>(window);
        QVERIFY(form);
    } else if (meanwhile.startsWith(QLatin1String("stock "))) {
        // Nothing changes: only the read at the send fails.
    } else if (meanwhile == QLatin1String("quantity")) {
        auto *lines = namedChild<QTableView>(form, "tvPositions");
        CellEditing::enter(lines,
                           lines->model()->index(0, CreateWaybillPositionsTableModel::Quantity),
                           QStringLiteral("2"));
    } else {
        // The batch and the vodka's code as the UTM reports the stock now.
        QByteArray rests = XmlTestUtils::readFixture(
            QStringLiteral("application/records/data/replyrests_v2.xml"));
        rests.replace("<rst:Quantity>12.000</rst:Quantity>", "<rst:Quantity>3</rst:Quantity>");
        rests.replace("FB-000001234567001", batch.toLatin1());
        rests.replace("0150320000003476153", "0150320000003476101");
        DbSettingsController().setLastQueryRests(QStringLiteral("rests-query-3"));
        utm.addIncoming(QStringLiteral("ReplyRests_v2"), rests, QStringLiteral("rests-query-3"));
        QVERIFY(QMetaObject::invokeMethod(core, "utmSession"));
        QCOMPARE(DbSql::count(QStringLiteral("store"),
                              QStringLiteral("form_b_reg_id = '%1'").arg(batch)),
                 1);
        QCOMPARE(DbSql::count(QStringLiteral("store_fmarks")), 0);
    }

    std::unique_ptr<DeniedRead> denied;
    if (meanwhile.endsWith(QLatin1String("check failing")))
        denied.reset(new DeniedRead(QStringLiteral("bill_positions"), QStringLiteral("pdf")));
    else if (meanwhile == QLatin1String("stock marks unread"))
        denied.reset(new DeniedRead(QStringLiteral("store_fmarks"), QStringLiteral("fmark")));
    else if (meanwhile == QLatin1String("stock batch unread"))
        denied.reset(new DeniedRead(QStringLiteral("store"), QStringLiteral("form_b_reg_id")));
    QVERIFY(!denied || denied->isValid());
    for (const QString &text : qAsConst(told)) {
        const int boxes = dialogs.count();
        QCOMPARE(sendReturn(rig, form), QByteArray());
        QCOMPARE(dialogs.textsSince(boxes), QStringList{text});
    }
    QVERIFY(!denied || denied->denials() == 1);
    const QByteArray document = sendReturn(rig, form);
    QVERIFY(!document.isEmpty());
    QCOMPARE(postedLines(document).value(0), posted);
    QCOMPARE(ReceivedWaybills::posts(utm, Target).size(), 1);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

// The return is opened again while the read of the stock's marks fails:
// that is no answer that the marks are not known. The window says so, the
// line keeps its marks, and the send, reading them again, posts them.
void TestReturnWaybills::returnReopenedWhileItsMarksCannotBeRead()
{
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    QVERIFY(ReceivedWaybills::seed(rig));
    QVERIFY(seedStock(ThreeMarked, 3, 1, {1, 2, 3}));
    AnswerAll dialogs;
    CreateWaybillForm *form = askForReturn(window);
    QVERIFY(form);
    QCOMPARE(dialogs.count(), 0);
    const int draft = DbSql::value(QStringLiteral("select max(id) from docs")).toInt();
    closeTab(form);
    {
        DeniedRead denied(QStringLiteral("store_fmarks"), QStringLiteral("fmark"));
        QVERIFY(denied.isValid());
        emit tabOf<InboxForm>(window)->needEditWaybill(draft);
        QCOMPARE(denied.denials(), 1);
    }
    form = tabOf<CreateWaybillForm>(window);
    QVERIFY(form);
    QCOMPARE(dialogs.textsSince(0),
             QStringList{QStringLiteral("Строка 1 (\"Водка \"Пять озёр\"\", справка Б %1): не "
                                        "удалось прочитать марки её партии на складе (ошибка "
                                        "чтения базы данных), марки строки не изменены. Марки "
                                        "будут проверены снова при отправке возврата")
                             .arg(ReceivedWaybills::formB(ThreeMarked))});
    const int boxes = dialogs.count();
    const QByteArray document = sendReturn(rig, form);
    QVERIFY(!document.isEmpty());
    QCOMPARE(dialogs.textsSince(boxes), QStringList());
    QCOMPARE(postedLines(document).value(0), line(ThreeMarked, 3, "m1,m2,m3"));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

// The return is asked for while a read of the stock's batches fails: a line
// left out for it would go back without its bottles and marks. No return is
// made and the user is told; asked again, the return holds every line.
void TestReturnWaybills::returnNotMadeWhileItsStockCannotBeRead()
{
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    QVERIFY(ReceivedWaybills::seed(rig));
    QVERIFY(seedStock(ThreeMarked, 3, 1, {1, 2, 3}));
    AnswerAll dialogs;
    const QString drafts = QStringLiteral("id_doc_type = %1").arg(int(WaybillItem::Return));
    {
        DeniedRead denied(QStringLiteral("store"), QStringLiteral("form_b_reg_id"));
        QVERIFY(denied.isValid());
        askForReturn(window);
        QCOMPARE(denied.denials(), 1);
    }
    QCOMPARE(DbSql::count(QStringLiteral("docs"), drafts), 0);
    QCOMPARE(dialogs.textsSince(0),
             QStringList{QStringLiteral("Возврат не создан: не удалось прочитать остатки склада "
                                        "(ошибка чтения базы данных). Создайте возврат снова")});

    CreateWaybillForm *form = askForReturn(window);
    QVERIFY(form);
    const QByteArray document = sendReturn(rig, form);
    QVERIFY(!document.isEmpty());
    QCOMPARE(postedLines(document).size(), 2);
    QCOMPARE(postedLines(document).filter(ReceivedWaybills::formB(ThreeMarked)),
             QStringList{line(ThreeMarked, 3, "m1,m2,m3")});
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestReturnWaybills::deferredReturnChecksItsMarksWhenPosted_data()
{
    QTest::addColumn<QString>("meanwhile");
    // What the deferred sending tells of the line.
    QTest::addColumn<QString>("told");
    // The marks the return goes with once opened again, and how many sends
    // the window's own check stops before.
    QTest::addColumn<QString>("posted");
    QTest::addColumn<int>("stopped");
    QTest::newRow("a bottle sold") << "cheque"
                                   << "продано 1"
                                   << "m2,m3" << 1;
    QTest::newRow("a bottle written off") << "write-off"
                                          << "списано или отправлено другим документом 1"
                                          << "m2,m3" << 1;
    // A check that fails proves nothing: the mark stays, the return waits.
    QTest::newRow("the check of a mark failing")
        << "check failing"
        << "не удалось проверить 1 (ошибка чтения базы данных)"
        << "m1,m2,m3" << 0;
    // The answer comes in the session that sends the return, before it.
    QTest::newRow("a newer marks answer without it")
        << "marks answer"
        << "нет среди марок партии в последнем ответе УТМ 1"
        << "m2,m3" << 1;
}

// The return is sent while another exchange waits for the UTM: it is put
// off, and the session's deferred sending posts it. A bottle of its batch
// is sold or written off in between, or a newer marks answer of the UTM
// leaves its mark out: that mark never goes; nor does one whose fate cannot
// be read. Nothing is posted, the user is told, and the
// return, opened again, goes with the marks still held.
void TestReturnWaybills::deferredReturnChecksItsMarksWhenPosted()
{
    QFETCH(QString, meanwhile);
    QFETCH(QString, told);
    QFETCH(QString, posted);
    QFETCH(int, stopped);
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    QVERIFY(ReceivedWaybills::seed(rig));
    QVERIFY(seedStock(ThreeMarked, 3, 1, {1, 2, 3}));
    AnswerAll dialogs;
    CreateWaybillForm *form = askForReturn(window);
    QVERIFY(form);
    QCOMPARE(dialogs.count(), 0);
    FakeUtm &utm = rig.utm();
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    const int draft = DbSql::value(QStringLiteral("select max(id) from docs")).toInt();
    bool sent = false;
    const QString mark = ReceivedWaybills::marks(ThreeMarked).at(0);
    // The read of the marks' fate fails once, after the window's own check.
    std::unique_ptr<DeniedRead> denied;
    CoreRig::whileTheUtmIsBusy(core, utm, [&] {
        namedChild<QLineEdit>(form, "leNum")->setText(QStringLiteral("В-1"));
        namedChild<QPushButton>(form, "pbSend")->click();
        sent = DbSql::value(QStringLiteral("select utm_state from docs where id = %1").arg(draft))
            == QLatin1String("0");
        if (meanwhile == QLatin1String("cheque"))
            QVERIFY(sellBottle(mark));
        else if (meanwhile == QLatin1String("write-off"))
            QVERIFY(leaveWithDocument(mark, meanwhile));
        else if (meanwhile == QLatin1String("marks answer"))
            utm.addIncoming(QStringLiteral("ReplyRestBCode"), marksAnswer({2, 3}));
        else
            denied.reset(new DeniedRead(QStringLiteral("act_fmarks"), QStringLiteral("fmark")));
    });
    const int boxes = dialogs.count();

    QVERIFY(QMetaObject::invokeMethod(core, "utmSession"));
    QVERIFY(!denied || denied->denials() == 1);
    denied.reset();

    QVERIFY(sent);
    QCOMPARE(ReceivedWaybills::posts(utm, Target).size(), 0);
    // Told once the session as a whole has returned, from the event loop.
    QTRY_VERIFY(!dialogs.textsSince(boxes).isEmpty());
    const QStringList toldNow = dialogs.textsSince(boxes);
    QCOMPARE(toldNow.size(), 1);
    QVERIFY2(toldNow.first().contains(told), qPrintable(toldNow.first()));
    QVERIFY(DbSql::value(QStringLiteral("select utm_state from docs where id = %1").arg(draft))
            != QLatin1String("0"));

    // Opened again from the waybill list and sent: the window's own check
    // takes the mark gone out.
    closeTab(form);
    QVERIFY(doubleClickInWaybillList(window, draft));
    QCOMPARE(windowsOf(window, "WaybillActs").size(), 0);
    form = tabOf<CreateWaybillForm>(window);
    QVERIFY(form);
    for (int send = 0; send < stopped; ++send)
        QCOMPARE(sendReturn(rig, form), QByteArray());
    const QByteArray document = sendReturn(rig, form);
    QVERIFY(!document.isEmpty());
    QCOMPARE(postedLines(document).value(0), line(ThreeMarked, 3, posted));
    QCOMPARE(ReceivedWaybills::posts(utm, Target).size(), 1);
}

void TestReturnWaybills::marksAnswerAfterADocumentWentIsTheTruth_data()
{
    QTest::addColumn<QString>("document"); // as leaveWithDocument names it
    QTest::addColumn<int>("utmState");
    // Whether the document went before the marks answer was read.
    QTest::addColumn<bool>("before");
    // When it went (its UTM state's stamp, UTC); the answer was made by
    // EGAIS on 2024-03-06 at 10:00, local time.
    QTest::addColumn<QString>("went");
    QTest::addColumn<QString>("posted");
    const QString dayBefore = QStringLiteral("'2024-03-05 10:00:00'");
    const QString dayAfter = QStringLiteral("'2024-03-07 10:00:00'");
    const QString later = QStringLiteral("datetime('now', '+1 hour')");
    QTest::newRow("a return EGAIS took, then an answer listing its mark")
        << "earlier return" << 2 << true << dayBefore << "m1,m2,m3";
    QTest::newRow("a return sent, then an answer listing its mark")
        << "earlier return" << 1 << true << dayBefore << "m1,m2,m3";
    QTest::newRow("a write-off sent, then an answer listing its mark")
        << "write-off" << 2 << true << dayBefore << "m1,m2,m3";
    QTest::newRow("an answer, then a return sent")
        << "earlier return" << 1 << false << later << "m2,m3";
    QTest::newRow("an answer, then a write-off sent")
        << "write-off" << 2 << false << later << "m2,m3";
    // Made before the document went, read after it: the answer does not
    // know of it.
    QTest::newRow("an answer made, a return sent, the answer read")
        << "earlier return" << 1 << true << dayAfter << "m2,m3";
    QTest::newRow("an answer made, a write-off taken, the answer read")
        << "write-off" << 2 << true << dayAfter << "m2,m3";
    // Not gone yet: whatever the answer says, the mark goes with it.
    QTest::newRow("a return waiting to go, an answer since")
        << "earlier return" << 0 << true << dayBefore << "m2,m3";
}

// A mark that left with a document of the shop's own and came back (a
// shipment its consignee refused): a marks answer EGAIS made after the
// document went is the truth for the marks it lists, and the return made
// since carries the mark. A document that went after the answer was made
// (whenever it was read), or still waits to go, keeps the mark.
void TestReturnWaybills::marksAnswerAfterADocumentWentIsTheTruth()
{
    QFETCH(QString, document);
    QFETCH(int, utmState);
    QFETCH(bool, before);
    QFETCH(QString, went);
    QFETCH(QString, posted);
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    QVERIFY(ReceivedWaybills::seed(rig));
    QVERIFY(seedStock(ThreeMarked, 3, 1, {}));
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    const auto leave = [&] {
        const QString table = document == QLatin1String("write-off") ? QStringLiteral("acts")
                                                                     : QStringLiteral("docs");
        return leaveWithDocument(ReceivedWaybills::marks(ThreeMarked).first(), document)
            && DbSql::exec(QStringLiteral("update %1 set utm_state = %2, utm_state_date = %3 "
                                          "where id = 950")
                               .arg(table)
                               .arg(utmState)
                               .arg(went));
    };
    if (before)
        QVERIFY(leave());
    rig.utm().addIncoming(QStringLiteral("ReplyRestBCode"), marksAnswer({1, 2, 3}));
    QVERIFY(QMetaObject::invokeMethod(core, "utmSession"));
    QCOMPARE(DbSql::count(QStringLiteral("store_fmarks")), 3);
    if (!before)
        QVERIFY(leave());

    AnswerAll dialogs;
    CreateWaybillForm *form = askForReturn(window);
    QVERIFY(form);
    const QByteArray sent = sendReturn(rig, form);
    QVERIFY(!sent.isEmpty());
    QCOMPARE(postedLines(sent).value(0), line(ThreeMarked, 3, posted));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

QTEST_MAIN(TestReturnWaybills)
#include "tst_returnwaybills.moc"
