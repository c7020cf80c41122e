#include "fixtures/autoanswerdialogs.h"
#include "main/tessarinmain.h"
#include "settings/settings.h"
#include "updates/updateinfo.h"

#include <QDialog>
#include <QtTest>

class TestTessarinMain : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void titledWithTheProgramName();
    void acceptedUpdateEndsTheRunWithTheUpdateCode();
    void refusedUpdateLeavesTheProgramRunning();
};

namespace {

// Runs the event loop with the main window's update slot called from it;
// returns the loop's exit code, 7 when nothing ended it.
int runWithUpdatesLoaded(TessarinMain &window)
{
    QTimer::singleShot(0, &window,
                       [&window] { QMetaObject::invokeMethod(&window, "updatesLoaded"); });
    QTimer idle;
    idle.setSingleShot(true);
    QObject::connect(&idle, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
    idle.start(500);
    return QCoreApplication::exec();
}

} // namespace

void TestTessarinMain::cleanup()
{
    Settings::restoreDefaults();
}

void TestTessarinMain::titledWithTheProgramName()
{
    TessarinMain window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Тессарин ЕГАИС"));
    QCOMPARE(window.objectName(), QStringLiteral("TessarinMain"));
}

void TestTessarinMain::acceptedUpdateEndsTheRunWithTheUpdateCode()
{
    const QString installer = QStringLiteral("/tmp/tessarin-egais/updates/setup.sh");
    AutoAnswerDialogs dialogs;
    QString dialogClass;
    // Plays the download: the loader reports the file, the dialog accepts.
    dialogs.setDialogHandler([&](QObject *dialog) {
        dialogClass = QString::fromLatin1(dialog->metaObject()->className());
        QMetaObject::invokeMethod(dialog, "fileLoaded", Q_ARG(QString, installer),
                                  Q_ARG(UpdateInfo, UpdateInfo()));
        return qobject_cast<QDialog *>(dialog)->result();
    });
    TessarinMain window;
    QCOMPARE(runWithUpdatesLoaded(window), -44);
    QCOMPARE(dialogClass, QStringLiteral("LoadUpdateDlg"));
    QCOMPARE(Settings::installerPath(), installer);
}

void TestTessarinMain::refusedUpdateLeavesTheProgramRunning()
{
    AutoAnswerDialogs dialogs;
    TessarinMain window;
    QCOMPARE(runWithUpdatesLoaded(window), 7);
    QCOMPARE(dialogs.count(), 1);
    QVERIFY(Settings::installerPath().isEmpty());
}

QTEST_MAIN(TestTessarinMain)
#include "tst_tessarinmain.moc"
