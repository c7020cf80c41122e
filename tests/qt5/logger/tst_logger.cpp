/*
 * Checks the logger from the outside: initLog() is called on a temporary folder, records are sent
 * through Qt's logging macros or straight to logMessageHandler(), and the files or standard error
 * are read back. dayFile() gives the path expected for today, entriesOf() splits a text into
 * entries, and StdErrCapture collects what falls back to standard error. Outputs, extension,
 * filter rules and the message handler belong to the whole process, so init() and cleanup() reset
 * them around each row. Several tests put a pipe, a link or a fixed clock in the logger's way to
 * see where an entry goes then.
 */
#include "fixtures/recordingsystemclock.h"
#include "logger/logcategories.h"
#include "logger/logger.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <thread>

namespace {

const char AppName[] = "Тессарин ЕГАИС";

// The kernel's number for the calling thread in lower case hex without a prefix, the form in which
// entries carry it. It has to be called in the very thread whose id is wanted.
QString kernelThreadId()
{
    return QString::number(static_cast<qint64>(::syscall(SYS_gettid)), 16);
}

// A file that can't be opened gives a null string, so a missing log reads like one without
// entries. Tests that need the difference check that the file exists.
QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Sends everything written to standard error into a file while it lives.
class StdErrCapture
{
public:
    // Text still buffered is flushed first so that it goes to the old target. The old descriptor
    // is kept in m_saved, and descriptor 2 then leads into the temporary file.
    StdErrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StdErrCapture() { restore(); }
    // What has been written so far, while the capture goes on.
    QString peek()
    {
        // Opened anew by name on purpose. Descriptor 2 shares its file position with m_file, so
        // reading through m_file would move the place where the next output lands.
        QFile copy(m_file.fileName());
        return copy.open(QIODevice::ReadOnly) ? QString::fromUtf8(copy.readAll()) : QString();
    }
    // Ends the capture: later output goes to the real standard error again. Only then may m_file
    // be moved back to its start, since nothing writes at that shared position any more.
    QString text()
    {
        restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    void restore()
    {
        // text() has restored already when the destructor comes here, and -1 turns the second call
        // into nothing.
        if (m_saved < 0)
            return;
        // Still buffered text belongs to the capture, so it has to go out before the descriptor is
        // switched back.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    // The file is deleted together with the capture object.
    QTemporaryFile m_file;
    int m_saved = -1;
};

// The entries of a log text: each starts with a time stamp line.
QStringList entriesOf(const QString &text)
{
    // A line that doesn't begin with a stamp is joined to the entry before it, so a message of
    // several lines stays one entry. Empty lines, and lines ahead of the first stamp, are dropped.
    QStringList entries;
    const QStringList lines = text.split(QLatin1Char('\n'));
    // A stamp such as "[23:59:59.999] " is 15 characters long with its space. The tests cut it off
    // with mid(15), and the indent of the following lines has the same width.
    static const QRegularExpression start(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "));
    for (const QString &line : lines) {
        if (start.match(line).hasMatch())
            entries.append(line);
        else if (!entries.isEmpty() && !line.isEmpty())
            entries.last() += QLatin1Char('\n') + line;
    }
    return entries;
}

} // namespace

// Each private slot is a test for QtTest, run once for each row of its "_data" slot if there is
// one. All of them share this one object, so state kept in members has to be renewed in init().
class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void entryLayout_data();
    void entryLayout();
    void entriesWithoutDailyFilesStartWithDate();
    void categoriesWriteFilesOfTheirOwn_data();
    void categoriesWriteFilesOfTheirOwn();
    void debugOfDefaultNeedsTheStartUpRule();
    void outputsAndMinimumLevel();
    void missingFolderFallsBackToStdErr();
    void keptFilesStayOpenBetweenEntries();
    void emptyExtensionUsesLog();
    void refusedArgumentsSilenceLogging_data();
    void refusedArgumentsSilenceLogging();
    void categoryHandlerTakesItsRecordsAndMayLog();
    void threadsWriteWholeEntries();
    void recordInsideTheLoggerDoesNotDeadlock();
    void stuckWriterDoesNotStopOtherThreads();
    void entryGoesToTheDayOfItsTimeStamp_data();
    void entryGoesToTheDayOfItsTimeStamp();
    void linkNamedAsTodaysLogIsNotWrittenThrough_data();
    void linkNamedAsTodaysLogIsNotWrittenThrough();

private:
    QString dayFile(const QString &suffix = QString()) const;

    QScopedPointer<QTemporaryDir> m_tmp;
    // Only a path until initLog() creates the folder; two tests check that it doesn't exist at
    // their end.
    QString m_folder;
    QtMessageHandler m_testHandler = nullptr;
};

void TestLogger::initTestCase()
{
    QCoreApplication::setApplicationName(QString::fromUtf8(AppName));
    // Installing a handler returns the one before, so QtTest's own is learnt by this swap and put
    // back at once.
    m_testHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(m_testHandler);
}

void TestLogger::init()
{
    m_tmp.reset(new QTemporaryDir);
    QVERIFY(m_tmp->isValid());
    m_folder = m_tmp->filePath(QStringLiteral("logs"));
    // Entries go to files only, unless a test asks for more. Text found on standard error is then
    // a sign that the file could not be used.
    setLogOutputs(LogToFile);
    setLogKeepFilesOpen(false);
    setLogFileExtension(QStringLiteral("log"));
}

void TestLogger::cleanup()
{
    // The logger is released while its folder still exists. Pool tasks have to be over before the
    // next init() deletes that folder.
    releaseLog();
    QThreadPool::globalInstance()->waitForDone();
    qInstallMessageHandler(m_testHandler);
    // Filter rules hold for the whole process as well, and a rule left behind would upset
    // debugOfDefaultNeedsTheStartUpRule().
    QLoggingCategory::setFilterRules(QString());
}

// Goes by the real date at each call and by the extension "log" set in init(). The suffix ".proxy"
// gives a name such as "2026-03-08_Тессарин ЕГАИС.log.proxy".
QString TestLogger::dayFile(const QString &suffix) const
{
    return QStringLiteral("%1/%2_%3.log%4")
        .arg(m_folder, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")),
             QString::fromUtf8(AppName), suffix);
}

void TestLogger::entryLayout_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("line");
    // The first line of the entry between the time stamp and the thread part, with its padding.
    QTest::addColumn<QString>("levelAndPlace");

    // The level word fills 16 columns, the file name 32, the line 5.
    QTest::newRow("debug") << int(QtDebugMsg) << "/src/application/transport/utmtransport.cpp"
                           << 123 << "INFO IN:        utmtransport.cpp                123  ";
    QTest::newRow("warning") << int(QtWarningMsg) << "utmtransport.cpp" << 7
                             << "WARNING IN:     utmtransport.cpp                7    ";
    // Only the part after the last slash is kept of a path: "a/b.cpp" becomes "b.cpp".
    QTest::newRow("critical") << int(QtCriticalMsg) << "a/b.cpp" << 45678
                              << "CRITICAL IN:    b.cpp                           45678";
    QTest::newRow("fatal") << int(QtFatalMsg) << "main.cpp" << 1
                           << "FATAL IN:       main.cpp                        1    ";
    // Nothing takes the place of the missing level word: the file name begins right after the
    // stamp, without 16 blank columns.
    QTest::newRow("info has no level word")
        << int(QtInfoMsg) << "main.cpp" << 99 << "main.cpp                        99   ";
    // The name has 37 characters for 32 columns. It is neither cut nor followed by a space, so the
    // line number touches it.
    QTest::newRow("long file name runs into the line")
        << int(QtDebugMsg) << "/x/abstractworkerthreadcontroller_v2.cpp" << 12
        << "INFO IN:        abstractworkerthreadcontroller_v2.cpp12   ";
    // Seven digits in a field of five: the number stays whole and takes the space before the
    // thread label.
    QTest::newRow("long line number runs into the label")
        << int(QtDebugMsg) << "m.cpp" << 1234567
        << "INFO IN:        m.cpp                           1234567";
}

void TestLogger::entryLayout()
{
    QFETCH(int, type);
    QFETCH(QString, file);
    QFETCH(int, line);
    QFETCH(QString, levelAndPlace);

    QVERIFY(initLog(m_folder, 30, true, 0));
    // QMessageLogContext keeps bare pointers, so the bytes need a variable that lives as long as
    // the context.
    const QByteArray fileBytes = file.toUtf8();
    const QMessageLogContext context(fileBytes.constData(), line,
                                     "bool UtmTransport::execute(AbstractRequest *)", "default");
    // Called directly so that the row can choose file and line, and because qFatal() would end the
    // process after its record.
    logMessageHandler(QtMsgType(type), context, QStringLiteral("Нет связи с УТМ\nвторая строка"));

    const QStringList entries = entriesOf(readFile(dayFile()));
    QCOMPARE(entries.size(), 2); // the start banner and the entry
    const QStringList lines = entries.last().split(QLatin1Char('\n'));
    // First line, function, and the two lines of the message.
    QCOMPARE(lines.size(), 4);
    const QString indent(15, QLatin1Char(' '));
    const QString threadPart = QStringLiteral("THREAD_ID:    ") + kernelThreadId();
    // The label takes 14 characters, which leaves 16 columns for the id.
    const QString expected = levelAndPlace + threadPart.leftJustified(30);
    QCOMPARE(lines.at(0).mid(15), expected);
    QCOMPARE(lines.at(1), indent + QStringLiteral("bool UtmTransport::execute(AbstractRequest *)"));
    QCOMPARE(lines.at(2), indent + QStringLiteral("Нет связи с УТМ"));
    // The lines of a message keep their own breaks, without indent.
    QCOMPARE(lines.at(3), QStringLiteral("вторая строка"));
}

void TestLogger::entriesWithoutDailyFilesStartWithDate()
{
    QVERIFY(initLog(m_folder, 30, false, 0));
    qWarning("первая");
    qWarning("вторая");
    const QString text = readFile(m_folder + QStringLiteral("/Тессарин ЕГАИС.log"));
    const QString dateLine = QDate::currentDate().toString(QStringLiteral("[yy-MM-dd]"));
    // Three entries, the start banner and both warnings, each with a line break, a date line such
    // as "[26-03-08]" and then its time stamp. Files of a single day need no such line, as their
    // name holds the date.
    QCOMPARE(text.count(QStringLiteral("\n") + dateLine + QStringLiteral("\n[")), 3);
    QVERIFY(text.contains(QStringLiteral("первая")));
    QVERIFY(text.contains(QStringLiteral("вторая")));
    QVERIFY(QDir(m_folder).entryList(QDir::Files).size() == 1);
}

void TestLogger::categoriesWriteFilesOfTheirOwn_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("default") << "default"
                             << "";
    QTest::newRow("proxy") << "proxy"
                           << ".proxy";
    QTest::newRow("port.exchange") << "port.exchange"
                                   << ".port.exchange";
    QTest::newRow("stomp") << "stomp"
                           << ".stomp";
    QTest::newRow("nolvo") << "nolvo"
                           << ".nolvo";
    QTest::newRow("bills") << "bills"
                           << ".bills";
}

void TestLogger::categoriesWriteFilesOfTheirOwn()
{
    QFETCH(QString, category);
    QFETCH(QString, suffix);

    QVERIFY(initLog(m_folder, 30, true, 0));
    // Without the rule the default category drops debug records. No rule is set for the other
    // categories, so their debug records have to pass without one.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
    // The map holds functions, and the one found is called at once. A new row in the data
    // therefore needs its entry here too, or a null pointer would be called.
    const QMap<QString, const QLoggingCategory &(*)()> categories{
        {QStringLiteral("default"), lcDefault},
        {QStringLiteral("proxy"), lcProxy},
        {QStringLiteral("port.exchange"), lcPortExchange},
        {QStringLiteral("stomp"), lcStomp},
        {QStringLiteral("nolvo"), lcNolvo},
        {QStringLiteral("bills"), lcBills}};
    const QLoggingCategory &lc = categories.value(category)();
    // Makes sure that the function belongs to the category of the row before its file is judged.
    QCOMPARE(QString::fromLatin1(lc.categoryName()), category);
    qCDebug(lc) << "запись категории" << category;

    const QString name = dayFile(suffix);
    QVERIFY2(QFileInfo::exists(name), qPrintable(name));
    // The file of the default category also holds the start banner, so only the last entry is
    // looked at.
    const QStringList entries = entriesOf(readFile(name));
    QVERIFY(!entries.isEmpty());
    QVERIFY(entries.last().startsWith(QStringLiteral("[")));
    QVERIFY(entries.last().mid(15).startsWith(QStringLiteral("INFO IN:")));
    // The quotation marks come from qCDebug(), which puts them around a QString but not around a
    // plain literal.
    QVERIFY(entries.last().contains(QStringLiteral("запись категории \"%1\"").arg(category)));
    QVERIFY(entries.last().contains(QStringLiteral("tst_logger.cpp")));

    // No other file got the record.
    const QStringList files = QDir(m_folder).entryList(QDir::Files);
    // A record has one place only: a category's entry must not turn up in the main log as well,
    // nor the other way round.
    for (const QString &other : files) {
        if (m_folder + QLatin1Char('/') + other != name)
            QVERIFY(!readFile(m_folder + QLatin1Char('/') + other).contains("запись категории"));
    }
}

void TestLogger::debugOfDefaultNeedsTheStartUpRule()
{
    QVERIFY(initLog(m_folder, 30, true, 0));
    qDebug("до правила");
    // The rule works at once on categories already in use, so of two equal calls only the second
    // one is written.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
    qDebug("после правила");
    const QString text = readFile(dayFile());
    QVERIFY(!text.contains(QStringLiteral("до правила")));
    QVERIFY(text.contains(QStringLiteral("после правила")));
}

void TestLogger::outputsAndMinimumLevel()
{
    {
        StdErrCapture err;
        // The last argument is the lowest level let through, compared here with Qt's own numbers:
        // a warning is 1 and is dropped, a critical record is 2 and passes.
        QVERIFY(initLog(m_folder, 30, true, 2));
        setLogOutputs(LogToFile | LogToStdErr);
        qWarning("предупреждение");
        qCritical("критическая");
        setLogOutputs(0);
        qCritical("ничего");
        setLogOutputs(LogToStdErr);
        qCritical("только в консоль");
        const QString console = err.text();
        // The critical record sent to both outputs and the one sent to the console alone. The
        // warning was below the level, and "ничего" had no output.
        QCOMPARE(entriesOf(console).size(), 2);
        QVERIFY(console.contains(QStringLiteral("CRITICAL IN:")));
        QVERIFY(console.contains(QStringLiteral("критическая")));
        QVERIFY(console.contains(QStringLiteral("только в консоль")));
    }
    const QStringList entries = entriesOf(readFile(dayFile()));
    // The banner is written whatever the outputs and the level.
    QCOMPARE(entries.size(), 2);
    QVERIFY(entries.at(0).contains(QStringLiteral("Start logging")));
    QVERIFY(entries.at(0).contains(QStringLiteral("initLog")));
    QVERIFY(entries.at(1).contains(QStringLiteral("критическая")));
}

void TestLogger::missingFolderFallsBackToStdErr()
{
    QVERIFY(initLog(m_folder, 30, true, 0));
    // The folder vanishes while the logger is running, so the next entry can't open its file.
    QVERIFY(QDir(m_folder).removeRecursively());
    StdErrCapture err;
    qWarning("без папки");
    QVERIFY(err.text().contains(QStringLiteral("без папки")));
    // Writing an entry must not bring the folder back.
    QVERIFY(!QFileInfo::exists(m_folder));
}

void TestLogger::keptFilesStayOpenBetweenEntries()
{
    // Set before initLog(), so that the start banner already falls under it.
    setLogKeepFilesOpen(true);
    QVERIFY(initLog(m_folder, 30, true, 0));
    qWarning("раз");
    qCWarning(lcStomp) << "два";
    qWarning("три");
    // Each entry has reached its file when the handler returns.
    QCOMPARE(entriesOf(readFile(dayFile())).size(), 3);
    // A category's file has no start banner, only its own record.
    QCOMPARE(entriesOf(readFile(dayFile(QStringLiteral(".stomp")))).size(), 1);
    releaseLog();
    const QStringList entries = entriesOf(readFile(dayFile()));
    // The start banner, the two warnings and the stop banner that releaseLog() adds. cleanup()
    // releases the logger a second time, which has to do no harm.
    QCOMPARE(entries.size(), 4);
    QVERIFY(entries.last().contains(QStringLiteral("releaseLog")));
    QVERIFY(entries.last().contains(QStringLiteral("Stop logging")));
}

void TestLogger::emptyExtensionUsesLog()
{
    setLogFileExtension(QString());
    QVERIFY(initLog(m_folder, 30, true, 0));
    qWarning("запись");
    const QString day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QVERIFY(readFile(dayFile()).contains(QStringLiteral("запись")));
    // The banners follow the stored extension.
    const QString bannerFile = QStringLiteral("%1/%2_%3.").arg(m_folder, day, AppName);
    QVERIFY(readFile(bannerFile).contains(QStringLiteral("Start logging")));
}

void TestLogger::refusedArgumentsSilenceLogging_data()
{
    QTest::addColumn<bool>("emptyFolder");
    QTest::addColumn<uint>("keepDays");
    QTest::newRow("one day kept") << false << 1u;
    QTest::newRow("no days kept") << false << 0u;
    QTest::newRow("no folder") << true << 30u;
}

void TestLogger::refusedArgumentsSilenceLogging()
{
    QFETCH(bool, emptyFolder);
    QFETCH(uint, keepDays);
    // Both outputs are on, so the silence can only come from the refused arguments.
    setLogOutputs(LogToFile | LogToStdErr);
    StdErrCapture err;
    // initLog() returns true here as well. That its arguments were refused shows only in the
    // missing output and in the folder that was never created.
    QVERIFY(initLog(emptyFolder ? QString() : m_folder, keepDays, true, 0));
    qCritical("тишина");
    QVERIFY(!err.text().contains(QStringLiteral("тишина")));
    QVERIFY(!QFileInfo::exists(m_folder));
}

void TestLogger::categoryHandlerTakesItsRecordsAndMayLog()
{
    QVERIFY(initLog(m_folder, 30, true, 0));
    StdErrCapture err;
    // The handler below keeps a reference to this list, so it has to be removed again before the
    // test returns.
    QStringList seen;
    setLogCategoryHandler(QStringLiteral("proxy"),
                          [&seen](QtMsgType, const QMessageLogContext &, const QString &text) {
                              seen << text;
                              // Logging from the handler must not block.
                              qWarning() << "обработчик получил" << text;
                          });
    qCWarning(lcProxy) << "запрос";
    // The handler gets the bare message, without stamp, level or place.
    QCOMPARE(seen, QStringList{QStringLiteral("запрос")});
    // A handler takes the record away from the file: nothing is written beside it.
    QVERIFY(!QFileInfo::exists(dayFile(QStringLiteral(".proxy"))));
    // Qt hands a record made inside a message handler to standard error.
    QVERIFY(err.text().contains(QStringLiteral("обработчик получил \"запрос\"")));

    removeLogCategoryHandler(QStringLiteral("proxy"));
    QVERIFY(logCategoryHandlers().isEmpty());
    // With the handler gone, the category writes to its own file again.
    qCWarning(lcProxy) << "снова";
    QVERIFY(readFile(dayFile(QStringLiteral(".proxy"))).contains(QStringLiteral("снова")));
}

void TestLogger::threadsWriteWholeEntries()
{
    QVERIFY(initLog(m_folder, 30, true, 0));
    const int threads = 6;
    // Six workers with 200 records each and the start banner make 1201 entries. One missing or one
    // too many shows in the count.
    const int perThread = 200;
    QList<QThread *> workers;
    QStringList ids;
    QMutex idsLock;
    for (int t = 0; t < threads; ++t) {
        workers << QThread::create([t, &ids, &idsLock] {
            {
                // The lock guards only the shared list. Its block ends before the first record, so
                // the workers aren't held in step while they log.
                QMutexLocker lock(&idsLock);
                ids << kernelThreadId();
            }
            for (int i = 0; i < perThread; ++i)
                qWarning("поток %d запись %d", t, i);
        });
    }
    for (QThread *worker : workers)
        worker->start();
    for (QThread *worker : workers) {
        // The workers use local variables of this function by reference, so they have to be
        // finished before it goes on.
        QVERIFY(worker->wait(60000));
        delete worker;
    }

    const QStringList entries = entriesOf(readFile(dayFile()));
    QCOMPARE(entries.size(), 1 + threads * perThread);
    // The pattern is fixed at both ends. If two threads mixed their text, entriesOf() would join
    // the stray lines to some entry, and that entry would no longer fit. The groups catch thread
    // id, worker number and record number; one digit is enough for workers 0 to 5.
    static const QRegularExpression shape(QStringLiteral(
        "^\\[[\\d:.]{12}\\] WARNING IN:     tst_logger\\.cpp +\\d+ +THREAD_ID:    ([0-9a-f]+) *\\n"
        " {15}\\S.*\\n {15}поток (\\d) запись (\\d+)$"));
    QMap<QString, QString> threadOf;
    // Entry 0 is the start banner, written by the main thread.
    for (int i = 1; i < entries.size(); ++i) {
        const QRegularExpressionMatch match = shape.match(entries.at(i));
        QVERIFY2(match.hasMatch(), qPrintable(entries.at(i)));
        // Each worker's entries carry that worker's id, never the main one.
        const QString id = match.captured(1);
        QVERIFY(ids.contains(id));
        QVERIFY(id != kernelThreadId());
        const QString worker = match.captured(2);
        // At the first entry of a worker the default makes this compare the id with itself. From
        // then on the stored id has to come back each time.
        QVERIFY(threadOf.value(worker, id) == id);
        threadOf.insert(worker, id);
    }
    QCOMPARE(threadOf.size(), threads);
}

void TestLogger::recordInsideTheLoggerDoesNotDeadlock()
{
    // Qt warns when a timer is started in a thread that Qt did not start;
    // initLog starts its archive timer while it holds the logger lock, so the
    // warning arrives in the logger's own handler inside the logger.
    setLogOutputs(LogToFile);
    // The record made inside the logger can't go to its file and is expected on standard error
    // instead.
    StdErrCapture err;
    // Written in the other thread and read only after join(), so it needs no lock.
    bool done = false;
    // It has to be a std::thread, since a QThread would not draw the warning from Qt.
    std::thread plain([this, &done] {
        done = initLog(m_folder, 30, true, 0);
        // The archive timer belongs to this thread, which has no event loop to
        // take a later deletion: it goes with the thread.
        releaseLog();
    });
    plain.join();
    QVERIFY(done);
    QVERIFY(err.text().contains(
        QStringLiteral("Timers can only be used with threads started with QThread")));
    // The logger lock is free again.
    QVERIFY(initLog(m_folder, 30, true, 0));
    qWarning("после");
    QVERIFY(readFile(dayFile()).contains(QStringLiteral("после")));
}

void TestLogger::stuckWriterDoesNotStopOtherThreads()
{
    QVERIFY(initLog(m_folder, 30, true, 0));
    setLogOutputs(LogToFile | LogToStdErr);
    // The day's file is a full pipe: a write to it blocks with the logger
    // lock held, as a thread stopped in the middle of a write would.
    QVERIFY(QFile::remove(dayFile()));
    const QByteArray fifo = QFile::encodeName(dayFile());
    // The pipe takes the exact name of today's log, so the logger opens it as if it were its file.
    QCOMPARE(::mkfifo(fifo.constData(), 0660), 0);
    // With both ends open here, the pipe has a reader for the logger's write and this open doesn't
    // wait for anyone. O_NONBLOCK holds for this descriptor only: filling and draining end with an
    // error where the logger's own write has to wait.
    const int pipe = ::open(fifo.constData(), O_RDWR | O_NONBLOCK);
    QVERIFY(pipe >= 0);
    const QByteArray filler(4096, 'x');
    // Goes on until the pipe has no room for another block and write() returns -1.
    while (::write(pipe, filler.constData(), filler.size()) > 0) { }

    StdErrCapture err;
    // Read by this thread while the writer is still running, hence atomic.
    std::atomic<bool> writerDone{false};
    QScopedPointer<QThread> writer(QThread::create([&writerDone] {
        qWarning("застрявшая запись");
        writerDone = true;
    }));
    writer->start();
    // Wait until the writer stands in its write, holding the lock.
    QTRY_VERIFY_WITH_TIMEOUT(err.peek().contains(QStringLiteral("застрявшая запись")), 30000);
    // The text has shown up on standard error, but the call has not returned: the writer is held
    // at the file.
    QVERIFY(!writerDone);

    // This thread's record gives up waiting and goes to standard error.
    qWarning("запись другого потока");
    // The record above came back while the writer still stood there, so it can't have waited for
    // the lock without limit.
    QVERIFY(!writerDone);
    QVERIFY(err.text().contains(QStringLiteral("запись другого потока")));

    QByteArray drained;
    QByteArray chunk(65536, Qt::Uninitialized);
    // Reading makes room for the blocked write, and the short wait in between sees when the thread
    // has ended. An empty pipe gives -1 and the loop just tries again.
    while (!writer->wait(10)) {
        const ssize_t n = ::read(pipe, chunk.data(), static_cast<size_t>(chunk.size()));
        if (n > 0)
            drained.append(chunk.constData(), static_cast<int>(n));
    }
    QVERIFY(writerDone);
    // Takes what the writer left behind. The test holds the write end itself, so the end shows as
    // an error and not as 0.
    for (ssize_t n; (n = ::read(pipe, chunk.data(), static_cast<size_t>(chunk.size()))) > 0;)
        drained.append(chunk.constData(), static_cast<int>(n));
    ::close(pipe);
    // The delayed entry reached its file in the end, after the filler.
    QVERIFY(QString::fromUtf8(drained).contains(QStringLiteral("застрявшая запись")));
    // cleanup() calls releaseLog(), which writes a stop banner, and a pipe without a reader must
    // not stand under that name then.
    QVERIFY(QFile::remove(dayFile()));
}

void TestLogger::entryGoesToTheDayOfItsTimeStamp_data()
{
    QTest::addColumn<bool>("keepOpen");
    QTest::newRow("each entry opens its file") << false;
    // A file kept open from the day before must be given up when the date changes, which the other
    // row can't show.
    QTest::newRow("files kept open") << true;
}

void TestLogger::entryGoesToTheDayOfItsTimeStamp()
{
    QFETCH(bool, keepOpen);
    setLogKeepFilesOpen(keepOpen);
    QVERIFY(initLog(m_folder, 30, true, 0));
    // The start's archive task goes by the real date: let it list the folder
    // before the entries of a day long past are written, or it removes them
    // as older than the days kept.
    QThreadPool::globalInstance()->waitForDone();
    {
        // The clock moves on by a millisecond at each reading: the last
        // entry of the day is stamped a moment before midnight.
        RecordingSystemClock clock;
        // The first record is stamped 23:59:59.999 on 7 March. The clock's next step passes
        // midnight, so the second record belongs to 8 March.
        clock.now = QDateTime(QDate(2026, 3, 7), QTime(23, 59, 59, 999));
        SystemClock::setInstance(&clock);
        qWarning("последняя запись дня");
        qWarning("первая запись нового дня");
    }
    // Fills only the folder. The two later calls put the date and the application name into the
    // markers still open.
    const QString file = QStringLiteral("%1/%2_%3.log").arg(m_folder);
    const QStringList eve = entriesOf(readFile(file.arg("2026-03-07", AppName)));
    const QStringList day = entriesOf(readFile(file.arg("2026-03-08", AppName)));
    // One entry in each file: the start banner went to the file of the real date.
    QCOMPARE(eve.size(), 1);
    QVERIFY2(eve.first().startsWith(QStringLiteral("[23:59:59.999] ")), qPrintable(eve.first()));
    QVERIFY(eve.first().contains(QStringLiteral("последняя запись дня")));
    QCOMPARE(day.size(), 1);
    // The milliseconds are left open, as they depend on how often the logger reads the clock.
    QVERIFY2(day.first().startsWith(QStringLiteral("[00:00:00.")), qPrintable(day.first()));
    QVERIFY(day.first().contains(QStringLiteral("первая запись нового дня")));
}

// The rows differ in the file the link replaces, in whether its target exists, and in whether the
// logger keeps files open between entries.
void TestLogger::linkNamedAsTodaysLogIsNotWrittenThrough_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("dangling");
    QTest::addColumn<bool>("keepOpen");
    QTest::newRow("today's log") << "" << false << false;
    QTest::newRow("today's log, files kept open") << "" << false << true;
    QTest::newRow("today's category log") << ".proxy" << false << false;
    QTest::newRow("a link to nothing") << "" << true << false;
}

void TestLogger::linkNamedAsTodaysLogIsNotWrittenThrough()
{
    QFETCH(QString, suffix);
    QFETCH(bool, dangling);
    QFETCH(bool, keepOpen);
    setLogKeepFilesOpen(keepOpen);
    QVERIFY(initLog(m_folder, 30, true, 0));

    const QString outside = m_tmp->filePath(QStringLiteral("outside"));
    const QByteArray content("не журнал\n");
    if (!dangling) {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
        file.close();
        // Exact rights are set so that the check at the end can tell whether the logger changed
        // them.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    const QString name = dayFile(suffix);
    // The result isn't checked: the main log exists because of the start banner, but a category's
    // file has not been made yet.
    QFile::remove(name);
    QVERIFY(QFile::link(outside, name));

    // Outputs are set to files alone, so text caught here can only be the fallback.
    StdErrCapture err;
    const QLoggingCategory &lc = suffix.isEmpty() ? lcDefault() : lcProxy();
    qCWarning(lc) << "запись дня";

    if (dangling) {
        // Opening a dangling link for writing could create its target, so the target must still be
        // missing.
        QVERIFY(!QFileInfo::exists(outside));
    } else {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(outside).constData(), &info), 0);
        // The mask drops the file type and leaves the permission bits. Both content and rights of
        // the outside file have to be as they were.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
    }
    // The entry is not lost: it goes where entries go when the file cannot
    // be opened.
    QVERIFY(err.text().contains(QStringLiteral("запись дня")));
}

// Supplies a main() with a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
