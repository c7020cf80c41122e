/*
 * Checks that the installed widget seam turns DialogSeam calls into real Qt dialogs: which box
 * appears, how its text is drawn and what value comes back. A modal call blocks in its own event
 * loop, so a test first queues an action with whenModalShown and then makes the call; the action
 * inspects the dialog and closes it from inside that loop. A notice returns at once, so its tests
 * look for it among the top-level widgets instead.
 */
#include "errors/commonerror.h"
#include "errors/errordialog.h"
#include "fixtures/gui/showntext.h"
#include "main/widgetdialogseam.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

// Acts on the next modal window once the event loop shows it.
void whenModalShown(const std::function<void(QWidget *)> &action)
{
    // Queues itself again on each pass of the event loop until a modal window is active. The
    // action is captured by value, as the caller's temporary is gone by the time the timer fires.
    QTimer::singleShot(0, [action] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            whenModalShown(action);
            return;
        }
        // Runs inside the dialog's own loop, so the action has to close the dialog for the blocked
        // call to return.
        action(modal);
    });
}

} // namespace

class TestWidgetDialogSeam : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void raiseShowsTheErrorDialog();
    void messageBoxReturnsTheChosenButton();
    void messageBoxShowsItsTextAsTyped_data();
    void messageBoxShowsItsTextAsTyped();
    void dialogsRunModally();
    void noticeIsLeftToTheUser();
    void noticeLeftOpenLetsTheProgramEnd();

private:
    WidgetDialogSeam m_seam;
};

void TestWidgetDialogSeam::init()
{
    DialogSeam::install(&m_seam);
}

void TestWidgetDialogSeam::cleanup()
{
    // The seam is held by pointer to a member of this object, so it is taken out again after each
    // test.
    DialogSeam::install(nullptr);
}

void TestWidgetDialogSeam::raiseShowsTheErrorDialog()
{
    QString shownPlace;
    QString shownClass;
    whenModalShown([&](QWidget *modal) {
        shownClass = QString::fromLatin1(modal->metaObject()->className());
        if (auto *place = modal->findChild<QLabel *>(QStringLiteral("lbErrorPlace")))
            shownPlace = place->text();
        if (auto *close = modal->findChild<QPushButton *>(QStringLiteral("pbClose")))
            close->click();
    });
    // The expected warning has to be registered before the call that logs it; the test also fails
    // if the warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Error code 0")));
    CommonError::raise(0, QStringLiteral("Пустой параметр ACT"),
                       QStringLiteral("/src/application/requests/actrequest.cpp"), 42);
    QCOMPARE(shownClass, QStringLiteral("ErrorDialog"));
    QCOMPARE(shownPlace, QStringLiteral("Файл actrequest.cpp, строка 42"));
    QVERIFY(!QApplication::activeModalWidget());
}

void TestWidgetDialogSeam::messageBoxReturnsTheChosenButton()
{
    QString title;
    QString text;
    bool defaultIsNo = false;
    whenModalShown([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        // Yes is clicked while No is the default, so the answer checked below can only come from
        // the click.
        defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
        box->button(QMessageBox::Yes)->click();
    });
    const int answer
        = DialogSeam::question(QStringLiteral("Удаление запроса"), QStringLiteral("Удалить?"),
                               DialogSeam::Yes | DialogSeam::No, DialogSeam::No);
    QCOMPARE(answer, int(DialogSeam::Yes));
    QCOMPARE(title, QStringLiteral("Удаление запроса"));
    QCOMPARE(text, QStringLiteral("Удалить?"));
    QVERIFY(defaultIsNo);
}

void TestWidgetDialogSeam::messageBoxShowsItsTextAsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain, two lines") << QStringLiteral("Марка 22N00\r\nуже введена");
    // A scanned mark and a supplier's number carry what they carry.
    QTest::newRow("markup in a mark") << QStringLiteral("Марка <B>22N<I>00\r\nуже введена");
    QTest::newRow("markup in a number")
        << QStringLiteral("Акт <img width=30000 height=30000 src=x> отправлен в УТМ");
}

void TestWidgetDialogSeam::messageBoxShowsItsTextAsTyped()
{
    QFETCH(QString, text);
    QString shown;
    int width = 0;
    whenModalShown([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        shown = shownText(label);
        // Measured while the box is still open. A label that took the img tag for markup would lay
        // out an image 30000 pixels wide, far over the limit of 10000 checked below.
        width = box->sizeHint().width();
        box->button(QMessageBox::Ok)->click();
    });
    DialogSeam::warning(QStringLiteral("Ошибка ввода марки"), text);
    QCOMPARE(shown, text);
    QVERIFY(width < 10000);
}

void TestWidgetDialogSeam::dialogsRunModally()
{
    QDialog dialog;
    whenModalShown([](QWidget *modal) { qobject_cast<QDialog *>(modal)->accept(); });
    QCOMPARE(DialogSeam::exec(&dialog), int(QDialog::Accepted));
    // An object that is not a dialog cannot be run, and the answer is then Rejected.
    QObject notADialog;
    QCOMPARE(DialogSeam::exec(&notADialog), DialogSeam::Rejected);
}

// Returns at once, the box shown and not modal, its text as typed (a
// document's number comes from outside), gone once closed.
void TestWidgetDialogSeam::noticeIsLeftToTheUser()
{
    const QString text =
        QStringLiteral("Отправка в УТМ не подтверждена: акт <img width=30000 height=30000 src=x>");
    DialogSeam::notice(QStringLiteral("Ядро"), text);
    QMessageBox *shown = nullptr;
    // Only a visible box replaces the one found so far, so hidden boxes left among the top-level
    // widgets are passed over.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget))
            shown = box->isVisible() ? box : shown;
    }
    QVERIFY(shown);
    QVERIFY(!shown->isModal());
    QVERIFY(!QApplication::activeModalWidget());
    auto *label = shown->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    QCOMPARE(shownText(label), text);
    QVERIFY(shown->sizeHint().width() < 10000);
    // The guarded pointer turns null when the box is destroyed, which may happen only on a later
    // pass of the event loop; hence the retrying check after the click.
    QPointer<QMessageBox> closed(shown);
    shown->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(closed.isNull());
}

// The user closes the main window while a notice is open: the window was the
// last, so the program's loop ends, as it would without the notice.
void TestWidgetDialogSeam::noticeLeftOpenLetsTheProgramEnd()
{
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    DialogSeam::notice(QStringLiteral("Ядро"), QStringLiteral("Отправка в УТМ не подтверждена"));
    QPointer<QMessageBox> shown;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible())
            shown = box;
    }
    QVERIFY(shown);
    bool endedWithTheNoticeOpen = false;
    connect(qApp, &QGuiApplication::lastWindowClosed, this,
            [&] { endedWithTheNoticeOpen = shown && shown->isVisible(); });
    // Queued before exec() so that the window closes once the loop is running; closed earlier,
    // there would be no loop to end.
    QTimer::singleShot(0, &window, &QWidget::close);
    // Should the notice hold the loop, the user closes it at last.
    QTimer::singleShot(5000, shown, &QWidget::close);
    QApplication::exec();
    QVERIFY(endedWithTheNoticeOpen);
    // The notice is still open when the loop ends as expected, so the test removes it; if it is
    // already gone, the guarded pointer is null and the delete does nothing.
    delete shown;
}

QTEST_MAIN(TestWidgetDialogSeam)
#include "tst_widgetdialogseam.moc"
