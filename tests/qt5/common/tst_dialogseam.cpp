/*
 * Checks how dialog calls are answered when no user is there. With nothing installed, question()
 * logs a warning and answers as if the box had been closed, which escapeButton() works out from
 * the buttons offered. While an AutoAnswerDialogs object lives it is the current seam: it hands
 * out queued answers, falls back to the closing answer once the queue is empty, and records the
 * requests. A call from a worker thread does not reach it.
 */
#include "common/dialogseam.h"
#include "fixtures/autoanswerdialogs.h"

#include <QThread>
#include <QtTest>

#include <atomic>

class TestDialogSeam : public QObject
{
    Q_OBJECT

private slots:
    void escapeButton_data();
    void escapeButton();
    void headlessAnswersAsIfClosed();
    void installedSeamAnswersAndIsRemoved();
    void workerThreadNeverReachesTheInstalledSeam();
};

void TestDialogSeam::escapeButton_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("expected");
    // No buttons means a lone OK, and a lone button is also the answer to closing the box.
    QTest::newRow("no buttons get OK") << int(DialogSeam::NoButton) << int(DialogSeam::Ok);
    QTest::newRow("only button") << int(DialogSeam::Ok) << int(DialogSeam::Ok);
    QTest::newRow("only Yes") << int(DialogSeam::Yes) << int(DialogSeam::Yes);
    QTest::newRow("yes no") << int(DialogSeam::Yes | DialogSeam::No) << int(DialogSeam::No);
    QTest::newRow("ok cancel") << int(DialogSeam::Ok | DialogSeam::Cancel)
                               << int(DialogSeam::Cancel);
    // With several buttons Cancel comes before No. When neither is offered, as in the next row,
    // nothing stands for closing and the result is NoButton.
    QTest::newRow("yes no cancel")
        << int(DialogSeam::Yes | DialogSeam::No | DialogSeam::Cancel) << int(DialogSeam::Cancel);
    QTest::newRow("save discard") << int(DialogSeam::Save | DialogSeam::Discard)
                                  << int(DialogSeam::NoButton);
}

void TestDialogSeam::escapeButton()
{
    QFETCH(int, buttons);
    QFETCH(int, expected);
    QCOMPARE(int(DialogSeam::escapeButton(DialogSeam::StandardButtons(buttons))), expected);
}

void TestDialogSeam::headlessAnswersAsIfClosed()
{
    // ignoreMessage has to come before the call that logs. The test fails if no matching warning
    // arrives, so this also checks that the title is logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Удаление запроса")));
    // Yes is the default button here, yet the answer is No: closing picks the escape button, not
    // the default.
    QCOMPARE(DialogSeam::question(QStringLiteral("Удаление запроса"), QStringLiteral("Удалить?"),
                                  DialogSeam::Yes | DialogSeam::No, DialogSeam::Yes),
             int(DialogSeam::No));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("QObject")));
    QObject notADialog;
    QCOMPARE(DialogSeam::exec(&notADialog), DialogSeam::Rejected);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("сбой")));
    DialogSeam::error(0, QStringLiteral("сбой"), QStringLiteral("a.cpp"), 3);
}

void TestDialogSeam::installedSeamAnswersAndIsRemoved()
{
    {
        AutoAnswerDialogs dialogs;
        QCOMPARE(DialogSeam::current(), static_cast<DialogSeam *>(&dialogs));
        dialogs.queueAnswer(DialogSeam::Yes);
        QObject owner;
        QCOMPARE(DialogSeam::warning(QStringLiteral("Удаление запроса"), QStringLiteral("Удалить?"),
                                     DialogSeam::Yes | DialogSeam::No, DialogSeam::NoButton,
                                     &owner),
                 int(DialogSeam::Yes));
        // The queue is empty again: the user closes the box.
        QCOMPARE(DialogSeam::information(QStringLiteral("Ядро"), QStringLiteral("Готово")),
                 int(DialogSeam::Ok));
        dialogs.setDialogHandler([](QObject *dialog) {
            dialog->setProperty("filled", true);
            return 1;
        });
        QObject dialog;
        QCOMPARE(DialogSeam::exec(&dialog), 1);
        QVERIFY(dialog.property("filled").toBool());

        const QList<AutoAnswerDialogs::Request> requests = dialogs.requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(0).icon, DialogSeam::Warning);
        QCOMPARE(requests.at(0).title, QStringLiteral("Удаление запроса"));
        QCOMPARE(requests.at(0).text, QStringLiteral("Удалить?"));
        QCOMPARE(requests.at(0).buttons, DialogSeam::Yes | DialogSeam::No);
        QCOMPARE(requests.at(0).parent, &owner);
        QCOMPARE(requests.at(1).icon, DialogSeam::Information);
        QCOMPARE(requests.at(2).kind, AutoAnswerDialogs::DialogRequest);
        QCOMPARE(requests.at(2).dialogClass, QStringLiteral("QObject"));
    }
    // The inner scope has ended and dialogs is destroyed. The check asks that the helper is no
    // longer current, whatever seam answers in its place.
    QVERIFY(dynamic_cast<AutoAnswerDialogs *>(DialogSeam::current()) == nullptr);
}

void TestDialogSeam::workerThreadNeverReachesTheInstalledSeam()
{
    AutoAnswerDialogs dialogs;
    dialogs.queueAnswer(DialogSeam::Yes);
    // -1 matches no expected button, so a lambda that never ran cannot pass. The worker writes the
    // value and this thread reads it after wait().
    std::atomic<int> answer{-1};
    QScopedPointer<QThread> worker(QThread::create([&answer] {
        answer = DialogSeam::question(QStringLiteral("Вопрос"), QStringLiteral("Да?"));
    }));
    worker->start();
    QVERIFY(worker->wait(10000));
    // The queued Yes must not turn up here: the worker gets No, and the helper counts no request.
    QCOMPARE(answer.load(), int(DialogSeam::No));
    QCOMPARE(dialogs.count(), 0);
}

QTEST_GUILESS_MAIN(TestDialogSeam)
#include "tst_dialogseam.moc"
