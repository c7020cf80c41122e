/*
 * Checks what a user sees and what is stored while an update is offered, downloaded, cancelled or
 * refused. One server lives for the whole run, while each data row gets an empty cache folder and
 * a server without routes, faults or recorded requests. Most tests publish bytes, describe them in
 * an UpdateInfo, run the dialog modally, then compare its result, its label, the recorded message
 * boxes and Settings::installerPath(). That path is the link to the last step: it is set after an
 * accepted download and stays empty after a refused one, and offer() follows it until the
 * installer has run.
 */
#include "common/commonfunctions.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/fakeupdateserver.h"
#include "fixtures/testca.h"
#include "main/qmain.h"
#include "settings/settings.h"
#include "updates/loadupdatedlg.h"
#include "updates/updateinfo.h"
#include "updates/updateshelper.h"
#include "updates/updatesloader.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

// The download dialog with the real loader and a real HTTPS update server,
// and the main window's offer of an update up to the hand-over to the
// installer.
class TestLoadUpdateDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest calls init() and cleanup() around each data row, not just each test function, so the
    // rows of one table can't see each other's files or settings.
    void init();
    void cleanup();

    void loadedFileIsStoredAndAccepted();
    void progressIsShown_data();
    void progressIsShown();
    void cancelAsksFirst_data();
    void cancelAsksFirst();
    void digestErrorIsShownAndRejected();
    void fullZipStoresTheUnpackedInstaller();
    void failureBeforeTheRequestEndsTheDialog_data();
    void failureBeforeTheRequestEndsTheDialog();

    void offer_data();
    void offer();

private:
    // Runs the dialog modally through the seam, as the main window does.
    int runDialog(AutoAnswerDialogs &dialogs, LoadUpdateDlg &dialog);
    QString publish(const QByteArray &bytes, bool withoutLength = false);

    // Declared before the server, which is built from it, so that it is destroyed after it.
    TestCa m_ca;
    std::unique_ptr<FakeUpdateServer> m_server;
    std::unique_ptr<QTemporaryDir> m_cache;
};

namespace {

QString labelText(QDialog &dialog)
{
    // Relies on the dialog holding a QLabel with the object name lbState; the lookup result is
    // used without a check, so renaming the label in the form breaks these tests.
    return dialog.findChild<QLabel *>(QStringLiteral("lbState"))->text();
}

// Makes content large enough to arrive in several steps, so that progress can be seen midway. Each
// line is numbered, so lost or swapped parts would show when the stored file is compared.
QByteArray bigFile()
{
    QByteArray bytes;
    // Stops at the first whole line that reaches 524288 bytes. Lines grow from 7 bytes ("echo 0")
    // to 11 ("echo 10000"), which gives 524293 bytes in all.
    for (int i = 0; bytes.size() < 512 * 1024; ++i)
        bytes += "echo " + QByteArray::number(i) + '\n';
    return bytes;
}

} // namespace

void TestLoadUpdateDlg::initTestCase()
{
    // The certificates must exist before the server is built from them. A failure here makes
    // QtTest skip all the tests instead of failing them one by one.
    QVERIFY2(m_ca.create(), qPrintable(m_ca.errorString()));
    m_server.reset(new FakeUpdateServer(m_ca));
    QVERIFY(m_server->start());
}

void TestLoadUpdateDlg::init()
{
    // The new folder is created before reset() deletes the previous one with its contents. Qt
    // takes its cache location on Linux from XDG_CACHE_HOME, so the variable has to be set before
    // a test asks for a cache path.
    m_cache.reset(new QTemporaryDir);
    QVERIFY(m_cache->isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache->path()));
    m_server->http().clearRoutes();
    m_server->http().clearFaults();
    m_server->http().clearRequests();
    m_server->applyToSettings();
}

void TestLoadUpdateDlg::cleanup()
{
    // Runs after a failed test too, so an installer path stored by one row can't satisfy or upset
    // the checks of the next.
    Settings::restoreDefaults();
}

int TestLoadUpdateDlg::runDialog(AutoAnswerDialogs &dialogs, LoadUpdateDlg &dialog)
{
    // The handler starts the real modal loop, so network events are handled and the dialog ends by
    // its own accept or reject. Without it the seam would have no real run to take the result
    // from.
    dialogs.setDialogHandler([](QObject *d) { return qobject_cast<QDialog *>(d)->exec(); });
    return DialogSeam::exec(&dialog);
}

QString TestLoadUpdateDlg::publish(const QByteArray &bytes, bool withoutLength)
{
    // The path is the same for each call, so a test works with one published file at a time. The
    // route lasts until init() clears it.
    m_server->setFile(QStringLiteral("/files/setup"), bytes, false, withoutLength);
    return m_server->url(QStringLiteral("/files/setup"));
}

void TestLoadUpdateDlg::loadedFileIsStoredAndAccepted()
{
    const QString path = QStringLiteral("/tmp/tessarin-egais/updates/setup 0.6.5.sh");
    LoadUpdateDlg dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Обновление"));
    QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("pbBreak"))->text(),
             QStringLiteral("Прервать"));
    auto *progress = dialog.findChild<QProgressBar *>(QStringLiteral("pbDownloadProgress"));
    QVERIFY(progress);
    // A value other than 0 first, so that the later check proves the bar was reset and not merely
    // left alone.
    progress->setValue(60);

    // The slot is called by name, and invokeMethod() returns false if no slot has this name and
    // these argument types. Both objects live in this thread, so the call is direct and its
    // effects can be checked on the next line. The dialog is never shown, and the path is only
    // text: no such file is created here.
    QVERIFY(QMetaObject::invokeMethod(&dialog, "fileLoaded", Q_ARG(QString, path),
                                      Q_ARG(UpdateInfo, UpdateInfo())));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(labelText(dialog), QStringLiteral("Файл загружен. Рестарт приложения..."));
    QCOMPARE(progress->value(), 0);
    QCOMPARE(Settings::installerPath(), path);

    // Kept in memory only: another view, which reloads the file, still has it,
    // and the file does not hold it.
    Settings reloaded;
    QCOMPARE(Settings::installerPath(), path);
    QFile ini(Settings::iniFilePath());
    // With no settings file there is nothing that could hold the path, so a failed open is not an
    // error.
    if (ini.open(QIODevice::ReadOnly))
        QVERIFY(!ini.readAll().contains("setup 0.6.5"));
}

void TestLoadUpdateDlg::progressIsShown_data()
{
    QTest::addColumn<bool>("withoutLength");
    QTest::newRow("with length") << false;
    QTest::newRow("without length") << true;
}

void TestLoadUpdateDlg::progressIsShown()
{
    QFETCH(bool, withoutLength);
    const QByteArray bytes = bigFile();
    // The last argument is the content the description vouches for; here it equals the published
    // bytes, so the loader's check passes. The dialog gets the address of this object, which
    // therefore has to outlive it.
    const UpdateInfo update
        = FakeUpdateServer::update("full", publish(bytes, withoutLength), bytes);
    // Qt reports progress at most every 100 ms: the pieces take longer.
    m_server->http().addFault(FakeHttpServer::Fault::inPieces(65536, 40));

    AutoAnswerDialogs dialogs;
    UpdatesLoader loader(false);
    LoadUpdateDlg dialog(&loader, &update);
    QStringList labels;
    // Connected after the dialog: sees the label the dialog has just set.
    connect(&loader, &UpdatesLoader::downloadProgress, this,
            [&] { labels.append(labelText(dialog)); });
    QCOMPARE(runDialog(dialogs, dialog), int(QDialog::Accepted));

    // A server that sends no length makes the total -1, shown as it comes.
    const QString total = withoutLength ? QStringLiteral("-1") : QString::number(bytes.size());
    // The intermediate byte counts depend on timing, so only the fixed start and end are compared:
    // " из 524293 байт" with a length, " из -1 байт" without. One matching label is enough.
    const bool shown = std::any_of(labels.cbegin(), labels.cend(), [&](const QString &label) {
        return label.startsWith(QStringLiteral("Загружено "))
            && label.endsWith(QStringLiteral(" из %1 байт").arg(total));
    });
    QVERIFY2(shown, qPrintable(labels.join('|')));
    // A single arg() fills both %1 places, giving "Загружено 524293 из 524293 байт": the last
    // report has to reach the full size.
    if (!withoutLength)
        QVERIFY(labels.contains(QStringLiteral("Загружено %1 из %1 байт").arg(bytes.size())));
    QCOMPARE(labelText(dialog), QStringLiteral("Файл загружен. Рестарт приложения..."));
    QCOMPARE(Settings::installerPath(), UpdatesLoader::installerPath());
    QCOMPARE(FakeUpdateServer::readFile(Settings::installerPath()), bytes);
}

void TestLoadUpdateDlg::cancelAsksFirst_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("No: the download goes on") << false;
    QTest::newRow("Yes: stopped") << true;
}

void TestLoadUpdateDlg::cancelAsksFirst()
{
    QFETCH(bool, confirm);
    const QByteArray bytes = bigFile();
    const UpdateInfo update = FakeUpdateServer::update("full", publish(bytes), bytes);
    // Slow delivery leaves time between the first progress report and the end of the file for the
    // click and its question.
    m_server->http().addFault(FakeHttpServer::Fault::inPieces(32768, 20));

    AutoAnswerDialogs dialogs;
    // Queued before the dialog runs, because the question comes up inside its modal loop, where
    // the test has no other chance to answer.
    dialogs.queueAnswer(confirm ? DialogSeam::Yes : DialogSeam::No);
    UpdatesLoader loader(false);
    QSignalSpy failed(&loader, &UpdatesLoader::error);
    LoadUpdateDlg dialog(&loader, &update);
    auto *button = dialog.findChild<QPushButton *>(QStringLiteral("pbBreak"));
    bool clicked = false;
    connect(&loader, &UpdatesLoader::downloadProgress, this, [&](qint64 received, qint64 total) {
        // Clicks once, and only while part of the file is still to come: progress is reported
        // repeatedly but just one answer is queued, and a click after the last byte would cancel
        // nothing.
        if (!clicked && received > 0 && received < total) {
            clicked = true;
            // Queued, so the click happens after the loader's signal has returned; a direct click
            // would open the question, and perhaps abort the download, in the middle of that
            // emission.
            QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
        }
    });
    const int result = runDialog(dialogs, dialog);
    QVERIFY(clicked);

    // The dialog's own entry stands after those of the boxes raised while it ran, so first() is
    // the question although the dialog opened earlier.
    const QList<AutoAnswerDialogs::Request> requests = dialogs.requests();
    QCOMPARE(requests.first().title, QStringLiteral("Прервать обновление"));
    QCOMPARE(requests.first().text,
             QStringLiteral("Вы действительно хотите прервать установку обновления?"));
    QCOMPARE(requests.first().buttons,
             DialogSeam::StandardButtons(DialogSeam::Yes | DialogSeam::No));
    // The question and the dialog itself: no error box after a cancel.
    QCOMPARE(requests.size(), 2);

    if (!confirm) {
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(FakeUpdateServer::readFile(Settings::installerPath()), bytes);
        return;
    }
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(labelText(dialog), QStringLiteral("Останов..."));
    QVERIFY(Settings::installerPath().isEmpty());
    // The aborted download is reported by the loader and leaves no file.
    QVERIFY(QTest::qWaitFor([&] { return failed.count() == 1; }));
    QVERIFY(
        failed.first().at(0).toString().startsWith("Ошибка загрузки информации об обновлении: "));
    QCOMPARE(QDir(UpdatesHelper::updateFolder()).entryList(QDir::Files), QStringList());
}

void TestLoadUpdateDlg::digestErrorIsShownAndRejected()
{
    const QByteArray bytes = FakeUpdateServer::script("setup");
    // Same length but other content: a comparison of sizes could not tell the two apart, so the
    // rejection has to come from the checksum.
    const UpdateInfo update
        = FakeUpdateServer::update("full", publish(bytes), QByteArray(bytes.size(), 'x'));
    AutoAnswerDialogs dialogs;
    UpdatesLoader loader(false);
    LoadUpdateDlg dialog(&loader, &update);
    QCOMPARE(runDialog(dialogs, dialog), int(QDialog::Rejected));

    const AutoAnswerDialogs::Request warning = dialogs.requests().first();
    QCOMPARE(warning.icon, DialogSeam::Warning);
    QCOMPARE(warning.title, QStringLiteral("Ошибка обновления"));
    QCOMPARE(warning.text, QStringLiteral("Invalid file checksumm"));
    QCOMPARE(warning.buttons, DialogSeam::StandardButtons(DialogSeam::Ok));
    QVERIFY(Settings::installerPath().isEmpty());
}

void TestLoadUpdateDlg::fullZipStoresTheUnpackedInstaller()
{
    const QByteArray setup = FakeUpdateServer::script("setup");
    const QByteArray archive = FakeUpdateServer::zip({{"setup-0.9.exe", setup}});
    // The checksum is that of the archive as downloaded, while the file compared at the end is the
    // script unpacked from it.
    const UpdateInfo update = FakeUpdateServer::update("full-zip", publish(archive), archive);
    AutoAnswerDialogs dialogs;
    UpdatesLoader loader(false);
    LoadUpdateDlg dialog(&loader, &update);
    QCOMPARE(runDialog(dialogs, dialog), int(QDialog::Accepted));
    QCOMPARE(Settings::installerPath(), UpdatesLoader::installerPath());
    QCOMPARE(FakeUpdateServer::readFile(Settings::installerPath()), setup);
}

void TestLoadUpdateDlg::failureBeforeTheRequestEndsTheDialog_data()
{
    QTest::addColumn<bool>("folderRefused"); // else an address that is not HTTPS
    QTest::addColumn<QString>("message");
    QTest::newRow("update folder refused")
        << true << QStringLiteral("Неверный путь для сохранения обновлений: ");
    QTest::newRow("address not HTTPS")
        << false << QStringLiteral("Неверный адрес файла обновления: ");
}

// A download that fails before its request goes out fails while the dialog
// runs: the dialog ends rejected instead of waiting on, unseen.
void TestLoadUpdateDlg::failureBeforeTheRequestEndsTheDialog()
{
    QFETCH(bool, folderRefused);
    QFETCH(QString, message);
    const QByteArray bytes = FakeUpdateServer::script("setup");
    QString url = publish(bytes);
    if (folderRefused) {
        // A file where the update folder should be.
        QVERIFY(QDir().mkpath(QFileInfo(UpdatesHelper::updateFolder()).path()));
        QFile blocker(UpdatesHelper::updateFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        // Only the scheme changes; host and path still point to the published file, so the refusal
        // is due to the scheme alone.
        url.replace(QStringLiteral("https://"), QStringLiteral("http://"));
    }
    const UpdateInfo update = FakeUpdateServer::update("full", url, bytes);

    AutoAnswerDialogs dialogs;
    UpdatesLoader loader(false);
    LoadUpdateDlg dialog(&loader, &update);
    // Ends a dialog that would wait on (a hidden dialog does not end its loop
    // when told to: it is shown first); its result tells.
    const int waitedOn = 99;
    QTimer::singleShot(10000, &dialog, [&dialog] {
        dialog.show();
        dialog.done(waitedOn);
    });
    QCOMPARE(runDialog(dialogs, dialog), int(QDialog::Rejected));

    QCOMPARE(dialogs.count(), 2);
    const AutoAnswerDialogs::Request warning = dialogs.requests().first();
    QCOMPARE(warning.title, QStringLiteral("Ошибка обновления"));
    QVERIFY2(warning.text.startsWith(message), qPrintable(warning.text));
    QVERIFY(Settings::installerPath().isEmpty());
    // Proves that the failure came before anything was sent, not from an answer of the server.
    QCOMPARE(m_server->http().requestCount(), 0);
}

void TestLoadUpdateDlg::offer_data()
{
    QTest::addColumn<QString>("version"); // empty: no document published
    QTest::addColumn<int>("answer");
    // Asked and installed are separate because answering No gives a question without a download.
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("installed");

    QTest::newRow("no update information") << "" << int(DialogSeam::Yes) << false << false;
    QTest::newRow("nothing applies") << "0.6.3" << int(DialogSeam::Yes) << false << false;
    QTest::newRow("No: no download") << "9.0.0" << int(DialogSeam::No) << true << false;
    QTest::newRow("Yes: the installer takes over")
        << "9.0.0" << int(DialogSeam::Yes) << true << true;
}

void TestLoadUpdateDlg::offer()
{
    QFETCH(QString, version);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, installed);

    const QByteArray setup = FakeUpdateServer::script("setup");
    const QString url = publish(setup);
    UpdatesLoader loader(false);
    if (!version.isEmpty()) {
        // Both entries share one address, but the older one is described by other content than the
        // file served there. Had the loader chosen it for 9.0.0, the checksum would fail and the
        // offer could not be accepted.
        QJsonObject older = FakeUpdateServer::entry("0.6.3", "full", url, "older");
        QJsonObject newest = FakeUpdateServer::entry(version, "full", url, setup);
        m_server->setDocument(FakeUpdateServer::document({older, newest}));
        // The spy has to exist before the check starts, or an early signal would be missed.
        QSignalSpy loaded(&loader, &UpdatesLoader::updatesLoaded);
        loader.checkUpdate();
        QVERIFY(loaded.wait(15000));
    }

    AutoAnswerDialogs dialogs;
    dialogs.queueAnswer(answer);
    QWidget window;
    QString dialogClass;
    QWidget *dialogParent = nullptr;
    // offerUpdate() creates the dialog itself, so its class and parent are noted while it runs;
    // afterwards only the pointer value of the parent is compared.
    dialogs.setDialogHandler([&](QObject *d) {
        dialogClass = QString::fromLatin1(d->metaObject()->className());
        dialogParent = qobject_cast<QWidget *>(d)->parentWidget();
        return qobject_cast<QDialog *>(d)->exec();
    });
    // Drops the requests made by checkUpdate(), so that the count below covers the offer alone.
    m_server->http().clearRequests();
    const bool accepted = LoadUpdateDlg::offerUpdate(&loader, &window);
    QCOMPARE(accepted, installed);

    if (asked) {
        const AutoAnswerDialogs::Request question = dialogs.requests().first();
        QCOMPARE(question.icon, DialogSeam::Question);
        QCOMPARE(question.title, QStringLiteral("Доступно обновление"));
        QCOMPARE(question.text,
                 QStringLiteral("Доступно обновление для Тессарин ЕГАИС\r\nЗагрузить?"));
        QCOMPARE(question.buttons, DialogSeam::StandardButtons(DialogSeam::Yes | DialogSeam::No));
        QCOMPARE(question.defaultButton, DialogSeam::NoButton);
    } else {
        QCOMPARE(dialogs.count(), 0);
    }
    if (!installed) {
        QCOMPARE(m_server->http().requestCount(), 0);
        QVERIFY(Settings::installerPath().isEmpty());
        return;
    }
    QCOMPARE(dialogClass, QStringLiteral("LoadUpdateDlg"));
    QCOMPARE(dialogParent, &window);
    QCOMPARE(Settings::installerPath(), UpdatesLoader::installerPath());

    // The hand-over after the update code: the installer runs, detached, in
    // its own folder with the program folder as its argument.
    const QString ran = QDir(UpdatesHelper::updateFolder()).filePath("../installer-ran.txt");
    QCOMPARE(finishRun(-44), 0);
    // The installer is a separate process that may still be writing when finishRun() returns. Two
    // line ends mean both lines are complete: the argument it was given, then the folder it ran
    // in.
    QVERIFY(
        QTest::qWaitFor([&] { return FakeUpdateServer::readFile(ran).count('\n') >= 2; }, 15000));
    const QStringList lines
        = QString::fromUtf8(FakeUpdateServer::readFile(ran)).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines,
             QStringList({QStringLiteral("/DIR=") + QDir::toNativeSeparators(programDir()),
                          UpdatesHelper::updateFolder()}));
}

QTEST_MAIN(TestLoadUpdateDlg)
#include "tst_loadupdatedlg.moc"
