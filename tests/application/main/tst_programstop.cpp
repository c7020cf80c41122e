#include "cashregtransport/cashregtransport.h"
#include "core/tessarincore.h"
#include "fixtures/dbsql.h"
#include "fixtures/fakeupdateserver.h"
#include "fixtures/gui/documentarea.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/modalrunner.h"
#include "fixtures/m130register.h"
#include "fixtures/m130waits.h"
#include "fixtures/m180simulator.h"
#include "fixtures/ptypair.h"
#include "fixtures/waitfor.h"
#include "forms/editactwriteoff.h"
#include "forms/inboxform.h"
#include "main/mainformcontroller.h"
#include "main/tessarinmain.h"
#include "settings/settings.h"
#include "updates/updateinfo.h"

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace DocumentArea;

// The program's end as the user brings it about: each road out of the
// event loop, then what the start-up function does after it (the stop,
// then the window destroyed), with what is still under way at that moment.
// The end of the system's session is a road of its own on Linux, a signal
// to the process: the program test (tst_qmain) sends it to a program of
// its own.
class TestProgramStop : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void heldEditorIsStoredAtEveryExit_data();
    void heldEditorIsStoredAtEveryExit();
    void chequeWaitingAtTheExitIsRefusedToTheRegister_data();
    void chequeWaitingAtTheExitIsRefusedToTheRegister();
    void updateWaitsForAnEditorsQuestion();

private:
    QTemporaryDir m_cache;
};

namespace {

enum Road { WindowClosed, ExitCommand, UpdateAccepted };

const QString Installer = QStringLiteral("/tmp/tessarin-egais/updates/setup.sh");

int lastId(const QString &table)
{
    return DbSql::value(QStringLiteral("select max(id) from %1").arg(table)).toInt();
}

// The update offered as the update check reports it: the user accepts it
// and the download dialog ends with the installer loaded.
void acceptUpdate(GuiRig &rig, TessarinMain *window)
{
    rig.dialogs().queueAnswer(QMessageBox::Yes);
    rig.dialogs().setDialogHandler([](QObject *dialog) {
        QMetaObject::invokeMethod(dialog, "fileLoaded", Q_ARG(QString, Installer),
                                  Q_ARG(UpdateInfo, UpdateInfo()));
        return qobject_cast<QDialog *>(dialog)->result();
    });
    QMetaObject::invokeMethod(window, "updatesLoaded");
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

} // namespace

void TestProgramStop::init()
{
    QVERIFY(m_cache.isValid());
    QVERIFY(FakeUpdateServer::cacheNewerUpdate(m_cache.path()));
}

void TestProgramStop::cleanup()
{
    qunsetenv("XDG_CACHE_HOME");
}

void TestProgramStop::heldEditorIsStoredAtEveryExit_data()
{
    QTest::addColumn<int>("road");
    QTest::addColumn<QString>("create");
    QTest::addColumn<QString>("editorClass");
    const struct
    {
        int road;
        const char *name;
    } roads[] = {{WindowClosed, "window closed"},
                 {ExitCommand, "Выход"},
                 {UpdateAccepted, "update accepted"}};
    const struct
    {
        const char *create;
        const char *editorClass;
    } editors[] = {{"aCreateWaybill", "CreateWaybillForm"},
                   {"aCreateActChargeOn", "EditAct"},
                   {"aCreateActWriteOff", "EditActWriteOff"}};
    for (const auto &road : roads) {
        for (const auto &editor : editors) {
            QTest::addRow("%s, %s", road.name, editor.editorClass)
                << road.road << editor.create << editor.editorClass;
        }
    }
}

void TestProgramStop::heldEditorIsStoredAtEveryExit()
{
    QFETCH(int, road);
    QFETCH(QString, create);
    QFETCH(QString, editorClass);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    auto *controller = window->findChild<MainFormController *>();
    const bool waybill = editorClass == QLatin1String("CreateWaybillForm");
    const char *number = waybill ? "leNum" : "leActNo";
    const QByteArray className = editorClass.toLatin1();
    window->findChild<QAction *>(create)->trigger();
    const int id = lastId(waybill ? QStringLiteral("docs") : QStringLiteral("acts"));
    QPointer<QWidget> editor = windowsOf(window, className.constData()).value(0);
    QVERIFY(editor);
    namedChild<QLineEdit>(editor, number)->setText(QStringLiteral("ВЫХОД-ПРАВКИ"));
    const auto openAgain = [controller, waybill, editorClass, id] {
        if (waybill)
            controller->showCreateWaybillForm(id);
        else if (editorClass == QLatin1String("EditAct"))
            controller->showEditActForm(id);
        else
            controller->showEditActWriteOff(id);
    };

    // While the waybill list reloads the UTM inbox (slowly), the user
    // closes the editor, whose deletion and save wait for the reload, asks
    // for the same document again, which would open once the editor is
    // gone, and leaves the program.
    FakeUtm &utm = rig.utm();
    // The start's own listing is not the one waited for.
    utm.clearRequests();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, "/opt/out", 1));
    bool left = false;
    whenTrue(
        window, [&utm] { return !requestsTo(utm, "GET", "/opt/out").isEmpty(); },
        [&rig, window, editor, openAgain, road, &left] {
            editor->parentWidget()->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            openAgain();
            takeRoad(rig, window, road);
            left = true;
        });
    // An act editor asks on closing.
    if (!waybill)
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
    const QString ofNumber = waybill ? QStringLiteral("select number from docs where id = %1")
                                     : QStringLiteral("select act_num from acts where id = %1");
    QCOMPARE(DbSql::value(ofNumber.arg(id)), QStringLiteral("ВЫХОД-ПРАВКИ"));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
    if (road == UpdateAccepted)
        QCOMPARE(Settings::installerPath(), Installer);
}

void TestProgramStop::chequeWaitingAtTheExitIsRefusedToTheRegister_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("road");
    QTest::newRow("M180, Выход") << int(CashboxSettings::M_180) << int(ExitCommand);
    QTest::newRow("M130, update accepted") << int(CashboxSettings::M_130) << int(UpdateAccepted);
}

// The cashier closes a cheque while the waybill list waits on a slow UTM,
// and the user, with an editor closed meanwhile and asked for again, leaves
// the program: the cheque never reached the UTM, and the register hears so
// before its service goes.
void TestProgramStop::chequeWaitingAtTheExitIsRefusedToTheRegister()
{
    QFETCH(int, model);
    QFETCH(int, road);
    const LoweredM130Waits m130Waits;
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorText()));
    std::unique_ptr<M180Simulator> m180;
    std::unique_ptr<M130Register> m130;
    if (model == CashboxSettings::M_180)
        m180.reset(new M180Simulator(pty));
    else
        m130.reset(new M130Register(pty));
    GuiRig rig;
    rig.core().setIniValue(QStringLiteral("cr/cashtype"),
                           model == CashboxSettings::M_180 ? "M_180" : "M_130");
    rig.core().setIniValue(QStringLiteral("cr/port"), pty.slavePath());
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    QTRY_VERIFY_WITH_TIMEOUT(core->serviceState()->isCrFound(), 10000);
    if (m180) {
        // Polled already: the link is up.
        m180->send(M180Simulator::stateQuery());
        QTRY_VERIFY_WITH_TIMEOUT(m180->count(M180Simulator::StateAnswer) > 0, 10000);
    }
    auto *controller = window->findChild<MainFormController *>();
    window->findChild<QAction *>(QStringLiteral("aCreateActWriteOff"))->trigger();
    const int id = lastId(QStringLiteral("acts"));
    QPointer<QWidget> editor = tabOf<EditActWriteOff>(window);
    QVERIFY(editor);
    namedChild<QLineEdit>(editor, "leActNo")->setText(QStringLiteral("ККМ-ПРАВКИ"));

    FakeUtm &utm = rig.utm();
    utm.clearRequests();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, "/opt/out", 1));
    bool waited = false;
    whenTrue(
        window, [&utm] { return !requestsTo(utm, "GET", "/opt/out").isEmpty(); },
        [&, window, editor, controller, road] {
            if (m180) {
                M180Simulator::CloseHeader header;
                header.alcPositionsCount = 0;
                header.nonAlcPositionsCount = 1;
                m180->send(M180Simulator::closeRequest(header));
            } else {
                M130Register::CloseQuery query;
                query.positionsCount = 1;
                query.nonAlcPositionsCount = 1;
                query.date = QDateTime(QDate(2026, 1, 26), QTime(12, 31, 40));
                m130->send(M130Register::closeQueryData(query));
            }
            // The core holds the cheque until the listing has its answer.
            waited = waitFor(
                [&rig] {
                    return rig.core().log().messages().contains(
                        QStringLiteral("Идёт обмен с УТМ, чек ждёт его окончания"));
                },
                CoreRig::SlowAnswerMs / 2);
            editor->parentWidget()->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            controller->showEditActWriteOff(id);
            takeRoad(rig, window, road);
        });
    rig.dialogs().queueAnswer(QMessageBox::Yes);
    auto *inbox = tabOf<InboxForm>(window);
    QVERIFY(inbox);
    const int code = runProgramLoop(inbox, [inbox] { emit inbox->needReload(); });
    QVERIFY2(waited, "the cheque did not wait for the UTM");
    QCOMPARE(code, road == UpdateAccepted ? int(TessarinMain::UpdateExitCode) : 0);
    rig.closeMainWindow();

    QCOMPARE(requestsTo(utm, "POST", "/xml").size(), 0);
    if (m180) {
        const M180Simulator::Frame answer = m180->take(M180Simulator::CloseAnswer, 1000);
        QVERIFY2(!answer.isNull(), "the register got no close answer");
        QCOMPARE(M180Simulator::field(answer.payload, 8, 1), 1u);
    } else {
        const QByteArray refused = QByteArray("\x03\x02\x01", 3) + QByteArray(4, '\0');
        QVERIFY2(waitFor([&] { return m130->received().contains(refused); }, 1000),
                 "the register got no close answer");
        QVERIFY2(m130->problems().isEmpty(), qPrintable(m130->problems().join('\n')));
    }
    QCOMPARE(DbSql::value(QStringLiteral("select act_num from acts where id = %1").arg(id)),
             QStringLiteral("ККМ-ПРАВКИ"));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestProgramStop::updateWaitsForAnEditorsQuestion()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    window->findChild<QAction *>(QStringLiteral("aCreateActWriteOff"))->trigger();
    const int id = lastId(QStringLiteral("acts"));
    QPointer<QWidget> editor = tabOf<EditActWriteOff>(window);
    QVERIFY(editor);
    namedChild<QLineEdit>(editor, "leActNo")->setText(QStringLiteral("ОБНОВЛЕНИЕ-ПРАВКИ"));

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
    QCOMPARE(DbSql::value(QStringLiteral("select act_num from acts where id = %1").arg(id)),
             QStringLiteral("ОБНОВЛЕНИЕ-ПРАВКИ"));
    QCOMPARE(Settings::installerPath(), Installer);
    rig.closeMainWindow();
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

QTEST_MAIN(TestProgramStop)
#include "tst_programstop.moc"
