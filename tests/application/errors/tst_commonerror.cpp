#include "errors/commonerror.h"
#include "fixtures/autoanswerdialogs.h"

#include <QMutex>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <utility>

namespace {

struct Record
{
    QtMsgType type;
    QString category;
    QString text;
    QThread *thread;
};

QMutex g_lock;
QList<Record> g_records;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QMutexLocker lock(&g_lock);
    g_records.append({type, QString::fromLatin1(context.category), text, QThread::currentThread()});
}

QList<Record> takeRecords()
{
    QMutexLocker lock(&g_lock);
    return std::exchange(g_records, {});
}

} // namespace

class TestCommonError : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void raiseLogsAndShowsTheDialog();
    void raiseOffTheGuiThreadOpensNothingThere();
    void raiseWithoutSeamIsLoggedOnly();
    void raiseWhileItsBoxIsOpenOpensNoOther();
    void raiseUnderADeferralOpensOnceItEnds();

private:
    QtMessageHandler m_previous = nullptr;
};

void TestCommonError::initTestCase()
{
    m_previous = qInstallMessageHandler(recordMessage);
}

void TestCommonError::init()
{
    takeRecords();
}

void TestCommonError::cleanupTestCase()
{
    qInstallMessageHandler(m_previous);
}

void TestCommonError::raiseLogsAndShowsTheDialog()
{
    AutoAnswerDialogs dialogs;
    CommonError::raise(0, QStringLiteral("Ошибка доступа к ресурсу :/requests/xml/act.xml"),
                       QStringLiteral("/build/application/requests/abstractrequest.cpp"), 212);

    // Shown before raise returned, with the file name alone.
    QCOMPARE(dialogs.count(), 1);
    const AutoAnswerDialogs::Request request = dialogs.last();
    QCOMPARE(request.kind, AutoAnswerDialogs::ErrorRequest);
    QCOMPARE(request.code, qint16(0));
    QCOMPARE(request.text, QStringLiteral("Ошибка доступа к ресурсу :/requests/xml/act.xml"));
    QCOMPARE(request.fileName, QStringLiteral("abstractrequest.cpp"));
    QCOMPARE(request.line, qint16(212));

    // The log has the whole path.
    const QList<Record> records = takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().type, QtWarningMsg);
    QCOMPARE(records.first().category, QStringLiteral("default"));
    QCOMPARE(
        records.first().text,
        QStringLiteral("\"Error code 0\" \n"
                       "\"message: Ошибка доступа к ресурсу :/requests/xml/act.xml\" \n"
                       "\"in file /build/application/requests/abstractrequest.cpp line 212\""));
}

void TestCommonError::raiseOffTheGuiThreadOpensNothingThere()
{
    AutoAnswerDialogs dialogs;
    std::atomic<int> seenInWorker{-1};
    QScopedPointer<QThread> worker(QThread::create([&] {
        CommonError::raise(0, QStringLiteral("Неизвестный тип запроса: 9"),
                           QStringLiteral("src/transport/utmtransport.cpp"), 77);
        // The worker goes on at once; no dialog has been asked for in it.
        seenInWorker = dialogs.count();
    }));
    worker->start();
    QVERIFY(worker->wait(10000));
    QCOMPARE(seenInWorker.load(), 0);

    // The GUI thread shows it once its event loop runs.
    QVERIFY(dialogs.waitForRequests(1));
    const AutoAnswerDialogs::Request request = dialogs.last();
    QCOMPARE(request.thread, QThread::currentThread());
    QCOMPARE(request.kind, AutoAnswerDialogs::ErrorRequest);
    QCOMPARE(request.text, QStringLiteral("Неизвестный тип запроса: 9"));
    QCOMPARE(request.fileName, QStringLiteral("utmtransport.cpp"));
    QCOMPARE(request.line, qint16(77));

    const QList<Record> records = takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().thread, worker.data());
    QVERIFY(
        records.first().text.contains(QStringLiteral("src/transport/utmtransport.cpp line 77")));
}

void TestCommonError::raiseWithoutSeamIsLoggedOnly()
{
    // Nothing installed: the headless seam only logs, nothing waits.
    CommonError::raise(0, QStringLiteral("сбой"), QStringLiteral("a/b.cpp"), 1);
    const QList<Record> records = takeRecords();
    QCOMPARE(records.size(), 2);
    QVERIFY(records.at(0).text.contains(QStringLiteral("message: сбой")));
    QVERIFY(records.at(1).text.contains(QStringLiteral("b.cpp")));
}

// While an error's dialog is open its loop handles events that may raise
// errors again: the same text opens no other dialog, another text does,
// and once closed the text opens one again; raised off the GUI thread
// meanwhile, it is handed over and opens none either.
void TestCommonError::raiseWhileItsBoxIsOpenOpensNoOther()
{
    AutoAnswerDialogs dialogs;
    int depth = 0;
    dialogs.setErrorHandler([&depth](const AutoAnswerDialogs::Request &open) {
        if (++depth == 1) {
            CommonError::raise(0, open.text, QStringLiteral("a.cpp"), 1);
            QScopedPointer<QThread> worker(QThread::create(
                [] { CommonError::raise(0, QStringLiteral("Сбой"), QStringLiteral("b.cpp"), 5); }));
            worker->start();
            QVERIFY(worker->wait(10000));
            QCoreApplication::processEvents();
            CommonError::raise(0, QStringLiteral("Другая ошибка"), QStringLiteral("a.cpp"), 2);
        } else if (open.text == QStringLiteral("Другая ошибка")) {
            CommonError::raise(0, QStringLiteral("Сбой"), QStringLiteral("a.cpp"), 3);
        }
        --depth;
    });
    CommonError::raise(0, QStringLiteral("Сбой"), QStringLiteral("a.cpp"), 0);
    dialogs.setErrorHandler(nullptr);
    CommonError::raise(0, QStringLiteral("Сбой"), QStringLiteral("a.cpp"), 4);

    QStringList shown;
    for (const AutoAnswerDialogs::Request &request : dialogs.requests())
        shown << QStringLiteral("%1:%2").arg(request.text).arg(request.line);
    QCOMPARE(shown, QStringList({"Сбой:0", "Другая ошибка:2", "Сбой:4"}));
}

// While a deferral holds them, the boxes wait and open once it ends, one box
// for one text whatever road raised it again meanwhile; a waiting text whose
// box is open when the deferral ends inside that box opens no other. They
// open from the event loop, not at the deferral's end: the work that held
// them (an exchange) returns to its caller first, which takes its outcome
// before any box can run other work.
void TestCommonError::raiseUnderADeferralOpensOnceItEnds()
{
    AutoAnswerDialogs dialogs;
    {
        CommonError::Deferral deferral;
        CommonError::raise(0, QStringLiteral("Сбой"), QStringLiteral("a.cpp"), 0);
        CommonError::raise(0, QStringLiteral("Сбой"), QStringLiteral("a.cpp"), 1);
        QScopedPointer<QThread> worker(QThread::create(
            [] { CommonError::raise(0, QStringLiteral("Сбой"), QStringLiteral("b.cpp"), 5); }));
        worker->start();
        QVERIFY(worker->wait(10000));
        QCoreApplication::processEvents();
        CommonError::raise(0, QStringLiteral("Другая ошибка"), QStringLiteral("a.cpp"), 2);
        QVERIFY(dialogs.requests().isEmpty());
    }
    QVERIFY2(dialogs.requests().isEmpty(), "a box opened before the held work's caller went on");
    // Held behind the waiting ones, a box asked for meanwhile opens after them.
    QStringList opened;
    QObject context;
    {
        CommonError::Deferral deferral;
        CommonError::raise(0, QStringLiteral("Третья"), QStringLiteral("a.cpp"), 6);
        CommonError::openWhenFree(&context, [&opened] { opened << QStringLiteral("вопрос"); });
        QVERIFY(opened.isEmpty());
    }
    QVERIFY(opened.isEmpty());
    QTRY_COMPARE(dialogs.count(), 3);
    QTRY_COMPARE(opened, QStringList{QStringLiteral("вопрос")});
    // Free, it opens at once.
    CommonError::openWhenFree(&context, [&opened] { opened << QStringLiteral("сразу"); });
    QCOMPARE(opened.size(), 2);
    dialogs.setErrorHandler([](const AutoAnswerDialogs::Request &open) {
        if (open.text != QStringLiteral("Первая"))
            return;
        CommonError::Deferral inside;
        CommonError::raise(0, QStringLiteral("Первая"), QStringLiteral("a.cpp"), 4);
        CommonError::raise(0, QStringLiteral("Вторая"), QStringLiteral("a.cpp"), 5);
    });
    CommonError::raise(0, QStringLiteral("Первая"), QStringLiteral("a.cpp"), 3);
    QTRY_COMPARE(dialogs.count(), 5);

    QStringList shown;
    for (const AutoAnswerDialogs::Request &request : dialogs.requests())
        shown << QStringLiteral("%1:%2").arg(request.text).arg(request.line);
    QCOMPARE(shown, QStringList({"Сбой:0", "Другая ошибка:2", "Третья:6", "Первая:3", "Вторая:5"}));
}

QTEST_GUILESS_MAIN(TestCommonError)
#include "tst_commonerror.moc"
