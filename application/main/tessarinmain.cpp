#include "main/tessarinmain.h"
#include "ui_tessarinmain.h"

#include "common/dialogseam.h"
#include "common/richtextresources.h"
#include "db/dbactscontroller.h"
#include "db/dbutils.h"
#include "db/dbwaybillscontroller.h"
#include "errors/commonerror.h"
#include "forms/outsidetext.h"
#include "main/mainformcontroller.h"
#include "main/statusmessagelabel.h"
#include "settings/settings.h"
#include "updates/loadupdatedlg.h"
#include "updates/updatesloader.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMdiArea>
#include <QPixmap>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

#include <utility>

namespace {

// The pause between the first show and the start, so that the window is
// painted before the start keeps the main thread busy.
const int StartDelayMs = 50;
const int StatusIconWidth = 16;

QString programTitle()
{
    return QString::fromUtf8(TessarinMain::ProgramName);
}

} // namespace

TessarinMain::TessarinMain(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::TessarinMain)
    , m_controller(new MainFormController(this))
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/app.ico")));
    m_controller->setMainWindow(this);

    using Mfc = MainFormController;
    connect(m_controller, &Mfc::authDone, this, &TessarinMain::authDone);
    connect(m_controller, &Mfc::serviceMessage, this, &TessarinMain::serviceMessage);
    connect(m_controller, &Mfc::serviceError, this, &TessarinMain::serviceError);
    connect(m_controller, &Mfc::coreStateChanged, this, &TessarinMain::coreStateChanged);
    connect(m_controller, &Mfc::debugWarning, this, &TessarinMain::debugWarning);
    connect(m_controller, &Mfc::lastUserMessage, this, &TessarinMain::updateNews);
    connect(m_controller, &Mfc::needShowDbUpdateError, this, &TessarinMain::showDbUpdateError);

    m_mdiArea = new QMdiArea;
    m_mdiArea->setObjectName(QStringLiteral("mdiArea"));
    m_mdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdiArea->setViewMode(QMdiArea::TabbedView);
    m_mdiArea->setTabsClosable(true);
    setCentralWidget(m_mdiArea);

    setWindowTitle(programTitle());
    createStatusBar();
    ui->menuBar->setEnabled(false);

    // The session manager's request comes inside whatever event loop runs.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this] {
            qInfo() << "Сеанс системы завершается по запросу: программа останавливается";
            stopForSessionEnd();
        });
    }
}

TessarinMain::~TessarinMain()
{
    // Every road of the program has stopped the window by now; one
    // destroyed otherwise is still whole here.
    stop();
    // The controller goes first, while the document area it knows still
    // exists; with everything stopped, its destruction runs no event loop.
    // The work windows go with the window: their records were handed over
    // at the stop.
    delete m_controller.data();
    delete ui;
    // The run this window ended is over.
    if (m_sessionEnded)
        DialogSeam::setUnattended(false);
    CommonError::runOpens();
}

void TessarinMain::beginStop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    // Nothing opens from the window any more: the menus are closed as
    // before the start, their shortcuts with them, and the work windows
    // take no input. The questions of the stop have no parent.
    ui->menuBar->setEnabled(false);
    const QList<QAction *> actions = findChildren<QAction *>();
    for (QAction *action : actions)
        action->setEnabled(false);
    m_mdiArea->setEnabled(false);
    if (m_controller)
        m_controller->beginStop();
}

void TessarinMain::stop()
{
    if (m_stopped)
        return;
    runStop();
}

void TessarinMain::runStop()
{
    m_stopped = true;
    // The quit Qt posts when the last window closes, not yet handled when
    // the program's loop ended, would end the waits of the stop (and its
    // questions) as soon as one begins.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
    // A box held for the end of some work and not yet opened would open in
    // the waits below, after the user has closed the window, and hold them:
    // the log has it.
    CommonError::runEnded();
    beginStop();
    // The editors hand their records over, each question answered while
    // the core starts no exchange; then the core and its workers stop,
    // waited for while the controller and the core are whole: what the
    // wait delivers to them finds them stopping and does nothing. Each
    // step run again takes only what it has left.
    if (m_controller)
        m_controller->stop();
    if (std::exchange(m_stopDone, true))
        return;
    qDebug() << "Программа остановлена";
}

QMdiArea *TessarinMain::mdiArea() const
{
    return m_mdiArea;
}

void TessarinMain::createStatusBar()
{
    const auto label = [this](const char *name) {
        auto *created = new QLabel(this);
        created->setObjectName(QString::fromLatin1(name));
        return created;
    };
    m_lbCashRegister = label("lbCashRegister");
    m_lbSync = label("lbSync");
    m_lbUtm = label("lbUtm");
    m_lbEvents = label("lbEvents");
    // One line, whatever the UTM or the maker's server puts into a message.
    m_lbMessage = new StatusMessageLabel(this);
    m_lbMessage->setObjectName(QStringLiteral("lbMessage"));
    m_pbBusy = new QProgressBar(this);
    m_pbBusy->setObjectName(QStringLiteral("pbBusy"));
    m_pbBusy->setMaximum(1);
    m_pbBusy->setMaximumWidth(100);
    m_pbBusy->setMaximumHeight(16);

    ui->statusBar->addPermanentWidget(m_lbCashRegister, 1);
    ui->statusBar->addPermanentWidget(m_lbSync, 1);
    ui->statusBar->addPermanentWidget(m_lbUtm, 1);
    ui->statusBar->addPermanentWidget(m_lbEvents, 1);
    ui->statusBar->addPermanentWidget(m_lbMessage, 0);
    ui->statusBar->addPermanentWidget(m_pbBusy, 0);

    m_lbCashRegister->setPixmap(QPixmap(QStringLiteral(":/images/cash_terminal_grey")));
    m_lbCashRegister->setFixedWidth(StatusIconWidth);
    m_lbSync->setPixmap(QPixmap(QStringLiteral(":/images/sync_white")));
    m_lbSync->setFixedWidth(StatusIconWidth);
    m_lbUtm->setPixmap(QPixmap(QStringLiteral(":/images/ball_grey")));
    m_lbUtm->setFixedWidth(StatusIconWidth);
    m_lbEvents->setText(QStringLiteral("..."));
}

void TessarinMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_isShown)
        return;
    m_isShown = true;
    QTimer::singleShot(StartDelayMs, this, &TessarinMain::init);
}

void TessarinMain::closeEvent(QCloseEvent *event)
{
    beginStop();
    QMainWindow::closeEvent(event);
    // Ended explicitly: the quit Qt posts when the last window closes is
    // dropped by the next event loop that begins before it is handled, and
    // the program's waits begin such loops all the time. Only while the
    // program's loop runs: an exit outside it would end every later one.
    if (QThread::currentThread()->loopLevel() > 0)
        quitProgram(0);
}

void TessarinMain::quitProgram(int exitCode)
{
    // After the event loop: the stop is running, and an exit now would end
    // the loops of its questions.
    if (m_stopped)
        return;
    DialogSeam::whenNoneOpen(this, [this, exitCode] {
        // The first way out asked keeps its code (an accepted update's).
        if (m_stopped || std::exchange(m_exitAsked, true))
            return;
        beginStop();
        QCoreApplication::exit(exitCode);
    });
}

void TessarinMain::endSession()
{
    // Also in the middle of a stop that waits for its user: the question
    // open then closes as well.
    m_sessionEnded = true;
    DialogSeam::setUnattended(true);
    beginStop();
    QCoreApplication::exit(0);
}

void TessarinMain::stopForSessionEnd()
{
    endSession();
    // Also when the stop is under way below this request, in the loop of
    // one of its questions or while it waits for the workers: the rest of
    // it runs now.
    if (!m_stopDone)
        runStop();
}

void TessarinMain::init()
{
    // Closed before its start came: nothing starts.
    if (m_stopping)
        return;
    if (m_controller)
        m_controller->init();
    ui->tbAllNews->setDefaultAction(ui->aUserMessages);
    // An empty title-bar widget: the strip shows no title bar.
    ui->dockWidget->setTitleBarWidget(new QWidget);
}

void TessarinMain::authDone(bool)
{
    // The run is ending (on a database that could not be opened, or the
    // window was closed during the start): nothing is opened any more.
    if (m_dbFailed || m_stopping)
        return;
    updateWindowTitle();
    ui->menuBar->setEnabled(true);
    // The update checks run for the rest of the run; the loader asks
    // nothing while no update server is set.
    if (!m_updatesLoader) {
        m_updatesLoader = new UpdatesLoader(false);
        m_updatesLoader->setParent(this);
        connect(m_updatesLoader, &UpdatesLoader::updatesLoaded, this, &TessarinMain::updatesLoaded);
        m_updatesLoader->checkUpdate();
    }
    on_aUserMessages_triggered();
    on_aUtmInbox_triggered();
    if (m_controller)
        m_controller->coreState();
}

void TessarinMain::updateWindowTitle()
{
    Settings settings;
    setWindowTitle(QStringLiteral("%1 (КПП:%2/ФСРАР ID:%3)")
                       .arg(programTitle(), Settings::kpp(), Settings::fsrarId()));
}

void TessarinMain::updatesLoaded()
{
    // The question waits for the user: not while an exchange with the UTM
    // runs (the check may end in its wait), which the registers' cheques
    // would wait on with it.
    CommonError::openWhenFree(this, [this] {
        // The run is ending already: no update is offered in the middle of it.
        if (m_stopping)
            return;
        // Accepted only when the installer is downloaded and its path stored;
        // ending the run with the update code hands over to it.
        if (LoadUpdateDlg::offerUpdate(m_updatesLoader, this))
            quitProgram(UpdateExitCode);
    });
}

void TessarinMain::serviceMessage(const ServiceMessage &message)
{
    if (message.isNotice || message.isModal) {
        // A box waits for the user: not while an exchange with the UTM runs.
        const QString title = message.serviceName();
        const QString text = message.message;
        const bool notice = message.isNotice;
        CommonError::openWhenFree(this, [title, text, notice] {
            if (notice)
                DialogSeam::notice(title, text);
            else
                DialogSeam::information(title, text);
        });
        return;
    }
    m_pbBusy->setMaximum(message.isProlonged ? 0 : 1);
    m_lbMessage->setMessage(message.message);
    // Long work runs in the main thread: the text shows meanwhile. Painted
    // at once, not through the event loop: that would hand the messages
    // queued behind this one to the other windows before it.
    showStatusNow();
}

void TessarinMain::showStatusNow()
{
    if (!isVisible())
        return;
    if (m_lbMessage)
        m_lbMessage->repaint();
    if (m_pbBusy)
        m_pbBusy->repaint();
}

void TessarinMain::serviceError(const ServiceError &error)
{
    m_lbMessage->setMessage(error.message);
    // The transports of the maker's server and of the UTM report through
    // the status bar and its tool tips only.
    const bool quiet = error.serviceId == ServiceMessage::ServerService
        || error.serviceId == ServiceMessage::UtmService;
    // The same text again in a row is the same failure, told already.
    // Recorded before anything else runs: the events handled below and the
    // box's own loop may bring it again.
    const bool again = error.message == m_lastError.message;
    m_lastError = error;
    // Another text, raised or not, ends the row of the one raised last.
    if (error.message != m_lastRaised)
        m_lastRaised.clear();
    // Shown at once, without handing the events queued behind it to others.
    showStatusNow();
    if (quiet || again || (!m_lastRaised.isNull() && error.message == m_lastRaised))
        return;
    // The program's loop has ended: what the core or a worker reports now
    // (handed over into a wait of the stop, its questions' loops among them)
    // opens no box, as a held one does not; the log has it.
    if (m_stopped) {
        qInfo().noquote() << QStringLiteral(
                                 "Окно ошибки не открыто, программа завершает работу: %1")
                                 .arg(error.message);
        return;
    }
    m_lastRaised = error.message;
    CommonError::raise(0, error.message, QStringLiteral(__FILE__), __LINE__);
}

void TessarinMain::coreStateChanged(const ServiceState &state)
{
    Settings settings;
    const UtmInfo utm = Settings::lastUtmInfo();
    const bool online = state.isUtmOnline();
    QString utmText;
    if (!online) {
        m_lbUtm->setPixmap(QPixmap(QStringLiteral(":/images/ball_red")));
        // The UTM's own explanation may be a whole page: the log has it.
        utmText = QStringLiteral("УТМ недоступен: %1")
                      .arg(OutsideText::bounded(state.utmError().message));
    } else {
        const bool matching = Settings::isFsrarIdMatchingUtm();
        m_lbUtm->setPixmap(QPixmap(matching ? QStringLiteral(":/images/ball_green")
                                            : QStringLiteral(":/images/ball_yellow")));
        utmText = QStringLiteral("УТМ на связи");
    }
    const QString mismatch = online && utm.fsrarId() != Settings::fsrarId()
        ? QStringLiteral("(несовпадение)")
        : QString();
    m_lbUtm->setToolTip(OutsideText::toolTip(
        QStringLiteral("%1\r\nПоследний запрос: %2\r\nВерсия УТМ: %3.%4\r\nСертификат RSA: %5 %6")
            .arg(utmText,
                 state.utmLastResponseTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
                 utm.version(), utm.buildNumber(), utm.rsaId(), mismatch)));

    const int count = state.utmNewItemsCount();
    if (count > 0)
        m_lbEvents->setText(QStringLiteral("Новых сообщений: %1").arg(count));
    else if (count == 0)
        m_lbEvents->setText(QStringLiteral("Нет событий"));
    else
        m_lbEvents->setText(QStringLiteral("Удалено сообщений: %1 ").arg(-qint64(count)));

    if (state.isStompOnline()) {
        m_lbSync->setPixmap(QPixmap(QStringLiteral(":/images/sync_green")));
        m_lbSync->setToolTip(QStringLiteral("Синхронизация включена"));
    } else {
        m_lbSync->setPixmap(QPixmap(QStringLiteral(":/images/sync_red")));
        m_lbSync->setToolTip(
            OutsideText::toolTip(OutsideText::bounded(state.serverError().message)));
    }

    if (state.isCrFound()) {
        m_lbCashRegister->setPixmap(QPixmap(QStringLiteral(":/images/cash_terminal")));
        m_lbCashRegister->setToolTip(QStringLiteral("ККМ онлайн"));
    } else {
        m_lbCashRegister->setPixmap(QPixmap(QStringLiteral(":/images/cash_terminal_grey")));
        m_lbCashRegister->setToolTip(QStringLiteral("ККМ оффлайн"));
    }
}

void TessarinMain::updateNews(const UserMessageItem &item)
{
    QString icon;
    switch (item.kind()) {
    case 0:
        icon = QStringLiteral(":/images/msg_info");
        break;
    case 1:
        icon = QStringLiteral(":/images/msg_warning");
        break;
    case 2:
        icon = QStringLiteral(":/images/msg_critical");
        break;
    case 3:
        icon = QStringLiteral(":/images/refresh");
        break;
    default:
        break;
    }
    ui->lbNewsIcon->setPixmap(icon.isEmpty() ? QPixmap() : QPixmap(icon));
    // The body comes from the maker's server. Without markup it is shown as
    // written, cut to the bound as the news tab cuts it; its markup is
    // rebuilt, since a label would load every image it names, local files
    // included.
    const QString body = item.body();
    const bool rich = isMarkup(body);
    ui->lbNewsText->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    ui->lbNewsText->setText(rich ? withoutResourceReferences(body) : cutToRichTextLength(body));
}

void TessarinMain::showDbUpdateError()
{
    m_dbFailed = true;
    // The run ends here: the rest of the core's start (its first UTM
    // session among it) begins no exchange that the quit would cut off.
    beginStop();
    // A database refused as it stands was not touched: the user is told
    // what is wrong with it instead.
    const QString refusal = DbUtils::startError();
    if (!refusal.isEmpty()) {
        DialogSeam::critical(QStringLiteral("Ошибка базы данных"),
                             refusal + QStringLiteral(".\r\nБаза данных не изменена."));
    } else {
        DialogSeam::critical(QStringLiteral("Ошибка обновления"),
                             QStringLiteral("Во время обновления произошла ошибка.\r\n"
                                            "Пожалуйста, обратитесь в ООО \"Варента\" \r\n"
                                            "для восстановления базы данных."));
    }
    quitProgram();
}

void TessarinMain::debugWarning(const QStringList &lines)
{
    QString text = QStringLiteral("Включен отладочный режим. Ограничения: ");
    for (const QString &line : lines)
        text += QStringLiteral("\r\n* %1").arg(line);
    CommonError::openWhenFree(
        this, [text] { DialogSeam::warning(QStringLiteral("Отладочный режим"), text); });
}

void TessarinMain::on_aSettings_triggered()
{
    m_controller->showSettingsForm();
}

void TessarinMain::on_aExit_triggered()
{
    close();
}

void TessarinMain::on_aAbout_triggered()
{
    m_controller->showAboutDlg();
}

void TessarinMain::on_aUtmInbox_triggered()
{
    m_controller->showInboxForm();
}

void TessarinMain::on_aUtmInboxQueries_triggered()
{
    m_controller->showInboxQueriesForm();
}

void TessarinMain::on_aRequisitesByInnQuery_triggered()
{
    m_controller->showOrganizationByInnQueryDialog();
}

void TessarinMain::on_aUtmOutboxQueries_triggered()
{
    m_controller->showOutboxQueriesForm();
}

void TessarinMain::on_aCrMode_triggered()
{
    m_controller->showCrMode();
}

void TessarinMain::on_aShowStore_triggered()
{
    m_controller->showStoreForm();
}

void TessarinMain::on_aWaybillQuery_triggered()
{
    m_controller->showWaybillQueryDialog();
}

// The create commands make the new row, then open its editor; a failed
// creation (reported by the database controller) opens nothing, since an
// editor over a missing row would save the user's work nowhere.
void TessarinMain::on_aCreateWaybill_triggered()
{
    DbWaybillsController waybills;
    const int id = waybills.createWaybill(nullptr);
    if (id > 0)
        m_controller->showCreateWaybillForm(id);
}

void TessarinMain::on_aCreateActChargeOn_triggered()
{
    DbActsController acts;
    const int id = acts.createAct(ActItem::ChargeOn);
    if (id > 0)
        m_controller->showEditActForm(id);
}

void TessarinMain::on_aCreateActWriteOff_triggered()
{
    DbActsController acts;
    const int id = acts.createAct(ActItem::WriteOff);
    if (id > 0)
        m_controller->showEditActWriteOff(id);
}

void TessarinMain::on_aPersons_triggered()
{
    m_controller->showPersonsEditor();
}

void TessarinMain::on_aProducts_triggered()
{
    m_controller->showProductsEditor();
}

void TessarinMain::on_aUserMessages_triggered()
{
    m_controller->showUserMessages();
}

void TessarinMain::on_aShowActs_triggered()
{
    m_controller->showActs();
}
