#ifndef TESSARINMAIN_H
#define TESSARINMAIN_H

#include "errors/serviceerror.h"
#include "errors/servicemessage.h"
#include "records/servicestate.h"
#include "records/usermessageitem.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

class MainFormController;
class StatusMessageLabel;
class UpdatesLoader;
class QLabel;
class QMdiArea;
class QProgressBar;

namespace Ui {
class TessarinMain;
}

// The program's main window: the menu of every user command, the news strip,
// the tabbed document area the work windows open in, and the status bar with
// the state of the UTM, of the maker's server, of the register and the latest
// service message. It owns the form controller (and so the core); 50 ms after
// it is first shown it asks the controller to start everything, and its
// menus stay disabled until that start has ended.
class TessarinMain : public QMainWindow
{
    Q_OBJECT

public:
    // The program's name as the user sees it.
    static constexpr const char *ProgramName = "Тессарин ЕГАИС";
    // The exit code of the event loop after an accepted update: the start-up
    // code then starts the downloaded installer.
    static const int UpdateExitCode = -44;

    explicit TessarinMain(QWidget *parent = nullptr);
    ~TessarinMain() override;

    // The document area every work window is added to.
    QMdiArea *mdiArea() const;

    // The end of the run, whatever ended it: every open editor hands its
    // record over, then the core and its workers stop while every object
    // is whole. Nothing is destroyed, so that it may also run inside an
    // event loop of the window's own work (stopForSessionEnd); destroying
    // the window afterwards runs no event loop. Once only; the destructor
    // stops a window that was not.
    void stop();
    // Whether the system ended the session in this run (endSession(), the
    // session-end request), whatever had ended the event loop before.
    bool sessionEnded() const { return m_sessionEnded; }

public slots:
    void updateWindowTitle();
    void updateNews(const UserMessageItem &item);

    // The user's own roads out of the program other than the window's
    // close (an accepted update, a failed start) end the event loop here.
    // A question still open (an editor asking whether to store its edits)
    // is answered first, since the quit would end its loop as if the user
    // had said no; the core works on meanwhile. Then the stop begins and
    // the loop is left: no exchange with the UTM begins after the quit only
    // to be given up. Nothing once the stop has begun.
    void quitProgram(int exitCode = 0);
    // The system ends the session (SIGTERM, SIGHUP): the stop begins now,
    // whatever is open, and the event loop is left with 0. No user is
    // there to answer: an open box or dialog closes without changing
    // anything, an editor's question keeps its edits as the draft it
    // holds, and no window opens any more.
    void endSession();
    // The session-end request of the system's session manager: as
    // endSession(), and the stop runs before the request returns, since
    // the system may end the process as soon as it has; also a stop under
    // way when the request came.
    void stopForSessionEnd();

protected:
    void showEvent(QShowEvent *event) override;
    // "Выход" and the window's own close: the last window closing quits.
    void closeEvent(QCloseEvent *event) override;

private slots:
    void init();
    void authDone(bool done);
    // Update information has arrived.
    void updatesLoaded();
    void serviceMessage(const ServiceMessage &message);
    void serviceError(const ServiceError &error);
    void coreStateChanged(const ServiceState &state);
    void debugWarning(const QStringList &lines);
    void showDbUpdateError();

    void on_aSettings_triggered();
    void on_aExit_triggered();
    void on_aAbout_triggered();
    void on_aUtmInbox_triggered();
    void on_aUtmInboxQueries_triggered();
    void on_aRequisitesByInnQuery_triggered();
    void on_aUtmOutboxQueries_triggered();
    void on_aCrMode_triggered();
    void on_aShowStore_triggered();
    void on_aWaybillQuery_triggered();
    void on_aCreateWaybill_triggered();
    void on_aPersons_triggered();
    void on_aProducts_triggered();
    void on_aCreateActChargeOn_triggered();
    void on_aCreateActWriteOff_triggered();
    void on_aUserMessages_triggered();
    void on_aShowActs_triggered();

private:
    void createStatusBar();
    // Paints the status bar's text now, handling no event.
    void showStatusNow();
    // The stop's first step: the core starts no session or exchange and
    // refuses the maker's commands, and nothing opens from the window.
    void beginStop();
    // The steps of stop().
    void runStop();

    Ui::TessarinMain *ui;
    QPointer<MainFormController> m_controller;
    QPointer<UpdatesLoader> m_updatesLoader;
    QMdiArea *m_mdiArea = nullptr;
    QPointer<StatusMessageLabel> m_lbMessage;
    QPointer<QProgressBar> m_pbBusy;
    QPointer<QLabel> m_lbUtm;
    QPointer<QLabel> m_lbSync;
    QPointer<QLabel> m_lbCashRegister;
    QPointer<QLabel> m_lbEvents;
    ServiceError m_lastError;
    // The text whose box serviceError opened last, while no other text
    // has come since.
    QString m_lastRaised;
    bool m_isShown = false;
    // The database could not be opened or upgraded: the run is ending, and
    // the end of the start opens nothing on it.
    bool m_dbFailed = false;
    bool m_stopping = false;
    // The stop has begun; it has run to its end.
    bool m_stopped = false;
    // The program's loop has been told to end, with the code asked first.
    bool m_exitAsked = false;
    bool m_stopDone = false;
    bool m_sessionEnded = false;
};

#endif // TESSARINMAIN_H
