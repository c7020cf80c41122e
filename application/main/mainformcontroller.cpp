// MainFormController: the core's start and stop, the main window's tabs and
// document windows (opening, focusing, holding back while a request runs),
// the UTM folders and the queries sent to EGAIS from the windows. The
// document operations have mainformcontroller_documents.cpp.

#include "main/mainformcontroller.h"

#include "common/dialogseam.h"
#include "controllers/utmcontroller.h"
#include "core/tessarincore.h"
#include "db/dbactscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "forms/aboutdlg.h"
#include "forms/createwaybillform.h"
#include "forms/crmode.h"
#include "forms/editact.h"
#include "forms/editactwriteoff.h"
#include "forms/editpersons.h"
#include "forms/editproducts.h"
#include "forms/editsettings.h"
#include "forms/fmarksform.h"
#include "forms/inboxform.h"
#include "forms/inboxqueriesform.h"
#include "forms/organizationbyinnquerydialog.h"
#include "forms/outboxqueriesform.h"
#include "forms/showacts.h"
#include "forms/storeform.h"
#include "forms/usermessagesform.h"
#include "forms/waybillacts.h"
#include "forms/waybillquerydialog.h"
#include "main/tessarinmain.h"
#include "settings/settings.h"

#include <QDebug>
#include <QEvent>
#include <QMdiArea>
#include <QMdiSubWindow>

MainFormController::MainFormController(QObject *parent)
    : QObject(parent)
    , m_core(new TessarinCore(this))
{
    // The same UTM controller that utm() hands to the queued requests.
    m_utmRequests.setUtm(m_core->utmController());
}

MainFormController::~MainFormController() = default;

void MainFormController::setMainWindow(QWidget *window)
{
    // Most tabs take this window as their parent, and documentArea() finds the MDI area through
    // it: set it before the first window is shown.
    m_mainWindow = window;
}

// Call it once: a second call would connect every signal again, and each receiver would then run
// twice.
void MainFormController::init()
{
    TessarinCore *core = m_core;
    if (!core)
        return;
    using Tc = TessarinCore;
    using Mfc = MainFormController;
    connect(core, &Tc::dbUpdateError, this, &Mfc::needShowDbUpdateError);
    connect(core, &Tc::utmRequestDone, this, &Mfc::reqDone);
    connect(core, &Tc::serviceError, this, &Mfc::serviceError);
    connect(core, &Tc::serviceMessage, this, &Mfc::serviceMessage);
    connect(core, &Tc::authDone, this, &Mfc::internalAuthDone);
    connect(core, &Tc::stateChanged, this, &Mfc::coreStateChanged);
    connect(core, &Tc::debugWarning, this, &Mfc::debugWarning);
    connect(core, &Tc::newsLoaded, this, &Mfc::newsLoaded);
    connect(this, &Mfc::needQueryNews, core, &Tc::queryNews);
    // The acts tab offers to delete or send again only what its row allows
    // now and the core does not hold.
    connect(core, &Tc::actStateChanged, this, &Mfc::actStateChanged);
    // Last, so that whatever the core emits while it starts already has its receivers.
    core->init();
}

// Besides returning the state it emits it, so one call also brings everything connected to
// coreStateChanged up to date. With no core, or no state in it, a default ServiceState goes out.
ServiceState MainFormController::coreState()
{
    ServiceState state;
    if (m_core && m_core->serviceState())
        state = *m_core->serviceState();
    emit coreStateChanged(state);
    return state;
}

void MainFormController::beginStop()
{
    // The flag goes up first: a reopening that focusOpenEditor() has queued looks at it when its
    // turn comes, and then opens nothing. stop() comes through here too, so this may run twice in
    // one shutdown.
    m_stopping = true;
    m_utmRequests.stop();
    if (m_core)
        m_core->beginStop();
}

void MainFormController::stop()
{
    beginStop();
    // Heard by every waybill and act editor opened here. It must come before the core's stop:
    // connected within one thread, the editors have done their part by the time the emit returns.
    emit keepEditsAtStop();
    if (m_core)
        m_core->stop();
}

void MainFormController::internalAuthDone(bool done)
{
    emit authDone(done);
}

void MainFormController::reqDone() { }

void MainFormController::newsLoaded(const QVariantList &news)
{
    // The messages window takes the list as it came; the parsed items serve only to pick the first
    // one for the strip.
    const QList<UserMessageItem> items = UserMessageItem::listFromVariantList(news);
    if (m_userMessagesForm)
        m_userMessagesForm->newsLoaded(news);
    // An empty list leaves the news strip with the item it shows.
    if (!items.isEmpty())
        emit lastUserMessage(items.first());
}

void MainFormController::showAboutDlg()
{
    AboutDlg dialog;
    DialogSeam::exec(&dialog);
}

void MainFormController::settingsChanged()
{
    Settings settings;
    settings.save();
    if (auto *window = qobject_cast<TessarinMain *>(m_mainWindow))
        window->updateWindowTitle();
}

// Marks a request as under way for as long as the scope lives: while the depth is above 0,
// eventFilter() holds back the deletion of windows.
MainFormController::RequestScope::RequestScope(MainFormController *controller)
    : m_controller(controller)
{
    ++controller->m_requestDepth;
}

MainFormController::RequestScope::~RequestScope()
{
    // Scopes may nest, and only the outermost releases the windows: with two of them the depth
    // goes 1, 2, then 1 with nothing released, then 0.
    if (m_controller && --m_controller->m_requestDepth == 0)
        m_controller->releaseHeldWindows();
}

// Installed by addWindow() on each window and its subwindow. deleteLater() ends in a
// DeferredDelete event; returning true keeps that event from the window, which lives on although
// the user has closed it. Otherwise a request begun from a window's own signal could return into a
// deleted object.
bool MainFormController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::DeferredDelete && m_requestDepth > 0) {
        // A guarded pointer, since a held window may still be destroyed another way, for instance
        // together with its parent.
        m_heldWindows << QPointer<QObject>(watched);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void MainFormController::releaseHeldWindows()
{
    const QList<QPointer<QObject>> held = m_heldWindows;
    // Emptied before the deletions are asked for. deleteLater() only posts the event: if another
    // request is running when it arrives, the filter holds the window again, in the fresh list.
    m_heldWindows.clear();
    for (const QPointer<QObject> &window : held) {
        if (window)
            window->deleteLater();
    }
}

// Climbs from the window through its parents, because it is often the subwindow round a tab that
// was closed and held, not the tab itself.
bool MainFormController::isHeld(const QObject *window) const
{
    for (const QPointer<QObject> &held : m_heldWindows) {
        for (const QObject *object = window; object; object = object->parent()) {
            // An entry whose window is already gone reads as null and matches nothing, as object
            // is not null inside the loop.
            if (object == held)
                return true;
        }
    }
    return false;
}

// Null when no main window is set or it is not a TessarinMain; addWindow() then shows the window
// outside any MDI area.
QMdiArea *MainFormController::documentArea() const
{
    auto *window = qobject_cast<TessarinMain *>(m_mainWindow);
    return window ? window->mdiArea() : nullptr;
}

// True means the tab was there and is now in front, so the caller is done; false, also for a null
// tab, tells it to make a new one.
bool MainFormController::focusOpenTab(QWidget *tab)
{
    // A tab closed while a request waited is only held back from deletion:
    // it is gone for the user, and a new one is made.
    if (!tab || isHeld(tab))
        return false;
    // Brought to the front, as its tab would be by a click.
    auto *subWindow = qobject_cast<QMdiSubWindow *>(tab->parentWidget());
    QMdiArea *area = documentArea();
    // The parent is a subwindow only for a tab that addWindow() placed in the area; any other just
    // gets the focus.
    if (subWindow && area)
        area->setActiveSubWindow(subWindow);
    tab->setFocus(Qt::OtherFocusReason);
    return true;
}

// True means the caller has nothing to open now: the editor is in front, or it is closed but still
// held and openAgain will run once it is destroyed. False means the caller should load the record
// and make an editor.
bool MainFormController::focusOpenEditor(bool waybill, int id,
                                         const std::function<void()> &openAgain)
{
    // Put off, then refused for what the user must correct: the window
    // shows a document that no longer waits to go, and the draft opens anew.
    if (showsStaleSend(waybill, id))
        forgetDocument(waybill, id);
    // Waybill 7 and act 7 are different documents, hence the two maps. An id with no entry gives
    // null.
    QWidget *editor = (waybill ? m_waybillEditors : m_actEditors).value(id);
    if (!editor)
        return false;
    if (!isHeld(editor))
        return focusOpenTab(editor);
    // A copy read now would be older than what the closed editor stores
    // when the request returns.
    static const char ReopenAsked[] = "reopenAsked";
    // The mark sits on the editor and goes with it: asked for three times while the editor is
    // held, the document still gets one reopening, not three.
    if (!editor->property(ReopenAsked).toBool()) {
        editor->setProperty(ReopenAsked, true);
        // Nothing opens once the program is closing: the editor went with
        // the windows at the stop, and its record is stored.
        connect(editor, &QObject::destroyed, this, [this, openAgain] {
            // destroyed is emitted from inside the editor's destructor, so the reopening is queued
            // and runs from the event loop after the destructor has finished.
            QMetaObject::invokeMethod(
                this,
                [this, openAgain] {
                    // Tested when the queued call runs, not when it is queued: the stop may begin
                    // between the two.
                    if (!m_stopping)
                        openAgain();
                },
                Qt::QueuedConnection);
        });
    }
    return true;
}

void MainFormController::addWindow(QWidget *window)
{
    // The filter goes on before the window can be closed, so no deletion slips past the hold.
    window->installEventFilter(this);
    if (QMdiArea *area = documentArea()) {
        QMdiSubWindow *subWindow = area->addSubWindow(window);
        // The subwindow needs the filter as well: one made by addSubWindow() is deleted on closing
        // and takes the widget inside with it.
        subWindow->installEventFilter(this);
    }
    window->showMaximized();
    window->setFocus(Qt::OtherFocusReason);
}

void MainFormController::addDocumentWindow(QWidget *window)
{
    // Set on the document itself, so that it is also deleted on closing when there is no MDI area.
    // That deletion passes through eventFilter() like the others and may be held.
    window->setAttribute(Qt::WA_DeleteOnClose);
    addWindow(window);
}

// Tabs that exist at most once.

void MainFormController::showSettingsForm()
{
    // A closed tab that is still held counts as absent: the member is pointed at a new tab below,
    // and the old one goes by way of m_heldWindows.
    if (focusOpenTab(m_settingsForm))
        return;
    m_settingsForm = new EditSettings(m_mainWindow);
    connect(m_settingsForm, &EditSettings::settingsChanged, this,
            &MainFormController::settingsChanged);
    m_settingsForm->setWindowModality(Qt::WindowModal);
    addWindow(m_settingsForm);
}

void MainFormController::showInboxForm()
{
    if (!focusOpenTab(m_inboxForm)) {
        using Mfc = MainFormController;
        auto *form = new InboxForm(m_mainWindow);
        m_inboxForm = form;
        // Connected only when the tab is made. A tab brought back to the front keeps its
        // connections; adding them again would run each request twice.
        connect(form, &InboxForm::needReload, this, &Mfc::needReloadWaybills);
        connect(form, &InboxForm::needDeleteWaybill, this, &Mfc::needDeleteWaybill);
        connect(form, &InboxForm::needResendWaybill, this, &Mfc::needResendWaybill);
        connect(form, &InboxForm::needCommitWaybill, this, &Mfc::needCommitWaybill);
        connect(form, &InboxForm::needShowActs, this, &Mfc::showWaybillActs);
        connect(form, &InboxForm::needCreateReturn, this, &Mfc::needCreateReturn);
        connect(form, &InboxForm::needEditWaybill, this, &Mfc::showCreateWaybillForm);
        connect(form, &InboxForm::needCreateRepeal, this, &Mfc::needCreateRepeal);
        connect(form, &InboxForm::needShowMarks, this, &Mfc::needShowWaybillMarks);
        addWindow(form);
    }
    if (m_inboxForm)
        m_inboxForm->setFocus(Qt::OtherFocusReason);
    DbReportGroup::handleEventsApart();
}

// One body for the two UTM folder tabs, which differ in the form's type, the slot that loads a
// text and the one that reloads the list. The reload runs at each call, so showing a tab that is
// already open refreshes it too.
template<typename Tab>
void MainFormController::showFolderTab(QPointer<Tab> &tab,
                                       void (MainFormController::*loadQuery)(const QString &),
                                       void (MainFormController::*reload)())
{
    if (!focusOpenTab(tab)) {
        auto *form = new Tab(m_mainWindow);
        // Set through the reference to the controller's own member, before the reload:
        // reloadFolder() lists nothing for a tab whose pointer is null.
        tab = form;
        connect(form, &Tab::needLoadQuery, this, loadQuery);
        connect(form, &Tab::needReload, this, reload);
        connect(form, &Tab::needDelete, this, &MainFormController::needDelete);
        addWindow(form);
    }
    DbReportGroup::handleEventsApart();
    (this->*reload)();
}

void MainFormController::showInboxQueriesForm()
{
    showFolderTab(m_inboxQueriesForm, &MainFormController::needLoadQuery,
                  &MainFormController::needReloadInbox);
}

void MainFormController::showOutboxQueriesForm()
{
    showFolderTab(m_outboxQueriesForm, &MainFormController::needLoadOutboxQuery,
                  &MainFormController::needReloadOutbox);
}

void MainFormController::showCrMode()
{
    // Without a core there is no window, as CrMode is built on the core's service state.
    if (focusOpenTab(m_crMode) || !m_core)
        return;
    m_crMode = new CrMode(m_core->serviceState(), m_mainWindow);
    connect(m_crMode, &CrMode::barcodeScanned, m_core, &TessarinCore::barcodeScanned);
    // Connected before the core is told of the window, so that a message emitted from then on is
    // not lost.
    connect(this, &MainFormController::serviceMessage, m_crMode, &CrMode::serviceMessage);
    // What was told of cheques before the window existed is shown first.
    const QList<ServiceMessage> told = m_core->cashierWindowOpened();
    for (const ServiceMessage &message : told)
        m_crMode->serviceMessage(message);
    // Tied to destruction, not to closing: a window closed during a request is held, and the core
    // hears of it only when the window is really gone.
    connect(m_crMode, &QObject::destroyed, m_core, &TessarinCore::cashierWindowClosed);
    addWindow(m_crMode);
}

void MainFormController::showStoreForm()
{
    if (focusOpenTab(m_storeForm))
        return;
    using Mfc = MainFormController;
    m_storeForm = new StoreForm(m_mainWindow);
    connect(m_storeForm, &StoreForm::needQueryStore, this, &Mfc::needQueryStore);
    connect(m_storeForm, &StoreForm::needQueryStoreFmarks, this, &Mfc::needQueryStoreFmarks);
    connect(m_storeForm, &StoreForm::needShowMarks, this, &Mfc::needShowStoreMarks);
    addWindow(m_storeForm);
}

void MainFormController::showPersonsEditor()
{
    if (focusOpenTab(m_personsEditor))
        return;
    // This tab and the products one ask nothing of the controller, so there is nothing to connect.
    m_personsEditor = new EditPersons(m_mainWindow);
    addWindow(m_personsEditor);
}

void MainFormController::showProductsEditor()
{
    if (focusOpenTab(m_productsEditor))
        return;
    m_productsEditor = new EditProducts(m_mainWindow);
    addWindow(m_productsEditor);
}

void MainFormController::showUserMessages()
{
    if (focusOpenTab(m_userMessagesForm))
        return;
    auto *form = new UserMessagesForm(m_mainWindow);
    m_userMessagesForm = form;
    connect(form, &UserMessagesForm::needQueryNews, this, &MainFormController::needQueryNews);
    addWindow(form);
    // A new tab starts with the news the core already has; later lists reach it through
    // newsLoaded().
    if (m_core)
        form->newsLoaded(m_core->news());
    form->setFocus(Qt::OtherFocusReason);
}

void MainFormController::showActs()
{
    if (focusOpenTab(m_actsForm))
        return;
    m_actsForm = new ShowActs(m_mainWindow);
    connect(m_actsForm, &ShowActs::needDeleteAct, this, &MainFormController::needDeleteAct);
    connect(m_actsForm, &ShowActs::needResendAct, this, &MainFormController::needResendAct);
    // The tab gives only an id; showActEditorOf() picks the editor by the act's type.
    connect(m_actsForm, &ShowActs::needEditAct, this, &MainFormController::showActEditorOf);
    connect(m_actsForm, &ShowActs::needShowFmarks, this, &MainFormController::needShowActFmarks);
    addWindow(m_actsForm);
}

// Windows made anew for each request.

void MainFormController::showWaybillActs(int waybillId)
{
    // Kept in no member: asked for twice, the same waybill gets two windows, each deleted when
    // closed.
    auto *form = new WaybillActs(waybillId, m_mainWindow);
    connect(form, &WaybillActs::needResendAct, this, &MainFormController::needResendAct);
    addDocumentWindow(form);
    DbReportGroup::handleEventsApart();
}

void MainFormController::showCreateWaybillForm(int waybillId)
{
    // The id is captured by value, since the reopening may run long after this call has returned.
    if (focusOpenEditor(true, waybillId, [this, waybillId] { showCreateWaybillForm(waybillId); }))
        return;
    DbWaybillsController waybills;
    // A local, gone when this method returns: the form may use the pointer only while it is being
    // constructed.
    WaybillItem waybill = waybills.loadWaybill(waybillId);
    auto *form = new CreateWaybillForm(&waybill, m_mainWindow);
    // Entered before the window is shown, so that the next request for this id finds the editor
    // instead of making a second one over the same record.
    m_waybillEditors.insert(waybillId, form);
    connect(form, &CreateWaybillForm::needSendWaybill, this, &MainFormController::needSendWaybill);
    connect(form, &CreateWaybillForm::needSaveWaybill, this, &MainFormController::needSaveWaybill);
    connect(this, &MainFormController::keepEditsAtStop, form, &DocumentEditor::keepEditsAtStop);
    addDocumentWindow(form);
}

// Shared by the act editors. Editor must be built from a loaded act, have the needSaveAct and
// needSendAct signals and be a DocumentEditor, which keeps its edits at the stop.
template<typename Editor>
void MainFormController::showActEditor(int actId)
{
    // The reopening names Editor again, so the act comes back in the same kind of window.
    if (focusOpenEditor(false, actId, [this, actId] { showActEditor<Editor>(actId); }))
        return;
    DbActsController acts;
    // Made without a parent; the subwindow becomes its parent when addWindow() places it in the
    // area.
    auto *form = new Editor(acts.loadAct(actId));
    m_actEditors.insert(actId, form);
    connect(form, &Editor::needSaveAct, this, &MainFormController::needSaveAct);
    connect(form, &Editor::needSendAct, this, &MainFormController::needSendAct);
    connect(this, &MainFormController::keepEditsAtStop, form, &DocumentEditor::keepEditsAtStop);
    addDocumentWindow(form);
}

void MainFormController::showEditActForm(int actId)
{
    showActEditor<EditAct>(actId);
}

void MainFormController::showEditActWriteOff(int actId)
{
    showActEditor<EditActWriteOff>(actId);
}

void MainFormController::showActEditorOf(uint actId)
{
    const int id = int(actId);
    // The type is read from the stored act at each request. An act of a type other than the two
    // below opens nothing and only leaves a line in the debug output.
    const int type = DbActsController().loadAct(id).type;
    if (type == ActItem::ChargeOn)
        showActEditor<EditAct>(id);
    else if (type == ActItem::WriteOff)
        showActEditor<EditActWriteOff>(id);
    else
        qDebug().noquote()
            << QStringLiteral("Акт с ID %1 (тип %2) не открывается в редакторе").arg(id).arg(type);
}

void MainFormController::needShowWaybillMarks(uint positionId)
{
    // The three marks windows are all of the viewing kind and differ in what fills them: a waybill
    // position, a form B or an act position.
    auto *form = new FmarksForm(FmarksForm::ViewingKind, m_mainWindow);
    addDocumentWindow(form);
    form->refresh(positionId, QStringList());
}

void MainFormController::needShowStoreMarks(const QString &formB)
{
    auto *form = new FmarksForm(FmarksForm::ViewingKind, m_mainWindow);
    addDocumentWindow(form);
    form->refreshStore(formB);
}

void MainFormController::needShowActFmarks(uint positionId)
{
    auto *form = new FmarksForm(FmarksForm::ViewingKind, m_mainWindow);
    addDocumentWindow(form);
    form->refreshActPosFmarks(positionId);
}

QString MainFormController::workRefusal() const
{
    return m_core ? m_core->workRefusal() : QString();
}

void MainFormController::tellRefused(const QString &notDone, const QString &refusal)
{
    // An empty refusal raises no box, so a caller may pass on whatever workRefusal() gave it.
    if (refusal.isEmpty())
        return;
    const QString text = notDone + QStringLiteral(".\r\n") + refusal;
    qWarning().noquote() << text;
    emit serviceMessage(ServiceMessage::coreModalMessage(text));
}

// The UTM folders.

UtmController *MainFormController::utm() const
{
    // Asked for again inside each queued request, never captured: the request may run long after
    // it was made.
    return m_core ? m_core->utmController() : nullptr;
}

// Passes run to the queue under key. It may be called at once or much later, so it must own copies
// of its values and check its pointers when it runs. An empty then keeps the status bar silent
// even if the request waits.
void MainFormController::whenUtmFree(const QString &key, const QString &then,
                                     const std::function<void()> &run)
{
    if (m_utmRequests.ask(key, run) != UtmRequestQueue::Waits || then.isEmpty())
        return;
    // Words of the status bar: what was asked is done a moment later, and
    // says so itself (the list, the text, the box that it was sent).
    emit serviceMessage(ServiceMessage::coreMessage(
        QStringLiteral("УТМ занят другим обменом: %1 после его окончания").arg(then)));
}

template<typename Tab>
void MainFormController::reloadFolder(const QString &key, const QString &then,
                                      const std::function<UrlItems(UtmController *, bool *)> &list,
                                      UrlItems &items, const QPointer<Tab> &tab)
{
    // items is captured by reference and must therefore be a member that lives as long as the
    // controller. The tab is a guarded copy, which turns null if the tab is deleted while the
    // request waits.
    whenUtmFree(key, then, [this, list, &items, tab] {
        RequestScope scope(this);
        UtmController *controller = utm();
        // A tab closed while its listing waited wants none.
        if (!controller || !tab)
            return;
        // Starts as false, so a listing that never sets it counts as failed.
        bool read = false;
        items = list(controller, &read);
        // On an error the tab keeps what it shows.
        if (tab && read)
            tab->queriesLoaded(&items);
    });
}

template<typename Tab>
void MainFormController::loadQueryText(const QString &key, const QString &url,
                                       const QPointer<Tab> &tab)
{
    // Two ways: with the UTM busy the tab is asked again later for its current row; with it free
    // the given url is fetched now.
    UtmController *controller = utm();
    // A document asked for while another exchange waits is fetched once the
    // UTM is free, and it is the tab's current row then that is fetched.
    if (controller && controller->isBusy()) {
        whenUtmFree(key, QStringLiteral("документ будет показан"), [tab] {
            if (tab)
                tab->loadCurrentQuery();
        });
        return;
    }
    // No words for the status bar here, as the UTM was found free just above.
    whenUtmFree(key, QString(), [this, url, tab] {
        RequestScope scope(this);
        UtmController *controller = utm();
        if (!controller)
            return;
        bool read = false;
        const QStringList lines = controller->getResponseItem(url, &read);
        // The url goes back with the lines, so that they can be told from another document's text.
        if (tab && read)
            tab->queryTextLoaded(url, lines);
    });
}

void MainFormController::needReloadInbox()
{
    reloadFolder(
        QStringLiteral("входящие сообщения"),
        QStringLiteral("список входящих сообщений будет загружен"),
        [](UtmController *utm, bool *read) { return utm->getResponses(false, read); }, m_inboxItems,
        m_inboxQueriesForm);
}

void MainFormController::needReloadOutbox()
{
    reloadFolder(
        QStringLiteral("исходящие сообщения"),
        QStringLiteral("список исходящих сообщений будет загружен"),
        [](UtmController *utm, bool *read) { return utm->getQueries(read); }, m_outboxItems,
        m_outboxQueriesForm);
}

void MainFormController::needLoadQuery(const QString &url)
{
    // The key leaves the url out, unlike the one in needDelete(): for a text only the row current
    // at the end matters.
    loadQueryText(QStringLiteral("документ входящих сообщений"), url, m_inboxQueriesForm);
}

void MainFormController::needLoadOutboxQuery(const QString &url)
{
    loadQueryText(QStringLiteral("документ исходящих сообщений"), url, m_outboxQueriesForm);
}

void MainFormController::needDelete(const QString &url)
{
    // With the url in the key, the deletions of two documents are two separate requests.
    whenUtmFree(QStringLiteral("удаление %1").arg(url),
                QStringLiteral("документ будет удалён из УТМ"), [this, url] {
                    RequestScope scope(this);
                    if (UtmController *utm = this->utm())
                        utm->deleteItem(url);
                });
}

// The UTM query dialogs.

void MainFormController::showOrganizationByInnQueryDialog()
{
    OrganizationByInnQueryDialog dialog;
    if (DialogSeam::exec(&dialog) != QDialog::Accepted)
        return;
    // Copied out now, since the dialog is gone by the time a waiting request runs.
    const QString name = dialog.paramName();
    const QString value = dialog.paramValue();
    const bool products = dialog.queryProducts();
    // For name N, value 77 and products ticked the key reads "запрос реквизитов N 77 с
    // номенклатурой"; without products it is a different key. The three values are put in by one
    // arg() call, so a typed "%1" stays as typed.
    whenUtmFree(QStringLiteral("запрос реквизитов %1 %2%3")
                    .arg(name, value, products ? QStringLiteral(" с номенклатурой") : QString()),
                QStringLiteral("запрос реквизитов организации будет отправлен"),
                [this, name, value, products] {
                    RequestScope scope(this);
                    UtmController *utm = this->utm();
                    if (!utm)
                        return;
                    // Each query's own outcome: one refused before it was
                    // sent has told why, and was not sent.
                    const bool sent = utm->queryOrganization(name, value)
                        && (!products || utm->queryProduction(name, value));
                    // If the organisation query fails, the products are not asked for; if only the
                    // products query fails, there is no box either.
                    if (sent)
                        emit serviceMessage(ServiceMessage::utmModalMessage(QStringLiteral(
                            "Запрос на получение реквизитов организации отправлен.")));
                });
}

void MainFormController::showWaybillQueryDialog()
{
    WaybillQueryDialog dialog;
    if (DialogSeam::exec(&dialog) != QDialog::Accepted)
        return;
    const QString wbRegId = dialog.wbRegId();
    whenUtmFree(QStringLiteral("запрос накладной %1").arg(wbRegId),
                QStringLiteral("запрос накладной будет отправлен"), [this, wbRegId] {
                    RequestScope scope(this);
                    UtmController *utm = this->utm();
                    if (!utm)
                        return;
                    // Only success is told here; a query that returns false adds no message of its
                    // own.
                    if (utm->queryResendWaybill(wbRegId))
                        emit serviceMessage(ServiceMessage::utmModalMessage(
                            QStringLiteral("Запрос на получение накладной отправлен.")));
                });
}

// Stock and excise-mark queries.

void MainFormController::needQueryStore()
{
    whenUtmFree(QStringLiteral("запрос остатков"),
                QStringLiteral("запрос остатков будет отправлен"), [this] {
                    RequestScope scope(this);
                    // Read before the query, so that the reason given is the one that held when
                    // the query was asked for, not one that arose during it.
                    const QString refusal = workRefusal();
                    if (m_core && m_core->queryStore())
                        emit serviceMessage(ServiceMessage::coreModalMessage(QStringLiteral(
                            "Запрос отправлен. Когда запрос будет обработан в ФСРАР,\r\n"
                            "остатки будут автоматически обновлены.")));
                    else
                        tellRefused(QStringLiteral("Запрос остатков не отправлен"), refusal);
                });
}

void MainFormController::needQueryStoreFmarks(const QString &formB)
{
    whenUtmFree(QStringLiteral("запрос марок %1").arg(formB),
                QStringLiteral("запрос марок будет отправлен"), [this, formB] {
                    RequestScope scope(this);
                    UtmController *utm = this->utm();
                    // No UTM controller and a query that failed end in the same error box; unlike
                    // the stock query, no reason is given.
                    if (utm && utm->queryRestBarcodes(QStringLiteral("ФОРМА2"), formB))
                        emit serviceMessage(ServiceMessage::coreModalMessage(QStringLiteral(
                            "Запрос отправлен. Когда запрос будет обработан в ФСРАР,\r\n"
                            "марки будут автоматически загружены.")));
                    else
                        emit serviceMessage(ServiceMessage::coreModalMessage(
                            QStringLiteral("Ошибка отправки запроса")));
                });
}
