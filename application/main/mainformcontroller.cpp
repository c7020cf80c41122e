#include "main/mainformcontroller.h"

#include "common/dialogseam.h"
#include "core/tessarincore.h"
#include "forms/aboutdlg.h"
#include "main/tessarinmain.h"
#include "settings/settings.h"

MainFormController::MainFormController(QObject *parent)
    : QObject(parent)
    , m_core(new TessarinCore(this))
{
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

void MainFormController::internalAuthDone(bool done)
{
    emit authDone(done);
}

void MainFormController::reqDone() { }

void MainFormController::newsLoaded(const QVariantList &news)
{
    const QList<UserMessageItem> items = UserMessageItem::listFromVariantList(news);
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

// The work windows and the document operations come with the forms they
// serve; until then their requests open and change nothing.

void MainFormController::showSettingsForm() { }
void MainFormController::showInboxForm() { }
void MainFormController::showInboxQueriesForm() { }
void MainFormController::showOutboxQueriesForm() { }
void MainFormController::showWaybillActs(int) { }
void MainFormController::showCrMode() { }
void MainFormController::showStoreForm() { }
void MainFormController::showPersonsEditor() { }
void MainFormController::showProductsEditor() { }
void MainFormController::showCreateWaybillForm(int) { }
void MainFormController::showEditActForm(int) { }
void MainFormController::showEditActWriteOff(int) { }
void MainFormController::showUserMessages() { }
void MainFormController::showActs() { }
void MainFormController::showOrganizationByInnQueryDialog() { }
void MainFormController::showWaybillQueryDialog() { }
void MainFormController::needReloadWaybills() { }
void MainFormController::needReloadInbox() { }
void MainFormController::needReloadOutbox() { }
void MainFormController::needCommitWaybill(int, WaybillConfirmAct) { }
void MainFormController::needCreateReturn(int) { }
void MainFormController::needLoadQuery(const QString &) { }
void MainFormController::needLoadOutboxQuery(const QString &) { }
void MainFormController::needDelete(const QString &) { }
void MainFormController::needQueryStore() { }
void MainFormController::needQueryStoreFmarks(const QString &) { }
void MainFormController::needSendWaybill(const WaybillItem &) { }
void MainFormController::needSaveWaybill(const WaybillItem &, bool) { }
void MainFormController::needDeleteWaybill(int) { }
void MainFormController::needSaveAct(const ActItem &, bool) { }
void MainFormController::needSendAct(const ActItem &) { }
void MainFormController::needDeleteAct(uint) { }
void MainFormController::needCreateRepeal(int) { }
void MainFormController::needShowWaybillMarks(uint) { }
void MainFormController::needShowStoreMarks(const QString &) { }
void MainFormController::needShowActFmarks(uint) { }
