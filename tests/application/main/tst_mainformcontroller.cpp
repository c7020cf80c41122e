#include "core/tessarincore.h"
#include "db/dbactscontroller.h"
#include "db/dbconnector.h"
#include "fixtures/egaissamples.h"
#include "fixtures/fileaccesslimits.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/logcapture.h"
#include "fixtures/waitfor.h"
#include "forms/aboutdlg.h"
#include "main/mainformcontroller.h"
#include "main/tessarinmain.h"
#include "settings/settings.h"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QSqlDatabase>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

// The main window started through its form controller against the fake UTM:
// the start, the relays of the core's signals, the about dialog and a
// database that cannot be opened.
class TestMainFormController : public QObject
{
    Q_OBJECT

private slots:
    void startRunsOneUtmSessionAndEnablesTheMenus_data();
    void startRunsOneUtmSessionAndEnablesTheMenus();
    void coreSignalsReachTheWindow();
    void savedSettingsRetitleTheWindow();
    void aboutShowsTheProgramDatabaseAndUtm();
    void brokenDatabaseEndsTheRun_data();
    void brokenDatabaseEndsTheRun();
    void folderTheUserCannotWriteIsToldOnce();
    void databaseLeftByAnotherUserIsToldOnce_data();
    void databaseLeftByAnotherUserIsToldOnce();
    void exitDuringASessionLeavesTheDeferredActForTheNextStart_data();
    void exitDuringASessionLeavesTheDeferredActForTheNextStart();
};

namespace {

int homePageReads(const FakeUtm &utm)
{
    int count = 0;
    const QList<FakeUtm::Request> requests = utm.requests();
    for (const FakeUtm::Request &request : requests)
        count += request.method == "GET" && request.path == QLatin1String("/") ? 1 : 0;
    return count;
}

template<typename T>
T *child(const QObject &window, const char *name)
{
    return window.findChild<T *>(QString::fromLatin1(name));
}

TessarinCore *coreOf(const TessarinMain &window)
{
    return window.findChild<TessarinCore *>();
}

// The values the about dialog shows, read from it while it runs.
QStringList aboutValues(QObject *dialog)
{
    QStringList values;
    for (const char *name : {"lbAppName", "lbVersion", "lbSuppSite", "lbSuppEmail", "lbMetadata",
                             "lbUtmVersion", "lbRsaCert"})
        values << child<QLabel>(*dialog, name)->text();
    values << child<QLineEdit>(*dialog, "leDbPath")->text();
    return values;
}

} // namespace

void TestMainFormController::startRunsOneUtmSessionAndEnablesTheMenus_data()
{
    QTest::addColumn<QString>("kpp");
    QTest::addColumn<QString>("fsrarId");
    QTest::addColumn<QString>("title");

    QTest::newRow("requisites") << "770101001" << QString::fromLatin1(CoreRig::FsrarId)
                                << "Тессарин ЕГАИС (КПП:770101001/ФСРАР ID:030000443640)";
    QTest::newRow("empty requisites") << ""
                                      << ""
                                      << "Тессарин ЕГАИС (КПП:/ФСРАР ID:)";
}

void TestMainFormController::startRunsOneUtmSessionAndEnablesTheMenus()
{
    QFETCH(QString, kpp);
    QFETCH(QString, fsrarId);
    QFETCH(QString, title);

    GuiRig rig;
    QVERIFY(rig.isValid());
    rig.core().setIniValue(QStringLiteral("requisites/kpp"), kpp);
    rig.core().setIniValue(QStringLiteral("requisites/fsrar_id"), fsrarId);

    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    QCOMPARE(homePageReads(rig.utm()), 1);
    QVERIFY(window->menuBar()->isEnabled());
    QCOMPARE(window->windowTitle(), title);
    // The status bar was filled from the core's state at the end.
    QVERIFY(child<QLabel>(*window, "lbEvents")->text() != QStringLiteral("..."));
    QVERIFY(rig.dialogs().unexpected().isEmpty());

    // Shown again: the start does not run again.
    window->hide();
    window->show();
    QTest::qWait(300);
    QCOMPARE(homePageReads(rig.utm()), 1);
}

void TestMainFormController::coreSignalsReachTheWindow()
{
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    TessarinCore *core = coreOf(*window);
    QVERIFY(core);
    auto *newsText = child<QLabel>(*window, "lbNewsText");

    QVariantMap warning{{QStringLiteral("kind"), 1}, {QStringLiteral("body"), "Первая"}};
    QVariantMap older{{QStringLiteral("kind"), 0}, {QStringLiteral("body"), "Вторая"}};
    emit core->newsLoaded(QVariantList{warning, older});
    QCOMPARE(newsText->text(), QStringLiteral("Первая"));
    // An empty list leaves the strip as it was.
    emit core->newsLoaded(QVariantList());
    QCOMPARE(newsText->text(), QStringLiteral("Первая"));

    emit core->serviceMessage(ServiceMessage::coreMessage(QStringLiteral("Сообщение ядра")));
    QCOMPARE(child<QLabel>(*window, "lbMessage")->text(), QStringLiteral("Сообщение ядра"));
    emit core->serviceError(ServiceError::databaseError(QStringLiteral("Ошибка БД")));
    QCOMPARE(rig.dialogs().last().kind, AutoAnswerDialogs::ErrorRequest);
    QCOMPARE(rig.dialogs().last().text, QStringLiteral("Ошибка БД"));

    ServiceState state;
    state.setUtmNewItemsCount(5);
    emit core->stateChanged(state);
    QCOMPARE(child<QLabel>(*window, "lbEvents")->text(), QStringLiteral("Новых сообщений: 5"));

    rig.dialogs().queueAnswer(QMessageBox::Ok);
    emit core->debugWarning(QStringList{QStringLiteral("одно")});
    QCOMPARE(rig.dialogs().last().title, QStringLiteral("Отладочный режим"));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestMainFormController::savedSettingsRetitleTheWindow()
{
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    auto *controller = window->findChild<MainFormController *>();
    Settings::setKpp(QStringLiteral("780201001"));
    Settings::setFsrarId(QStringLiteral("030000111111"));
    controller->settingsChanged();
    QCOMPARE(window->windowTitle(),
             QStringLiteral("Тессарин ЕГАИС (КПП:780201001/ФСРАР ID:030000111111)"));
    QSettings file(Settings::iniFilePath(), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("requisites/kpp")).toString(), QStringLiteral("780201001"));
}

void TestMainFormController::aboutShowsTheProgramDatabaseAndUtm()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("0.6.4"));
    GuiRig rig;
    QStringList shown;
    QString dialogClass;
    bool hasIcon = false;
    QString title;
    rig.dialogs().setDialogHandler([&](QObject *dialog) {
        dialogClass = QString::fromLatin1(dialog->metaObject()->className());
        const auto *widget = qobject_cast<QWidget *>(dialog);
        hasIcon = !widget->windowIcon().isNull();
        title = widget->windowTitle();
        shown = aboutValues(dialog);
        return int(QDialog::Accepted);
    });

    // Before the first session: no UTM has answered yet.
    {
        MainFormController controller;
        controller.showAboutDlg();
    }
    QCOMPARE(dialogClass, QStringLiteral("AboutDlg"));
    QCOMPARE(title, QStringLiteral("О программе"));
    QVERIFY(hasIcon);
    QCOMPARE(shown.at(5), QStringLiteral("."));
    QCOMPARE(shown.at(6), QString());

    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    child<QAction>(*window, "aAbout")->trigger();
    // What the fake UTM's home page gave.
    const UtmInfo utm = Settings::lastUtmInfo();
    QCOMPARE(utm.version(), QStringLiteral("4.2.0"));
    QCOMPARE(shown,
             (QStringList{"Тессарин ЕГАИС", "0.6.4", QString::fromUtf8(AboutDlg::SupportSite),
                          QString::fromUtf8(AboutDlg::SupportEmail), "26",
                          QStringLiteral("4.2.0.%1").arg(utm.buildNumber()),
                          "FSRAR-RSA-030000443640", DbConnector::databasePath()}));
}

void TestMainFormController::brokenDatabaseEndsTheRun_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a database")
        << false << "Файл %1 повреждён или не является базой данных программы";
    QTest::newRow("a folder in its place") << true << "%1 — папка, а не файл базы данных";
}

void TestMainFormController::brokenDatabaseEndsTheRun()
{
    QFETCH(bool, folder);
    QFETCH(QString, reason);
    GuiRig rig;
    const QString database = DbConnector::databasePath();
    QDir().mkpath(QFileInfo(database).path());
    QFile file(database);
    if (folder) {
        QVERIFY(QDir().mkpath(database));
    } else {
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
    }

    rig.dialogs().queueAnswer(QMessageBox::Ok);
    LogCapture log;
    TessarinMain window;
    window.show();
    // The window's own quit ends the loop; 7 would mean nothing did.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
    guard.start(20000);
    QCOMPARE(QCoreApplication::exec(), 0);

    // One window says what is wrong, and nothing was written into the file.
    const QList<AutoAnswerDialogs::Request> requests = rig.dialogs().requests();
    QStringList texts;
    for (const AutoAnswerDialogs::Request &request : requests)
        texts << request.text;
    QVERIFY2(requests.size() == 1, qPrintable(texts.join(QLatin1String("\n--\n"))));
    QCOMPARE(requests.first().kind, AutoAnswerDialogs::MessageBoxRequest);
    QCOMPARE(requests.first().icon, DialogSeam::Critical);
    QCOMPARE(requests.first().title, QStringLiteral("Ошибка базы данных"));
    QCOMPARE(requests.first().text,
             reason.arg(database) + QStringLiteral(".\r\nБаза данных не изменена."));
    QCOMPARE(int(requests.first().buttons), int(DialogSeam::Ok));
    if (folder) {
        QVERIFY(QFileInfo(database).isDir());
        QVERIFY(QDir(database).isEmpty());
    } else {
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == QByteArray(4096, 'x'));
    }
    for (const QString &line : log.messages())
        QVERIFY2(!line.contains(QStringLiteral("БД не найдена")), qPrintable(line));
    QVERIFY(!window.menuBar()->isEnabled());
    QVERIFY(window.mdiArea()->subWindowList().isEmpty());
    QCOMPARE(rig.utm().requests().size(), 0);
    // Nor was one begun and given up at the quit: whether its request got
    // out before that would be down to the machine's timing.
    for (const QString &line : log.messages())
        QVERIFY2(!line.contains(QStringLiteral("Ошибка обмена с УТМ")), qPrintable(line));
    // Nothing of the run started after the refusal: no timer of the core
    // fires and no worker runs while the program stops on a database it
    // could not open.
    auto *core = window.findChild<TessarinCore *>();
    QVERIFY(core);
    for (QTimer *timer : core->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        QVERIFY2(!timer->isActive(), qPrintable(timer->objectName()));
    for (QThread *thread : core->findChildren<QThread *>())
        QVERIFY2(!thread->isRunning(), thread->metaObject()->className());
}

// A user who may not write the program folder starts the program (another
// user installed it, or made its data folder there): one box says which
// folder and which right, the run ends, and its end tells nothing more.
void TestMainFormController::folderTheUserCannotWriteIsToldOnce()
{
    GuiRig rig;
    const QString home = rig.home().path();
    const QString data = DbConnector::databaseDir();
    LogCapture log;
    int toldAtTheEnd = -1;
    int loggedAtTheEnd = -1;
    {
        FileAccessLimits limits(home, 0);
        if (!limits.isValid())
            QSKIP("the permission bits cannot be held to here");
        rig.dialogs().queueAnswer(QMessageBox::Ok);
        auto window = std::make_unique<TessarinMain>();
        window->show();
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
        guard.start(20000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!window->menuBar()->isEnabled());
        QCOMPARE(rig.utm().requests().size(), 0);
        toldAtTheEnd = rig.dialogs().count();
        loggedAtTheEnd = log.messages().size();
        // The end of the run, as the program's own: the window, the
        // controller and the core go.
        window.reset();
    }
    // Nothing more at the end.
    QCOMPARE(rig.dialogs().count(), toldAtTheEnd);
    for (const QString &line : log.messages().mid(loggedAtTheEnd))
        QVERIFY2(!line.contains(data), qPrintable(line));

    QVERIFY(rig.dialogs().unexpected().isEmpty());
    const QList<AutoAnswerDialogs::Request> requests = rig.dialogs().requests();
    QStringList texts;
    for (const AutoAnswerDialogs::Request &request : requests)
        texts << request.text;
    QVERIFY2(requests.size() == 1, qPrintable(texts.join(QLatin1String("\n--\n"))));
    QCOMPARE(requests.first().title, QStringLiteral("Ошибка базы данных"));
    QCOMPARE(requests.first().text,
             QStringLiteral("Папка %1 не создана: нет права на запись в папку %2.\r\nБаза данных "
                            "не изменена.")
                 .arg(data, home));
    QVERIFY(!QFileInfo::exists(data));
    for (const QString &line : log.messages())
        QVERIFY2(!line.contains(QStringLiteral("Driver not loaded")), qPrintable(line));
}

void TestMainFormController::databaseLeftByAnotherUserIsToldOnce_data()
{
    // What the user may not write of what a run of the installing user left:
    // the program folder, the data folder, the database file.
    QTest::addColumn<bool>("home");
    QTest::addColumn<bool>("data");
    QTest::addColumn<bool>("file");

    QTest::newRow("all three") << true << true << true;
    QTest::newRow("the data folder and the database") << false << true << true;
    QTest::newRow("the data folder") << false << true << false;
}

// The program was installed and run by another user: its data folder and
// database are there, and the user who starts it now may not write them.
// As with a data folder that cannot be made: one box names what cannot be
// written and why, the run ends, and its end tells nothing more.
void TestMainFormController::databaseLeftByAnotherUserIsToldOnce()
{
    QFETCH(bool, home);
    QFETCH(bool, data);
    QFETCH(bool, file);
    GuiRig rig;
    QVERIFY(rig.showMainWindow());
    rig.closeMainWindow();
    const QString homePath = rig.home().path();
    const QString dataPath = DbConnector::databaseDir();
    const QString filePath = DbConnector::databasePath();
    // As the installer's run left it: no connection open on it, nothing
    // beside the file.
    DbConnector().close();
    for (const QString &name : QSqlDatabase::connectionNames())
        QSqlDatabase::database(name, false).close();
    QVERIFY(QFileInfo::exists(filePath));
    QVERIFY(!QFileInfo::exists(filePath + QStringLiteral("-wal")));
    rig.dialogs().clear();
    rig.utm().clearRequests();
    LogCapture log;
    int toldAtTheEnd = -1;
    int loggedAtTheEnd = -1;
    const QFile::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::ExeOther;
    const QFile::Permissions homeBefore = QFile::permissions(homePath);
    const QFile::Permissions dataBefore = QFile::permissions(dataPath);
    const QFile::Permissions fileBefore = QFile::permissions(filePath);
    {
        // This thread held to the bits, as any user is.
        PermissionBitsHold bits;
        if (!bits.isValid())
            QSKIP("the permission bits cannot be held to here");
        if (home)
            QVERIFY(QFile::setPermissions(homePath, readOnly));
        if (data)
            QVERIFY(QFile::setPermissions(dataPath, readOnly));
        // The database and what SQLite keeps beside it, as that run left
        // them.
        const QStringList files{filePath, filePath + QStringLiteral("-wal"),
                                filePath + QStringLiteral("-shm")};
        for (const QString &name : files) {
            if (file && QFileInfo::exists(name))
                QVERIFY(QFile::setPermissions(name,
                                              QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                                  | QFileDevice::ReadOther));
        }
        rig.dialogs().queueAnswer(QMessageBox::Ok);
        auto window = std::make_unique<TessarinMain>();
        window->show();
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
        guard.start(20000);
        const int exitCode = QCoreApplication::exec();
        const bool menuEnabled = window->menuBar()->isEnabled();
        const int requests = rig.utm().requests().size();
        toldAtTheEnd = rig.dialogs().count();
        loggedAtTheEnd = log.messages().size();
        window.reset();
        for (const QString &name : files) {
            if (QFileInfo::exists(name))
                QFile::setPermissions(name, fileBefore);
        }
        QFile::setPermissions(dataPath, dataBefore);
        QFile::setPermissions(homePath, homeBefore);
        QStringList texts;
        for (const AutoAnswerDialogs::Request &request : rig.dialogs().requests())
            texts << request.title + QStringLiteral(": ") + request.text;
        QVERIFY2(exitCode == 0 && !menuEnabled && requests == 0,
                 qPrintable(QStringLiteral("the run went on (exit %1, menu %2, %3 requests to "
                                           "the UTM); told: %4")
                                .arg(exitCode)
                                .arg(menuEnabled)
                                .arg(requests)
                                .arg(texts.join(QLatin1String("\n--\n")))));
    }
    QCOMPARE(rig.dialogs().count(), toldAtTheEnd);
    for (const QString &line : log.messages().mid(loggedAtTheEnd))
        QVERIFY2(!line.contains(dataPath), qPrintable(line));
    const QList<AutoAnswerDialogs::Request> requests = rig.dialogs().requests();
    QStringList texts;
    for (const AutoAnswerDialogs::Request &request : requests)
        texts << request.text;
    QVERIFY2(requests.size() == 1, qPrintable(texts.join(QLatin1String("\n--\n"))));
    QCOMPARE(requests.first().title, QStringLiteral("Ошибка базы данных"));
    // The database the user may not write is named as such; a folder the
    // user may not write, whose files are writable, is named with the right
    // that is missing (SQLite makes its files beside the database there).
    const QString &text = requests.first().text;
    if (file)
        QVERIFY2(text.contains(filePath) && text.contains(QStringLiteral("записи")),
                 qPrintable(text));
    else
        QVERIFY2(text.contains(dataPath) && text.contains(QStringLiteral("нет права на запись")),
                 qPrintable(text));
}

void TestMainFormController::exitDuringASessionLeavesTheDeferredActForTheNextStart_data()
{
    QTest::addColumn<int>("road");
    QTest::newRow("\"Выход\" in the menu") << 0;
    QTest::newRow("the window's own close") << 1;
    // A road that forgot the stop: the request begun after the quit is
    // given up, and the act is left as it was.
    QTest::newRow("a quit without the stop") << 2;
}

void TestMainFormController::exitDuringASessionLeavesTheDeferredActForTheNextStart()
{
    QFETCH(int, road);
    GuiRig rig;
    QVERIFY(rig.isValid());
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    ActItem act = EgaisSamples::stockAct(ActItem::WriteOff);
    act.utmState = UtmStoredItem::NotSent;
    const int actId = DbActsController().insertAct(act);
    QVERIFY(actId > 0);
    FakeUtm &utm = rig.utm();
    utm.clearRequests();
    // The session's listing of the inbox waits; the user leaves meanwhile.
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QStringLiteral("/opt/out"), 1));
    const auto asked = [&utm](const QString &path) {
        for (const FakeHttpServer::Request &request : utm.requests()) {
            if (request.path == path)
                return true;
        }
        return false;
    };
    whenTrue(
        window, [&] { return asked(QStringLiteral("/opt/out")); },
        [&] {
            if (road == 0)
                child<QAction>(*window, "aExit")->trigger();
            else if (road == 1)
                window->close();
            else
                QCoreApplication::quit();
        });
    QTimer::singleShot(0, core, [core] { QMetaObject::invokeMethod(core, "utmSession"); });
    // The window's own quit ends the loop; 7 would mean nothing did.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
    guard.start(60000);
    QCOMPARE(QCoreApplication::exec(), 0);
    guard.stop();

    // No later step of the session sent it: the act is as it was.
    QVERIFY(!asked(QStringLiteral("/opt/in/ActWriteOff_v2")));
    QCOMPARE(DbActsController().loadAct(actId).utmState, int(UtmStoredItem::NotSent));

    // It goes at the next start.
    rig.closeMainWindow();
    QVERIFY(rig.showMainWindow());
    QTRY_COMPARE_WITH_TIMEOUT(DbActsController().loadAct(actId).utmState,
                              int(UtmStoredItem::ProcessedInUtm), 60000);
}

QTEST_MAIN(TestMainFormController)
#include "tst_mainformcontroller.moc"
