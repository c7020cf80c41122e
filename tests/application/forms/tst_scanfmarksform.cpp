#include "fixtures/gui/guirig.h"
#include "fixtures/gui/modalrunner.h"
#include "forms/scanfmarksform.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

const QString Mark1
    = QStringLiteral("22N00001XM4PJ7HGRJ0010W7GV1104002020121711M1HRR9T3D48V4F1RPB4J");
const QString Mark2
    = QStringLiteral("22N00002XM4PJ7HGRJ0010W7GV1104002020121711M1HRR9T3D48V4F1RPB4J");

} // namespace

// The mark scanning dialog: each mark handed on as it is entered, the field
// ready for the next, and how the dialog ends.
class TestScanFmarksForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout();
    void returnHandsOnEachMark();
    void finishingEndsTheScan_data();
    void finishingEndsTheScan();

private:
    std::unique_ptr<GuiRig> m_rig;
};

void TestScanFmarksForm::init()
{
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    m_rig->useRealDialogs(true);
}

void TestScanFmarksForm::cleanup()
{
    m_rig.reset();
}

void TestScanFmarksForm::layout()
{
    ScanFmarksForm dialog;
    auto *add = dialog.findChild<QAction *>(QStringLiteral("aAddFmark"));
    QVERIFY(add);
    QCOMPARE(add->shortcut(), QKeySequence(Qt::Key_Return));
    QCOMPARE(add->toolTip(), QStringLiteral("Добавить марку"));
    QCOMPARE(dialog.findChild<QToolButton *>(QStringLiteral("tbAccept"))->defaultAction(), add);
    QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("pbFinish"))->text(),
             QStringLiteral("Закончить"));
}

void TestScanFmarksForm::returnHandsOnEachMark()
{
    ScanFmarksForm dialog;
    QSignalSpy marks(&dialog, &ScanFmarksForm::addFmark);
    QStringList fieldAfter;
    ModalRunner runner([&](QWidget *window) {
        auto *field = window->findChild<QLineEdit *>(QStringLiteral("leFmark"));
        QVERIFY(field);
        // The platform activates the shown dialog in an event of its own,
        // which a loaded machine may bring after this: activated here, the
        // dialog gives the focus to the widget it chose (and its shortcuts
        // work).
        QApplication::setActiveWindow(window);
        QCOMPARE(QApplication::focusWidget(), field);
        // Two equal marks, then one more, each ended by the scanner's Return.
        for (const QString &mark : {Mark1, Mark1, Mark2}) {
            QTest::keyClicks(field, mark);
            QTest::keyClick(field, Qt::Key_Return);
            fieldAfter << field->text();
        }
        // Return on the empty field hands nothing on and keeps it open.
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(window->isVisible());
        // A click on ">>" hands on a typed mark with its blanks.
        field->setText(QStringLiteral(" 22N "));
        QTest::mouseClick(window->findChild<QToolButton *>(QStringLiteral("tbAccept")),
                          Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), field);
        QVERIFY(ModalRunner::clickButton(window, QStringLiteral("Закончить")));
    });

    QCOMPARE(DialogSeam::exec(&dialog), int(QDialog::Accepted));
    QVERIFY(runner.wait());
    QStringList handedOn;
    for (const QList<QVariant> &signal : qAsConst(marks))
        handedOn << signal.at(0).toString();
    QCOMPARE(handedOn, (QStringList{Mark1, Mark1, Mark2, " 22N "}));
    QCOMPARE(fieldAfter, (QStringList{"", "", ""}));
}

void TestScanFmarksForm::finishingEndsTheScan_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("result");
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier)
                                  << int(QDialog::Accepted);
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << int(QDialog::Rejected);
}

void TestScanFmarksForm::finishingEndsTheScan()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, result);
    ScanFmarksForm dialog;
    QSignalSpy marks(&dialog, &ScanFmarksForm::addFmark);
    ModalRunner runner([&](QWidget *window) {
        auto *field = window->findChild<QLineEdit *>(QStringLiteral("leFmark"));
        // The add shortcut works in the active window only (see above).
        QApplication::setActiveWindow(window);
        QTest::keyClicks(field, Mark1);
        QTest::keyClick(field, Qt::Key_Return);
        // Not the add shortcut: the key ends the dialog with the mark typed.
        QTest::keyClicks(field, Mark2);
        QTest::keyClick(field, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    });

    QCOMPARE(DialogSeam::exec(&dialog), result);
    QVERIFY(runner.wait());
    // The mark already handed on stays with its receiver.
    QCOMPARE(marks.count(), 1);
    QCOMPARE(marks.first().at(0).toString(), Mark1);
}

QTEST_MAIN(TestScanFmarksForm)
#include "tst_scanfmarksform.moc"
