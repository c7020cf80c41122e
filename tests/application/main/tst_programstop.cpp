#include "commands/extcommand.h"
#include "controllers/serverthreadscontroller.h"
#include "controllers/utmcontroller.h"
#include "core/tessarincore.h"
#include "db/dbactscontroller.h"
#include "db/dbconnector.h"
#include "db/dbwaybillscontroller.h"
#include "db/dbwriteturns.h"
#include "errors/commonerror.h"
#include "errors/serviceerror.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaissamples.h"
#include "fixtures/fakeupdateserver.h"
#include "fixtures/gui/documentarea.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "fixtures/gui/modalrunner.h"
#include "fixtures/inboxsamples.h"
#include "fixtures/simulatedregister.h"
#include "fixtures/waitfor.h"
#include "fixtures/writelock.h"
#include "forms/inboxform.h"
#include "interfaces/cashboxsettings.h"
#include "main/qmain.h"
#include "main/sessionend.h"
#include "main/tessarinmain.h"
#include "settings/settings.h"
#include "transport/docsstomphandler.h"
#include "updates/updateinfo.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenuBar>
#include <QMessageBox>
#include <QSessionManager>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <thread>

using namespace DocumentArea;

// The program's end as the user brings it about: each road out of the
// event loop, then what the start-up function does after it (the stop,
// then the window destroyed), with what is still under way at that moment.
// The end of the system's session comes as a signal to the process, which
// the program turns into the window's call for it (tst_qmain sends it to a
// program of its own); here the road starts at that call. The session-end
// request of Qt's session management is raised as Qt raises it. A fatal
// start error opens no editor: tst_mainformcontroller takes that road.
class TestProgramStop : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void heldEditorIsStoredAtEveryExit_data();
    void heldEditorIsStoredAtEveryExit();
    void updateWaitsForAnEditorsQuestion();
    void installerStartsOnlyAfterTheUsersExit_data();
    void installerStartsOnlyAfterTheUsersExit();
    void programEndsWhateverIsOpen_data();
    void programEndsWhateverIsOpen();
    void sessionEndRequestStopsBeforeItReturns_data();
    void sessionEndRequestStopsBeforeItReturns();
    void sessionEndRequestWhileTheUtmIsWaitedFor_data();
    void sessionEndRequestWhileTheUtmIsWaitedFor();
    void sessionEndRequestFindsThePostedDocumentsRow_data();
    void sessionEndRequestFindsThePostedDocumentsRow();
    void boxHeldAtTheLoopsEndNeverOpens_data();
    void boxHeldAtTheLoopsEndNeverOpens();
    void boxHandedOverAtTheLoopsEndNeverOpens_data();
    void boxHandedOverAtTheLoopsEndNeverOpens();
    void workersErrorAtTheStopsQuestionNeverOpens_data();
    void workersErrorAtTheStopsQuestionNeverOpens();
    void sessionEndsDuringTheUsersStop_data();
    void sessionEndsDuringTheUsersStop();
    void menuUsedDuringTheStopOpensNothing_data();
    void menuUsedDuringTheStopOpensNothing();
    void sessionEndsInADialogOfADialog_data();
    void sessionEndsInADialogOfADialog();
    void sessionEndsWithTheSettingsFormOpen_data();
    void sessionEndsWithTheSettingsFormOpen();
    void sessionEndsAtAFatalStart_data();
    void sessionEndsAtAFatalStart();
    void stopDuringTheStartBeginsNothing_data();
    void stopDuringTheStartBeginsNothing();
    void synchronisationEndsAtTheStop_data();
    void synchronisationEndsAtTheStop();
    void lockedStoreGivesWayToEveryRoad_data();
    void lockedStoreGivesWayToEveryRoad();
    void lockedCountWriteGivesWayToEveryRoad_data();
    void lockedCountWriteGivesWayToEveryRoad();
    void exitEndsTheProgramWhateverRunsNext();
    // Last: the signal it sends marks the rest of the process's run as ended.
    void installerNotStartedAfterASignalAtTheWindowsEnd();

private:
    QTemporaryDir m_cache;
};

namespace {

enum Road { WindowClosed, ExitCommand, UpdateAccepted, SessionEnd, RequestFirst };

const QString Installer = QStringLiteral("/tmp/tessarin-egais/updates/setup.sh");

// A new draft made from the menu and its editor, with an edit typed into
// its number; the draft's id goes to id.
QWidget *editNewDraft(TessarinMain *window, const QString &editorClass, const QString &text,
                      int *id)
{
    const bool waybill = editorClass == QLatin1String("CreateWaybillForm");
    const char *create = waybill                  ? "aCreateWaybill"
        : editorClass == QLatin1String("EditAct") ? "aCreateActChargeOn"
                                                  : "aCreateActWriteOff";
    window->findChild<QAction *>(QLatin1String(create))->trigger();
    *id = DbSql::value(waybill ? QStringLiteral("select max(id) from docs")
                               : QStringLiteral("select max(id) from acts"))
              .toInt();
    QWidget *editor = windowsOf(window, editorClass.toLatin1().constData()).value(0);
    if (editor)
        namedChild<QLineEdit>(editor, waybill ? "leNum" : "leActNo")->setText(text);
    return editor;
}

// The number the document's row holds.
QString storedNumber(const QString &editorClass, int id)
{
    return DbSql::value(editorClass == QLatin1String("CreateWaybillForm")
                            ? QStringLiteral("select number from docs where id = %1").arg(id)
                            : QStringLiteral("select act_num from acts where id = %1").arg(id));
}

// The update offered as the update check reports it: the user accepts it
// and the download dialog ends with the installer loaded.
void acceptUpdate(GuiRig &rig, TessarinMain *window, const QString &installer = Installer)
{
    rig.dialogs().queueAnswer(QMessageBox::Yes);
    rig.dialogs().setDialogHandler([installer](QObject *dialog) {
        QMetaObject::invokeMethod(dialog, "fileLoaded", Q_ARG(QString, installer),
                                  Q_ARG(UpdateInfo, UpdateInfo()));
        return qobject_cast<QDialog *>(dialog)->result();
    });
    QMetaObject::invokeMethod(window, "updatesLoaded");
}

// What the program does when the system ends the session (SIGTERM or
// SIGHUP).
void systemEndsTheSession(TessarinMain *window)
{
    window->endSession();
}

// The session-end request as Qt raises it for a Windows or an X11 session
// manager: commitDataRequest with the application's session manager; on
// Windows Qt then quits the event loop, and the system ends the process.
// False when there is no session manager to raise it with.
bool requestSessionEnd()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    QSessionManager *manager = app ? app->findChild<QSessionManager *>() : nullptr;
    if (!manager)
        return false;
    emit app->commitDataRequest(*manager);
    return true;
}

// Ends the event loop as that road does.
void takeRoad(GuiRig &rig, TessarinMain *window, int road)
{
    switch (road) {
    case WindowClosed:
        window->close();
        break;
    case ExitCommand:
        window->findChild<QAction *>(QStringLiteral("aExit"))->trigger();
        break;
    case SessionEnd:
        systemEndsTheSession(window);
        break;
    case RequestFirst:
        requestSessionEnd();
        break;
    default:
        acceptUpdate(rig, window);
        break;
    }
}

// The main event loop, as the start-up function runs it, with the first
// step queued; its exit code, or 99 when nothing ended it in time.
int runProgramLoop(QObject *context, const std::function<void()> &first)
{
    QTimer::singleShot(0, context, first);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    guard.start(60000);
    return QCoreApplication::exec();
}

// The program started with an M180 on its link which, allowed a cheque,
// prints it and asks for the QR code's blocks one after another; null when
// the register was not found.
TessarinMain *startWithM180(GuiRig &rig, SimulatedRegister &cr)
{
    cr.nameIn(rig.core());
    TessarinMain *window = startSeeded(rig);
    auto *core = window ? window->findChild<TessarinCore *>() : nullptr;
    if (!core || !waitFor([core] { return core->serviceState()->isCrFound(); }, 10000)
        || !cr.linkUp())
        return nullptr;
    cr.m180()->script(M180Simulator::CloseAnswer, {M180Simulator::qrRequest(1)});
    for (quint16 block = 2; block < 64; ++block)
        cr.m180()->script(M180Simulator::QrBlock, {M180Simulator::qrRequest(block)});
    return window;
}

// The user's road out, once a write of the program waits for the database's
// write lock, as an event the window has yet to take; atTheStop runs first,
// in the window's thread. The thread that waits for that write.
std::thread takeRoadOnceAWriteWaits(GuiRig &rig, TessarinMain *window, int road,
                                    const std::function<void()> &atTheStop)
{
    return std::thread([&rig, window, road, atTheStop] {
        for (int i = 0; i < 30000 && DbWriteTurns::waitingThreads() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QMetaObject::invokeMethod(
            window,
            [&rig, window, road, atTheStop] {
                atTheStop();
                takeRoad(rig, window, road);
            },
            Qt::QueuedConnection);
    });
}

// Counts the windows added to a document area from its making on.
class WindowsAdded : public QObject
{
public:
    explicit WindowsAdded(QMdiArea *area) { area->viewport()->installEventFilter(this); }

    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded)
            ++count;
        return false;
    }
};

} // namespace

void TestProgramStop::init()
{
    QVERIFY(m_cache.isValid());
    QVERIFY(FakeUpdateServer::cacheNewerUpdate(m_cache.path()));
}

void TestProgramStop::cleanup()
{
    qunsetenv("XDG_CACHE_HOME");
    // A quit that came after the program's loop had returned holds every
    // loop that starts afterwards; the next test's start runs them.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

void TestProgramStop::heldEditorIsStoredAtEveryExit_data()
{
    QTest::addColumn<int>("road");
    QTest::addColumn<QString>("editorClass");
    // A register whose cheque waits for the UTM meanwhile (an M115's in the
    // relay, which owes the UTM's answer); none with 0.
    QTest::addColumn<int>("registerModel");
    const struct
    {
        int road;
        const char *name;
    } roads[] = {{WindowClosed, "window closed"},
                 {ExitCommand, "Выход"},
                 {UpdateAccepted, "update accepted"},
                 {SessionEnd, "session end"}};
    for (const auto &road : roads) {
        for (const char *editor : {"CreateWaybillForm", "EditAct", "EditActWriteOff"})
            QTest::addRow("%s, %s", road.name, editor) << road.road << editor << 0;
    }
    QTest::newRow("Выход, EditActWriteOff, an M180's cheque waiting")
        << int(ExitCommand) << "EditActWriteOff" << int(CashboxSettings::M_180);
    QTest::newRow("update accepted, EditAct, an M130's cheque waiting")
        << int(UpdateAccepted) << "EditAct" << int(CashboxSettings::M_130);
    QTest::newRow("window closed, CreateWaybillForm, the relay owing an M115's answer")
        << int(WindowClosed) << "CreateWaybillForm" << int(CashboxSettings::M_115);
    QTest::newRow("session end, EditActWriteOff, an M180's cheque waiting")
        << int(SessionEnd) << "EditActWriteOff" << int(CashboxSettings::M_180);
    QTest::newRow("session-end request, EditAct, an M130's cheque waiting")
        << int(RequestFirst) << "EditAct" << int(CashboxSettings::M_130);
}

void TestProgramStop::heldEditorIsStoredAtEveryExit()
{
    QFETCH(int, road);
    QFETCH(QString, editorClass);
    QFETCH(int, registerModel);
    std::unique_ptr<SimulatedRegister> cr;
    if (registerModel) {
        cr.reset(new SimulatedRegister(registerModel));
        QVERIFY2(cr->isValid(), qPrintable(cr->errorText()));
    }
    GuiRig rig;
    if (cr)
        cr->nameIn(rig.core());
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    if (cr) {
        auto *core = window->findChild<TessarinCore *>();
        QTRY_VERIFY_WITH_TIMEOUT(core->serviceState()->isCrFound(), 10000);
        QVERIFY(cr->linkUp());
    }
    int id = 0;
    QPointer<QWidget> editor
        = editNewDraft(window, editorClass, QStringLiteral("ВЫХОД-ПРАВКИ"), &id);
    QVERIFY(editor);

    // While the waybill list reloads the UTM inbox from a slow UTM, the
    // cashier closes a cheque, which waits for that exchange; the user
    // closes the editor, whose deletion and save wait for the reload, asks
    // for the same document again, which would open once the editor is
    // gone, and leaves the program.
    FakeUtm &utm = rig.utm();
    // The start's own listing is not the one waited for.
    utm.clearRequests();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, "/opt/out", 1));
    // The relay's cheque is still with the UTM when the program stops; the
    // relay waits for it within its own bound.
    const bool relayed = cr && cr->m115();
    if (relayed)
        utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, "/xml", 1));
    bool left = false;
    bool chequeWaited = false;
    whenTrue(
        window, [&utm] { return !requestsTo(utm, "GET", "/opt/out").isEmpty(); },
        [&] {
            if (relayed) {
                chequeWaited = cr->requestClose()
                    && waitFor([&utm] { return !requestsTo(utm, "POST", "/xml").isEmpty(); },
                               CoreRig::SlowAnswerMs / 2);
            } else if (cr) {
                cr->requestClose();
                chequeWaited = waitFor(
                    [&rig] {
                        return rig.core().log().messages().contains(
                            QStringLiteral("Идёт обмен с УТМ, чек ждёт его окончания"));
                    },
                    CoreRig::SlowAnswerMs / 2);
            }
            editor->parentWidget()->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            openEditor(window, editorClass, id);
            takeRoad(rig, window, road);
            left = true;
        });
    // An act editor asks on closing.
    if (editorClass != QLatin1String("CreateWaybillForm"))
        rig.dialogs().queueAnswer(QMessageBox::Yes);
    auto *inbox = tabOf<InboxForm>(window);
    QVERIFY(inbox);
    const int code = runProgramLoop(inbox, [inbox] { emit inbox->needReload(); });
    QVERIFY(left);
    QCOMPARE(code, road == UpdateAccepted ? int(TessarinMain::UpdateExitCode) : 0);

    // What the start-up function does after the loop.
    const WindowsAdded added(window->mdiArea());
    rig.closeMainWindow();

    QVERIFY(!editor);
    // The document was not opened again in the middle of the stop.
    QCOMPARE(added.count, 0);
    QCOMPARE(storedNumber(editorClass, id), QStringLiteral("ВЫХОД-ПРАВКИ"));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
    if (road == UpdateAccepted)
        QCOMPARE(Settings::installerPath(), Installer);
    if (relayed) {
        // The UTM's signed answer came within the relay's bound, during the
        // stop, and was stored.
        QVERIFY(chequeWaited);
        QCOMPARE(requestsTo(utm, "POST", "/xml").size(), 1);
        QCOMPARE(DbSql::value(QStringLiteral("select count(*) from bills")).toInt(), 1);
    } else if (cr && road == UpdateAccepted) {
        // The update's question waited for the UTM to be free: the cheque
        // that waited for the listing went first, and was signed.
        QVERIFY(chequeWaited);
        QCOMPARE(requestsTo(utm, "POST", "/xml").size(), 1);
        QVERIFY2(cr->heard(true), "the register got no close answer");
    } else if (cr) {
        // The cheque never reached the UTM, and the register heard so
        // before its service went.
        QVERIFY(chequeWaited);
        QCOMPARE(requestsTo(utm, "POST", "/xml").size(), 0);
        QVERIFY2(cr->heard(false), "the register got no close answer");
        if (cr->m130())
            QVERIFY2(cr->m130()->problems().isEmpty(),
                     qPrintable(cr->m130()->problems().join('\n')));
    }
}

void TestProgramStop::updateWaitsForAnEditorsQuestion()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    const QString editorClass = QStringLiteral("EditActWriteOff");
    int id = 0;
    QPointer<QWidget> editor
        = editNewDraft(window, editorClass, QStringLiteral("ОБНОВЛЕНИЕ-ПРАВКИ"), &id);
    QVERIFY(editor);

    // The user closes the editor; while its question "Сохранить акт?" is
    // open, the update check reports a newer version, which the user
    // accepts (its boxes answered by the rig); a moment later the user
    // answers the question "yes".
    rig.useRealDialogs(true);
    bool answered = false;
    QString question;
    ModalRunner runner([&](QWidget *box) {
        if (auto *messageBox = qobject_cast<QMessageBox *>(box))
            question = messageBox->text();
        rig.useRealDialogs(false);
        acceptUpdate(rig, window);
        QTimer::singleShot(300, box, [box, &answered] {
            answered = ModalRunner::clickButton(box, QStringLiteral("Yes"))
                || ModalRunner::clickButton(box, QStringLiteral("Да"));
        });
    });
    const int code = runProgramLoop(editor, [editor] { closeTab(editor); });

    QCOMPARE(question, QStringLiteral("Сохранить акт?"));
    QVERIFY2(answered, "the question was closed before the user answered it");
    QCOMPARE(code, int(TessarinMain::UpdateExitCode));
    QVERIFY(!runner.timedOut());
    QCOMPARE(storedNumber(editorClass, id), QStringLiteral("ОБНОВЛЕНИЕ-ПРАВКИ"));
    QCOMPARE(Settings::installerPath(), Installer);
    rig.closeMainWindow();
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

namespace {

// When the system ends the session after the user accepted an update: not
// at all, at the stop's question whether to store an editor's edits, or
// while the stop waits for the workers' threads.
enum SessionEndAtTheStop { NoSessionEnd, AtTheQuestion, WhileWorkersStop };

// A program in place of the installer: it leaves result.txt beside itself.
QString writeInstaller(const QString &folder)
{
    const QString path = folder + QStringLiteral("/setup.sh");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/result.txt\"\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

void TestProgramStop::installerStartsOnlyAfterTheUsersExit_data()
{
    QTest::addColumn<int>("moment");
    // The session-end request, else SIGTERM.
    QTest::addColumn<bool>("request");
    QTest::newRow("the user's own exit") << int(NoSessionEnd) << false;
    QTest::newRow("SIGTERM at the stop's question") << int(AtTheQuestion) << false;
    QTest::newRow("SIGTERM while the workers stop") << int(WhileWorkersStop) << false;
    QTest::newRow("the session-end request while the workers stop")
        << int(WhileWorkersStop) << true;
}

// The user accepts an update with an editor's edits open; the run ends
// with the update's code, and its stop asks about the edits. Only when
// nothing but the user ended the run is the installer started after it:
// into the end of the session the system would cut it off midway. The
// next start offers the update again.
void TestProgramStop::installerStartsOnlyAfterTheUsersExit()
{
    QFETCH(int, moment);
    QFETCH(bool, request);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString installer = writeInstaller(folder.path());
    QVERIFY(!installer.isEmpty());
    const QString started = folder.filePath(QStringLiteral("result.txt"));
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    int id = 0;
    QVERIFY(
        editNewDraft(window, QStringLiteral("EditAct"), QStringLiteral("ОБНОВЛЕНИЕ-СЕАНС"), &id));

    const auto sessionEnds = [&] {
        if (request)
            requestSessionEnd();
        else
            systemEndsTheSession(window);
    };
    const int code = runProgramLoop(window, [&] { acceptUpdate(rig, window, installer); });
    QCOMPARE(code, int(TessarinMain::UpdateExitCode));
    QString question;
    std::unique_ptr<ModalRunner> runner;
    if (moment == AtTheQuestion) {
        rig.useRealDialogs(true);
        runner.reset(new ModalRunner(
            [&](QWidget *box) {
                if (auto *messageBox = qobject_cast<QMessageBox *>(box))
                    question = messageBox->text();
                sessionEnds();
            },
            30000));
    } else {
        // The user keeps the edits.
        rig.dialogs().queueAnswer(QMessageBox::Yes);
        if (moment == WhileWorkersStop) {
            auto *thread = window->findChild<QThread *>();
            QVERIFY(thread);
            QObject::connect(thread, &QThread::finished, window, sessionEnds);
        }
    }
    rig.core().log().clear();
    // What the start-up function does after the loop.
    const int result = finishRun(stopRun(*window, code));
    rig.useRealDialogs(false);
    if (runner) {
        QVERIFY(!runner->timedOut());
        QCOMPARE(question, QStringLiteral("Сохранить акт?"));
    }

    QCOMPARE(result, 0);
    QCOMPARE(storedNumber(QStringLiteral("EditAct"), id), QStringLiteral("ОБНОВЛЕНИЕ-СЕАНС"));
    const QStringList log = rig.core().log().messages();
    if (moment == NoSessionEnd) {
        QVERIFY(!log.filter(QStringLiteral("Запущена установка обновления")).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 10000);
        rig.closeMainWindow();
        return;
    }
    // Told as not started, which happens at once when it is.
    QVERIFY2(log.filter(QStringLiteral("Запущена установка обновления")).isEmpty(),
             qPrintable(log.join(QLatin1Char('\n'))));
    QVERIFY(!log.filter(QStringLiteral("Установка обновления не запущена")).isEmpty());
    QVERIFY(!QFile::exists(started));
    rig.closeMainWindow();
    QVERIFY(rig.dialogs().unexpected().isEmpty());

    // The next start offers it again, as the update check reports it. The
    // session's end quit the loop after it had returned: that quit is taken
    // first, as the next run's own loop would.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    window = rig.showMainWindow();
    QVERIFY(window);
    const int asked = rig.dialogs().requests().size();
    rig.dialogs().queueAnswer(QMessageBox::No);
    QMetaObject::invokeMethod(window, "updatesLoaded");
    QCOMPARE(rig.dialogs().requests().size(), asked + 1);
    QCOMPARE(rig.dialogs().last().title, QStringLiteral("Доступно обновление"));
    rig.closeMainWindow();
}

namespace {

enum OpenAtTheEnd { AboutBox, ActQuestion, UpdateOffer };

int docsCount()
{
    return DbSql::value(QStringLiteral("select count(*) from docs")).toInt();
}

} // namespace

void TestProgramStop::programEndsWhateverIsOpen_data()
{
    QTest::addColumn<int>("road");
    QTest::addColumn<int>("open");
    // The user accepts an update while the window waits, before the road.
    QTest::addColumn<bool>("updateFirst");
    // The system ends the session while a window waits for its user, who is
    // not there: the stop begins at once and the window is closed; what the
    // user edited is kept, nothing is sent or downloaded.
    QTest::newRow("SIGTERM, the about box open") << int(SessionEnd) << int(AboutBox) << false;
    QTest::newRow("SIGTERM, an act's question on closing open")
        << int(SessionEnd) << int(ActQuestion) << false;
    QTest::newRow("SIGTERM, the update offer open") << int(SessionEnd) << int(UpdateOffer) << false;
    // The update's installer is not started while the system ends.
    QTest::newRow("SIGTERM, an accepted update waiting for an act's question")
        << int(SessionEnd) << int(ActQuestion) << true;
    QTest::newRow("the session-end request, an accepted update waiting for an act's question")
        << int(RequestFirst) << int(ActQuestion) << true;
    // The user's own exit waits for the user's answer; the core works on
    // until the stop begins.
    QTest::newRow("update accepted, an act's question on closing open")
        << int(UpdateAccepted) << int(ActQuestion) << true;
}

void TestProgramStop::programEndsWhateverIsOpen()
{
    QFETCH(int, road);
    QFETCH(int, open);
    QFETCH(bool, updateFirst);
    SimulatedRegister cr(CashboxSettings::M_180);
    QVERIFY2(cr.isValid(), qPrintable(cr.errorText()));
    GuiRig rig;
    TessarinMain *window = startWithM180(rig, cr);
    QVERIFY2(window, "the register was not found");
    int id = 0;
    QPointer<QWidget> editor;
    if (open == ActQuestion) {
        editor = editNewDraft(window, QStringLiteral("EditActWriteOff"),
                              QStringLiteral("КОНЕЦ-ПРАВКИ"), &id);
        QVERIFY(editor);
    }

    // While the window waits for its user, the cashier closes a cheque; then
    // the program must end.
    rig.useRealDialogs(true);
    bool chequeAllowed = false;
    bool answered = false;
    QString shown;
    ModalRunner runner(
        [&](QWidget *box) {
            if (auto *messageBox = qobject_cast<QMessageBox *>(box))
                shown = messageBox->text();
            else
                shown = QString::fromLatin1(box->metaObject()->className());
            if (updateFirst) {
                rig.useRealDialogs(false);
                acceptUpdate(rig, window);
            }
            // The core answers it in this event loop.
            chequeAllowed
                = cr.requestClose() && waitFor([&cr] { return cr.heard(true, 0); }, 10000);
            if (road == SessionEnd || road == RequestFirst) {
                takeRoad(rig, window, road);
                return;
            }
            QTimer::singleShot(300, box, [box, &answered] {
                answered = ModalRunner::clickButton(box, QStringLiteral("Yes"))
                    || ModalRunner::clickButton(box, QStringLiteral("Да"));
            });
        },
        30000);
    const int code = runProgramLoop(window, [&] {
        if (open == AboutBox)
            window->findChild<QAction *>(QStringLiteral("aAbout"))->trigger();
        else if (open == ActQuestion)
            closeTab(editor);
        else
            QMetaObject::invokeMethod(window, "updatesLoaded");
    });
    rig.useRealDialogs(false);

    QVERIFY2(chequeAllowed, "the cheque closed before the stop began was not allowed");
    QVERIFY2(!runner.timedOut(), qPrintable(QStringLiteral("%1 stayed open").arg(shown)));
    QCOMPARE(code, road == UpdateAccepted ? int(TessarinMain::UpdateExitCode) : 0);
    if (road == UpdateAccepted)
        QVERIFY2(answered, "the question was closed before the user answered it");
    if (open == ActQuestion) {
        QCOMPARE(shown, QStringLiteral("Сохранить акт?"));
        QCOMPARE(storedNumber(QStringLiteral("EditActWriteOff"), id),
                 QStringLiteral("КОНЕЦ-ПРАВКИ"));
    }
    if (open == UpdateOffer)
        QVERIFY2(Settings::installerPath().isEmpty(), qPrintable(Settings::installerPath()));
    rig.closeMainWindow();
    QVERIFY(rig.core().log().messages().contains(QStringLiteral("Программа остановлена")));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestProgramStop::sessionEndRequestStopsBeforeItReturns_data()
{
    QTest::addColumn<QString>("editorClass");
    QTest::addColumn<bool>("boxOpen");
    QTest::newRow("a waybill's editor holding edits")
        << QStringLiteral("CreateWaybillForm") << false;
    QTest::newRow("an act's editor holding edits") << QStringLiteral("EditAct") << false;
    // The request comes inside the box's event loop, below which the menu's
    // call waits.
    QTest::newRow("an act's editor holding edits, the about box open")
        << QStringLiteral("EditActWriteOff") << true;
}

void TestProgramStop::sessionEndRequestStopsBeforeItReturns()
{
    QFETCH(QString, editorClass);
    QFETCH(bool, boxOpen);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    int id = 0;
    QPointer<QWidget> editor
        = editNewDraft(window, editorClass, QStringLiteral("СЕАНС-ПРАВКИ"), &id);
    QVERIFY(editor);

    // What the request has done when it returns: after it the system may end
    // the process at any moment.
    bool requested = false;
    QString storedOnReturn;
    bool stoppedOnReturn = false;
    const auto request = [&] {
        requested = requestSessionEnd();
        storedOnReturn = storedNumber(editorClass, id);
        stoppedOnReturn
            = rig.core().log().messages().contains(QStringLiteral("Программа остановлена"));
        QCoreApplication::quit();
    };
    std::unique_ptr<ModalRunner> runner;
    if (boxOpen) {
        rig.useRealDialogs(true);
        runner.reset(new ModalRunner([&](QWidget *) { request(); }, 30000));
    }
    const int code = runProgramLoop(window, [&] {
        if (boxOpen)
            window->findChild<QAction *>(QStringLiteral("aAbout"))->trigger();
        else
            request();
    });
    rig.useRealDialogs(false);

    QVERIFY2(requested, "no session manager");
    QCOMPARE(storedOnReturn, QStringLiteral("СЕАНС-ПРАВКИ"));
    QVERIFY2(stoppedOnReturn, "the program had not stopped when the request returned");
    QCOMPARE(code, 0);
    if (runner)
        QVERIFY(!runner->timedOut());
    rig.closeMainWindow();
    QVERIFY(!editor);
    QCOMPARE(storedNumber(editorClass, id), QStringLiteral("СЕАНС-ПРАВКИ"));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestProgramStop::sessionEndRequestWhileTheUtmIsWaitedFor_data()
{
    QTest::addColumn<bool>("chequesOwnPost");
    // The cheque's POST waits in the exchange's event loop for the UTM's
    // signature: the register has its verdict and the signed cheque is
    // stored when the request returns.
    QTest::newRow("the cheque's own POST") << true;
    // The cheque waits for another exchange of the core (as for a server's
    // command's step): refused, and the register hears so.
    QTest::newRow("the cheque waiting for the inbox's listing") << false;
}

void TestProgramStop::sessionEndRequestWhileTheUtmIsWaitedFor()
{
    QFETCH(bool, chequesOwnPost);
    SimulatedRegister cr(CashboxSettings::M_180);
    QVERIFY2(cr.isValid(), qPrintable(cr.errorText()));
    GuiRig rig;
    TessarinMain *window = startWithM180(rig, cr);
    QVERIFY2(window, "the register was not found");
    FakeUtm &utm = rig.utm();
    utm.clearRequests();
    const QByteArray method = chequesOwnPost ? "POST" : "GET";
    const char *held = chequesOwnPost ? "/xml" : "/opt/out";
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QLatin1String(held), 1));

    // What the request has done when it returns: after it the system may end
    // the process at any moment.
    bool requested = false;
    bool chequeWaited = true;
    int storedOnReturn = -1;
    whenTrue(
        window, [&] { return !requestsTo(utm, method, held).isEmpty(); },
        [&] {
            if (!chequesOwnPost) {
                chequeWaited = cr.requestClose()
                    && waitFor(
                                   [&rig] {
                                       return rig.core().log().messages().contains(QStringLiteral(
                                           "Идёт обмен с УТМ, чек ждёт его окончания"));
                                   },
                                   CoreRig::SlowAnswerMs / 2);
            }
            requested = requestSessionEnd();
            storedOnReturn = DbSql::value(QStringLiteral("select count(*) from bills")).toInt();
            QCoreApplication::quit();
        });
    auto *inbox = tabOf<InboxForm>(window);
    QVERIFY(inbox);
    const int code = runProgramLoop(window, [&] {
        if (chequesOwnPost)
            cr.requestClose();
        else
            emit inbox->needReload();
    });
    QVERIFY2(requested, "no session manager");
    QVERIFY(chequeWaited);
    QCOMPARE(code, 0);
    QVERIFY2(cr.heard(chequesOwnPost, 5000), "the register got no verdict");
    QCOMPARE(storedOnReturn, chequesOwnPost ? 1 : 0);
    rig.closeMainWindow();
    QCOMPARE(requestsTo(utm, "POST", "/xml").size(), chequesOwnPost ? 1 : 0);
    QCOMPARE(DbSql::value(QStringLiteral("select count(*) from bills")).toInt(),
             chequesOwnPost ? 1 : 0);
}

void TestProgramStop::sessionEndRequestFindsThePostedDocumentsRow_data()
{
    QTest::addColumn<QString>("document");
    // The request comes while the outbox listing that follows an accepted
    // act waits; otherwise while the document's own POST waits.
    QTest::addColumn<bool>("inTheListing");
    QTest::newRow("the server's repeal, its POST") << QStringLiteral("repeal") << false;
    QTest::newRow("the server's repeal, the outbox listing after it")
        << QStringLiteral("repeal") << true;
    QTest::newRow("an act, its POST") << QStringLiteral("act") << false;
    QTest::newRow("an act, the outbox listing after it") << QStringLiteral("act") << true;
    QTest::newRow("a waybill, its POST") << QStringLiteral("waybill") << false;
    // The outgoing folder's listing, asked for while the POST waits.
    QTest::newRow("a waybill, the outbox listing after it") << QStringLiteral("waybill") << true;
}

// The session manager's request comes while a document goes to the UTM: the
// stop runs above the exchange and returns first, and the system may end
// the process then. The document's row is there when the request returns,
// marked as going (the next start tells its sending unconfirmed) or, once
// the UTM took it, with the GUID EGAIS's verdict will name; the exchange
// still ends as the UTM answers.
void TestProgramStop::sessionEndRequestFindsThePostedDocumentsRow()
{
    QFETCH(QString, document);
    QFETCH(bool, inTheListing);
    GuiRig rig;
    // No UTM session of the timer keeps the UTM busy for the send.
    rig.core().setIniValue(QStringLiteral("network/utm_polling_interval"), 600000);
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);

    const bool repeal = document == QLatin1String("repeal");
    const bool waybill = document == QLatin1String("waybill");
    const QString table = waybill ? QStringLiteral("docs") : QStringLiteral("acts");
    int id = 0;
    QString path;
    if (waybill) {
        WaybillItem sample = EgaisSamples::outgoingWaybill();
        sample.type = WaybillItem::Outgoing;
        sample.xmlVersion = 3;
        id = DbWaybillsController().insertWaybill(sample);
        // The format its consignee works with.
        path = QStringLiteral("/opt/in/WayBill");
    } else if (!repeal) {
        ActItem act = EgaisSamples::stockAct(ActItem::WriteOff);
        act.utmState = UtmStoredItem::NotSent;
        id = DbActsController().insertAct(act);
        path = QStringLiteral("/opt/in/ActWriteOff_v2");
    } else {
        path = QStringLiteral("/opt/in/RequestRepealWB");
    }
    QVERIFY(repeal || id > 0);
    const auto row = [&] {
        const QString which = repeal
            ? QStringLiteral("id_type = %1").arg(int(ActItem::RepealRequest))
            : QStringLiteral("id = %1").arg(id);
        return DbSql::rows(QStringLiteral("select utm_state || '|' || coalesce(guid, '') from %1 "
                                          "where %2")
                               .arg(table, which));
    };

    // A waybill's POST is followed by no listing of its own: the user asks
    // for the outgoing folder while it waits, and its listing follows.
    QWidget *outbox = nullptr;
    if (waybill && inTheListing) {
        const int listed = requestsTo(rig.utm(), "GET", QStringLiteral("/opt/in")).size();
        window->findChild<QAction *>(QStringLiteral("aUtmOutboxQueries"))->trigger();
        outbox = windowsOf(window, "OutboxQueriesForm").value(0);
        QVERIFY(outbox);
        // Its own first listing is over.
        QVERIFY(waitFor([&] {
            return requestsTo(rig.utm(), "GET", QStringLiteral("/opt/in")).size() > listed
                && !core->utmController()->isBusy();
        }));
    }
    FakeUtm &utm = rig.utm();
    utm.clearRequests();
    // The reply ids the UTM gave the start's own queries.
    const int repliesBefore = utm.outgoingReplyIds().size();
    FakeUtm::Fault slow = FakeUtm::Fault::delay(CoreRig::SlowAnswerMs,
                                                inTheListing ? QStringLiteral("/opt/in") : path, 1);
    slow.method = inTheListing ? "GET" : "POST";
    utm.addFault(slow);
    if (outbox) {
        whenTrue(
            window, [&] { return !requestsTo(utm, "POST", path).isEmpty(); },
            [outbox] { QMetaObject::invokeMethod(outbox, "needReload"); });
    }

    // What the request has done when it returns: after it the system may end
    // the process at any moment.
    bool requested = false;
    QStringList rowOnReturn;
    QString guidOnReturn;
    whenTrue(
        window, [&] { return !requestsTo(utm, slow.method, slow.pathPrefix).isEmpty(); },
        [&] {
            requested = requestSessionEnd();
            rowOnReturn = row();
            guidOnReturn = utm.outgoingReplyIds().value(repliesBefore);
            QCoreApplication::quit();
        });
    ExtCommandResponse reply;
    const int code = runProgramLoop(window, [&] {
        if (waybill) {
            core->sendWaybill(quint32(id));
        } else if (!repeal) {
            core->sendAct(quint32(id));
        } else {
            const QVariantMap command{
                {QStringLiteral("name"), QStringLiteral("requestRepeal")},
                {QStringLiteral("uid"), QStringLiteral("61")},
                {QStringLiteral("data"),
                 QVariantMap{{QStringLiteral("num"), QStringLiteral("О-61")},
                             {QStringLiteral("date"), QStringLiteral("2024-03-05")},
                             {QStringLiteral("wbrId"), QStringLiteral("TEST-TTN-0000123456")}}}};
            std::unique_ptr<ExtCommand> run(ExtCommand::create(command, core));
            if (run)
                reply = run->execute();
        }
    });
    QVERIFY2(requested, "no session manager");
    QCOMPARE(code, 0);
    const QString sent
        = QString::number(waybill ? UtmStoredItem::SentToUtm : UtmStoredItem::ProcessedInUtm);
    QCOMPARE(rowOnReturn,
             inTheListing ? QStringList{sent + QLatin1Char('|') + guidOnReturn}
                          : QStringList{QStringLiteral("%1|").arg(UtmStoredItem::SentToUtm)});
    // The exchange ended as the UTM answered, below the stop.
    QCOMPARE(utm.outgoingReplyIds().size(), repliesBefore + 1);
    QCOMPARE(row(), QStringList{sent + QLatin1Char('|') + utm.outgoingReplyIds().last()});
    if (repeal)
        QCOMPARE(reply.status, int(ExtCommandResponse::StatusDone));
    rig.closeMainWindow();
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestProgramStop::boxHeldAtTheLoopsEndNeverOpens_data()
{
    QTest::addColumn<int>("road");
    // Raised once the stop has run (above the exchange, which goes on), not
    // before the road out.
    QTest::addColumn<bool>("inTheStop");
    QTest::newRow("the window closed") << int(WindowClosed) << false;
    QTest::newRow("Выход") << int(ExitCommand) << false;
    QTest::newRow("the session-end request, raised after its stop") << int(RequestFirst) << true;
}

// An error met while the outbox listing after an act waits for the UTM is
// held for the end of that work; the user leaves meanwhile. The program's
// loop ends once the exchange has, with the box still to open: it never
// opens (the user is gone, and the stop's wait for the workers would wait
// on it), and the log has the error. So with one the exchange meets once
// the session-end request's stop has run above it.
void TestProgramStop::boxHeldAtTheLoopsEndNeverOpens()
{
    QFETCH(int, road);
    QFETCH(bool, inTheStop);
    GuiRig rig;
    rig.core().setIniValue(QStringLiteral("network/utm_polling_interval"), 600000);
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    ActItem act = EgaisSamples::stockAct(ActItem::WriteOff);
    act.utmState = UtmStoredItem::NotSent;
    const int id = DbActsController().insertAct(act);
    QVERIFY(id > 0);

    FakeUtm &utm = rig.utm();
    utm.clearRequests();
    FakeUtm::Fault slowListing = FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, "/opt/in", 1);
    slowListing.method = "GET";
    utm.addFault(slowListing);
    const QString text = QStringLiteral("Ошибка базы данных: сбой во время списка исходящих");
    bool raised = false;
    whenTrue(
        window, [&utm] { return !requestsTo(utm, "GET", "/opt/in").isEmpty(); },
        [&] {
            if (inTheStop)
                takeRoad(rig, window, road);
            CommonError::raise(0, text, QStringLiteral(__FILE__), __LINE__);
            raised = true;
            for (const AutoAnswerDialogs::Request &request : rig.dialogs().requests())
                raised = raised && request.text != text;
            if (inTheStop)
                QCoreApplication::quit();
            else
                takeRoad(rig, window, road);
        });
    const int code = runProgramLoop(window, [core, id] { core->sendAct(quint32(id)); });
    QCOMPARE(code, 0);
    QVERIFY2(raised, "a box opened before the road out");
    rig.closeMainWindow();

    QStringList opened;
    for (const AutoAnswerDialogs::Request &request : rig.dialogs().requests())
        opened << request.text;
    QVERIFY2(!opened.contains(text), qPrintable(opened.join(QLatin1Char('\n'))));
    QVERIFY(!rig.core().log().messages().filter(text).isEmpty());
    // Held at the loop's end, it is logged as not opened; raised later, its
    // hold outlasts the loop, and the log has the error alone.
    if (!inTheStop)
        QVERIFY(rig.core().log().messages().contains(
            QStringLiteral("Окно ошибки не открыто, программа завершает работу: %1").arg(text)));
    QVERIFY(rig.core().log().messages().contains(QStringLiteral("Программа остановлена")));
    QCOMPARE(DbSql::value(QStringLiteral("select utm_state from acts where id = %1").arg(id)),
             QString::number(UtmStoredItem::ProcessedInUtm));
}

void TestProgramStop::boxHandedOverAtTheLoopsEndNeverOpens_data()
{
    QTest::addColumn<int>("road");
    QTest::newRow("the window closed") << int(WindowClosed);
    QTest::newRow("Выход") << int(ExitCommand);
}

// A worker meets an error (a database failure of the document queue, say)
// just as the user leaves: its box, handed over to the window's thread, is
// still queued when the program's loop ends, outside any exchange. The
// stop's waits deliver it: it never opens there (the user is gone, and the
// wait for the workers would wait on it), and the log has the error.
void TestProgramStop::boxHandedOverAtTheLoopsEndNeverOpens()
{
    QFETCH(int, road);
    GuiRig rig;
    rig.core().setIniValue(QStringLiteral("network/utm_polling_interval"), 600000);
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    const QString text = QStringLiteral("Ошибка базы данных: сбой в потоке очереди документов");
    const int code = runProgramLoop(window, [&] {
        std::thread worker(
            [&text] { CommonError::raise(0, text, QStringLiteral(__FILE__), __LINE__); });
        worker.join();
        takeRoad(rig, window, road);
    });
    QCOMPARE(code, 0);
    rig.closeMainWindow();

    QStringList opened;
    for (const AutoAnswerDialogs::Request &request : rig.dialogs().requests())
        opened << request.text;
    QVERIFY2(!opened.contains(text), qPrintable(opened.join(QLatin1Char('\n'))));
    QVERIFY(!rig.core().log().messages().filter(text).isEmpty());
    QVERIFY(rig.core().log().messages().contains(QStringLiteral("Программа остановлена")));
}

void TestProgramStop::workersErrorAtTheStopsQuestionNeverOpens_data()
{
    QTest::addColumn<int>("road");
    QTest::newRow("the window closed") << int(WindowClosed);
    QTest::newRow("Выход") << int(ExitCommand);
    QTest::newRow("update accepted") << int(UpdateAccepted);
}

// The user leaves with an act's edits unsaved; while the stop asks about
// them, the register's line brings a bad frame: its service hands the error
// over to the window's thread, as every worker's error goes. The program's
// loop has ended: the error never opens a box over the stop's question (nor
// after it), the log has it, and the question's answer is kept.
void TestProgramStop::workersErrorAtTheStopsQuestionNeverOpens()
{
    QFETCH(int, road);
    GuiRig rig;
    rig.core().setIniValue(QStringLiteral("network/utm_polling_interval"), 600000);
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    auto *threads = window->findChild<ServerThreadsController *>();
    QVERIFY(threads);
    int id = 0;
    QVERIFY(editNewDraft(window, QStringLiteral("EditAct"), QStringLiteral("СТОП-ОШИБКА"), &id));

    const QString text = QStringLiteral("Ошибочная посылка от ККМ");
    const QString logged = QStringLiteral("Ошибка сервиса");
    QString question;
    bool delivered = false;
    rig.dialogs().setMessageHandler([&](const AutoAnswerDialogs::Request &request) {
        if (!request.text.startsWith(QStringLiteral("Сохранить акт")))
            return int(QMessageBox::Yes);
        question = request.text;
        // Handed over as the register service's link does, queued into the
        // window's thread, while the box's loop runs.
        std::thread worker([threads, &text] {
            QMetaObject::invokeMethod(threads, "serviceError", Qt::QueuedConnection,
                                      Q_ARG(ServiceError, ServiceError::crError(text)));
        });
        worker.join();
        delivered = waitFor([&] {
            const QStringList lines = rig.core().log().messages().filter(logged);
            return !lines.filter(text).isEmpty();
        });
        return int(QMessageBox::Yes);
    });
    const int code = runProgramLoop(window, [&] { takeRoad(rig, window, road); });
    QCOMPARE(code, road == UpdateAccepted ? int(TessarinMain::UpdateExitCode) : 0);
    rig.closeMainWindow();
    rig.dialogs().setMessageHandler({});

    QCOMPARE(question, QStringLiteral("Сохранить акт?"));
    QVERIFY2(delivered, "the register's error never reached the window's thread");
    QStringList opened;
    for (const AutoAnswerDialogs::Request &request : rig.dialogs().requests())
        opened << request.text;
    QVERIFY2(!opened.contains(text), qPrintable(opened.join(QLatin1Char('\n'))));
    QVERIFY(rig.core().log().messages().contains(
        QStringLiteral("Окно ошибки не открыто, программа завершает работу: %1").arg(text)));
    QCOMPARE(storedNumber(QStringLiteral("EditAct"), id), QStringLiteral("СТОП-ОШИБКА"));
    QVERIFY(rig.core().log().messages().contains(QStringLiteral("Программа остановлена")));
}

namespace {

enum StopMoment { StopsQuestion, WorkersWaitedFor };

bool threadsRunning(QObject *window)
{
    const QList<QThread *> threads = window->findChildren<QThread *>();
    for (QThread *thread : threads) {
        if (thread->isRunning())
            return true;
    }
    return false;
}

} // namespace

void TestProgramStop::sessionEndsDuringTheUsersStop_data()
{
    // How the program's loop ended: the user's "Выход", SIGTERM, or the
    // session-end request itself (RequestFirst).
    QTest::addColumn<int>("road");
    // What comes while the stop runs: the request (else SIGTERM), when the
    // stop asks whether to store the first of two editors' edits or while
    // it waits for the workers' threads.
    QTest::addColumn<bool>("request");
    QTest::addColumn<int>("moment");
    QTest::newRow("Выход, then the session-end request at the stop's question")
        << int(ExitCommand) << true << int(StopsQuestion);
    QTest::newRow("Выход, then the session-end request while the workers are waited for")
        << int(ExitCommand) << true << int(WorkersWaitedFor);
    QTest::newRow("Выход, then SIGTERM at the stop's question")
        << int(ExitCommand) << false << int(StopsQuestion);
    QTest::newRow("SIGTERM, then the session-end request while the workers are waited for")
        << int(SessionEnd) << true << int(WorkersWaitedFor);
    QTest::newRow("the session-end request twice, the second while the workers are waited for")
        << int(RequestFirst) << true << int(WorkersWaitedFor);
}

void TestProgramStop::sessionEndsDuringTheUsersStop()
{
    QFETCH(int, road);
    QFETCH(bool, request);
    QFETCH(int, moment);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    const QString firstClass = QStringLiteral("EditAct");
    const QString secondClass = QStringLiteral("EditActWriteOff");
    int first = 0;
    int second = 0;
    QVERIFY(editNewDraft(window, firstClass, QStringLiteral("ПЕРВЫЙ-ПРАВКИ"), &first));
    QVERIFY(editNewDraft(window, secondClass, QStringLiteral("ВТОРОЙ-ПРАВКИ"), &second));
    const QStringList edits{QStringLiteral("ПЕРВЫЙ-ПРАВКИ"), QStringLiteral("ВТОРОЙ-ПРАВКИ")};
    const auto stored = [&] {
        return QStringList{storedNumber(firstClass, first), storedNumber(secondClass, second)};
    };

    // What the request has done when it returns.
    bool requested = false;
    QStringList storedOnReturn;
    bool stoppedOnReturn = false;
    const auto sessionEnds = [&] {
        if (!request) {
            systemEndsTheSession(window);
            return;
        }
        requested = requestSessionEnd();
        storedOnReturn = stored();
        stoppedOnReturn = !threadsRunning(window)
            && rig.core().log().messages().contains(QStringLiteral("Программа остановлена"));
    };
    QString question;
    std::unique_ptr<ModalRunner> runner;
    if (moment == StopsQuestion) {
        rig.useRealDialogs(true);
        runner.reset(new ModalRunner(
            [&](QWidget *box) {
                if (auto *messageBox = qobject_cast<QMessageBox *>(box))
                    question = messageBox->text();
                sessionEnds();
            },
            30000));
    } else {
        // The user answers the stop's questions.
        if (road == ExitCommand) {
            rig.dialogs().queueAnswer(QMessageBox::Yes);
            rig.dialogs().queueAnswer(QMessageBox::Yes);
        }
        auto *thread = window->findChild<QThread *>();
        QVERIFY(thread);
        QObject::connect(thread, &QThread::finished, window, sessionEnds);
    }
    const int code = runProgramLoop(window, [&] {
        if (road != RequestFirst) {
            takeRoad(rig, window, road);
            return;
        }
        requestSessionEnd();
        QCoreApplication::quit();
    });
    QCOMPARE(code, 0);
    // What the start-up function does after the loop.
    rig.closeMainWindow();
    rig.useRealDialogs(false);

    if (runner) {
        QCOMPARE(question, QStringLiteral("Сохранить акт?"));
        QVERIFY(!runner->timedOut());
    }
    if (request) {
        QVERIFY2(requested, "no session manager");
        QCOMPARE(storedOnReturn, edits);
        QVERIFY2(stoppedOnReturn, "the program had not stopped when the request returned");
    }
    QCOMPARE(stored(), edits);
    // No worker was given up.
    const QStringList abandoned
        = rig.core().log().messages().filter(QStringLiteral("не остановился"));
    QVERIFY2(abandoned.isEmpty(), qPrintable(abandoned.join(QLatin1Char('\n'))));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestProgramStop::menuUsedDuringTheStopOpensNothing_data()
{
    QTest::addColumn<int>("road");
    QTest::newRow("update accepted") << int(UpdateAccepted);
    QTest::newRow("session end") << int(SessionEnd);
}

void TestProgramStop::menuUsedDuringTheStopOpensNothing()
{
    QFETCH(int, road);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // The user's road to a new waybill: its shortcut opens its editor on a
    // new draft.
    const auto useMenu = [window] { QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier); };
    const int before = docsCount();
    useMenu();
    QCOMPARE(windowsOf(window, "CreateWaybillForm").size(), 1);
    QCOMPARE(docsCount(), before + 1);
    closeTab(windowsOf(window, "CreateWaybillForm").first());

    const int code = runProgramLoop(window, [&] { takeRoad(rig, window, road); });
    QCOMPARE(code, road == UpdateAccepted ? int(TessarinMain::UpdateExitCode) : 0);

    // What the start-up function does after the loop; the user uses the
    // menu again while the stop waits for the workers' threads.
    const WindowsAdded added(window->mdiArea());
    auto *thread = window->findChild<QThread *>();
    QVERIFY(thread);
    bool used = false;
    QObject::connect(thread, &QThread::finished, window, [&] {
        if (std::exchange(used, true))
            return;
        useMenu();
    });
    rig.closeMainWindow();

    QVERIFY(used);
    QCOMPARE(added.count, 0);
    QCOMPARE(docsCount(), before + 1);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestProgramStop::sessionEndsInADialogOfADialog_data()
{
    QTest::addColumn<int>("road");
    QTest::newRow("SIGTERM") << int(SessionEnd);
    QTest::newRow("the session-end request") << int(RequestFirst);
}

// The user confirms a waybill with an act of differences and has opened
// the excise-mark dialog of a line when the session ends: both dialogs
// close, no act is made or sent.
void TestProgramStop::sessionEndsInADialogOfADialog()
{
    QFETCH(int, road);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    auto *inbox = tabOf<InboxForm>(window);
    QVERIFY(inbox);
    const QString acts = QStringLiteral("select count(*) from acts");
    const int actsBefore = DbSql::value(acts).toInt();
    rig.utm().clearRequests();

    rig.useRealDialogs(true);
    QString outerClass;
    std::unique_ptr<ModalRunner> inner;
    ModalRunner outer(
        [&](QWidget *dialog) {
            outerClass = QString::fromLatin1(dialog->metaObject()->className());
            auto *positions = dialog->findChild<QTableWidget *>(QStringLiteral("twPositions"));
            auto *marks = dialog->findChild<QAction *>(QStringLiteral("actionAddFmarks"));
            if (!positions || !marks)
                return;
            positions->setCurrentCell(0, 0);
            inner.reset(new ModalRunner([&](QWidget *) { takeRoad(rig, window, road); }, 30000));
            marks->trigger();
        },
        30000);
    const int code = runProgramLoop(
        window, [&] { emit inbox->needCommitWaybill(GuiSeed::NewWithLines, Differences); });
    rig.useRealDialogs(false);

    QCOMPARE(code, 0);
    QCOMPARE(outerClass, QStringLiteral("CreateDiffDialog"));
    QVERIFY(inner);
    QCOMPARE(inner->windowClass(), QStringLiteral("FmarksDialog"));
    QVERIFY(!outer.timedOut());
    QVERIFY(!inner->timedOut());
    rig.closeMainWindow();
    QCOMPARE(DbSql::value(acts).toInt(), actsBefore);
    QCOMPARE(requestsTo(rig.utm(), "POST", QStringLiteral("/opt/in")).size(), 0);
    QVERIFY(rig.core().log().messages().contains(QStringLiteral("Программа остановлена")));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestProgramStop::sessionEndsWithTheSettingsFormOpen_data()
{
    sessionEndsInADialogOfADialog_data();
}

// The settings form is open with a value changed and not saved when the
// session ends: the run ends without a question, the settings file as it
// was, as the user's own exit leaves it.
void TestProgramStop::sessionEndsWithTheSettingsFormOpen()
{
    QFETCH(int, road);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    QFile ini(Settings::iniFilePath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray before = ini.readAll();
    ini.close();
    window->findChild<QAction *>(QStringLiteral("aSettings"))->trigger();
    QWidget *form = windowsOf(window, "EditSettings").value(0);
    QVERIFY(form);
    namedChild<QLineEdit>(form, "leKpp")->setText(QStringLiteral("999999999"));
    const int asked = rig.dialogs().requests().size();

    const int code = runProgramLoop(window, [&] { takeRoad(rig, window, road); });
    QCOMPARE(code, 0);
    rig.closeMainWindow();
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll() == before);
    QCOMPARE(rig.dialogs().requests().size(), asked);
}

void TestProgramStop::sessionEndsAtAFatalStart_data()
{
    sessionEndsInADialogOfADialog_data();
}

// The database file is no database: the start says so in a box, which no
// one closes before the session ends. The run ends in order, the file as it
// was.
void TestProgramStop::sessionEndsAtAFatalStart()
{
    QFETCH(int, road);
    GuiRig rig;
    const QString database = DbConnector::databasePath();
    QDir().mkpath(QFileInfo(database).path());
    QFile file(database);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();

    rig.useRealDialogs(true);
    QString told;
    TessarinMain window;
    ModalRunner runner(
        [&](QWidget *box) {
            if (auto *messageBox = qobject_cast<QMessageBox *>(box))
                told = messageBox->windowTitle();
            takeRoad(rig, &window, road);
        },
        30000);
    const int code = runProgramLoop(&window, [&window] { window.show(); });
    rig.useRealDialogs(false);

    QCOMPARE(code, 0);
    QCOMPARE(told, QStringLiteral("Ошибка базы данных"));
    QVERIFY(!runner.timedOut());
    window.stop();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == QByteArray(4096, 'x'));
}

namespace {

// Where the core's start is when the stop comes: in the one turn of the
// event loop it takes before the workers (the threads controller makes
// sure that none is left from before), or in its first UTM session, while
// the UTM's home page is waited for.
enum StartMoment { BeforeTheWorkers, InTheFirstSession };

} // namespace

void TestProgramStop::stopDuringTheStartBeginsNothing_data()
{
    QTest::addColumn<int>("road");
    QTest::addColumn<int>("moment");
    QTest::newRow("SIGTERM before the workers") << int(SessionEnd) << int(BeforeTheWorkers);
    QTest::newRow("the window closed before the workers")
        << int(WindowClosed) << int(BeforeTheWorkers);
    QTest::newRow("the session-end request before the workers")
        << int(RequestFirst) << int(BeforeTheWorkers);
    QTest::newRow("SIGTERM in the first UTM session") << int(SessionEnd) << int(InTheFirstSession);
    QTest::newRow("the window closed in the first UTM session")
        << int(WindowClosed) << int(InTheFirstSession);
    QTest::newRow("the session-end request in the first UTM session")
        << int(RequestFirst) << int(InTheFirstSession);
}

// The stop comes while the core starts: the start goes no further. Nothing
// is begun for the stop to end (no worker thread, STOMP handler, news timer,
// UTM session or request) and each step left is logged once.
void TestProgramStop::stopDuringTheStartBeginsNothing()
{
    QFETCH(int, road);
    QFETCH(int, moment);
    GuiRig rig;
    QVERIFY(rig.isValid());
    FakeUtm &utm = rig.utm();
    // Before the window: its end stops the workers again, and the stop's
    // handler below reads them then.
    bool taken = false;
    int requestsAtTheStop = -1;
    TessarinMain window;
    // Handled by a turn of the event loop, as the signal's notice, the
    // close and the session manager's request are.
    const auto stop = [&] {
        if (std::exchange(taken, true))
            return;
        QMetaObject::invokeMethod(
            &window,
            [&] {
                requestsAtTheStop = utm.requestCount();
                takeRoad(rig, &window, road);
            },
            Qt::QueuedConnection);
    };
    if (moment == BeforeTheWorkers) {
        auto *threads = window.findChild<ServerThreadsController *>();
        QVERIFY(threads);
        QObject::connect(threads, &AbstractWorkerController::stopWorker, &window, stop);
    } else {
        utm.whileFetching(&window, QStringLiteral("/"), 300, stop);
    }
    rig.core().log().clear();
    utm.clearRequests();
    const int code = runProgramLoop(&window, [&window] { window.show(); });
    QCOMPARE(code, 0);
    QVERIFY(taken);
    window.stop();

    const QStringList log = rig.core().log().messages();
    const auto logged = [&log](const QString &text) { return log.filter(text).size(); };
    QStringList left;
    if (moment == BeforeTheWorkers) {
        QCOMPARE(logged(QStringLiteral("Инициализация контроллера потоков")), 1);
        QCOMPARE(logged(QStringLiteral("Запуск потоков")), 0);
        QCOMPARE(logged(QStringLiteral("Инициализация STOMP")), 0);
        QCOMPARE(logged(QStringLiteral("Инициализация таймера новостей")), 0);
        QVERIFY(!window.findChild<DocsStompHandler *>());
        QCOMPARE(utm.requestCount(), 0);
        left << QStringLiteral("запуск потоков") << QStringLiteral("STOMP")
             << QStringLiteral("таймер новостей") << QStringLiteral("обмен с УТМ");
    } else {
        // The home page the session waited for, nothing after it.
        QCOMPARE(requestsAtTheStop, 1);
        QCOMPARE(utm.requestCount(), 1);
        QCOMPARE(logged(QStringLiteral("не выполнен")), 0);
        QCOMPARE(logged(QStringLiteral("Обмен с УТМ запущен")), 0);
        left << QStringLiteral("адреса отправленных актов");
    }
    left << QStringLiteral("окончание запуска");
    for (const char *name : {"newsTimer", "utmTimer", "statesTimer"}) {
        auto *timer = window.findChild<QTimer *>(QLatin1String(name));
        QVERIFY2(timer && !timer->isActive(), name);
    }
    QVERIFY(!window.findChild<QMenuBar *>()->isEnabled());
    // Each step left, once.
    const QStringList skipped = log.filter(QStringLiteral("пропущен"));
    for (const QString &step : qAsConst(left)) {
        QVERIFY2(skipped.filter(step).size() == 1,
                 qPrintable(step + QStringLiteral(":\n") + skipped.join(QLatin1Char('\n'))));
    }
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

namespace {

// Where the synchronisation is when the program ends: fetching the inbox's
// documents; fetching one it takes in at once, the registration of an
// outgoing waybill (recorded in the waybill's row, then deleted from the
// UTM); or storing the waybills it joined (each stored, then deleted from
// the UTM with its form B).
enum SyncPhase { Fetching, FetchingRegistration, Storing };

const QString OutgoingGuid = QStringLiteral("ОТВЕТ-УТМ-1");
const QString OutgoingRegId = QStringLiteral("TTN-0000000900");

} // namespace

void TestProgramStop::synchronisationEndsAtTheStop_data()
{
    QTest::addColumn<int>("road");
    QTest::addColumn<int>("phase");
    // Another program holds the database's write lock from the stop on.
    QTest::addColumn<bool>("locked");
    QTest::newRow("SIGTERM") << int(SessionEnd) << int(Fetching) << true;
    QTest::newRow("the session-end request") << int(RequestFirst) << int(Fetching) << true;
    QTest::newRow("Выход") << int(ExitCommand) << int(Fetching) << true;
    // The update's question waits for the UTM to be free: it is never
    // answered within a synchronisation.
    QTest::newRow("SIGTERM while fetching, no lock") << int(SessionEnd) << int(Fetching) << false;
    QTest::newRow("SIGTERM while fetching a registration")
        << int(SessionEnd) << int(FetchingRegistration) << false;
    QTest::newRow("the session-end request while fetching a registration, the lock held")
        << int(RequestFirst) << int(FetchingRegistration) << true;
    QTest::newRow("SIGTERM while storing") << int(SessionEnd) << int(Storing) << false;
    QTest::newRow("SIGTERM while storing, the lock held")
        << int(SessionEnd) << int(Storing) << true;
    QTest::newRow("the session-end request while storing")
        << int(RequestFirst) << int(Storing) << false;
    QTest::newRow("the session-end request while storing, the lock held")
        << int(RequestFirst) << int(Storing) << true;
    QTest::newRow("Выход while storing, the lock held") << int(ExitCommand) << int(Storing) << true;
}

void TestProgramStop::synchronisationEndsAtTheStop()
{
    QFETCH(int, road);
    QFETCH(int, phase);
    QFETCH(bool, locked);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    FakeUtm &utm = rig.utm();
    const QString consignee = QString::fromLatin1(CoreRig::FsrarId);
    // An outgoing waybill the UTM took, whose registration comes first.
    const QString registration
        = QStringLiteral("select coalesce(wbr_id, '') from docs where guid = '%1'")
              .arg(OutgoingGuid);
    QString registrationPath;
    if (phase == FetchingRegistration) {
        WaybillItem outgoing = EgaisSamples::outgoingWaybill();
        outgoing.guid = OutgoingGuid;
        outgoing.wbrId.clear();
        outgoing.utmState = UtmStoredItem::SentToUtm;
        QVERIFY(DbWaybillsController().insertWaybill(outgoing) > 0);
        registrationPath
            = QUrl(utm.addIncoming(QStringLiteral("FORM2REGINFO"),
                                   InboxSamples::formBV2(InboxSamples::formBOfV3(
                                       QStringLiteral("ТН-17"), OutgoingRegId, consignee)),
                                   OutgoingGuid))
                  .path();
    }
    // A large inbox the start did not see; while storing, each waybill
    // left would wait out the busy time-out under the lock.
    const int pairs = phase == Storing ? 8 : 60;
    InboxSamples::addNumberedWaybillsV3(utm, pairs, consignee);
    utm.clearRequests();
    rig.core().log().clear();
    const auto documentGets = [&utm] {
        return requestsTo(utm, "GET", "/opt/out/WayBill_v3").size()
            + requestsTo(utm, "GET", "/opt/out/FORM2REGINFO").size();
    };
    const QString stored = QStringLiteral("select count(*) from docs where number like 'СИНХ-%'");

    // The user reloads the waybill list, which synchronises the inbox; the
    // program must end a few documents in, or once the first waybill
    // stored is being deleted from the UTM.
    int requestsAtTheStop = -1;
    int storedAtTheStop = -1;
    std::unique_ptr<WriteLock> lock;
    const auto stop = [&] {
        requestsAtTheStop = utm.requestCount();
        storedAtTheStop = DbSql::value(stored).toInt();
        if (locked)
            lock.reset(new WriteLock(DbConnector::databasePath()));
        takeRoad(rig, window, road);
    };
    if (phase == FetchingRegistration) {
        utm.whileFetching(window, registrationPath, 300, stop);
    } else {
        whenTrue(
            window,
            [&] {
                return phase == Fetching
                    ? documentGets() >= 10
                    : !requestsTo(utm, "DELETE", "/opt/out/WayBill_v3").isEmpty();
            },
            stop);
    }
    auto *inbox = tabOf<InboxForm>(window);
    QVERIFY(inbox);
    const int code = runProgramLoop(inbox, [inbox] { emit inbox->needReload(); });
    QCOMPARE(code, road == UpdateAccepted ? int(TessarinMain::UpdateExitCode) : 0);
    rig.closeMainWindow();
    QVERIFY(requestsAtTheStop >= 0);
    if (locked) {
        QVERIFY(lock && lock->ok);
        lock->release();
    }

    // It ended at the next document or store and waited for no write: no
    // request went to the UTM after the stop but the one the stop found
    // on its way, and nothing was stored; what it gave up is told as no
    // failure.
    const QList<FakeUtm::Request> after = utm.requests().mid(requestsAtTheStop);
    QStringList afterLines;
    for (const FakeUtm::Request &request : after)
        afterLines << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.target;
    QVERIFY2(after.size() <= 1,
             qPrintable(QStringLiteral("after the stop: ") + afterLines.join(QLatin1Char(','))));
    QCOMPARE(DbSql::value(stored).toInt(), storedAtTheStop);
    QVERIFY(storedAtTheStop < pairs);
    if (phase == FetchingRegistration)
        QCOMPARE(DbSql::value(registration), QString());
    const QStringList log = rig.core().log().messages();
    for (const QString &told :
         {QStringLiteral("Таймаут соединения с УТМ"), QStringLiteral("не загружен из УТМ"),
          QStringLiteral("не удалён из УТМ"), QStringLiteral("Не все документы загружены"),
          QStringLiteral("не сохранена"), QStringLiteral("Ошибка базы данных"),
          QStringLiteral("База данных занята")}) {
        const QStringList found = log.filter(told);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // The next start takes the rest, each waybill once.
    QVERIFY(rig.showMainWindow());
    QTRY_COMPARE_WITH_TIMEOUT(utm.incomingUrls().size(), 0, 30000);
    QCOMPARE(DbSql::value(stored).toInt(), pairs);
    QCOMPARE(DbSql::value(QStringLiteral("select count(distinct number) from docs "
                                         "where number like 'СИНХ-%'"))
                 .toInt(),
             pairs);
    if (phase == FetchingRegistration)
        QCOMPARE(DbSql::value(registration), OutgoingRegId);
    rig.closeMainWindow();
}

void TestProgramStop::lockedStoreGivesWayToEveryRoad_data()
{
    QTest::addColumn<int>("road");
    QTest::newRow("the window closed") << int(WindowClosed);
    QTest::newRow("Выход") << int(ExitCommand);
    QTest::newRow("the session's end") << int(SessionEnd);
    QTest::newRow("the session-end request") << int(RequestFirst);
}

// Another program takes the database's write lock as the synchronisation
// stores the inbox, and the user leaves while a store waits for it: the
// stop begins at once, as at the system's signals, not after each waybill
// left has waited out its busy time-out. Nothing is stored after it, no
// store fails and no box opens; the next start takes everything in.
void TestProgramStop::lockedStoreGivesWayToEveryRoad()
{
    QFETCH(int, road);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    FakeUtm &utm = rig.utm();
    const QString consignee = QString::fromLatin1(CoreRig::FsrarId);
    const int pairs = 8;
    InboxSamples::addNumberedWaybillsV3(utm, pairs, consignee);
    utm.clearRequests();
    rig.core().log().clear();
    const QString stored = QStringLiteral("select count(*) from docs where number like 'СИНХ-%'");

    // The lock is taken as the first waybill stored is deleted from the
    // UTM; the user's road comes once a write of the program waits for it,
    // as an event the window has yet to take.
    std::unique_ptr<WriteLock> lock;
    std::thread user;
    int storedAtTheStop = -1;
    int dialogsAtTheStop = -1;
    whenTrue(
        window, [&] { return !requestsTo(utm, "DELETE", "/opt/out/WayBill_v3").isEmpty(); },
        [&] {
            lock.reset(new WriteLock(DbConnector::databasePath()));
            user = takeRoadOnceAWriteWaits(rig, window, road, [&] {
                storedAtTheStop = DbSql::value(stored).toInt();
                dialogsAtTheStop = rig.dialogs().count();
            });
        });
    auto *inbox = tabOf<InboxForm>(window);
    QVERIFY(inbox);
    const int code = runProgramLoop(inbox, [inbox] { emit inbox->needReload(); });
    if (user.joinable())
        user.join();
    QCOMPARE(code, 0);
    const QStringList log = rig.core().log().messages();
    rig.closeMainWindow();
    QVERIFY(lock && lock->ok);
    lock->release();

    QVERIFY(storedAtTheStop >= 1);
    QVERIFY(storedAtTheStop < pairs);
    QCOMPARE(DbSql::value(stored).toInt(), storedAtTheStop);
    QCOMPARE(rig.dialogs().count(), dialogsAtTheStop);
    QVERIFY(!log.filter(QStringLiteral("Таймеры ядра остановлены")).isEmpty());
    for (const QString &told :
         {QStringLiteral("не сохранена"), QStringLiteral("Ошибка базы данных"),
          QStringLiteral("База данных занята"), QStringLiteral("Не все документы загружены")}) {
        const QStringList found = log.filter(told);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // The next start takes the rest, each waybill once.
    QVERIFY(rig.showMainWindow());
    QTRY_COMPARE_WITH_TIMEOUT(utm.incomingUrls().size(), 0, 30000);
    QCOMPARE(DbSql::value(stored).toInt(), pairs);
    QCOMPARE(DbSql::value(QStringLiteral("select count(distinct number) from docs "
                                         "where number like 'СИНХ-%'"))
                 .toInt(),
             pairs);
    rig.closeMainWindow();
}

void TestProgramStop::lockedCountWriteGivesWayToEveryRoad_data()
{
    lockedStoreGivesWayToEveryRoad_data();
}

// The UTM's session ends its synchronisation by writing the inbox's count,
// while another program holds the database's write lock: the user's road out
// comes while that write waits, and the stop begins at once, the write left
// (the next session looks at the whole listing), not failed after its busy
// time-out.
void TestProgramStop::lockedCountWriteGivesWayToEveryRoad()
{
    QFETCH(int, road);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    FakeUtm &utm = rig.utm();
    // A document that the synchronisation settles with nothing to store.
    FakeUtm::Ticket ticket;
    ticket.docType = QStringLiteral("QueryBarcode");
    utm.addIncoming(QStringLiteral("Ticket"), FakeUtm::ticket(ticket));
    rig.core().log().clear();

    WriteLock lock(DbConnector::databasePath());
    QVERIFY(lock.ok);
    int dialogsAtTheStop = -1;
    std::thread user = takeRoadOnceAWriteWaits(rig, window, road,
                                               [&] { dialogsAtTheStop = rig.dialogs().count(); });
    const int code
        = runProgramLoop(core, [core] { QMetaObject::invokeMethod(core, "utmSession"); });
    user.join();
    QCOMPARE(code, 0);
    const QStringList log = rig.core().log().messages();
    rig.closeMainWindow();
    lock.release();

    QVERIFY(!requestsTo(utm, "GET", "/opt/out/Ticket").isEmpty());
    QVERIFY(dialogsAtTheStop >= 0);
    QCOMPARE(rig.dialogs().count(), dialogsAtTheStop);
    QVERIFY(!log.filter(QStringLiteral("Таймеры ядра остановлены")).isEmpty());
    for (const QString &told :
         {QStringLiteral("Ошибка базы данных"), QStringLiteral("База данных занята")}) {
        const QStringList found = log.filter(told);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }
}

// The user's "Выход" while the program is about to wait in a loop of its own
// (a UTM exchange, a database's busy wait): that loop does not swallow the
// end of the program.
void TestProgramStop::exitEndsTheProgramWhateverRunsNext()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    const int code = runProgramLoop(window, [window] {
        window->findChild<QAction *>(QStringLiteral("aExit"))->trigger();
        QEventLoop next;
        QTimer::singleShot(0, &next, &QEventLoop::quit);
        next.exec();
    });
    QCOMPARE(code, 0);
    rig.closeMainWindow();
}

// The user accepts an update and the run ends with its code; its stop has
// run when SIGTERM comes, as the window and the core are destroyed (the
// core's last writes of what the UTM answered may wait there for another
// program's hold on the database). The session is ending: the installer is
// not started, to be cut off midway, and the next start offers the update
// again.
void TestProgramStop::installerNotStartedAfterASignalAtTheWindowsEnd()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString installer = writeInstaller(folder.path());
    QVERIFY(!installer.isEmpty());
    const QString started = folder.filePath(QStringLiteral("result.txt"));
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    // The program's own road for the signals, as the start-up function
    // lays it.
    catchSessionEnd();
    quitWhenSessionEnds(window);
    const int code = runProgramLoop(window, [&] { acceptUpdate(rig, window, installer); });
    QCOMPARE(code, int(TessarinMain::UpdateExitCode));
    rig.core().log().clear();
    // What the start-up function does after the loop: the stop, the window
    // destroyed, then the run's end.
    const int result = stopRun(*window, code);
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    QObject::connect(core, &QObject::destroyed, [] { std::raise(SIGTERM); });
    rig.closeMainWindow();
    const int exitCode = finishRun(result);

    QCOMPARE(exitCode, 0);
    // Told when started, which happens at once.
    const QStringList log = rig.core().log().messages();
    QVERIFY2(log.filter(QStringLiteral("Запущена установка обновления")).isEmpty(),
             "the installer was started after the signal");
    QVERIFY(!log.filter(QStringLiteral("Установка обновления не запущена")).isEmpty());
    QVERIFY(!QFile::exists(started));
}

QTEST_MAIN(TestProgramStop)
#include "tst_programstop.moc"
