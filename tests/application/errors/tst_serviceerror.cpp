/*
 * Checks how errors are made, logged and carried between threads. A message handler installed for
 * the whole run stores what is logged in a list shared under a mutex, and tests take the records
 * out to count and compare them. The list is emptied before each test, so a count covers that test
 * alone. The last test sends an error from a worker thread through a queued signal.
 */
#include "errors/serviceerror.h"

#include <QMutex>
#include <QThread>
#include <QtTest>

#include <utility>

using ErrorFactory = ServiceError (*)(const QString &);
// Lets a factory's function pointer be a column of a test data table.
Q_DECLARE_METATYPE(ErrorFactory)

namespace {

struct Record
{
    QtMsgType type;
    QString category;
    QString function;
    QString text;
    QThread *thread;
};

// The handler runs in whichever thread logs, so the list is guarded against the worker and the
// main thread meeting in it.
QMutex g_lock;
QList<Record> g_records;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QMutexLocker lock(&g_lock);
    // Category and function are copied into strings, as the context's raw pointers need not
    // outlive the call.
    g_records.append({type, QString::fromLatin1(context.category),
                      QString::fromUtf8(context.function), text, QThread::currentThread()});
}

QList<Record> takeRecords()
{
    QMutexLocker lock(&g_lock);
    // Returns the records and leaves the list empty in one locked step, so a second call sees only
    // what was logged in between.
    return std::exchange(g_records, {});
}

// Emits errors made in its own thread to the main thread.
class ErrorSource : public QObject
{
    Q_OBJECT
signals:
    void failed(const ServiceError &error);
};

} // namespace

class TestServiceError : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void madeErrorIsLoggedOnce_data();
    void madeErrorIsLoggedOnce();
    void logRecordLayout();
    void copiesAndDefaultsWriteNothing();
    void errorFromWorkerThreadReachesTheMainThread();

private:
    QtMessageHandler m_previous = nullptr;
};

void TestServiceError::initTestCase()
{
    // A queued signal stores a copy of its argument, which needs the type known to Qt's meta-type
    // system.
    qRegisterMetaType<ServiceError>("ServiceError");
    m_previous = qInstallMessageHandler(recordMessage);
}

void TestServiceError::init()
{
    takeRecords();
}

void TestServiceError::cleanupTestCase()
{
    qInstallMessageHandler(m_previous);
}

void TestServiceError::madeErrorIsLoggedOnce_data()
{
    QTest::addColumn<ErrorFactory>("factory");
    QTest::addColumn<int>("id");
    QTest::newRow("crError") << ErrorFactory(ServiceError::crError) << 0;
    QTest::newRow("serverError") << ErrorFactory(ServiceError::serverError) << 1;
    QTest::newRow("utmError") << ErrorFactory(ServiceError::utmError) << 2;
    QTest::newRow("databaseError") << ErrorFactory(ServiceError::databaseError) << 3;
    QTest::newRow("coreError") << ErrorFactory(ServiceError::coreError) << 4;
}

void TestServiceError::madeErrorIsLoggedOnce()
{
    QFETCH(ErrorFactory, factory);
    QFETCH(int, id);
    // Making the error is the only step here that should log; the test never calls writeToLog
    // itself.
    const ServiceError error = factory(QStringLiteral("Нет связи с УТМ"));
    QCOMPARE(error.serviceId, id);
    QCOMPARE(error.message, QStringLiteral("Нет связи с УТМ"));
    QVERIFY(!error.isModal);
    QVERIFY(!error.isProlonged);
    const QList<Record> records = takeRecords();
    QCOMPARE(records.size(), 1);
    QVERIFY(
        records.first().text.contains(ServiceMessage(id, QString(), false, false).serviceName()));
}

void TestServiceError::logRecordLayout()
{
    const ServiceError error(3, QStringLiteral("Ошибка базы данных: disk I/O error"));
    const QList<Record> records = takeRecords();
    QCOMPARE(records.size(), 1);
    const Record &record = records.first();
    QCOMPARE(record.type, QtWarningMsg);
    QCOMPARE(record.category, QStringLiteral("default"));
    // Qt fills in the function name only when message context is compiled in, which release builds
    // leave out by default.
    QVERIFY(record.function.contains(QStringLiteral("ServiceError::writeToLog")));
    // Both texts quoted by the debug stream, the second on a line of its own.
    const QString expected = QStringLiteral("\"%1: Ошибка в подсистеме: База данных\" \n"
                                            "\"Ошибка базы данных: disk I/O error\"")
                                 .arg(error.msgDate.toString(Qt::TextDate));
    // The date comes from the error itself, so the comparison doesn't depend on when the test
    // runs.
    QCOMPARE(record.text, expected);
}

void TestServiceError::copiesAndDefaultsWriteNothing()
{
    ServiceError error = ServiceError::coreError(QStringLiteral("сбой"));
    // Takes away the record of the making, so that the emptiness check below speaks for the copies
    // alone.
    QCOMPARE(takeRecords().size(), 1);
    const ServiceError copy(error);
    ServiceError assigned;
    assigned = error;
    QList<ServiceError> list{copy, assigned};
    const QVariant carried = QVariant::fromValue(error);
    QCOMPARE(carried.value<ServiceError>().message, QStringLiteral("сбой"));
    QCOMPARE(assigned.msgDate, error.msgDate);
    QCOMPARE(list.size(), 2);
    QVERIFY(takeRecords().isEmpty());
    // An explicit call writes again: logging isn't limited to once per error.
    error.writeToLog();
    QCOMPARE(takeRecords().size(), 1);
}

void TestServiceError::errorFromWorkerThreadReachesTheMainThread()
{
    ErrorSource source;
    QList<ServiceError> received;
    QThread *receivedIn = nullptr;
    // Being queued, the lambda runs in the thread of this object, the main one, though the signal
    // is emitted in the worker.
    connect(
        &source, &ErrorSource::failed, this,
        [&](const ServiceError &error) {
            received << error;
            receivedIn = QThread::currentThread();
        },
        Qt::QueuedConnection);

    QScopedPointer<QThread> worker(QThread::create([&source] {
        emit source.failed(ServiceError::crError(QStringLiteral("Касса не отвечает")));
    }));
    worker->start();
    QVERIFY(worker->wait(10000));
    // The worker has ended, but its signal still waits in the main thread's queue; this check runs
    // the event loop until it is delivered.
    QTRY_COMPARE(received.size(), 1);

    QCOMPARE(receivedIn, QThread::currentThread());
    QCOMPARE(received.first().serviceId, 0);
    QCOMPARE(received.first().message, QStringLiteral("Касса не отвечает"));
    // Written once, from the worker, where it was made.
    const QList<Record> records = takeRecords();
    QCOMPARE(records.size(), 1);
    // The scoped pointer still holds the finished thread object, so its address can be compared
    // with the recorded one.
    QCOMPARE(records.first().thread, worker.data());
}

QTEST_GUILESS_MAIN(TestServiceError)
#include "tst_serviceerror.moc"
