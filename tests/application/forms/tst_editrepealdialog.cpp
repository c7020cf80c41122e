/*
 * Checks the dialog that asks for a repeal of a waybill's act, alone and together with storing and
 * sending the request. The simple tests build the dialog on a hand-made waybill and press its
 * buttons directly. The others go through runAndSend(), which proposes a number, lets the test
 * prepare the answers, runs the dialog and passes an accepted request on. The result is then
 * compared in the acts table and in what was posted to the fake UTM.
 */
#include "db/dbactscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guirigtest.h"
#include "fixtures/gui/guiseed.h"
#include "fixtures/gui/modalrunner.h"
#include "fixtures/gui/receivedwaybills.h"
#include "forms/editrepealdialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace ReceivedWaybills;

namespace {

template<typename T>
T *child(QObject *parent, const char *name)
{
    // Searches the whole tree below the parent. A missing child ends the program with its name, so
    // callers can use the result without a null check.
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

QByteArray expectedRequest(const QString &number, int waybill)
{
    const QString owner = QLatin1String(CoreRig::FsrarId);
    // The owner's id goes in twice, as Owner and as ClientId. The four values are filled in by a
    // single arg() call, so a percent sign inside the number would not be taken for another
    // placeholder. The date is the current day, as in runAndSend().
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                          "<ns:Documents Version=\"1.0\""
                          " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                          " xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\""
                          " xmlns:qp=\"http://fsrar.ru/WEGAIS/RequestRepealWB\">"
                          "<ns:Owner><ns:FSRAR_ID>%1</ns:FSRAR_ID></ns:Owner>"
                          "<ns:Document><ns:RequestRepealWB>"
                          "<qp:ClientId>%1</qp:ClientId>"
                          "<qp:RequestNumber>%2</qp:RequestNumber>"
                          "<qp:RequestDate>%3T00:00:00</qp:RequestDate>"
                          "<qp:WBRegId>%4</qp:WBRegId>"
                          "</ns:RequestRepealWB></ns:Document></ns:Documents>")
        .arg(owner, number, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")),
             regId(waybill))
        .toUtf8();
}

} // namespace

// The repeal request dialog: what it shows and proposes, the refused empty
// number, and the request composed in it, stored and sent to the UTM as the
// form controller does.
class TestEditRepealDialog : public GuiRigTest
{
    Q_OBJECT

private slots:
    void showsTheWaybillAndTheProposedNumber();
    void emptyNumberIsRefused();
    void requestIsStoredAndSent_data();
    void requestIsStoredAndSent();
    void numberTheSchemaRefusesIsTold_data();
    void numberTheSchemaRefusesIsTold();

private:
    // The controller's steps; the id of the stored request, or 0.
    int runAndSend(int waybillId, const std::function<void(EditRepealDialog &)> &work);
};

int TestEditRepealDialog::runAndSend(int waybillId,
                                     const std::function<void(EditRepealDialog &)> &work)
{
    // The proposed number is taken before the new act is stored; asked for afterwards, it could
    // already count that act.
    const int number = DbActsController().nextRepealActNumber();
    const WaybillItem waybill = DbWaybillsController().loadWaybill(waybillId);
    ActItem act;
    act.type = ActItem::RepealRequest;
    act.docLocalId = waybillId;
    act.actNumber = QString::number(number);
    act.actDate = QDate::currentDate();
    // The dialog gets a pointer to the waybill, so the waybill is declared first and outlives it.
    EditRepealDialog dialog(&waybill, number);
    // Has to come before exec(), which returns only when the dialog is finished: this is where a
    // test sets the handler that fills in and presses the buttons.
    work(dialog);
    if (DialogSeam::exec(&dialog) != QDialog::Accepted)
        return 0;
    // The number from the dialog replaces the proposed one, as the user may have changed it.
    act.actNumber = dialog.requestNumber();
    return storeAndSend(*m_rig, act);
}

void TestEditRepealDialog::showsTheWaybillAndTheProposedNumber()
{
    WaybillItem waybill;
    waybill.number = QStringLiteral("ВТ-301");
    waybill.date = QDateTime(QDate(2017, 1, 20), QTime(0, 0));
    EditRepealDialog dialog(&waybill, 4);

    QCOMPARE(dialog.windowTitle(), QStringLiteral("Отзыв акта"));
    QCOMPARE(child<QLabel>(&dialog, "lbWaybillData")->text(),
             QStringLiteral("Отзыв акта на накладную № ВТ-301 от 20.01.2017"));
    QCOMPARE(dialog.requestNumber(), QStringLiteral("4"));
    QVERIFY(!child<QPushButton>(&dialog, "pbSend")->isDefault());
    child<QLineEdit>(&dialog, "leActNum")->setText(QStringLiteral("З-4 "));
    // The trailing blank comes back as typed. The dialog does not trim the number, so what is
    // checked and sent is exactly what the user entered.
    QCOMPARE(dialog.requestNumber(), QStringLiteral("З-4 "));

    m_rig->useRealDialogs(true);
    // Set up before exec(), because exec() blocks until the runner has pressed the button in the
    // real window.
    ModalRunner runner(
        [](QWidget *window) { QVERIFY(ModalRunner::clickButton(window, "Отмена")); });
    QCOMPARE(DialogSeam::exec(&dialog), int(QDialog::Rejected));
    QVERIFY(runner.wait());
}

void TestEditRepealDialog::emptyNumberIsRefused()
{
    WaybillItem waybill;
    EditRepealDialog dialog(&waybill, 1);
    child<QLineEdit>(&dialog, "leActNum")->clear();
    m_rig->dialogs().queueAnswer(DialogSeam::Ok);

    child<QPushButton>(&dialog, "pbSend")->click();

    // The helper gives an empty string when the refusal was as expected, and otherwise a text that
    // shows up in the failure.
    QCOMPARE(numberRefusal(m_rig->dialogs(), QStringLiteral("Введите номер запроса")), QString());
    // Rejected is also the result a dialog starts with, so this means that it has not been
    // accepted. The same dialog must then take a proper number.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    child<QLineEdit>(&dialog, "leActNum")->setText(QStringLiteral("2"));
    child<QPushButton>(&dialog, "pbSend")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestEditRepealDialog::requestIsStoredAndSent_data()
{
    QTest::addColumn<int>("waybill");
    QTest::addColumn<QString>("typed"); // empty: the proposed number kept
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("posted");
    QTest::newRow("proposed number") << int(Version3) << ""
                                     << "1" << true;
    QTest::newRow("number changed") << int(Version2) << "З-2"
                                    << "З-2" << true;
    // Without a registration id the act is still stored, but nothing is posted.
    QTest::newRow("no registration id") << int(NoRegId) << ""
                                        << "1" << false;
}

void TestEditRepealDialog::requestIsStoredAndSent()
{
    QFETCH(int, waybill);
    QFETCH(QString, typed);
    QFETCH(QString, number);
    QFETCH(bool, posted);
    QVERIFY(ReceivedWaybills::seed(*m_rig));

    const int id = runAndSend(waybill, [&](EditRepealDialog &dialog) {
        // Acts of other kinds (numbered 5 and 12) do not count.
        QCOMPARE(dialog.requestNumber(), QStringLiteral("1"));
        // With nothing typed the list stays empty and the handler only presses the button, so the
        // proposed number goes out as it is.
        GuiSeed::Fields fields;
        if (!typed.isEmpty())
            fields << qMakePair(QStringLiteral("leActNum"), QVariant(typed));
        m_rig->dialogs().setDialogHandler(GuiSeed::fillAndClick(fields, "Отправить"));
    });
    QVERIFY(id > 0);

    // Joins the columns into one string, so type, waybill, number and date are compared at once.
    QCOMPARE(DbSql::rows(QStringLiteral("select id_type || '|' || id_doc || '|' || act_num || '|' "
                                        "|| act_date from acts where id = %1")
                             .arg(id)),
             QStringList{QStringLiteral("10|%1|%2|%3")
                             .arg(waybill)
                             .arg(number, QDate::currentDate().toString(Qt::ISODate))});
    // After act "1" the next number is 2. "З-2" is not a plain number and does not count, so 1 is
    // proposed again.
    QCOMPARE(DbActsController().nextRepealActNumber(), number == "1" ? 2 : 1);
    const auto sent = posts(m_rig->utm(), QStringLiteral("/opt/in/RequestRepealWB"));
    QCOMPARE(sent.size(), posted ? 1 : 0);
    const QString state
        = DbSql::value(QStringLiteral("select utm_state from acts where id = %1").arg(id));
    if (!posted) {
        QCOMPARE(state, QString::number(UtmStoredItem::SendFailed));
        const QStringList logged = m_rig->core().log().messages();
        QVERIFY(
            !logged.filter(QStringLiteral("Не указан регистрационный номер отменяемой накладной"))
                 .isEmpty());
        return;
    }
    QCOMPARE(state, QString::number(UtmStoredItem::ProcessedInUtm));
    const QString wrong = complaints(document(sent.first()), expectedRequest(number, waybill));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// A number the EGAIS schema refuses is told before the request goes, the
// dialog left open; one it takes goes, valid.
void TestEditRepealDialog::numberTheSchemaRefusesIsTold_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("told"); // empty: sent

    // Exactly at the limit: 50 characters are sent, and one more is refused.
    const QString number50(50, QLatin1Char('7'));
    QTest::newRow("50 characters") << number50 << "";
    QTest::newRow("51 characters") << number50 + "7"
                                   << "Номер запроса длиннее 50 символов";
    QTest::newRow("a blank at its start")
        << " 2"
        << "Номер запроса не должен начинаться или заканчиваться пробелом";
    // The literal is split on purpose: a hex escape takes in the digits that follow, so "\x013"
    // would be one character and not a control character and a "3".
    QTest::newRow("a control character")
        << QStringLiteral("2\x01") + "3"
        << "Номер запроса содержит перевод строки или управляющий символ";
}

void TestEditRepealDialog::numberTheSchemaRefusesIsTold()
{
    QFETCH(QString, number);
    QFETCH(QString, told);
    QVERIFY(ReceivedWaybills::seed(*m_rig));

    const int id = runAndSend(Version3, [&](EditRepealDialog &) {
        m_rig->dialogs().setDialogHandler(GuiSeed::fillAndClick(
            {qMakePair(QStringLiteral("leActNum"), QVariant(number))}, "Отправить"));
        // An answer is queued only where a refusal is expected.
        if (!told.isEmpty())
            m_rig->dialogs().queueAnswer(DialogSeam::Ok);
    });

    const auto sent = posts(m_rig->utm(), QStringLiteral("/opt/in/RequestRepealWB"));
    if (!told.isEmpty()) {
        // The dialog was not accepted, so runAndSend() returned 0 before storing anything.
        QCOMPARE(id, 0);
        QCOMPARE(sent.size(), 0);
        QStringList boxes;
        for (const AutoAnswerDialogs::Request &box : m_rig->dialogs().requests()) {
            // The requests also include the dialog itself, so only message boxes are collected.
            // Comparing with a list of one also rules out a second box.
            if (box.kind == AutoAnswerDialogs::MessageBoxRequest)
                boxes << box.text;
        }
        QCOMPARE(boxes, QStringList{told});
        return;
    }
    QVERIFY(id > 0);
    QCOMPARE(sent.size(), 1);
    const QString wrong = complaints(document(sent.first()), expectedRequest(number, Version3));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

QTEST_MAIN(TestEditRepealDialog)
#include "tst_editrepealdialog.moc"
