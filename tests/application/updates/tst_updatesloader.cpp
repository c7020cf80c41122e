/*
 * Runs UpdatesLoader against a local HTTPS server and checks both the signals it emits and the
 * files it leaves in the cache directory. One server serves the whole run; before each case its
 * routes, faults and request log are emptied and the settings are pointed at it, and after each
 * case bounds and settings go back to their defaults. A case typically prepares an answer or a
 * fault, attaches signal spies, starts a request, runs the event loop until success or failure is
 * signalled, and then looks at the disk and the request log. Spies have to be attached before the
 * request, because some refusals are signalled inside the call itself.
 */
#include "fixtures/fakeupdateserver.h"
#include "fixtures/logcapture.h"
#include "fixtures/testca.h"
#include "settings/settings.h"
#include "updates/updateinfo.h"
#include "updates/updateshelper.h"
#include "updates/updatesloader.h"
#include "updates/updatesplatform.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <QThread>
#include <QtEndian>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The update loader against a real HTTPS update server on loopback.
class TestUpdatesLoader : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all cases, while init() and cleanup() surround each case and each data row.
    void initTestCase();
    void init();
    void cleanup();

    void noHostNoRequest();
    void documentPlainOrGzip_data();
    void documentPlainOrGzip();
    void changelogPlainOrGzip_data();
    void changelogPlainOrGzip();
    void refusedAnswersCacheNothing_data();
    void refusedAnswersCacheNothing();
    void documentPastItsBoundIsRefused_data();
    void documentPastItsBoundIsRefused();
    void silentServerIsGivenUp_data();
    void silentServerIsGivenUp();
    void twoChecksAtOnce();
    void startedLoaderChecksOnItsTimer();

    void downloads_data();
    void downloads();
    void partialFileHoldsWhatArrived();
    void refusedFolderGetsNoDownload();
    void partFilesOfEarlierRunsGo();
    void partFileThatIsAFifoHoldsNoDownload();
    void verifiedDownloadStaysHeldUntilInPlace();
    void endlessAnswerWaitsAtTheSocketWhileTheWindowPauses();

private:
    // Sums up one download. If neither signal came in time, loaded stays 0 and the error holds no
    // failure message, so a caller has to check both.
    struct Outcome
    {
        QString path;
        QString error;
        int loaded = 0;
    };
    Outcome download(UpdatesLoader &loader, const UpdateInfo &update);
    // Every file below the cache location, relative to it.
    QStringList cacheFiles() const;

    // Declared before the server that is built from it, so it is destroyed after the server.
    TestCa m_ca;
    std::unique_ptr<FakeUpdateServer> m_server;
    // Replaced for each case; the previous directory and its files are deleted with the old
    // object.
    std::unique_ptr<QTemporaryDir> m_cache;
};

namespace {

// The archive of one entry with another uncompressed size recorded for it,
// in its local header and in the central directory alike.
QByteArray withRecordedSize(QByteArray zip, quint32 size)
{
    // Finds the first header of each kind by its signature, which is sufficient because the
    // callers pass archives of one entry. A search that finds nothing yields an empty array
    // instead of writing at a wrong offset.
    const int local = zip.indexOf(QByteArray("PK\x03\x04", 4));
    const int central = zip.indexOf(QByteArray("PK\x01\x02", 4));
    if (local < 0 || central < 0)
        return QByteArray();
    // In the ZIP format the uncompressed size sits 22 bytes into a local header and 24 bytes into
    // a central directory record, stored little-endian. The compressed size and the checksum stay
    // as they were, so the archive still opens and contradicts itself only in this one number.
    qToLittleEndian(size, zip.data() + local + 22);
    qToLittleEndian(size, zip.data() + central + 24);
    return zip;
}

// Waits for the loader's answer to one request.
bool waitForEither(QSignalSpy &done, QSignalSpy &failed, int count = 1)
{
    // Counts successes and failures together, so an unexpected failure ends the wait at once
    // instead of using up the 15 seconds. Callers still have to check which of the two signals
    // arrived.
    return QTest::qWaitFor([&] { return done.count() + failed.count() >= count; }, 15000);
}

} // namespace

void TestUpdatesLoader::initTestCase()
{
    // The certificates must exist before the server is built from them. A failure here ends the
    // whole run, as no case can do without the server.
    QVERIFY2(m_ca.create(), qPrintable(m_ca.errorString()));
    m_server.reset(new FakeUpdateServer(m_ca));
    QVERIFY(m_server->start());
}

// Returns everything an earlier case may have changed on the shared server to a neutral state.
// Emptying the request log matters as much as emptying the routes, since many cases compare the
// exact number of requests.
void TestUpdatesLoader::init()
{
    m_cache.reset(new QTemporaryDir);
    QVERIFY(m_cache->isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache->path()));
    m_server->setTlsCase(TestCa::Valid);
    m_server->http().clearRoutes();
    m_server->http().clearFaults();
    // An empty handler removes the catch-all answer that downloads() installs. Without this, later
    // cases that expect a 404 would receive a file.
    m_server->http().setFallback(FakeHttpServer::Handler());
    m_server->http().clearRequests();
    // Needed for every case, because cleanup() restores the default settings and with them drops
    // the address of the test server.
    m_server->applyToSettings();
}

// Qt Test calls this after failed cases as well, which is why cases may change the bounds and
// return early without putting them back themselves.
void TestUpdatesLoader::cleanup()
{
    UpdatesLoader::bounds() = UpdatesLoader::Bounds();
    Settings::restoreDefaults();
}

QStringList TestUpdatesLoader::cacheFiles() const
{
    QStringList files;
    // Hidden files are included so that a stray dot file is noticed too. Directories are left out,
    // so an empty update folder still gives an empty list.
    QDirIterator it(m_cache->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(m_cache->path()).relativeFilePath(it.next()));
    // The iterator promises no order, and the callers compare the list as a whole.
    files.sort();
    return files;
}

// Runs one download to its end and gathers both signals into an Outcome. It returns only once the
// network manager is gone or a wait has run out, so callers can inspect the folder without a reply
// still at work in it.
TestUpdatesLoader::Outcome TestUpdatesLoader::download(UpdatesLoader &loader,
                                                       const UpdateInfo &update)
{
    Outcome outcome;
    // The spies precede the call because the loader can report a refusal, such as that of an
    // unsuitable address, before the call returns.
    QSignalSpy loaded(&loader, &UpdatesLoader::fileLoaded);
    QSignalSpy failed(&loader, &UpdatesLoader::error);
    loader.downloadUpdate(update);
    if (!waitForEither(loaded, failed))
        return outcome;
    outcome.loaded = loaded.count();
    if (!loaded.isEmpty()) {
        outcome.path = loaded.first().at(0).toString();
        // A download is signalled with the record it belongs to. Reporting a different one counts
        // as an error even though the file itself arrived.
        if (loaded.first().at(1).value<UpdateInfo>() != update)
            outcome.error = QStringLiteral("another record reported");
    }
    if (!failed.isEmpty())
        outcome.error = failed.first().at(0).toString();
    // The reply and its manager are gone before the folder is looked at.
    if (!QTest::qWaitFor([&] { return loader.findChildren<QNetworkAccessManager *>().isEmpty(); }))
        outcome.error += QStringLiteral(" (the manager outlived its reply)");
    return outcome;
}

// With no host configured the loader must do nothing at all: no address, no network manager and no
// request. The second half shows how a configured host and port form the address.
void TestUpdatesLoader::noHostNoRequest()
{
    Settings::setUpdatesHost(QString());
    QVERIFY(UpdatesLoader::updateInfoUrl().isEmpty());
    UpdatesLoader loader(false);
    // Called twice to show that the first call without a host leaves nothing behind that would let
    // the second one through.
    loader.checkUpdate();
    loader.checkUpdate();
    // Nothing was sent: no request was even made.
    QVERIFY(loader.findChildren<QNetworkAccessManager *>().isEmpty());
    QCOMPARE(m_server->http().requestCount(), 0);

    Settings::setUpdatesHost(QStringLiteral("updates.example.org"));
    // Only the host was replaced, so the port is still the one that applyToSettings() stored for
    // the test server.
    QCOMPARE(UpdatesLoader::updateInfoUrl(),
             QUrl("https://updates.example.org:" + QString::number(m_server->port())
                  + "/tessarin-egais/updates/tessarin-update-info.json"));
}

void TestUpdatesLoader::documentPlainOrGzip_data()
{
    QTest::addColumn<bool>("gzip");
    QTest::newRow("plain") << false;
    QTest::newRow("gzip") << true;
}

void TestUpdatesLoader::documentPlainOrGzip()
{
    QFETCH(bool, gzip);
    // Version 9.0.0 is merely a valid entry here. The loader is asked to fetch and cache the
    // document, not to judge whether the update applies.
    const QByteArray document = FakeUpdateServer::document(
        {FakeUpdateServer::entry("9.0.0", "full", m_server->url("/files/setup"), "setup")});
    m_server->setDocument(document, gzip);

    UpdatesLoader loader(false);
    QSignalSpy loaded(&loader, &UpdatesLoader::updatesLoaded);
    QSignalSpy failed(&loader, &UpdatesLoader::error);
    loader.checkUpdate();
    QVERIFY(waitForEither(loaded, failed));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(loaded.count(), 1);
    // Cached as the server meant it, decoded.
    QCOMPARE(FakeUpdateServer::readFile(UpdatesHelper::cacheFilePath()), document);
    // When a request sets this header itself, Qt hands over the body as it was sent. The loader
    // thus has to unpack gzip on its own, and the comparison of the cached file above proves that
    // it did.
    QCOMPARE(m_server->http().lastRequest().header("Accept-Encoding"), QByteArray("gzip"));
    QCOMPARE(m_server->http().lastRequest().path,
             QString::fromLatin1(FakeUpdateServer::documentPath()));
}

void TestUpdatesLoader::changelogPlainOrGzip_data()
{
    // The change log is tried with the same two encodings, so a row added to that table also runs
    // here.
    documentPlainOrGzip_data();
}

void TestUpdatesLoader::changelogPlainOrGzip()
{
    QFETCH(bool, gzip);
    // Cyrillic text shows that the bytes are decoded as UTF-8 after any unpacking; plain ASCII
    // would come out right under a wrong encoding too.
    const QString text = QStringLiteral("Что нового: счёт-фактуры\n");
    m_server->setFile("/changelog.txt", text.toUtf8(), gzip);
    UpdatesLoader loader(false);
    QSignalSpy loaded(&loader, &UpdatesLoader::changelogLoaded);
    QSignalSpy failed(&loader, &UpdatesLoader::error);
    const QUrl url(m_server->url("/changelog.txt"));
    loader.downloadChangeLog(url);
    QVERIFY(waitForEither(loaded, failed));
    QCOMPARE(failed.count(), 0);
    // The signal carries the requested address along with the text, so a receiver can tell which
    // request was answered.
    QCOMPARE(loaded.first().at(0).toUrl(), url);
    QCOMPARE(loaded.first().at(1).toString(), text);
}

void TestUpdatesLoader::refusedAnswersCacheNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("untrusted certificate") << "untrusted";
    QTest::newRow("certificate of another host") << "othername";
    QTest::newRow("401") << "401";
    QTest::newRow("redirect to http") << "redirect";
    QTest::newRow("404") << "404";
    QTest::newRow("truncated") << "truncated";
}

// Seeds the cache with version 8.0.0 and has the server hold 9.0.0, then spoils the exchange in
// one of several ways. The cache must still contain the old document, byte for byte, afterwards.
void TestUpdatesLoader::refusedAnswersCacheNothing()
{
    QFETCH(QString, kind);
    const QByteArray old = FakeUpdateServer::document(
        {FakeUpdateServer::entry("8.0.0", "full", m_server->url("/files/old"), "old")});
    UpdatesHelper seeded;
    QVERIFY(seeded.saveUpdateInfo(old));

    const QString path = QString::fromLatin1(FakeUpdateServer::documentPath());
    const QByteArray fresh = FakeUpdateServer::document(
        {FakeUpdateServer::entry("9.0.0", "full", m_server->url("/files/setup"), "setup")});
    // A good document is put in place first, so in the certificate, redirect and truncation rows
    // it is the spoiled exchange that must keep it out of the cache.
    m_server->setDocument(fresh);
    if (kind == "untrusted")
        m_server->setTlsCase(TestCa::UnknownCa);
    else if (kind == "othername")
        m_server->setTlsCase(TestCa::OtherName);
    else if (kind == "401")
        m_server->setUnauthorized(path);
    else if (kind == "redirect")
        m_server->setRedirect(
            path, QStringLiteral("http://localhost:%1%2").arg(m_server->port()).arg(path));
    else if (kind == "404")
        m_server->http().clearRoutes();
    else if (kind == "truncated")
        m_server->http().addFault(FakeHttpServer::Fault::of(FakeHttpServer::Fault::TruncatedBody));

    UpdatesLoader loader(false);
    QSignalSpy loaded(&loader, &UpdatesLoader::updatesLoaded);
    QSignalSpy failed(&loader, &UpdatesLoader::error);
    loader.checkUpdate();
    QVERIFY(waitForEither(loaded, failed));
    QCOMPARE(loaded.count(), 0);
    QVERIFY2(failed.first().at(0).toString().startsWith("Updates info loading error: "),
             qPrintable(failed.first().at(0).toString()));
    QCOMPARE(FakeUpdateServer::readFile(UpdatesHelper::cacheFilePath()), old);

    // A request refused during the TLS handshake may not appear in this list at all. Whatever did
    // arrive must be for the document's own path and carry no credentials, even after a 401.
    for (const FakeHttpServer::Request &request : m_server->http().requests()) {
        QVERIFY(request.header("Authorization").isEmpty());
        QCOMPARE(request.path, path);
    }
    // The redirect was not followed.
    QVERIFY(m_server->http().requestCount() <= 1);
}

namespace {

// A valid document of one update, padded with white space after its end to
// the given size.
QByteArray paddedDocument(const QString &fileUrl, int size)
{
    QByteArray document
        = FakeUpdateServer::document({FakeUpdateServer::entry("9.0.0", "full", fileUrl, "setup")});
    // A document that is already longer than the wanted size is returned whole; the lower limit of
    // 0 keeps the count of blanks from going negative.
    document += QByteArray(qMax(0, size - document.size()), ' ');
    return document;
}

// 64 KiB, small enough to be exceeded quickly. The cases set it as the loader's bound and build
// their bodies around it.
const int DocumentBound = 65536;

} // namespace

// Each row gives a body, how it is sent, the expected error and the number of warnings that may
// mention it. An empty error means the document is accepted and cached.
void TestUpdatesLoader::documentPastItsBoundIsRefused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<bool>("endless");
    QTest::addColumn<QString>("error"); // empty: cached
    QTest::addColumn<int>("told"); // log records that tell it

    const QString file = QStringLiteral("https://localhost/files/setup");
    const QString tooLarge = QStringLiteral("Updates info loading error: Ответ сервера обновлений "
                                            "больше %1 байт")
                                 .arg(DocumentBound);
    // The bound is inclusive: 65536 bytes are accepted and 65537 in the next row are refused.
    QTest::newRow("at the bound") << paddedDocument(file, DocumentBound) << false << false << ""
                                  << 0;
    QTest::newRow("a byte past it")
        << paddedDocument(file, DocumentBound + 1) << false << false << tooLarge << 1;
    // The array is opened and never closed. The case then adds blanks without end, so the body is
    // a possible start of a document at every moment and only its length can condemn it.
    QTest::newRow("endless") << QByteArray("{\"Q_OS_LINUX\":[") << false << true << tooLarge << 1;
    // The compressed answer is shorter than the bound, but the bound is meant for the unpacked
    // bytes, and these come to exactly 65536.
    QTest::newRow("gzip, at the bound unpacked")
        << paddedDocument(file, DocumentBound) << true << false << "" << 0;
    // A few kilobytes that unpack to megabytes.
    QTest::newRow("gzip bomb") << paddedDocument(file, 8 * 1024 * 1024) << true << false << tooLarge
                               << 1;
    // The log tells the place of the fault and its first bytes, not all of
    // them: the helper's warning and the loader's failure.
    QTest::newRow("no JSON") << QByteArray(DocumentBound - 1, 'x') << false << false
                             << "Неверный формат данных: " << 2;
}

// A document past its bound is refused as it arrives, or as it unpacks: the
// cache keeps what it held, the log tells it once and briefly, and an
// endless answer is left long before the server's own limit.
void TestUpdatesLoader::documentPastItsBoundIsRefused()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, gzip);
    QFETCH(bool, endless);
    QFETCH(QString, error);
    QFETCH(int, told);
    UpdatesLoader::bounds().documentBytes = DocumentBound;
    const QByteArray old = FakeUpdateServer::document(
        {FakeUpdateServer::entry("8.0.0", "full", m_server->url("/files/old"), "old")});
    // Seeds the cache through a temporary helper, so that a refused document has something to
    // leave unharmed.
    QVERIFY(UpdatesHelper().saveUpdateInfo(old));
    m_server->setDocument(body, gzip);
    if (endless)
        m_server->http().addFault(FakeHttpServer::Fault::endless(" "));

    // Capture starts after the seeding, so the counts below cover what is logged by the check
    // itself.
    LogCapture log;
    UpdatesLoader loader(false);
    QSignalSpy loaded(&loader, &UpdatesLoader::updatesLoaded);
    QSignalSpy failed(&loader, &UpdatesLoader::error);
    loader.checkUpdate();
    // An endless answer never ends (its server falls silent at a limit far
    // past the bound): only a loader that stops reading by itself answers.
    QVERIFY(waitForEither(loaded, failed));
    const QStringList warnings = log.warnings();
    // For accepted rows the cached file must equal the body including its padding, which shows
    // that the document is stored as received and not written anew from parsed entries.
    if (error.isEmpty()) {
        QCOMPARE(failed.count(), 0);
        QCOMPARE(FakeUpdateServer::readFile(UpdatesHelper::cacheFilePath()), body);
        return;
    }
    QCOMPARE(loaded.count(), 0);
    QVERIFY2(failed.first().at(0).toString().startsWith(error),
             qPrintable(failed.first().at(0).toString()));
    QCOMPARE(FakeUpdateServer::readFile(UpdatesHelper::cacheFilePath()), old);
    // Told once, in a few lines.
    QCOMPARE(warnings.filter(error).size(), told);
    // A log that quoted the whole answer would exceed 8192 characters: the body of the "no JSON"
    // row alone has 65535.
    QVERIFY2(warnings.join(QString()).size() < 8192,
             qPrintable(QString::number(warnings.join(QString()).size())));
}

void TestUpdatesLoader::silentServerIsGivenUp_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("head");
    QTest::addColumn<bool>("redirected");
    // Three kinds of request with four kinds of silence each make twelve rows. The request name is
    // also the key by which the case picks what to start.
    for (const char *request : {"document", "file", "change log"}) {
        QTest::addRow("%s, head then silence", request) << request << true << false;
        QTest::addRow("%s, no answer", request) << request << false << false;
        // The silence is that of the address redirected to.
        QTest::addRow("%s, redirected, head then silence", request) << request << true << true;
        QTest::addRow("%s, redirected, no answer", request) << request << false << true;
    }
}

// A server that goes silent, after the head of its answer or before it, is
// given up after the silence bound and told as a failure; a download leaves
// no file.
void TestUpdatesLoader::silentServerIsGivenUp()
{
    QFETCH(QString, request);
    QFETCH(bool, head);
    QFETCH(bool, redirected);
    // Long enough for a TLS handshake and a redirect under a sanitizer on a
    // loaded machine, which a shorter bound would take for silence.
    UpdatesLoader::bounds().silenceMs = 1500;
    // The same script serves as the file and as the source of its digest and size in the record.
    // Nothing but the silence can then make the download fail.
    const QByteArray setup = FakeUpdateServer::script("setup");
    const QString documentPath = QString::fromLatin1(FakeUpdateServer::documentPath());
    const QString silentPath = redirected ? QStringLiteral("/silent") : QString();
    m_server->setFile("/files/setup", setup);
    m_server->setFile("/changelog.txt", "Что нового");
    m_server->setDocument(FakeUpdateServer::document(
        {FakeUpdateServer::entry("9.0.0", "full", m_server->url("/files/setup"), setup)}));
    // All three addresses are sent on to one silent path, so the first exchange completes normally
    // and the silence begins only after the redirect was followed.
    if (redirected) {
        m_server->setFile(silentPath, setup);
        for (const QString &path :
             {documentPath, QStringLiteral("/files/setup"), QStringLiteral("/changelog.txt")})
            m_server->setRedirect(path, m_server->url(silentPath));
    }
    // Either the answer stops after it has begun, or it is held back for 60 seconds. That is far
    // longer than both the loader's 1.5 seconds and the test's wait of 15, so a failure in time
    // must come from the loader itself.
    FakeHttpServer::Fault silence = head
        ? FakeHttpServer::Fault::of(FakeHttpServer::Fault::Silent, silentPath)
        : FakeHttpServer::Fault::delay(60000, silentPath);
    silence.at = 10;
    m_server->http().addFault(silence);

    UpdatesLoader loader(false);
    QString error;
    if (request == "file") {
        const Outcome outcome = download(
            loader, FakeUpdateServer::update("full", m_server->url("/files/setup"), setup));
        QCOMPARE(outcome.loaded, 0);
        error = outcome.error;
        QVERIFY2(error.startsWith("Ошибка загрузки информации об обновлении: "), qPrintable(error));
        // Not even a partial file may be left, although in the rows with a head the download had
        // already begun to receive its answer.
        QCOMPARE(cacheFiles(), QStringList());
    } else {
        // For a change log this spy watches abort, which is expected not to fire, since giving up
        // on a silent server has to be told through error. The change log's success has its own
        // spy in the next line.
        QSignalSpy loaded(
            &loader, request == "document" ? &UpdatesLoader::updatesLoaded : &UpdatesLoader::abort);
        QSignalSpy logs(&loader, &UpdatesLoader::changelogLoaded);
        QSignalSpy failed(&loader, &UpdatesLoader::error);
        if (request == "document")
            loader.checkUpdate();
        else
            loader.downloadChangeLog(QUrl(m_server->url("/changelog.txt")));
        QVERIFY(QTest::qWaitFor([&] { return loaded.count() + logs.count() + failed.count() > 0; },
                                15000));
        QCOMPARE(loaded.count() + logs.count(), 0);
        error = failed.first().at(0).toString();
        QVERIFY2(error.startsWith("Updates info loading error: "), qPrintable(error));
    }
    // The bound of 1500 ms is told in seconds, as 1.5. The ending shows the cause, whereas the
    // beginning, checked above, differs between downloads and the other requests.
    QVERIFY2(error.endsWith("Сервер обновлений не передаёт данных дольше 1.5 с"),
             qPrintable(error));
    // A redirected row needs exactly two requests, the original and its target. More would mean
    // that the loader tried again after the silence.
    QCOMPARE(m_server->http().requestCount(), redirected ? 2 : 1);
}

// Two overlapping checks on one loader must both finish, and their writes to the same cache file
// must leave one complete document there.
void TestUpdatesLoader::twoChecksAtOnce()
{
    const QByteArray document = FakeUpdateServer::document(
        {FakeUpdateServer::entry("9.0.0", "full", m_server->url("/files/setup"), "setup")});
    m_server->setDocument(document, true);
    // Both requests are in flight together.
    m_server->http().addFault(FakeHttpServer::Fault::inPieces(64, 20));

    UpdatesLoader loader(false);
    QSignalSpy loaded(&loader, &UpdatesLoader::updatesLoaded);
    QSignalSpy failed(&loader, &UpdatesLoader::error);
    loader.checkUpdate();
    loader.checkUpdate();
    // Looked at before the event loop runs again, while neither check can have ended. Two managers
    // show that the second call started an exchange of its own and neither replaced nor joined the
    // first.
    QCOMPARE(loader.findChildren<QNetworkAccessManager *>().size(), 2);
    // Asks for two signals in total; the default count of one would return while the second check
    // was still running.
    QVERIFY(waitForEither(loaded, failed, 2));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(loaded.count(), 2);
    QCOMPARE(m_server->http().requestCount(), 2);
    QCOMPARE(FakeUpdateServer::readFile(UpdatesHelper::cacheFilePath()), document);
}

void TestUpdatesLoader::startedLoaderChecksOnItsTimer()
{
    m_server->setDocument(FakeUpdateServer::document(
        {FakeUpdateServer::entry("9.0.0", "full", m_server->url("/files/setup"), "setup")}));
    // This is a reference into the shared timing, so the assignments below change it for every
    // loader. The copy in the next line is what restores it.
    UpdatesLoader::Timing &timing = UpdatesLoader::timing();
    const UpdatesLoader::Timing saved = timing;
    timing.firstCheckMs = 10;
    timing.checkIntervalMs = 50;
    // The short times are in force only while the loader is constructed and are put back directly
    // afterwards, so the case relies on the constructor taking them over. The argument is true
    // here, where the other cases pass false.
    UpdatesLoader loader(true);
    timing = saved;
    QSignalSpy started(&loader, &UpdatesLoader::started);
    QSignalSpy loaded(&loader, &UpdatesLoader::updatesLoaded);
    // Started is expected by the time the call returns, with no event loop in between; the same
    // holds for stop() and stopped at the end.
    loader.start();
    QCOMPARE(started.count(), 1);
    // The first check after the start, then the periodic ones; the bound is
    // only a guard: each check is an exchange over TLS, seconds apiece on a
    // loaded machine under the sanitizers.
    QVERIFY(QTest::qWaitFor([&] { return loaded.count() >= 3; }, 120000));
    QSignalSpy stopped(&loader, &UpdatesLoader::stopped);
    loader.stop();
    QCOMPARE(stopped.count(), 1);
}

// A row states what the server sends, what the record describes, and the outcome. Served and
// described bytes differ only where the digest is to be wrong, and sizeOffset shifts the recorded
// size away from the real one.
void TestUpdatesLoader::downloads_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("urlPath");
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QByteArray>("described"); // digest and size of the entry
    QTest::addColumn<int>("sizeOffset");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("installed"); // empty: the download fails
    QTest::addColumn<QString>("error");

    const QByteArray setup = FakeUpdateServer::script("setup");
    const int none = FakeHttpServer::Fault::None;
    QTest::newRow("full") << "full"
                          << "/files/setup.sh" << setup << setup << 0 << none << setup << "";
    QTest::newRow("incremental") << "incremental"
                                 << "/f/inc" << setup << setup << 0 << none << setup << "";
    // The record claims seven bytes more than are sent. A shorter file is accepted when its digest
    // matches, so the size acts as an upper limit and not as an exact demand.
    QTest::newRow("right digest, other size")
        << "full"
        << "/files/setup.sh" << setup << setup << 7 << none << setup << "";
    // The record's size bounds the file as it arrives, whatever its digest.
    QTest::newRow("past its size, right digest")
        << "full"
        << "/files/setup.sh" << setup << setup << -1 << none << QByteArray()
        << "Файл обновления больше указанного в описании размера";
    // The body never ends (its server falls silent at a limit far past the
    // size): only a download that stops by itself fails in time.
    QTest::newRow("endless") << "full"
                             << "/files/setup.sh" << setup << setup << 0
                             << int(FakeHttpServer::Fault::Endless) << QByteArray()
                             << "Файл обновления больше указанного в описании размера";
    // The described bytes have the same length as the script, so the size check passes and the
    // digest alone gives the file away.
    QTest::newRow("wrong digest") << "full"
                                  << "/files/setup.sh" << setup << QByteArray(setup.size(), 'x')
                                  << 0 << none << QByteArray() << "Invalid file checksumm";
    QTest::newRow("truncated") << "full"
                               << "/files/setup.sh" << setup << setup << 0
                               << int(FakeHttpServer::Fault::TruncatedBody) << QByteArray()
                               << "Ошибка загрузки информации об обновлении: ";
    QTest::newRow("server error") << "full"
                                  << "/files/setup.sh" << setup << setup << 0
                                  << int(FakeHttpServer::Fault::HttpError) << QByteArray()
                                  << "Ошибка загрузки информации об обновлении: ";
    // Decoded, the path reads ../../../evil.sh. The download succeeds because the installer's name
    // is fixed, and the comparison of all cached files shows that the address had no influence on
    // where it was stored.
    QTest::newRow("dot-dot in the URL")
        << "full"
        << "/%2e%2e%2f%2e%2e%2f%2e%2e%2fevil.sh" << setup << setup << 0 << none << setup << "";

    // The folder inside the archive is disregarded: the entry's content goes to the same fixed
    // installer name as that of any other archive.
    const QByteArray inFolder = FakeUpdateServer::zip({{"sub/setup.sh", setup}});
    QTest::newRow("full-zip, entry in a sub-folder")
        << "full-zip"
        << "/files/setup.zip" << inFolder << inFolder << 0 << none << setup << "";
    // Taken literally, this entry name would land one level above the update folder. The row
    // expects success because the content is used and the name is not.
    const QByteArray climbing = FakeUpdateServer::zip({{"../x", setup}});
    QTest::newRow("full-zip, entry ../x")
        << "full-zip"
        << "/files/setup.zip" << climbing << climbing << 0 << none << setup << "";
    // Only the end record: the kit does not take such an archive for one.
    const QByteArray empty = FakeUpdateServer::zip({});
    // An archive without entries consists of the 22-byte end record alone. The check makes sure
    // that the fixture really built that case.
    QCOMPARE(empty.size(), 22);
    QTest::newRow("full-zip, no entry") << "full-zip"
                                        << "/files/setup.zip" << empty << empty << 0 << none
                                        << QByteArray() << "Archive opening eror: ";
    // The size the archive records for its entry bounds what it unpacks to:
    // one recorded past the unpacking bound is not unpacked at all, and one
    // whose data ends short of its record is no installer.
    const QByteArray huge
        = withRecordedSize(FakeUpdateServer::zip({{"setup.sh", setup}}), 0x7fffffffu);
    QTest::newRow("full-zip, entry recorded past the unpacking bound")
        << "full-zip"
        << "/files/setup.zip" << huge << huge << 0 << none << QByteArray()
        << "Archive extracting eror: ";
    // The record promises 1000 bytes more than the data yields, so unpacking ends early and must
    // be reported as a failure instead of leaving a short installer.
    const QByteArray shortData = withRecordedSize(FakeUpdateServer::zip({{"setup.sh", setup}}),
                                                  quint32(setup.size() + 1000));
    QTest::newRow("full-zip, entry shorter than its record")
        << "full-zip"
        << "/files/setup.zip" << shortData << shortData << 0 << none << QByteArray()
        << "Archive extracting eror: ";
    // An archive must hold exactly one entry. With two there would be no telling which is the
    // installer, so the archive is refused as a whole.
    const QByteArray two = FakeUpdateServer::zip({{"setup.sh", setup}, {"readme", "x"}});
    QTest::newRow("full-zip, two entries") << "full-zip"
                                           << "/files/setup.zip" << two << two << 0 << none
                                           << QByteArray() << "Invalid update archive";
    QTest::newRow("full-zip, no archive") << "full-zip"
                                          << "/files/setup.zip" << setup << setup << 0 << none
                                          << QByteArray() << "Archive opening eror: ";
}

// Serves one body for whatever address is asked, runs the download, and compares the complete list
// of files below the cache location with what success or failure should leave.
void TestUpdatesLoader::downloads()
{
    QFETCH(QString, type);
    QFETCH(QString, urlPath);
    QFETCH(QByteArray, served);
    QFETCH(QByteArray, described);
    QFETCH(int, sizeOffset);
    QFETCH(int, fault);
    QFETCH(QByteArray, installed);
    QFETCH(QString, error);

    // A catch-all handler is used because the address with encoded dots would be awkward to
    // register as a route. The body is captured by copy, as the handler stays with the server
    // after this function returns, until the next init().
    m_server->http().setFallback([served](const FakeHttpServer::Request &) {
        FakeHttpServer::Response response;
        response.contentType = "application/octet-stream";
        response.body = served;
        return response;
    });
    // The HTTP error and the endless body need arguments of their own; the remaining faults can be
    // made from their kind alone.
    if (fault == FakeHttpServer::Fault::HttpError)
        m_server->http().addFault(FakeHttpServer::Fault::httpError(500, "broken"));
    else if (fault == FakeHttpServer::Fault::Endless)
        m_server->http().addFault(FakeHttpServer::Fault::endless("x"));
    else if (fault != FakeHttpServer::Fault::None)
        m_server->http().addFault(FakeHttpServer::Fault::of(FakeHttpServer::Fault::Kind(fault)));

    UpdateInfo update = FakeUpdateServer::update(type, m_server->url(urlPath), described);
    // With an offset of -1 the record is one byte smaller than the file sent, which is the least
    // excess that must stop a download.
    update.setFileSize(update.fileSize() + sizeOffset);
    UpdatesLoader loader(false);
    const Outcome outcome = download(loader, update);
    if (error.isEmpty())
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    else
        QVERIFY2(outcome.error.startsWith(error), qPrintable(outcome.error));
    // A failed download is not repeated by the loader: one request, whatever the outcome.
    QCOMPARE(m_server->http().requestCount(), 1);

    const QString folder = QDir(m_cache->path()).relativeFilePath(UpdatesHelper::updateFolder());
    const QString installer = folder + "/tessarin-egais-update";
    QStringList expected;
    if (!installed.isEmpty()) {
        QCOMPARE(outcome.loaded, 1);
        QCOMPARE(outcome.path, UpdatesLoader::installerPath());
        // For an archive this is the unpacked script, not the archive. The permission flags
        // compared below name the owner and the user separately because Qt reports the owner's
        // rights and those of the current user as two groups of bits.
        QCOMPARE(FakeUpdateServer::readFile(outcome.path), installed);
        // Only the user may run it, and may.
        QCOMPARE(QFileInfo(outcome.path).permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                     | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        expected.append(installer);
        // The downloaded archive stays beside the installer unpacked from it, and it too must be
        // in the expected list.
        if (type == "full-zip")
            expected.append(installer + ".zip");
    }
    // Nothing else anywhere: no partial file, no name from the URL or the
    // archive, nothing beside the folder.
    expected.sort();
    QCOMPARE(cacheFiles(), expected);
}

// Looks into the part file while the download is still running, to show that data goes to disk as
// it arrives and is not collected in memory until the end.
void TestUpdatesLoader::partialFileHoldsWhatArrived()
{
    QByteArray bytes;
    // Ascending numbers, one to a line, make the content differ from place to place, so a lost,
    // repeated or swapped piece shows in the prefix comparison. The loop ends at 786432 bytes or
    // slightly more, about twelve pieces of 65536.
    for (int i = 0; bytes.size() < 3 * 262144; ++i)
        bytes += QByteArray::number(i) + '\n';
    m_server->setFile("/files/big", bytes);
    m_server->http().addFault(FakeHttpServer::Fault::inPieces(65536, 100));

    UpdatesLoader loader(false);
    QSignalSpy loaded(&loader, &UpdatesLoader::fileLoaded);
    QSignalSpy failed(&loader, &UpdatesLoader::error);
    QSignalSpy progress(&loader, &UpdatesLoader::downloadProgress);
    loader.downloadUpdate(FakeUpdateServer::update("full", m_server->url("/files/big"), bytes));

    const QDir folder(UpdatesHelper::updateFolder());
    QString partial;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Waits for a part file that already has content, since an empty one would prove
            // nothing. The wait also ends if the download finishes first, and the count check
            // after it turns that into a failure.
            const QStringList parts = folder.entryList({"*.part"}, QDir::Files);
            if (parts.size() == 1 && QFileInfo(folder.filePath(parts.first())).size() > 0)
                partial = folder.filePath(parts.first());
            return !partial.isEmpty() || loaded.count() + failed.count() > 0;
        },
        15000));
    QCOMPARE(loaded.count() + failed.count(), 0);
    const QByteArray arrived = FakeUpdateServer::readFile(partial);
    // Strictly less than the whole shows that the file was caught halfway; the next line then
    // requires it to be an exact beginning of the original.
    QVERIFY(arrived.size() > 0 && arrived.size() < bytes.size());
    QCOMPARE(arrived, bytes.left(arrived.size()));

    QVERIFY(waitForEither(loaded, failed));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(FakeUpdateServer::readFile(loaded.first().at(0).toString()), bytes);
    // The part file's name must be gone after success, while its content has been found under the
    // installer's path.
    QVERIFY(!QFileInfo::exists(partial));
    QVERIFY(progress.count() > 1);
    // The last progress report has to reach the full size, so that a progress display ends
    // complete.
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(bytes.size()));
}

void TestUpdatesLoader::refusedFolderGetsNoDownload()
{
    const QString folder = UpdatesHelper::updateFolder();
    QVERIFY(QDir().mkpath(folder));
    // Write access for the group is enough to make the folder unacceptable. The download has to be
    // refused for that reason before anything is sent, as the request count of 0 confirms.
    QVERIFY(QFile::setPermissions(folder,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner | QFileDevice::WriteGroup
                                      | QFileDevice::ExeGroup));
    const QByteArray setup = FakeUpdateServer::script("setup");
    m_server->setFile("/files/setup", setup);
    UpdatesLoader loader(false);
    const Outcome outcome
        = download(loader, FakeUpdateServer::update("full", m_server->url("/files/setup"), setup));
    QCOMPARE(outcome.error, QStringLiteral("Неверный путь для сохранения обновлений: ") + folder);
    QCOMPARE(m_server->http().requestCount(), 0);
    QVERIFY(cacheFiles().isEmpty());

    // A file or change log offered over plain HTTP is not fetched at all.
    QVERIFY(QFile::setPermissions(
        folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The folder's rights were put in order just before, so this attempt gets as far as the check
    // of the address, which is now the only thing wrong.
    UpdateInfo plain = FakeUpdateServer::update("full", m_server->url("/files/setup"), setup);
    plain.setFile(plain.file().replace("https:", "http:"));
    QVERIFY(download(loader, plain).error.startsWith("Неверный адрес файла обновления: "));
    // A new spy, so that the failures of the two earlier downloads are not counted. The refusal
    // has to arrive within the call, because no event loop runs before the count is compared.
    QSignalSpy failed(&loader, &UpdatesLoader::error);
    loader.downloadChangeLog(QUrl(plain.file()));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(m_server->http().requestCount(), 0);
}

// A part file that a killed run left is removed when a download starts; one
// that a download under way holds stays.
void TestUpdatesLoader::partFilesOfEarlierRunsGo()
{
    QString folderError;
    // The part files are planted before any download has had a chance to create the folder, and
    // the folder must have the rights that the loader insists on.
    QVERIFY2(UpdatesHelper::preparePrivateFolder(&folderError), qPrintable(folderError));
    const QDir folder(UpdatesHelper::updateFolder());
    const QString abandoned = folder.filePath("download-0badf00d.part");
    {
        // The file is closed at the end of this block and no hold was taken on it, which is the
        // state a killed run leaves behind.
        QFile file(abandoned);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100000, 'x'));
    }
    QFile held(folder.filePath("download-5eed5eed.part"));
    QVERIFY(held.open(QIODevice::WriteOnly));
    held.write("another run's download");
    // Puts the content on disk, so that the file looks like a download with data in it and not
    // like one just created.
    held.flush();
    // Takes the same hold on the open handle that marks a download in progress. The file object
    // stays open until the checks are done, so that the hold lasts through the other download's
    // clean-up.
    UpdatesPlatform::holdDownload(held.handle());

    const QByteArray setup = FakeUpdateServer::script("setup");
    m_server->setFile("/files/setup", setup);
    UpdatesLoader loader(false);
    const Outcome outcome
        = download(loader, FakeUpdateServer::update("full", m_server->url("/files/setup"), setup));
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    QCOMPARE(outcome.loaded, 1);
    // These two checks belong together: removing every part file would satisfy the first alone,
    // and removing none the second alone.
    QVERIFY(!QFileInfo::exists(abandoned));
    QVERIFY(QFileInfo::exists(held.fileName()));
    held.close();
}

// A FIFO under a part file's name (no program writes to it) does not hold
// the start of a download, which runs in the window's thread.
void TestUpdatesLoader::partFileThatIsAFifoHoldsNoDownload()
{
    QString folderError;
    QVERIFY2(UpdatesHelper::preparePrivateFolder(&folderError), qPrintable(folderError));
    // The name follows the pattern of part files, so the clean-up at the start of the download
    // comes across it and has to decide what to do with it.
    const QString fifo = QDir(UpdatesHelper::updateFolder()).filePath("download-f1f0f1f0.part");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // A guard against a hang alone: should the download wait on the FIFO,
    // it lets it go by writing to it, and says so.
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    std::atomic<bool> released{false};
    // A separate thread is needed because a blocking open would stop this one entirely, event loop
    // included, and the time limits inside download() could then no longer end the wait.
    std::thread guard([&] {
        std::unique_lock<std::mutex> locker(lock);
        if (changed.wait_for(locker, std::chrono::seconds(30), [&] { return finished; }))
            return;
        released = true;
        // Succeeds only if something has the FIFO open for reading or is waiting to. The
        // non-blocking flag makes it return with an error otherwise, so the guard itself cannot
        // get stuck.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });

    const QByteArray setup = FakeUpdateServer::script("setup");
    m_server->setFile("/files/setup", setup);
    UpdatesLoader loader(false);
    const Outcome outcome
        = download(loader, FakeUpdateServer::update("full", m_server->url("/files/setup"), setup));
    {
        // The flag changes under the mutex, so the guard either sees it when it checks or is
        // already asleep when the notification comes.
        std::lock_guard<std::mutex> locker(lock);
        finished = true;
    }
    changed.notify_all();
    // Joined ahead of the checks, since a failing check leaves the function and a thread still
    // joinable at its destruction would terminate the program.
    guard.join();
    QVERIFY2(!released, "the download waited on the FIFO until it was written to");
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    QCOMPARE(outcome.loaded, 1);
    QCOMPARE(FakeUpdateServer::readFile(outcome.path), setup);
}

// Another run that cleans the update folder while a download ends (as every
// download start does) never takes the verified file: the download holds
// its part file through the digest check until the file is in place.
void TestUpdatesLoader::verifiedDownloadStaysHeldUntilInPlace()
{
    QString folderError;
    QVERIFY2(UpdatesHelper::preparePrivateFolder(&folderError), qPrintable(folderError));
    const QByteArray folder = QFile::encodeName(UpdatesHelper::updateFolder());
    const QByteArray setup = FakeUpdateServer::script("setup");
    m_server->setFile("/files/setup", setup);
    const UpdateInfo update
        = FakeUpdateServer::update("full", m_server->url("/files/setup"), setup);

    // The other run tries every part file that holds data (what a download
    // writes, it writes once it holds its file) as fast as it can.
    std::atomic<bool> stop{false};
    // Counts the part files that the other thread managed to remove; any value above 0 means that
    // a file was left without a hold while it already held data.
    std::atomic<int> taken{0};
    std::thread cleaner([&] {
        while (!stop) {
            DIR *dir = ::opendir(folder.constData());
            // The folder may be impossible to open for a moment; the thread then tries again until
            // it is told to stop.
            if (!dir)
                continue;
            while (const dirent *entry = ::readdir(dir)) {
                const QByteArray name(entry->d_name);
                if (!name.startsWith("download-") || !name.endsWith(".part"))
                    continue;
                const QByteArray path = folder + '/' + name;
                struct stat info = {};
                // An empty part file may have been created an instant ago and not be held yet, so
                // taking it would prove nothing. A file that vanished between the listing and this
                // call is skipped as well.
                if (::stat(path.constData(), &info) != 0 || info.st_size == 0)
                    continue;
                if (UpdatesPlatform::removeAbandonedDownload(QFile::decodeName(path)))
                    ++taken;
            }
            ::closedir(dir);
        }
    });
    QStringList failures;
    // The moment between the digest check and the final renaming is brief, so the download is
    // repeated up to 40 times to give the other thread many chances of hitting it. The first
    // failure ends the loop.
    for (int round = 0; round < 40 && failures.isEmpty(); ++round) {
        // Removes the result of the round before. Otherwise an old installer with the same content
        // could hide a round that put none in place.
        QFile::remove(UpdatesLoader::installerPath());
        UpdatesLoader loader(false);
        const Outcome outcome = download(loader, update);
        if (!outcome.error.isEmpty() || outcome.loaded != 1
            || FakeUpdateServer::readFile(UpdatesLoader::installerPath()) != setup)
            failures << QStringLiteral("round %1: %2 (%3 part files taken by the other run)")
                            .arg(round)
                            .arg(outcome.error.isEmpty() ? QStringLiteral("no installer")
                                                         : outcome.error)
                            .arg(taken.load());
    }
    // The thread is stopped and joined before anything is checked, for a failed check would leave
    // the function with the thread still running on its local variables.
    stop = true;
    cleaner.join();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    QCOMPARE(taken.load(), 0);
}

// The update information is refused past its bound as the loader reads it;
// while the window's thread is busy, the reply takes no more from its
// socket than that bound ahead of what the loader read, however long it
// is busy and however fast the server sends.
void TestUpdatesLoader::endlessAnswerWaitsAtTheSocketWhileTheWindowPauses()
{
    UpdatesLoader::bounds().documentBytes = DocumentBound;
    m_server->setDocument("{\"Q_OS_LINUX\":[");
    m_server->http().addFault(FakeHttpServer::Fault::endless(" "));

    UpdatesLoader loader(false);
    QSignalSpy failed(&loader, &UpdatesLoader::error);
    qint64 taken = 0;
    // Keeps the highest number of bytes the reply reported as received, which shows how far it
    // read ahead of the loader.
    connect(&loader, &UpdatesLoader::downloadProgress, this,
            [&taken](qint64 received, qint64) { taken = qMax(taken, received); });
    loader.checkUpdate();
    // The pause is meaningful only once the server has the request and can send; without this wait
    // it could pass before any data was on its way.
    QVERIFY(m_server->http().waitForRequests(1));
    // The window busy with something else meanwhile.
    QThread::msleep(500);
    QVERIFY(QTest::qWaitFor([&] { return !failed.isEmpty(); }, 15000));
    // The error must name the bound, which tells this refusal apart from a timeout or a broken
    // connection.
    QVERIFY2(failed.first().at(0).toString().contains(QString::number(DocumentBound)),
             qPrintable(failed.first().at(0).toString()));
    // One bound's worth may have been read by the loader and as much again be waiting in the
    // reply. The extra byte in each is what makes an excess visible, giving a limit of 2 * 65537 =
    // 131074 bytes.
    QVERIFY2(taken <= 2 * (qint64(DocumentBound) + 1),
             qPrintable(QStringLiteral("the reply took %1 bytes for a bound of %2")
                            .arg(taken)
                            .arg(DocumentBound)));
}

// Supplies the application object along with main(); the network replies, timers and waits used
// above depend on its event handling.
QTEST_MAIN(TestUpdatesLoader)
#include "tst_updatesloader.moc"
