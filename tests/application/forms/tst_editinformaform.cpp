/*
 * Drives the dialog that edits the form A data of an act line. An InformAItem goes in through
 * setInformA(), shows up in line edits and date edits found by object name, and is built again
 * from those widgets by informAItem(). Most tests compare the item that comes back without opening
 * the dialog. The last one runs it modally through DialogSeam::exec() while a ModalRunner presses
 * a key or a button. A GuiRig has to exist before a dialog is created, so init() makes a new one
 * for each test.
 */
#include "fixtures/egaissamples.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/modalrunner.h"
#include "forms/editinformaform.h"

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// The three dates differ, so two swapped fields would show. The TTN number holds characters that
// are special in markup and must come back exactly as given.
InformAItem filled()
{
    return EgaisSamples::formA(12, QDate(2015, 6, 1), QStringLiteral("12&<3>"), QDate(2015, 7, 2),
                               QStringLiteral("FIX-1"), QDate(2015, 7, 3));
}

} // namespace

// The dialog of what form A of an act line states: the fields it fills, the
// item it gives back, and how it ends.
class TestEditInformAForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newLineStartsAtZeroAndTheYear2000();
    void fillsAndGivesBackEveryField();
    void quantityThatIsNoWholeNumberIsZero_data();
    void quantityThatIsNoWholeNumberIsZero();
    void keysAndButtonsEndIt_data();
    void keysAndButtonsEndIt();

private:
    std::unique_ptr<GuiRig> m_rig;
};

void TestEditInformAForm::init()
{
    m_rig.reset(new GuiRig);
    // When init() fails, QtTest skips the test function, so the tests can rely on a valid rig.
    QVERIFY(m_rig->isValid());
}

void TestEditInformAForm::cleanup()
{
    m_rig.reset();
}

void TestEditInformAForm::newLineStartsAtZeroAndTheYear2000()
{
    EditInformAForm dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Информация из справки А"));
    QCOMPARE(dialog.windowModality(), Qt::WindowModal);
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label_5"))->text(),
             QStringLiteral("№ фиксации ЕГАИС: "));
    dialog.setInformA(InformAItem());

    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("leAQty"))->text(), QStringLiteral("0"));
    for (const QString &name : QStringList{"deABottlingDate", "deATtnDate", "deAEgaisFixDate"}) {
        auto *date = dialog.findChild<QDateEdit *>(name);
        QVERIFY2(date, qPrintable(name));
        // A QDateEdit cannot hold a null date and starts at 1 January 2000, so that is what an
        // item without dates shows.
        QCOMPARE(date->date(), QDate(2000, 1, 1));
        QVERIFY(!date->calendarPopup());
    }

    // Accepted unchanged, the line gets those dates, never null ones.
    InformAItem expected;
    expected.setBottlingDate(QDate(2000, 1, 1));
    expected.setTtnDate(QDate(2000, 1, 1));
    expected.setEgaisFixDate(QDate(2000, 1, 1));
    QCOMPARE(dialog.informAItem(), expected);
}

void TestEditInformAForm::fillsAndGivesBackEveryField()
{
    EditInformAForm dialog;
    dialog.setInformA(filled());
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("leATtnNo"))->text(),
             QStringLiteral("12&<3>"));
    QCOMPARE(dialog.findChild<QDateEdit *>(QStringLiteral("deATtnDate"))->date(),
             QDate(2015, 7, 2));
    QCOMPARE(dialog.informAItem(), filled());

    // A null date keeps the date shown.
    InformAItem partial = filled();
    partial.setTtnDate(QDate());
    // The spaces around the 7 must survive: the number is given back untrimmed.
    partial.setTtnNumber(QStringLiteral(" 7 "));
    dialog.setInformA(partial);
    // The dialog still shows 2 July 2015 from the first setInformA(), and that date is what comes
    // back in place of the null one. Reusing a dialog for another item can thus carry over an old
    // date.
    partial.setTtnDate(QDate(2015, 7, 2));
    QCOMPARE(dialog.informAItem(), partial);
}

void TestEditInformAForm::quantityThatIsNoWholeNumberIsZero_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("quantity");
    QTest::newRow("12") << "12" << quint32(12);
    // A fraction is not cut to its whole part: 12,5 gives 0, not 12, with either decimal sign.
    QTest::newRow("12,5") << "12,5" << quint32(0);
    QTest::newRow("12.5") << "12.5" << quint32(0);
    QTest::newRow("abc") << "abc" << quint32(0);
    // The quantity is unsigned, so -5 must become 0 and not wrap round to a huge number.
    QTest::newRow("negative") << "-5" << quint32(0);
    QTest::newRow("empty") << "" << quint32(0);
}

void TestEditInformAForm::quantityThatIsNoWholeNumberIsZero()
{
    QFETCH(QString, text);
    QFETCH(quint32, quantity);
    EditInformAForm dialog;
    // Text set from code is not stopped by a validator, so this reaches the conversion in
    // informAItem() with input that typing might not allow.
    dialog.findChild<QLineEdit *>(QStringLiteral("leAQty"))->setText(text);
    QCOMPARE(dialog.informAItem().quantity(), quantity);
}

void TestEditInformAForm::keysAndButtonsEndIt_data()
{
    // The object name of the child that gets the key or the click.
    QTest::addColumn<QString>("widget");
    // A key, or 0 to click the widget.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::newRow("Return in the quantity")
        << "leAQty" << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("Return in the TTN number")
        << "leATtnNo" << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("Return in a date")
        << "deATtnDate" << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("Escape") << "leATtnNo" << int(Qt::Key_Escape) << int(QDialog::Rejected);
    QTest::newRow("Сохранить") << "pbOk" << 0 << int(QDialog::Accepted);
    QTest::newRow("Отмена") << "pbCancel" << 0 << int(QDialog::Rejected);
}

void TestEditInformAForm::keysAndButtonsEndIt()
{
    QFETCH(QString, widget);
    QFETCH(int, key);
    QFETCH(int, result);
    // Set before the dialog is run through DialogSeam, because this test needs a real window to
    // type and click in.
    m_rig->useRealDialogs(true);
    EditInformAForm dialog;
    dialog.setInformA(filled());
    // exec() returns only when the dialog ends, so the steps have to be handed over before it is
    // called. A failed QVERIFY inside the lambda leaves just the lambda, not the test function.
    ModalRunner runner([&](QWidget *window) {
        auto *target = window->findChild<QWidget *>(widget);
        QVERIFY(target);
        if (key == 0) {
            QTest::mouseClick(target, Qt::LeftButton);
            return;
        }
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key));
    });

    QCOMPARE(DialogSeam::exec(&dialog), result);
    QVERIFY(runner.wait());
    // Makes sure the keys and clicks went to this dialog and not to some other window.
    QCOMPARE(runner.windowClass(), QStringLiteral("EditInformAForm"));
    // The item is the same after accepting and after rejecting. Only the result of exec() tells a
    // caller whether to use it.
    QCOMPARE(dialog.informAItem(), filled());
}

QTEST_MAIN(TestEditInformAForm)
#include "tst_editinformaform.moc"
