/*
 * Boxes and dialogs open through DialogSeam, and the rig decides what happens to them: by default
 * it answers from its queue and records the request, while after useRealDialogs(true) a real modal
 * window runs. A ModalRunner is then created before the blocking call, acts on the window while it
 * is open, and reports through wait() afterwards. Each test makes a fresh GuiRig, so neither
 * queued answers nor that switch carry over.
 */
#include "common/dialogseam.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/modalrunner.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QtTest>

// The window tests' own fixtures: a rig that notices unforeseen boxes and a
// runner that acts on real modal windows without ever hanging.
class TestGuiRig : public QObject
{
    Q_OBJECT

private slots:
    void rigSetsTheSurroundings();
    void unforeseenBoxFailsTheTest();
    void runnerAnswersARealBox();
    void runnerFillsARealDialog();
    void runnerClosesAWindowLeftOpen();
};

void TestGuiRig::rigSetsTheSurroundings()
{
    const QLocale before;
    {
        // The block ends the rig's life before the last comparison, which checks that the default
        // locale is put back.
        GuiRig rig;
        QVERIFY(rig.isValid());
        QCOMPARE(QLocale().language(), QLocale::Russian);
        rig.dialogs().queueAnswer(QMessageBox::Yes);
        QCOMPARE(DialogSeam::question(QStringLiteral("Т"), QStringLiteral("Вопрос?")),
                 int(QMessageBox::Yes));
        QVERIFY(rig.dialogs().unexpected().isEmpty());
    }
    QCOMPARE(QLocale(), before);
}

void TestGuiRig::unforeseenBoxFailsTheTest()
{
    GuiRig rig;
    // The expectation is spent on the next check, the one that fails inside the warning. If the
    // rig raised none, the comparison of the count would use it up and be reported as an
    // unexpected pass.
    QEXPECT_FAIL("", "a box with no answer queued fails the test", Continue);
    DialogSeam::warning(QStringLiteral("Внимание"), QStringLiteral("Нежданное"));
    QCOMPARE(rig.dialogs().unexpected().size(), 1);
    QCOMPARE(rig.dialogs().unexpected().first().text, QStringLiteral("Нежданное"));
}

void TestGuiRig::runnerAnswersARealBox()
{
    GuiRig rig;
    rig.useRealDialogs(true);
    QString shownText;
    // Made before question(), which blocks until the box closes. The text is copied out before the
    // click, while the box is still open.
    ModalRunner runner([&](QWidget *box) {
        auto *message = qobject_cast<QMessageBox *>(box);
        shownText = message->text();
        QVERIFY(ModalRunner::clickButton(box, message->button(QMessageBox::No)->text()));
    });
    const int answer = DialogSeam::question(QStringLiteral("Т"), QStringLiteral("Удалить?"));
    QVERIFY(runner.wait());
    QCOMPARE(answer, int(QMessageBox::No));
    QCOMPARE(shownText, QStringLiteral("Удалить?"));
    QCOMPARE(runner.windowClass(), QStringLiteral("QMessageBox"));
}

void TestGuiRig::runnerFillsARealDialog()
{
    GuiRig rig;
    rig.useRealDialogs(true);
    QDialog dialog;
    auto *edit = new QLineEdit(&dialog);
    edit->setObjectName(QStringLiteral("leName"));
    ModalRunner runner([](QWidget *window) {
        window->findChild<QLineEdit *>(QStringLiteral("leName"))->setText(QStringLiteral("Имя"));
        qobject_cast<QDialog *>(window)->accept();
    });
    QCOMPARE(DialogSeam::exec(&dialog), int(QDialog::Accepted));
    QVERIFY(runner.wait());
    QCOMPARE(edit->text(), QStringLiteral("Имя"));
}

void TestGuiRig::runnerClosesAWindowLeftOpen()
{
    GuiRig rig;
    rig.useRealDialogs(true);
    QDialog dialog;
    ModalRunner runner([](QWidget *) {}, 200);
    QCOMPARE(DialogSeam::exec(&dialog), int(QDialog::Rejected));
    // The result is false although the callback ran, because it left the dialog open and the
    // runner had to close it at its limit of 200.
    QVERIFY(!runner.wait());
    QVERIFY(runner.acted());
    QVERIFY(runner.timedOut());
}

QTEST_MAIN(TestGuiRig)
#include "tst_guirig.moc"
