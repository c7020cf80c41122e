#include "errors/commonerror.h"
#include "errors/errordialog.h"
#include "main/widgetdialogseam.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include <functional>

namespace {

// Acts on the next modal window once the event loop shows it.
void whenModalShown(const std::function<void(QWidget *)> &action)
{
    QTimer::singleShot(0, [action] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            whenModalShown(action);
            return;
        }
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
    void dialogsRunModally();
    void noticeIsLeftToTheUser();

private:
    WidgetDialogSeam m_seam;
};

void TestWidgetDialogSeam::init()
{
    DialogSeam::install(&m_seam);
}

void TestWidgetDialogSeam::cleanup()
{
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

void TestWidgetDialogSeam::dialogsRunModally()
{
    QDialog dialog;
    whenModalShown([](QWidget *modal) { qobject_cast<QDialog *>(modal)->accept(); });
    QCOMPARE(DialogSeam::exec(&dialog), int(QDialog::Accepted));
    QObject notADialog;
    QCOMPARE(DialogSeam::exec(&notADialog), DialogSeam::Rejected);
}

// Returns at once, the box shown and not modal, gone once closed.
void TestWidgetDialogSeam::noticeIsLeftToTheUser()
{
    DialogSeam::notice(QStringLiteral("Ядро"), QStringLiteral("Отправка в УТМ не подтверждена"));
    QMessageBox *shown = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget))
            shown = box->isVisible() ? box : shown;
    }
    QVERIFY(shown);
    QVERIFY(!shown->isModal());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(shown->text(), QStringLiteral("Отправка в УТМ не подтверждена"));
    QPointer<QMessageBox> closed(shown);
    shown->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(closed.isNull());
}

QTEST_MAIN(TestWidgetDialogSeam)
#include "tst_widgetdialogseam.moc"
