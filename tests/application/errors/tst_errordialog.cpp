/*
 * Checks that an error dialog shows the code, message and place it was built with, and that its
 * close button ends it as accepted, finding the child widgets by object name.
 */
#include "errors/errordialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

class TestErrorDialog : public QObject
{
    Q_OBJECT

private slots:
    void showsCodeMessageAndPlace();
    void closeButtonAccepts();
};

void TestErrorDialog::showsCodeMessageAndPlace()
{
    const QString message = QStringLiteral("Ошибка базы данных: no such table\nвторая строка");
    ErrorDialog dialog(-5, message, QStringLiteral("dbactscontroller.cpp"), 321);
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Ошибка"));

    auto *code = dialog.findChild<QLabel *>(QStringLiteral("lbErrorCode"));
    auto *text = dialog.findChild<QPlainTextEdit *>(QStringLiteral("teErrorText"));
    auto *place = dialog.findChild<QLabel *>(QStringLiteral("lbErrorPlace"));
    // QVERIFY leaves the test at a missing widget, before the pointers are used below.
    QVERIFY(code && text && place);
    QCOMPARE(code->text(), QStringLiteral("-5"));
    QCOMPARE(text->toPlainText(), message);
    QVERIFY(text->isReadOnly());
    // With the cursor at 0, a long message is shown from its beginning.
    QCOMPARE(text->textCursor().position(), 0);
    QCOMPARE(place->text(), QStringLiteral("Файл dbactscontroller.cpp, строка 321"));
}

void TestErrorDialog::closeButtonAccepts()
{
    ErrorDialog dialog(0, QStringLiteral("сбой"), QStringLiteral("a.cpp"), 1);
    auto *close = dialog.findChild<QPushButton *>(QStringLiteral("pbClose"));
    QVERIFY(close);
    QCOMPARE(close->text(), QStringLiteral("Закрыть"));
    // exec() blocks, so the click is queued beforehand and arrives once the dialog's own event
    // loop runs.
    QTimer::singleShot(0, close, &QPushButton::click);
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
}

QTEST_MAIN(TestErrorDialog)
#include "tst_errordialog.moc"
