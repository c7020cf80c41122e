/*
 * Runs ConfirmWaybillDialog on a waybill built in memory and checks its texts, its accessors and
 * its exit code. The tests find the dialog's widgets by object name, fill them, press a button and
 * read back result() and the accessors. Where a message box is expected, its answer is queued on
 * the rig before the click that raises it. Where the dialog runs modally, the rig is first
 * switched to real dialogs and a ModalRunner is set up to press the button.
 */
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guirigtest.h"
#include "fixtures/gui/modalrunner.h"
#include "fixtures/gui/receivedwaybills.h"
#include "forms/confirmwaybilldialog.h"

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

// The header-only act dialog on a received waybill: its texts by kind, what
// its accessors hand over and the refused empty number.
class TestConfirmWaybillDialog : public GuiRigTest
{
    Q_OBJECT

private slots:
    void kindsAndWhatIsHandedOver_data();
    void kindsAndWhatIsHandedOver();
    void emptyNumberIsRefused();
    void textsTheSchemaRefusesAreTold_data();
    void textsTheSchemaRefusesAreTold();
    void cancelRejects();
};

namespace {

// Number and date reappear in the expected label, as № ВТ-110 and 12.01.2017, so a change here has
// to be carried into the data rows.
WaybillItem receivedWaybill()
{
    WaybillItem waybill;
    waybill.number = QStringLiteral("ВТ-110");
    waybill.date = QDateTime(QDate(2017, 1, 12), QTime(0, 0));
    return waybill;
}

template<typename T>
T *child(QObject *parent, const char *name)
{
    // findChild also searches nested children. A missing name ends the run through qFatal, so
    // callers use the pointer without a null test.
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

} // namespace

void TestConfirmWaybillDialog::kindsAndWhatIsHandedOver_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("label");
    QTest::newRow("confirmation") << 1 << "Подтверждение накладной"
                                  << "Подтверждение накладной № ВТ-110 от 12.01.2017";
    QTest::newRow("rejection") << 2 << "Отказ от накладной"
                               << "Отказ от накладной № ВТ-110 от 12.01.2017";
    // A waybill's act of another kind; a stock act's kind would be refused
    // for want of lines, which this dialog's acts never have.
    QTest::newRow("other kind") << 3 << "Подтверждение накладной"
                                << "Подтверждение накладной №";
}

void TestConfirmWaybillDialog::kindsAndWhatIsHandedOver()
{
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QString, label);
    const WaybillItem waybill = receivedWaybill();
    // The last argument is the proposed act number; it comes back from actNumber() as the text
    // "13".
    ConfirmWaybillDialog dialog(&waybill, kind, 13);

    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(child<QLabel>(&dialog, "lbWaybillData")->text(), label);
    QCOMPARE(dialog.kind(), kind);
    QCOMPARE(dialog.actNumber(), QStringLiteral("13"));
    QCOMPARE(dialog.actDate(), QDate::currentDate());
    QCOMPARE(dialog.note(), QString());
    QVERIFY(!child<QPushButton>(&dialog, "pbSend")->isDefault());
    QVERIFY(!child<QPushButton>(&dialog, "pbCancel")->isDefault());

    // The blank inside the number and the markup characters in the note must come back unchanged,
    // so the accessors hand over raw text with no trimming or escaping.
    child<QLineEdit>(&dialog, "leActNo")->setText(QStringLiteral("7 a"));
    child<QDateEdit>(&dialog, "deActDate")->setDate(QDate(2017, 1, 14));
    child<QLineEdit>(&dialog, "leNote")->setText(QStringLiteral("A&B <c>"));
    m_rig->useRealDialogs(true);
    // The runner has to exist before exec, which returns only after the dialog is closed.
    ModalRunner runner(
        [](QWidget *window) { QVERIFY(ModalRunner::clickButton(window, "Отправить")); });
    QCOMPARE(DialogSeam::exec(&dialog), int(QDialog::Accepted));
    QVERIFY(runner.wait());
    QCOMPARE(dialog.actNumber(), QStringLiteral("7 a"));
    QCOMPARE(dialog.actDate(), QDate(2017, 1, 14));
    QCOMPARE(dialog.note(), QStringLiteral("A&B <c>"));
    QCOMPARE(dialog.kind(), kind);
}

void TestConfirmWaybillDialog::emptyNumberIsRefused()
{
    const WaybillItem waybill = receivedWaybill();
    ConfirmWaybillDialog dialog(&waybill, 2, 4);
    child<QLineEdit>(&dialog, "leNote")->setText(QStringLiteral("бой"));
    child<QLineEdit>(&dialog, "leActNo")->clear();
    // The box opens inside click(), so its answer must already be waiting.
    m_rig->dialogs().queueAnswer(DialogSeam::Ok);

    child<QPushButton>(&dialog, "pbSend")->click();

    QCOMPARE(
        ReceivedWaybills::numberRefusal(m_rig->dialogs(), QStringLiteral("Введите номер акта")),
        QString());
    // Rejected is 0, which is also the result of a QDialog that has not finished; here it shows
    // that the click did not accept.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.note(), QStringLiteral("бой"));

    // Once numbered it goes.
    child<QLineEdit>(&dialog, "leActNo")->setText(QStringLiteral("4"));
    child<QPushButton>(&dialog, "pbSend")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Still the one box of the refusal: the second click raised none.
    QCOMPARE(m_rig->dialogs().count(), 1);
}

// What the EGAIS schema refuses in the act's number and note is told before
// the act goes, the dialog left open.
void TestConfirmWaybillDialog::textsTheSchemaRefusesAreTold_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("told"); // empty: accepted

    const QString number50(50, QLatin1Char('7'));
    // A Cyrillic letter takes two bytes in UTF-8, so 500 of them being accepted shows that the
    // limit counts characters, not bytes.
    const QString note500(500, QChar(0x0416));
    QTest::newRow("number of 50") << number50 << "бой"
                                  << "";
    QTest::newRow("number of 51") << number50 + "7"
                                  << "бой"
                                  << "Номер акта длиннее 50 символов";
    QTest::newRow("number ending in a blank")
        << "4 "
        << "бой"
        << "Номер акта не должен начинаться или заканчиваться пробелом";
    QTest::newRow("note of 500") << "4" << note500 << "";
    QTest::newRow("note of 501") << "4" << note500 + "."
                                 << "Примечание длиннее 500 символов";
    // The dialog takes a control character without a message.
    QTest::newRow("note with control characters") << "4" << QStringLiteral("бой\x01") << "";
}

void TestConfirmWaybillDialog::textsTheSchemaRefusesAreTold()
{
    QFETCH(QString, number);
    QFETCH(QString, note);
    QFETCH(QString, told);

    const WaybillItem waybill = receivedWaybill();
    ConfirmWaybillDialog dialog(&waybill, 2, 4);
    child<QLineEdit>(&dialog, "leActNo")->setText(number);
    child<QLineEdit>(&dialog, "leNote")->setText(note);
    // An answer is queued for refusals alone; accepted rows must open no box, which the count of 0
    // below confirms.
    if (!told.isEmpty())
        m_rig->dialogs().queueAnswer(DialogSeam::Ok);

    child<QPushButton>(&dialog, "pbSend")->click();

    if (told.isEmpty()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(m_rig->dialogs().count(), 0);
        return;
    }
    QCOMPARE(ReceivedWaybills::numberRefusal(m_rig->dialogs(), told), QString());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void TestConfirmWaybillDialog::cancelRejects()
{
    const WaybillItem waybill = receivedWaybill();
    ConfirmWaybillDialog dialog(&waybill, 1, 1);
    m_rig->useRealDialogs(true);
    ModalRunner runner(
        [](QWidget *window) { QVERIFY(ModalRunner::clickButton(window, "Отмена")); });
    QCOMPARE(DialogSeam::exec(&dialog), int(QDialog::Rejected));
    QVERIFY(runner.wait());
}

// Supplies main(). The moc output is included after it because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_MAIN(TestConfirmWaybillDialog)
#include "tst_confirmwaybilldialog.moc"
