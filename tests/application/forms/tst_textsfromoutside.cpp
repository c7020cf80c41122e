/*
 * Plants texts with markup in the database, in the settings and in direct calls, opens the windows
 * that show them and checks that each text comes out with its tags as characters. One rig with a
 * started main window serves the whole class, and initTestCase() seeds the database once. A data
 * row names a window, an object in it and a text; shownAsTyped() makes the window, keeps it in
 * m_window for cleanup() to delete, and looks in the tool tips of a table or in a label. The
 * second test is about OutsideText::bounded(), which limits how long and how tall a tool tip's
 * text gets.
 */
#include "db/dbwaybillscontroller.h"
#include "errors/servicemessage.h"
#include "fixtures/dbsql.h"
#include "fixtures/gui/documentarea.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "fixtures/gui/showntext.h"
#include "forms/aboutdlg.h"
#include "forms/confirmwaybilldialog.h"
#include "forms/creatediffdialog.h"
#include "forms/crmode.h"
#include "forms/editrepealdialog.h"
#include "forms/fmarksform.h"
#include "forms/inboxform.h"
#include "forms/outsidetext.h"
#include "forms/showacts.h"
#include "forms/utmfolderview.h"
#include "forms/waybillacts.h"
#include "main/tessarinmain.h"
#include "records/utminfo.h"
#include "settings/settings.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

// Read as markup, it would make its label 30,000 pixels wide and tall.
const QString Image = QStringLiteral("<img width=30000 height=30000 src=x>");
// The constants from here on are built from earlier ones, and objects at namespace scope are
// initialized in the order they are written in the file. Image has to stay first, and ActNumber
// ahead of Message.
const QString Number = Image;
const QString ProductName = QStringLiteral("Водка <b>") + Image;
const QString Consignee = QStringLiteral("ООО <i>Ромашка</i>");
const QString TicketComment = QStringLiteral("Принят <h1>") + Image;
const QString ActNumber = QStringLiteral("<u>A-1</u>") + Image;
const QString RsaId = QStringLiteral("FSRAR-RSA-<b>0300</b>") + Image;
const QString Url = QStringLiteral("http://127.0.0.1:8080/opt/out/<b>WayBill_v3</b>/1");
// What a scanner can type: key codes from 48 to 122, so no blank and no "/".
const QString Barcode = QStringLiteral("<B>46<I>00");
const QString Message = QStringLiteral("Акт ") + ActNumber + QStringLiteral(" отправлен в УТМ");

// seedTexts() uses this id and the next one: 990 is an act without a waybill (its id_doc is null),
// 991 an act on the seeded waybill.
const int MarkedAct = 990;

// Stops at the first statement that fails and returns false. The texts go through arg() into
// single-quoted SQL literals, so a new one must contain neither a single quote nor a percent sign
// followed by a digit.
bool seedTexts()
{
    const int waybill = GuiSeed::NewWithLines;
    return DbSql::exec(QStringLiteral("update docs set number = '%1', consignee_name = '%2' "
                                      "where id = %3")
                           .arg(Number, Consignee)
                           .arg(waybill))
        && DbSql::exec(QStringLiteral("update products set name = '%1' where id = %2")
                           .arg(ProductName)
                           .arg(int(GuiSeed::PackedVodka)))
        && DbSql::exec(QStringLiteral("insert into doc_tickets (id_doc, doc_guid, transport_guid, "
                                      "id_conclusion, conclusion_date, comment, srv_state, "
                                      "ticket_date) values (%1, 'doc', 'tr', 1, "
                                      "'2017-02-01 12:00:00', '%2', 1, '2017-02-01 12:00:00')")
                           .arg(waybill)
                           .arg(TicketComment))
        && DbSql::exec(QStringLiteral("insert into acts (id, id_type, id_doc, guid, act_num, "
                                      "act_date, comment, srv_state, utm_state) values (%1, 4, "
                                      "null, '', '%2', '2017-02-02', '', 11, 2)")
                           .arg(MarkedAct)
                           .arg(ActNumber))
        && DbSql::exec(QStringLiteral("insert into act_positions (id_act, id_product, identity, "
                                      "curr_form_b_reg_id, qty) values (%1, %2, '1', '', 3)")
                           .arg(MarkedAct)
                           .arg(int(GuiSeed::PackedVodka)))
        // An act on the waybill and the EGAIS ticket to it.
        && DbSql::exec(QStringLiteral("insert into acts (id, id_type, id_doc, guid, act_num, "
                                      "act_date, comment, srv_state, utm_state) values (%1, 1, "
                                      "%2, '', '991', '2017-02-02', '', 0, 2)")
                           .arg(MarkedAct + 1)
                           .arg(waybill))
        && DbSql::exec(QStringLiteral("insert into act_tickets (id_act, doc_guid, transport_guid, "
                                      "id_conclusion, conclusion_date, comment, srv_state, "
                                      "ticket_date) values (%1, 'act', 'tr', 1, "
                                      "'2017-02-03 12:00:00', '%2', 1, '2017-02-03 12:00:00')")
                           .arg(MarkedAct + 1)
                           .arg(TicketComment));
}

// Whether the tool tip of a cell shows the text whole.
bool toolTipShows(const QAbstractItemModel *model, const QString &text)
{
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            // AutoText is the mode in which Qt itself decides whether a text is markup, as it does
            // for a tool tip. The search uses contains() because a tip may hold more than the
            // text.
            const QString toolTip = model->index(row, column).data(Qt::ToolTipRole).toString();
            if (shownText(toolTip, Qt::AutoText).contains(text))
                return true;
        }
    }
    return false;
}

// Makes the row with that id in the first column current; false when the
// view lists none.
bool selectRow(QTableView *view, int id)
{
    const QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 0).data().toInt() == id) {
            // Column 0 serves to identify the row, and the current index is set in column 1. The
            // inbox and acts windows are expected to fill their labels and line tables from that
            // change.
            view->setCurrentIndex(model->index(row, 1));
            return true;
        }
    }
    return false;
}

} // namespace

// Texts that come from outside (the supplier's waybill, the UTM, the
// maker's server, a scanner) are shown in the windows as they were typed,
// never read as markup.
class TestTextsFromOutside : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void shownAsTyped_data();
    void shownAsTyped();
    void longTextIsBoundedForAToolTip_data();
    void longTextIsBoundedForAToolTip();

private:
    std::unique_ptr<GuiRig> m_rig;
    std::unique_ptr<QWidget> m_window;
    // The dialogs are given the addresses of these two items. As members they are still there when
    // cleanup() deletes the window after each data row.
    WaybillItem m_waybill;
    ActItem m_act;
};

void TestTextsFromOutside::initTestCase()
{
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    // The main window for its status bar; the other windows are made apart.
    QVERIFY(DocumentArea::startSeeded(*m_rig));
    QVERIFY(seedTexts());
    m_waybill = DbWaybillsController().loadWaybill(GuiSeed::NewWithLines);
    // Makes sure the seeded text came back from the database unchanged before any window is judged
    // by it.
    QCOMPARE(m_waybill.number, Number);
}

void TestTextsFromOutside::cleanupTestCase()
{
    m_rig.reset();
}

void TestTextsFromOutside::cleanup()
{
    // The window goes before the check, so a dialog that comes up while it is being destroyed is
    // counted as well.
    m_window.reset();
    QVERIFY(m_rig->dialogs().unexpected().isEmpty());
}

void TestTextsFromOutside::shownAsTyped_data()
{
    // The window; the label (or, for a table's cell, its tool tip) that
    // shows the text; the text as it came.
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::newRow("waybill list: number") << "inbox"
                                          << "lbWaybillNo" << Number;
    QTest::newRow("waybill list: consignee") << "inbox"
                                             << "lbWaybillConsignee" << Consignee;
    // The object name decides the kind of check: a table's name leads to the tool tips of its
    // cells, a label's name to the label's own text. The inbox has rows of both sorts.
    QTest::newRow("waybill list: number in the list") << "inbox"
                                                      << "tvInbox" << Number;
    QTest::newRow("waybill list: product of a line") << "inbox"
                                                     << "tvPositions" << ProductName;
    QTest::newRow("act dialog: title") << "act"
                                       << "lbTitle" << Number;
    QTest::newRow("act dialog: product name") << "act"
                                              << "twPositions" << ProductName;
    QTest::newRow("confirmation dialog") << "confirmation"
                                         << "lbWaybillData" << Number;
    QTest::newRow("repeal dialog") << "repeal"
                                   << "lbWaybillData" << Number;
    QTest::newRow("acts of a waybill: header") << "waybill acts"
                                               << "lbHeader" << Number;
    QTest::newRow("acts of a waybill: last ticket") << "waybill acts"
                                                    << "lbLastTicket" << TicketComment;
    QTest::newRow("acts of a waybill: act's ticket") << "waybill acts"
                                                     << "tvActs" << TicketComment;
    QTest::newRow("excise marks: header") << "marks"
                                          << "leHeader" << ProductName;
    QTest::newRow("acts list: number") << "acts"
                                       << "lbActNo" << ActNumber;
    QTest::newRow("acts list: waybill of an act") << "acts"
                                                  << "tvActs" << Number;
    QTest::newRow("acts list: product of a line") << "acts"
                                                  << "tvActPositions" << ProductName;
    QTest::newRow("cash-register mode: barcode") << "cash register"
                                                 << "lbBarcode" << Barcode;
    QTest::newRow("about: UTM key") << "about"
                                    << "lbRsaCert" << RsaId;
    QTest::newRow("UTM folder: address") << "folder"
                                         << "listing" << Url;
    QTest::newRow("main window: status") << "main"
                                         << "lbMessage" << Message;
}

void TestTextsFromOutside::shownAsTyped()
{
    QFETCH(QString, window);
    QFETCH(QString, label);
    QFETCH(QString, text);
    // Each branch that makes a window hands it to m_window before anything can fail, so cleanup()
    // deletes it even when a QVERIFY returns early.
    if (window == QLatin1String("inbox")) {
        auto *inbox = new InboxForm;
        m_window.reset(inbox);
        QVERIFY(selectRow(namedChild<QTableView>(inbox, "tvInbox"), GuiSeed::NewWithLines));
    } else if (window == QLatin1String("act")) {
        m_act.type = 3;
        m_window.reset(new CreateDiffDialog(&m_waybill, &m_act));
    } else if (window == QLatin1String("confirmation")) {
        m_window.reset(new ConfirmWaybillDialog(&m_waybill, 1, 5));
    } else if (window == QLatin1String("repeal")) {
        m_window.reset(new EditRepealDialog(&m_waybill, 5));
    } else if (window == QLatin1String("waybill acts")) {
        m_window.reset(new WaybillActs(GuiSeed::NewWithLines));
    } else if (window == QLatin1String("marks")) {
        auto *marks = new FmarksForm(FmarksForm::ViewingKind);
        m_window.reset(marks);
        marks->refresh(GuiSeed::PackedLine);
    } else if (window == QLatin1String("acts")) {
        auto *acts = new ShowActs;
        m_window.reset(acts);
        QVERIFY(selectRow(namedChild<QTableView>(acts, "tvActs"), MarkedAct));
    } else if (window == QLatin1String("cash register")) {
        m_window.reset(new CrMode(nullptr));
        // Types the barcode as a scanner does, one key press a character, and ends it with Return.
        // The letters are capitals, so their Unicode value is also Qt's key code, as 66 is for
        // "B"; the carriage return differs and has to be mapped to Key_Return.
        for (const QChar c : text + QLatin1Char('\r')) {
            const int key = c == QLatin1Char('\r') ? int(Qt::Key_Return) : c.unicode();
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
            QApplication::sendEvent(m_window.get(), &press);
        }
    } else if (window == QLatin1String("about")) {
        // The stored data is read, given the new key and saved back, which leaves its other fields
        // as they were. This happens before the dialog is made, so the dialog can find the key
        // from the start.
        UtmInfo utm = Settings::lastUtmInfo();
        utm.setRsaId(text);
        Settings::setLastUtmInfo(utm);
        m_window.reset(new AboutDlg);
    } else if (window == QLatin1String("folder")) {
        // showListing() fills the table it is given, so a bare one is enough here. Its object name
        // must equal the label of the data row, or the lookup further down would not recognize it.
        auto *listing = new QTableWidget;
        m_window.reset(listing);
        listing->setObjectName(QStringLiteral("listing"));
        UtmFolderView::showListing(listing, {UrlItem{{QStringLiteral("url"), text}}});
    } else if (window == QLatin1String("main")) {
        // The main window belongs to the rig and outlives the row, so it never goes into m_window,
        // and its label is checked right here before the early return.
        TessarinMain *main = m_rig->mainWindow();
        QVERIFY(QMetaObject::invokeMethod(
            main, "serviceMessage", Q_ARG(ServiceMessage, ServiceMessage::coreMessage(text))));
        auto *status = namedChild<QLabel>(main, "lbMessage");
        QVERIFY(status);
        // The status label is expected to hold the message and nothing else, hence the exact
        // comparison. The other labels have words of their own around the text and are searched
        // for it.
        QCOMPARE(shownText(status), text);
        QVERIFY(status->sizeHint().width() < 10000);
        return;
    }
    QVERIFY(m_window);

    // A table: the tool tips of its cells.
    auto *table = m_window->objectName() == label ? qobject_cast<QTableView *>(m_window.get())
                                                  : m_window->findChild<QTableView *>(label);
    // findChild() looks at descendants alone, which is why the window's own name is compared
    // first; the bare listing is its own table. A null table means that the row names a label.
    if (table) {
        QVERIFY(toolTipShows(table->model(), text));
        return;
    }
    auto *shownBy = namedChild<QLabel>(m_window.get(), label.toLatin1().constData());
    QVERIFY(shownBy);
    QVERIFY2(shownText(shownBy).contains(text), qPrintable(shownText(shownBy)));
    // An image tag read as markup would make the label ask for some 30,000 pixels, while the same
    // tag as plain characters stays well under 10,000.
    QVERIFY(shownBy->sizeHint().width() < 10000);
}

void TestTextsFromOutside::longTextIsBoundedForAToolTip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("bounded");

    const QString hundred = QStringLiteral("0123456789").repeated(10);
    QTest::newRow("within the bounds, line ends kept")
        << QStringLiteral("Ошибка\r\nстрока 2") << QStringLiteral("Ошибка\r\nстрока 2");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("a line of 100") << hundred << hundred;
    // Lines are carried on after 100 characters, so 250 of them become lines of 100, 100 and 50
    // joined by a line feed.
    QTest::newRow("a line of 250 carried on")
        << hundred.repeated(2) + QStringLiteral("abcdefghij").repeated(5)
        << QStringList{hundred, hundred, QStringLiteral("abcdefghij").repeated(5)}.join('\n');
    QStringList sixty;
    for (int line = 1; line <= 60; ++line)
        sixty << QStringLiteral("<p>%1</p>").arg(line);
    // Past the bounds the lines are joined by "\n" even if they came with "\r\n", and an ellipsis
    // follows the twentieth. Text within the bounds keeps its line ends, as the first row shows.
    QTest::newRow("60 lines: the first 20")
        << sixty.join(QStringLiteral("\r\n")) << sixty.mid(0, 20).join('\n') + QStringLiteral("…");
    const QString xLines = QStringLiteral("x\n").repeated(19);
    // xLines fills 19 lines, and the twentieth has 1 + 100 + 1 = 102 characters. A 21st line is
    // not allowed, so the last is cut to its first 100, the "x" and 99 of the hundred, and gets
    // the ellipsis.
    QTest::newRow("20 lines, the last carried on: cut")
        << xLines + QStringLiteral("x") + hundred + QStringLiteral("y")
        << xLines + QStringLiteral("x") + hundred.left(99) + QStringLiteral("…");
    // A pair of surrogates at the cut stays whole on the next line.
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");
    // The clef takes two QChars, at positions 99 and 100 counted from 0. A cut after 100
    // characters would split them, so the first line ends after 99 and the next one starts with
    // the whole pair.
    QTest::newRow("a pair of surrogates at the cut")
        << hundred.left(99) + clef + QStringLiteral("z")
        << hundred.left(99) + QLatin1Char('\n') + clef + QStringLiteral("z");
}

void TestTextsFromOutside::longTextIsBoundedForAToolTip()
{
    QFETCH(QString, text);
    QFETCH(QString, bounded);
    QCOMPARE(OutsideText::bounded(text), bounded);
}

QTEST_MAIN(TestTextsFromOutside)
#include "tst_textsfromoutside.moc"
