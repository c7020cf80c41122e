#include "main/mainformcontroller.h"

#include "common/dialogseam.h"
#include "controllers/utmcontroller.h"
#include "core/storeddocument.h"
#include "core/tessarincore.h"
#include "db/dbactscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/sentdocuments.h"
#include "forms/aboutdlg.h"
#include "forms/creatediffdialog.h"
#include "forms/createwaybillform.h"
#include "forms/crmode.h"
#include "forms/editact.h"
#include "forms/editactwriteoff.h"
#include "forms/editpersons.h"
#include "forms/editproducts.h"
#include "forms/editrepealdialog.h"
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

#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QEvent>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <utility>

MainFormController::MainFormController(QObject *parent)
    : QObject(parent)
    , m_core(new TessarinCore(this))
{
    m_utmRequests.setUtm(m_core->utmController());
}

MainFormController::~MainFormController() = default;

void MainFormController::setMainWindow(QWidget *window)
{
    m_mainWindow = window;
}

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
    core->init();
}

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
    m_stopping = true;
    m_utmRequests.stop();
    if (m_core)
        m_core->beginStop();
}

void MainFormController::stop()
{
    beginStop();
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

MainFormController::RequestScope::RequestScope(MainFormController *controller)
    : m_controller(controller)
{
    ++controller->m_requestDepth;
}

MainFormController::RequestScope::~RequestScope()
{
    if (m_controller && --m_controller->m_requestDepth == 0)
        m_controller->releaseHeldWindows();
}

bool MainFormController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::DeferredDelete && m_requestDepth > 0) {
        m_heldWindows << QPointer<QObject>(watched);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void MainFormController::releaseHeldWindows()
{
    const QList<QPointer<QObject>> held = m_heldWindows;
    m_heldWindows.clear();
    for (const QPointer<QObject> &window : held) {
        if (window)
            window->deleteLater();
    }
}

bool MainFormController::isHeld(const QObject *window) const
{
    for (const QPointer<QObject> &held : m_heldWindows) {
        for (const QObject *object = window; object; object = object->parent()) {
            if (object == held)
                return true;
        }
    }
    return false;
}

QMdiArea *MainFormController::documentArea() const
{
    auto *window = qobject_cast<TessarinMain *>(m_mainWindow);
    return window ? window->mdiArea() : nullptr;
}

bool MainFormController::focusOpenTab(QWidget *tab)
{
    // A tab closed while a request waited is only held back from deletion:
    // it is gone for the user, and a new one is made.
    if (!tab || isHeld(tab))
        return false;
    // Brought to the front, as its tab would be by a click.
    auto *subWindow = qobject_cast<QMdiSubWindow *>(tab->parentWidget());
    QMdiArea *area = documentArea();
    if (subWindow && area)
        area->setActiveSubWindow(subWindow);
    tab->setFocus(Qt::OtherFocusReason);
    return true;
}

bool MainFormController::focusOpenEditor(QWidget *editor, const std::function<void()> &openAgain)
{
    if (!editor)
        return false;
    if (!isHeld(editor))
        return focusOpenTab(editor);
    // A copy read now would be older than what the closed editor stores
    // when the request returns.
    static const char ReopenAsked[] = "reopenAsked";
    if (!editor->property(ReopenAsked).toBool()) {
        editor->setProperty(ReopenAsked, true);
        // Nothing opens once the program is closing: the editor went with
        // the windows at the stop, and its record is stored.
        connect(editor, &QObject::destroyed, this, [this, openAgain] {
            QMetaObject::invokeMethod(
                this,
                [this, openAgain] {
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
    window->installEventFilter(this);
    if (QMdiArea *area = documentArea()) {
        QMdiSubWindow *subWindow = area->addSubWindow(window);
        subWindow->installEventFilter(this);
    }
    window->showMaximized();
    window->setFocus(Qt::OtherFocusReason);
}

void MainFormController::addDocumentWindow(QWidget *window)
{
    window->setAttribute(Qt::WA_DeleteOnClose);
    addWindow(window);
}

// Tabs that exist at most once.

void MainFormController::showSettingsForm()
{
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

template<typename Tab>
void MainFormController::showFolderTab(QPointer<Tab> &tab,
                                       void (MainFormController::*loadQuery)(const QString &),
                                       void (MainFormController::*reload)())
{
    if (!focusOpenTab(tab)) {
        auto *form = new Tab(m_mainWindow);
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
    if (focusOpenTab(m_crMode) || !m_core)
        return;
    m_crMode = new CrMode(m_core->serviceState(), m_mainWindow);
    connect(m_crMode, &CrMode::barcodeScanned, m_core, &TessarinCore::barcodeScanned);
    connect(this, &MainFormController::serviceMessage, m_crMode, &CrMode::serviceMessage);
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
    connect(m_actsForm, &ShowActs::needShowFmarks, this, &MainFormController::needShowActFmarks);
    addWindow(m_actsForm);
}

// Windows made anew for each request.

void MainFormController::showWaybillActs(int waybillId)
{
    auto *form = new WaybillActs(waybillId, m_mainWindow);
    connect(form, &WaybillActs::needResendAct, this, &MainFormController::needResendAct);
    addDocumentWindow(form);
    DbReportGroup::handleEventsApart();
}

void MainFormController::showCreateWaybillForm(int waybillId)
{
    DbWaybillsController waybills;
    // An editor left read-only by a send that the core has since returned
    // to a draft (put off, then refused for what the user must correct)
    // shows a waybill that no longer waits to go: the draft opens anew.
    const auto *open = qobject_cast<DocumentEditor *>(m_waybillEditors.value(waybillId).data());
    if (open && open->isReadOnly() && !isHeld(open) && !isBeingPosted(true, waybillId)
        && waybills.loadWaybill(waybillId).utmState == UtmStoredItem::UtmDraft)
        forgetDocument(true, waybillId);
    if (focusOpenEditor(m_waybillEditors.value(waybillId),
                        [this, waybillId] { showCreateWaybillForm(waybillId); }))
        return;
    WaybillItem waybill = waybills.loadWaybill(waybillId);
    auto *form = new CreateWaybillForm(&waybill, m_mainWindow);
    m_waybillEditors.insert(waybillId, form);
    connect(form, &CreateWaybillForm::needSendWaybill, this, &MainFormController::needSendWaybill);
    connect(form, &CreateWaybillForm::needSaveWaybill, this, &MainFormController::needSaveWaybill);
    connect(this, &MainFormController::keepEditsAtStop, form, &DocumentEditor::keepEditsAtStop);
    addDocumentWindow(form);
}

template<typename Editor>
void MainFormController::showActEditor(int actId)
{
    if (focusOpenEditor(m_actEditors.value(actId), [this, actId] { showActEditor<Editor>(actId); }))
        return;
    DbActsController acts;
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

void MainFormController::needShowWaybillMarks(uint positionId)
{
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
    if (refusal.isEmpty())
        return;
    const QString text = notDone + QStringLiteral(".\r\n") + refusal;
    qWarning().noquote() << text;
    emit serviceMessage(ServiceMessage::coreModalMessage(text));
}

// The UTM folders.

UtmController *MainFormController::utm() const
{
    return m_core ? m_core->utmController() : nullptr;
}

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
    whenUtmFree(key, then, [this, list, &items, tab] {
        RequestScope scope(this);
        UtmController *controller = utm();
        // A tab closed while its listing waited wants none.
        if (!controller || !tab)
            return;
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
    whenUtmFree(key, QString(), [this, url, tab] {
        RequestScope scope(this);
        UtmController *controller = utm();
        if (!controller)
            return;
        bool read = false;
        const QStringList lines = controller->getResponseItem(url, &read);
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
    loadQueryText(QStringLiteral("документ входящих сообщений"), url, m_inboxQueriesForm);
}

void MainFormController::needLoadOutboxQuery(const QString &url)
{
    loadQueryText(QStringLiteral("документ исходящих сообщений"), url, m_outboxQueriesForm);
}

void MainFormController::needDelete(const QString &url)
{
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
    const QString name = dialog.paramName();
    const QString value = dialog.paramValue();
    const bool products = dialog.queryProducts();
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
                    if (utm->queryResendWaybill(wbRegId))
                        emit serviceMessage(ServiceMessage::utmModalMessage(
                            QStringLiteral("Запрос на получение накладной отправлен.")));
                });
}

// Waybills.

namespace {

// Question boxes without parent, Yes and No, no default; only Yes goes on.
// Left unanswered at the end of the system's session, a question about the
// user's edits keeps them, any other goes no further.
bool confirmed(const QString &title, const QString &text, bool aboutEdits = false)
{
    DialogSeam::MessageRequest request;
    request.icon = DialogSeam::Question;
    request.title = title;
    request.text = text;
    request.buttons = DialogSeam::StandardButtons(DialogSeam::Yes | DialogSeam::No);
    request.defaultButton = DialogSeam::NoButton;
    if (aboutEdits)
        request.unattendedAnswer = DialogSeam::Yes;
    return DialogSeam::message(request) == DialogSeam::Yes;
}

QString documentKind(bool waybill)
{
    return waybill ? QStringLiteral("Накладная") : QStringLiteral("Акт");
}

QString documentName(bool waybill, const QString &number)
{
    return number.isEmpty() ? documentKind(waybill)
                            : QStringLiteral("%1 № %2").arg(documentKind(waybill), number);
}

QString refusalKey(bool waybill, int id)
{
    return QStringLiteral("%1%2").arg(waybill ? QStringLiteral("w") : QStringLiteral("a")).arg(id);
}

PostingLedger::Kind kindOf(bool waybill)
{
    return waybill ? PostingLedger::Waybill : PostingLedger::Act;
}

// "акта № 5", "накладной № Р-1": whose sending it is.
QString ofDocument(bool waybill, const QString &number)
{
    const QString kind = waybill ? QStringLiteral("накладной") : QStringLiteral("акта");
    return number.isEmpty() ? kind : QStringLiteral("%1 № %2").arg(kind, number);
}

// What the user is told of a document whose sending is not confirmed before
// deciding on it: EGAIS may hold it already, and then `then` follows.
QString unconfirmedSending(bool waybill, const QString &number, const QString &then)
{
    return QStringLiteral("Отправка %1 в УТМ не подтверждена. %2 Если УТМ получил %3, %4.")
        .arg(ofDocument(waybill, number), SentDocuments::unconfirmedReason(),
             waybill ? QStringLiteral("её") : QStringLiteral("его"), then);
}

// Why the document stays, for the user: "%1" is its name.
QString deletionRefusal(TessarinCore::Deletion verdict, bool waybill)
{
    const QString deleted = waybill ? QStringLiteral("удалена") : QStringLiteral("удален");
    switch (verdict) {
    case TessarinCore::BeingPosted:
        return QStringLiteral("%1 отправляется в УТМ и не может быть ") + deleted;
    case TessarinCore::TakenByUtm:
        return (waybill ? QStringLiteral("%1 принята УТМ") : QStringLiteral("%1 принят УТМ"))
            + QStringLiteral(" и не может быть ") + deleted;
    case TessarinCore::AnswerUnstored:
        return QStringLiteral("%1: ответ УТМ ещё не записан в базу, документ не может быть удалён");
    case TessarinCore::WithTheUtm:
        return QStringLiteral("%1 уже в УТМ и не может быть ") + deleted;
    case TessarinCore::WaitingToGo:
        return QStringLiteral("%1 ждёт отправки в УТМ и не может быть ") + deleted;
    case TessarinCore::ActWithTheUtm:
        return QStringLiteral("%1 не может быть удалена: её акт уже в УТМ или отправляется в УТМ");
    default:
        return QStringLiteral("%1 не является черновиком и не может быть ") + deleted;
    }
}

} // namespace

bool MainFormController::isBeingPosted(bool waybill, int id) const
{
    // While the post waits the stored state is still the draft's.
    return m_core && m_core->isBeingPosted(kindOf(waybill), quint32(id));
}

bool MainFormController::isFinal(bool waybill, int id, int storedUtmState, const QString &number)
{
    // Another editor of the same document may have sent it meanwhile: this
    // one's copy is older than what EGAIS gets and must not replace it.
    const bool sending = isBeingPosted(waybill, id);
    if (!sending && !SentDocuments::isFinal(storedUtmState))
        return false;
    qWarning().noquote()
        << QStringLiteral("%1 с ID %2 уже в УТМ или ждёт отправки (состояние %3%4): не сохраняется")
               .arg(documentKind(waybill))
               .arg(id)
               .arg(storedUtmState)
               .arg(sending ? QStringLiteral(", отправляется") : QString());
    const QString told = refusalKey(waybill, id);
    if (!m_refusalsTold.contains(told)) {
        m_refusalsTold.insert(told);
        emit serviceMessage(ServiceMessage::coreModalMessage(
            QStringLiteral("%1 уже %2 в УТМ, изменения не сохранены")
                .arg(documentName(waybill, number),
                     waybill ? QStringLiteral("отправлена") : QStringLiteral("отправлен"))));
    }
    return true;
}

bool MainFormController::deletionRefused(bool waybill, int id)
{
    if (!m_core)
        return true;
    const TessarinCore::Deletion verdict = m_core->deletion(kindOf(waybill), quint32(id));
    if (verdict == TessarinCore::Deletable || verdict == TessarinCore::Unconfirmed)
        return false;
    qWarning().noquote() << QStringLiteral("%1 с ID %2 не удаляется (%3)")
                                .arg(documentKind(waybill))
                                .arg(id)
                                .arg(int(verdict));
    if (verdict == TessarinCore::NotFound)
        return true;
    emit serviceMessage(ServiceMessage::coreModalMessage(
        deletionRefusal(verdict, waybill).arg(documentName(waybill, numberOf(waybill, id)))));
    return true;
}

QString MainFormController::numberOf(bool waybill, int id)
{
    return StoredDocument::load(kindOf(waybill), quint32(id)).number;
}

bool MainFormController::deletionConfirmed(bool waybill, int id, bool *unconfirmed)
{
    const QString title
        = waybill ? QStringLiteral("Удаление накладной") : QStringLiteral("Удаление акта");
    const QString question
        = waybill ? QStringLiteral("Удалить накладную?") : QStringLiteral("Удалить акт?");
    *unconfirmed = m_core && m_core->isUnconfirmed(kindOf(waybill), quint32(id));
    if (!*unconfirmed)
        return confirmed(title, question);
    const QString then = waybill ? QStringLiteral("в ЕГАИС она останется")
                                 : QStringLiteral("в ЕГАИС он останется");
    return confirmed(title,
                     unconfirmedSending(waybill, numberOf(waybill, id), then)
                         + QStringLiteral("\r\n") + question);
}

void MainFormController::resendUnconfirmed(bool waybill, int id)
{
    RequestScope scope(this);
    if (!m_core)
        return;
    const PostingLedger::Kind kind = kindOf(waybill);
    const QString number = numberOf(waybill, id);
    const QString name = documentName(waybill, number);
    // Judged by the stored row now, and again after the question: a send
    // may have begun or ended while it was open.
    const auto refused = [this, kind, id, name] {
        if (m_core && m_core->isUnconfirmed(kind, quint32(id)))
            return false;
        if (m_core && m_core->isBeingPosted(kind, quint32(id)))
            emit serviceMessage(ServiceMessage::coreModalMessage(
                QStringLiteral("%1 отправляется в УТМ").arg(name)));
        else
            emit serviceMessage(ServiceMessage::coreModalMessage(
                QStringLiteral("%1 не ждёт повторной отправки в УТМ").arg(name)));
        return true;
    };
    const QString then = waybill ? QStringLiteral("ЕГАИС получит её дважды")
                                 : QStringLiteral("ЕГАИС получит его дважды");
    const QString question = unconfirmedSending(waybill, number, then)
        + QStringLiteral("\r\nОтправить ")
        + (waybill ? QStringLiteral("накладную") : QStringLiteral("акт"))
        + QStringLiteral(" повторно?");
    if (refused() || !confirmed(QStringLiteral("Повторная отправка"), question) || refused())
        return;
    if (m_core->requeueUnconfirmed(kind, quint32(id)))
        emit serviceMessage(ServiceMessage::coreModalMessage(
            QStringLiteral("%1 поставлен%2 в очередь на отправку в УТМ")
                .arg(name, waybill ? QStringLiteral("а") : QString())));
    if (waybill)
        reloadWaybillTab();
    else if (m_actsForm)
        m_actsForm->refresh();
}

void MainFormController::needResendAct(quint32 actId)
{
    resendUnconfirmed(false, int(actId));
}

void MainFormController::needResendWaybill(int waybillId)
{
    resendUnconfirmed(true, waybillId);
}

void MainFormController::actStateChanged(quint32 actId)
{
    if (m_actsForm)
        m_actsForm->actStateChanged(actId);
}

void MainFormController::forgetDocument(bool waybill, int id)
{
    m_refusalsTold.remove(refusalKey(waybill, id));
    const QPointer<QWidget> editor = (waybill ? m_waybillEditors : m_actEditors).take(id);
    if (!editor)
        return;
    // Its save on closing, and a reopening asked while it closed, reach
    // nothing now.
    disconnect(editor, nullptr, this, nullptr);
    if (isHeld(editor))
        return;
    if (auto *subWindow = qobject_cast<QMdiSubWindow *>(editor->parentWidget()))
        subWindow->close();
    else
        editor->close();
}

void MainFormController::reloadWaybillTab()
{
    if (m_inboxForm)
        m_inboxForm->waybillsLoaded(nullptr);
}

void MainFormController::needReloadWaybills()
{
    whenUtmFree(QStringLiteral("обновление списка накладных"),
                QStringLiteral("список накладных будет обновлён"), [this] {
                    RequestScope scope(this);
                    const QString refusal = workRefusal();
                    if (m_core)
                        m_core->syncDocuments();
                    reloadWaybillTab();
                    tellRefused(QStringLiteral("Список накладных не обновлён из УТМ"), refusal);
                });
}

bool MainFormController::saveWaybill(const WaybillItem &waybill, bool force)
{
    DbWaybillsController waybills;
    const WaybillItem stored = waybills.loadWaybill(waybill.localId);
    // A waybill deleted meanwhile is left to the database's own refusal.
    if (stored.localId == waybill.localId
        && isFinal(true, waybill.localId, stored.utmState, stored.number))
        return false;
    if (!force
        && !confirmed(QStringLiteral("Сохранение накладной"),
                      QStringLiteral("Сохранить накладную?"), true))
        return false;
    const bool saved = waybills.saveWaybill(waybill);
    reloadWaybillTab();
    return saved;
}

void MainFormController::needSaveWaybill(const WaybillItem &waybill, bool force)
{
    RequestScope scope(this);
    saveWaybill(waybill, force);
}

void MainFormController::needSendWaybill(const WaybillItem &waybill)
{
    RequestScope scope(this);
    // A failed save would send the version stored before it: nothing goes.
    if (!saveWaybill(waybill, true) || !m_core)
        return;
    const QString refusal = workRefusal();
    // It goes only as the window showed it, also when it is put off.
    QList<ProductItem> shown;
    for (const WaybillPositionItem &line : waybill.positions)
        shown << line.product;
    const int state = m_core->sendWaybill(quint32(waybill.localId), &shown);
    // One of the maker's server keeps its server state, and the server is
    // told the outcome; one made here waits for its form B.
    if (state != UtmStoredItem::NotInDatabase
        && !m_core->reportServerWaybillSent(quint32(waybill.localId), state)) {
        DbWaybillsController waybills;
        waybills.setSrvStateById(quint32(waybill.localId), ServerSyncedItem::NotReadyToSend);
    }
    // The list shows the state the send left, so that the waybill is
    // offered for editing only when it is a draft again.
    reloadWaybillTab();
    // Refused, the core has left it to the deferred sending of a session.
    tellRefused(QStringLiteral("Накладная не отправлена в УТМ, поставлена в очередь"), refusal);
}

void MainFormController::needDeleteWaybill(int waybillId)
{
    RequestScope scope(this);
    // Asked again after the question: a send may have begun or ended while
    // it was open.
    bool unconfirmed = false;
    if (deletionRefused(true, waybillId) || !deletionConfirmed(true, waybillId, &unconfirmed)
        || deletionRefused(true, waybillId))
        return;
    // The waybill's acts go with it, and so does what is kept of them.
    QList<int> actsOfWaybill;
    DbActsController().actsOfWaybill(waybillId, actsOfWaybill);
    if (m_core && m_core->deleteDocument(PostingLedger::Waybill, quint32(waybillId), unconfirmed)) {
        forgetDocument(true, waybillId);
        for (const int actId : qAsConst(actsOfWaybill))
            forgetDocument(false, actId);
    }
    reloadWaybillTab();
}

void MainFormController::needCreateReturn(int waybillId)
{
    if (waybillId <= 0)
        return;
    DbWaybillsController waybills;
    const WaybillItem source = waybills.loadWaybill(waybillId);
    const DbWaybillsController::MadeReturn made = waybills.createReturn(source);
    if (made.stockUnread)
        emit serviceMessage(ServiceMessage::coreModalMessage(
            QStringLiteral("Возврат не создан: не удалось прочитать остатки склада (ошибка "
                           "чтения базы данных). Создайте возврат снова")));
    if (made.id <= 0)
        return;
    showCreateWaybillForm(made.id);
    if (auto *form = qobject_cast<CreateWaybillForm *>(m_waybillEditors.value(made.id).data()))
        form->tellMarksUnchecked(made.unchecked);
}

ActItem MainFormController::newWaybillAct(int waybillId, qint32 type, int number)
{
    ActItem act;
    act.localId = -1;
    act.docLocalId = waybillId;
    act.type = type;
    act.actNumber = QString::number(number);
    return act;
}

void MainFormController::insertAndSendAct(ActItem &act)
{
    act.utmState = UtmStoredItem::NotSent;
    DbActsController acts;
    const int id = acts.insertAct(act);
    // The database controller has reported a failed insert.
    if (id <= 0 || !m_core)
        return;
    act.localId = id;
    const QString refusal = workRefusal();
    m_core->sendAct(quint32(id));
    tellRefused(QStringLiteral("Акт %1 не отправлен в УТМ").arg(act.actNumber), refusal);
}

bool MainFormController::waybillChosen(int waybillId)
{
    if (waybillId != -1)
        return true;
    emit serviceMessage(ServiceMessage::coreModalMessage(QStringLiteral("Выберите накладную")));
    return false;
}

void MainFormController::needCommitWaybill(int waybillId, WaybillConfirmAct kind)
{
    RequestScope scope(this);
    if (!waybillChosen(waybillId))
        return;
    const int number = DbActsController().nextActNumber();
    WaybillItem waybill = DbWaybillsController().loadWaybill(waybillId);
    ActItem act = newWaybillAct(waybillId, qint32(kind), number);
    CreateDiffDialog dialog(&waybill, &act);
    if (DialogSeam::exec(&dialog) != QDialog::Accepted)
        return;
    insertAndSendAct(act);
}

void MainFormController::needCreateRepeal(int waybillId)
{
    RequestScope scope(this);
    if (!waybillChosen(waybillId))
        return;
    const int number = DbActsController().nextRepealActNumber();
    WaybillItem waybill = DbWaybillsController().loadWaybill(waybillId);
    ActItem act = newWaybillAct(waybillId, ActItem::RepealRequest, number);
    act.actDate = QDate::currentDate();
    EditRepealDialog dialog(&waybill, number);
    if (DialogSeam::exec(&dialog) != QDialog::Accepted)
        return;
    act.actNumber = dialog.requestNumber();
    insertAndSendAct(act);
}

// Acts.

bool MainFormController::saveAct(const ActItem &act, bool force)
{
    DbActsController acts;
    const ActItem stored = acts.loadAct(act.localId);
    if (stored.localId == act.localId
        && isFinal(false, act.localId, stored.utmState, stored.actNumber))
        return false;
    if (!force
        && !confirmed(QStringLiteral("Сохранение акта"), QStringLiteral("Сохранить акт?"), true))
        return false;
    return acts.saveAct(act);
}

void MainFormController::needSaveAct(const ActItem &act, bool force)
{
    RequestScope scope(this);
    saveAct(act, force);
}

void MainFormController::needSendAct(const ActItem &act)
{
    RequestScope scope(this);
    // A failed save would send the version stored before it: nothing goes.
    if (!saveAct(act, true) || !m_core)
        return;
    const QString refusal = workRefusal();
    m_core->sendAct(quint32(act.localId));
    tellRefused(QStringLiteral("Акт %1 не отправлен в УТМ").arg(act.actNumber), refusal);
}

void MainFormController::needDeleteAct(uint actId)
{
    RequestScope scope(this);
    const int id = int(actId);
    // Judged by the stored row now, not as the list read it.
    bool unconfirmed = false;
    if (deletionRefused(false, id) || !deletionConfirmed(false, id, &unconfirmed)
        || deletionRefused(false, id)) {
        actStateChanged(actId);
        return;
    }
    if (m_core && m_core->deleteDocument(PostingLedger::Act, actId, unconfirmed))
        forgetDocument(false, id);
    if (m_actsForm)
        m_actsForm->refresh();
}

// Stock and excise-mark queries.

void MainFormController::needQueryStore()
{
    whenUtmFree(QStringLiteral("запрос остатков"),
                QStringLiteral("запрос остатков будет отправлен"), [this] {
                    RequestScope scope(this);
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
                    if (utm && utm->queryRestBarcodes(QStringLiteral("ФОРМА2"), formB))
                        emit serviceMessage(ServiceMessage::coreModalMessage(QStringLiteral(
                            "Запрос отправлен. Когда запрос будет обработан в ФСРАР,\r\n"
                            "марки будут автоматически загружены.")));
                    else
                        emit serviceMessage(ServiceMessage::coreModalMessage(
                            QStringLiteral("Ошибка отправки запроса")));
                });
}
