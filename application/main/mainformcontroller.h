#ifndef MAINFORMCONTROLLER_H
#define MAINFORMCONTROLLER_H

#include "db/dbreportgroup.h"
#include "errors/serviceerror.h"
#include "errors/servicemessage.h"
#include "forms/waybillconfirmact.h"
#include "main/utmrequestqueue.h"
#include "records/actitem.h"
#include "records/servicestate.h"
#include "records/usermessageitem.h"
#include "records/waybillitem.h"
#include "requests/urlitem.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>

#include <functional>

class CrMode;
class EditPersons;
class EditProducts;
class EditSettings;
class InboxForm;
class InboxQueriesForm;
class OutboxQueriesForm;
class QMdiArea;
class QWidget;
class ShowActs;
class StoreForm;
class TessarinCore;
class UtmController;
class UserMessagesForm;

// Stands between the main window and everything behind it: owns the core,
// starts it when the window asks, relays its errors, messages, state and news
// to the window, and opens the work windows as tabs of the window's document
// area. Everything runs in the main thread.
class MainFormController : public QObject
{
    Q_OBJECT

public:
    // Builds the core; nothing runs until init().
    explicit MainFormController(QObject *parent = nullptr);
    ~MainFormController() override;

    void setMainWindow(QWidget *window);
    // Connects the core and runs its whole start-up; returns when the start
    // has ended (authDone has been emitted by then).
    void init();
    // Emits coreStateChanged with the core's current state and returns a
    // copy of it.
    ServiceState coreState();
    // The program is closing: the core starts no UTM or server session
    // while the open editors hand their records over, and nothing the
    // controller was asked for earlier (an editor to open again) is begun.
    void beginStop();
    // The end of the run: every open editor hands its record over, then
    // the core and its workers stop while the controller is whole. Nothing
    // is destroyed; destroying it afterwards runs no event loop.
    void stop();

protected:
    // Holds back the deletion of a closed window while a request runs.
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void authDone(bool done);
    void serviceError(const ServiceError &error);
    void serviceMessage(const ServiceMessage &message);
    void coreStateChanged(const ServiceState &state);
    void debugWarning(const QStringList &lines);
    void lastUserMessage(const UserMessageItem &item);
    void needShowDbUpdateError();
    void needQueryNews();
    // The run ends: every open editor hands its edits over to be kept now
    // and takes no edit after it.
    void keepEditsAtStop();

public slots:
    void showSettingsForm();
    void showInboxForm();
    void showInboxQueriesForm();
    void showOutboxQueriesForm();
    void showWaybillActs(int waybillId);
    void showCrMode();
    void showStoreForm();
    void showPersonsEditor();
    void showProductsEditor();
    void showCreateWaybillForm(int waybillId);
    void showEditActForm(int actId);
    void showEditActWriteOff(int actId);
    // The stored act in the editor of its kind (a charge-on or a write-off
    // act); an act of another kind has none and opens nothing.
    void showActEditorOf(uint actId);
    void showUserMessages();
    void showActs();
    void showOrganizationByInnQueryDialog();
    void showAboutDlg();
    void showWaybillQueryDialog();
    void settingsChanged();

private slots:
    void needReloadWaybills();
    void needReloadInbox();
    void needReloadOutbox();
    void needCommitWaybill(int waybillId, WaybillConfirmAct kind);
    void needCreateReturn(int waybillId);
    void needLoadQuery(const QString &url);
    void needLoadOutboxQuery(const QString &url);
    void needDelete(const QString &url);
    void needQueryStore();
    void needQueryStoreFmarks(const QString &formB);
    void reqDone();
    void internalAuthDone(bool done);
    void needSendWaybill(const WaybillItem &waybill);
    void needSaveWaybill(const WaybillItem &waybill, bool force);
    void needDeleteWaybill(int waybillId);
    void needSaveAct(const ActItem &act, bool force);
    void needSendAct(const ActItem &act);
    void needDeleteAct(uint actId);
    // A document whose sending is not confirmed goes again on the user's
    // word that EGAIS may get it twice.
    void needResendAct(quint32 actId);
    void needResendWaybill(int waybillId);
    // The core took the act up or let it go, or its stored state changed:
    // the acts tab's actions follow it.
    void actStateChanged(quint32 actId);
    void needCreateRepeal(int waybillId);
    void newsLoaded(const QVariantList &news);
    void needShowWaybillMarks(uint positionId);
    void needShowStoreMarks(const QString &formB);
    void needShowActFmarks(uint positionId);

private:
    // While one lives, a window closed meanwhile (the UTM waits run the event
    // loop) is deleted only after the outermost request has returned, so
    // the window's slot that asked is never left on a deleted object. The
    // request is a unit of work of its own: its database failures are told
    // even when a UTM session it came in the middle of failed the same way.
    class RequestScope
    {
    public:
        explicit RequestScope(MainFormController *controller);
        ~RequestScope();

    private:
        Q_DISABLE_COPY(RequestScope)
        QPointer<MainFormController> m_controller;
        DbReportGroup m_reports;
    };

    QMdiArea *documentArea() const;
    // The core's UTM controller; null once the core is gone.
    UtmController *utm() const;
    template<typename Tab>
    void showFolderTab(QPointer<Tab> &tab, void (MainFormController::*loadQuery)(const QString &),
                       void (MainFormController::*reload)());
    // What the user asked of the UTM, run now or, while another exchange
    // waits, once the UTM is free (UtmRequestQueue): the user is told that
    // `then` happens after that exchange. A request of the same key waiting
    // already is not doubled.
    void whenUtmFree(const QString &key, const QString &then, const std::function<void()> &run);
    // Why the core refuses work with the UTM now (TessarinCore::workRefusal);
    // empty when it allows it. Asked just before the core's operation, which
    // asks the same with no event loop between.
    QString workRefusal() const;
    // What the user asked was not done for that refusal: told in a box, which
    // stays until read, never left to the status bar's next message.
    void tellRefused(const QString &notDone, const QString &refusal);
    // Lists a UTM folder into the kept listing and, once read, the tab; the
    // listing tells whether it was read.
    template<typename Tab>
    void reloadFolder(const QString &key, const QString &then,
                      const std::function<UrlItems(UtmController *, bool *)> &list, UrlItems &items,
                      const QPointer<Tab> &tab);
    // Fetches a document for a folder tab: the tab's current row once the
    // UTM is free, should it be busy.
    template<typename Tab>
    void loadQueryText(const QString &key, const QString &url, const QPointer<Tab> &tab);
    // Focuses a tab that is open; false when there is none.
    bool focusOpenTab(QWidget *tab);
    // Focuses the open editor of the document (a waybill or an act); false
    // when there is none. An editor closed while a request waits still
    // holds the newest edits: openAgain runs once it has stored them and
    // gone. One left read-only by a send that the core has since returned
    // to a draft gives way (closed, false), unless a request holds it or the
    // document is being posted.
    bool focusOpenEditor(bool waybill, int id, const std::function<void()> &openAgain);
    // The editor shows as sent a document that is a draft again.
    bool showsStaleSend(bool waybill, int id) const;
    // Closed, its deletion held back until the request returns.
    bool isHeld(const QObject *window) const;
    // Adds the window to the document area, shown maximised and focused.
    void addWindow(QWidget *window);
    // A window made anew for each request and deleted when closed.
    void addDocumentWindow(QWidget *window);
    // A new act editor over the stored act, its requests connected.
    template<typename Editor>
    void showActEditor(int actId);
    // Saves the waybill (after a question unless forced); true when stored.
    // A document that went to the UTM, waits to go or is being posted is
    // left as stored, without a question.
    bool saveWaybill(const WaybillItem &waybill, bool force);
    bool saveAct(const ActItem &act, bool force);
    // Whether the stored document may no longer change: it went to the UTM,
    // waits in the queue to go, or the core is posting it. Each refusal is
    // logged; the user is told once for each document.
    bool isFinal(bool waybill, int id, int storedUtmState, const QString &number);
    bool isBeingPosted(bool waybill, int id) const;
    // True when the core will not delete the document now (TessarinCore::
    // deletion, by what it does with it and by the stored row), with the
    // reason to the user unless the row is gone: EGAIS would hold what the
    // program no longer has.
    bool deletionRefused(bool waybill, int id);
    // Asks whether to delete the document; for one whose sending is not
    // confirmed (*unconfirmed then) the question says that EGAIS may keep
    // it. Whether the user said yes.
    bool deletionConfirmed(bool waybill, int id, bool *unconfirmed);
    // Asks whether to send again a document whose sending is not confirmed
    // and has the core queue it; says why when it is not such a document.
    void resendUnconfirmed(bool waybill, int id);
    static QString numberOf(bool waybill, int id);
    // The document was deleted: its editor closes without storing anything
    // (its id may be given to the next document), and what the user was
    // told of it is forgotten.
    void forgetDocument(bool waybill, int id);
    // False, with the core's message, when no waybill is chosen (-1).
    bool waybillChosen(int waybillId);
    static ActItem newWaybillAct(int waybillId, qint32 type, int number);
    // Stores a new act on a received waybill and hands it to the core.
    void insertAndSendAct(ActItem &act);
    void reloadWaybillTab();
    void releaseHeldWindows();

    QPointer<TessarinCore> m_core;
    QPointer<EditSettings> m_settingsForm;
    QPointer<InboxForm> m_inboxForm;
    QPointer<InboxQueriesForm> m_inboxQueriesForm;
    QPointer<OutboxQueriesForm> m_outboxQueriesForm;
    QPointer<CrMode> m_crMode;
    QPointer<StoreForm> m_storeForm;
    QPointer<EditPersons> m_personsEditor;
    QPointer<EditProducts> m_productsEditor;
    QPointer<UserMessagesForm> m_userMessagesForm;
    QPointer<ShowActs> m_actsForm;
    // Plain: the window owns the controller.
    QWidget *m_mainWindow = nullptr;
    // The last listings of the UTM's folders; the folder tabs show them.
    UrlItems m_inboxItems;
    UrlItems m_outboxItems;
    // The user's requests of the UTM that wait for it to be free.
    UtmRequestQueue m_utmRequests;
    int m_requestDepth = 0;
    bool m_stopping = false;
    QList<QPointer<QObject>> m_heldWindows;
    // The open editor of each document: a second one would hold a copy
    // that goes stale once the first sends.
    QHash<int, QPointer<QWidget>> m_waybillEditors;
    QHash<int, QPointer<QWidget>> m_actEditors;
    // Documents whose refused save the user has been told of ("w" or "a"
    // and the id).
    QSet<QString> m_refusalsTold;
};

#endif // MAINFORMCONTROLLER_H
