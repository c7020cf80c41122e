#include "fixtures/dbsql.h"
#include "fixtures/gui/documentarea.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/modalrunner.h"
#include "fixtures/waitfor.h"
#include "forms/editactwriteoff.h"
#include "forms/inboxform.h"
#include "main/mainformcontroller.h"
#include "main/sessionend.h"
#include "main/tessarinmain.h"

#include <QAction>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

using namespace DocumentArea;

// The program's end as the user or the system brings it about: every road
// out of the event loop, then the stop and the destruction that follow it
// in the start-up function, with what is still under way at that moment.
class TestProgramStop : public QObject
{
    Q_OBJECT

private slots:
    void heldEditorIsStoredAtEveryExit_data();
    void heldEditorIsStoredAtEveryExit();
    void updateWaitsForAnEditorsQuestion();
};

namespace {

enum Road { WindowClosed, ExitCommand, UpdateAccepted, SessionEnds };

int lastId(const QString &table)
{
    return DbSql::value(QStringLiteral("select max(id) from %1").arg(table)).toInt();
}

// Ends the event loop as that road does.
void takeRoad(TessarinMain *window, int road)
{
    switch (road) {
    case WindowClosed:
        window->close();
        break;
    case ExitCommand:
        window->findChild<QAction *>(QStringLiteral("aExit"))->trigger();
        break;
    case UpdateAccepted:
        // What the update offer does once the download dialog accepted.
        window->quitProgram(TessarinMain::UpdateExitCode);
        break;
    default:
        ::raise(SIGTERM);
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
                 {UpdateAccepted, "update accepted"},
                 {SessionEnds, "session ends"}};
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
    if (road == SessionEnds)
        quitWhenSessionEnds(window);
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
    // for the same document again, which opens once the editor is gone,
    // and then leaves the program.
    FakeUtm &utm = rig.utm();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, "/opt/out", 1));
    whenTrue(
        window, [&utm] { return !requestsTo(utm, "GET", "/opt/out").isEmpty(); },
        [window, editor, openAgain, road] {
            editor->parentWidget()->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            openAgain();
            takeRoad(window, road);
        });
    // An act editor asks on closing.
    if (!waybill)
        rig.dialogs().queueAnswer(QMessageBox::Yes);
    auto *inbox = tabOf<InboxForm>(window);
    QVERIFY(inbox);
    const int code = runProgramLoop(inbox, [inbox] { emit inbox->needReload(); });
    QCOMPARE(code, road == UpdateAccepted ? int(TessarinMain::UpdateExitCode) : 0);

    // What the start-up function does after the loop.
    window->stop();
    QVERIFY(!editor);
    QCOMPARE(windowsOf(window, className.constData()).size(), 0);
    rig.closeMainWindow();

    const QString ofNumber = waybill ? QStringLiteral("select number from docs where id = %1")
                                     : QStringLiteral("select act_num from acts where id = %1");
    QCOMPARE(DbSql::value(ofNumber.arg(id)), QStringLiteral("ВЫХОД-ПРАВКИ"));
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
    // open, the update offer is accepted; a moment later the user answers
    // the question "yes".
    rig.useRealDialogs(true);
    bool answered = false;
    QString question;
    ModalRunner runner([&](QWidget *box) {
        if (auto *messageBox = qobject_cast<QMessageBox *>(box))
            question = messageBox->text();
        window->quitProgram(TessarinMain::UpdateExitCode);
        QTimer::singleShot(300, box, [box, &answered] {
            answered = ModalRunner::clickButton(box, QStringLiteral("Yes"))
                || ModalRunner::clickButton(box, QStringLiteral("Да"));
        });
    });
    const int code = runProgramLoop(editor, [editor] { closeTab(editor); });
    rig.useRealDialogs(false);

    QCOMPARE(question, QStringLiteral("Сохранить акт?"));
    QVERIFY2(answered, "the question was closed before the user answered it");
    QCOMPARE(code, int(TessarinMain::UpdateExitCode));
    QVERIFY(!runner.timedOut());
    QCOMPARE(DbSql::value(QStringLiteral("select act_num from acts where id = %1").arg(id)),
             QStringLiteral("ОБНОВЛЕНИЕ-ПРАВКИ"));
    rig.closeMainWindow();
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

QTEST_MAIN(TestProgramStop)
#include "tst_programstop.moc"
