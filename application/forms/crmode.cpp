#include "forms/crmode.h"
#include "ui_crmode.h"

#include "errors/servicemessage.h"
#include "forms/scannerkeyfilter.h"
#include "records/servicestate.h"

#include <QDebug>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

namespace {

const int StateCheckIntervalMs = 5000;

} // namespace

CrMode::CrMode(ServiceState *state, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::CrMode)
    , m_state(state)
{
    m_timer = new QTimer(this);
    ui->setupUi(this);
    setFocusPolicy(Qt::StrongFocus);
    ui->teLog->setTextInteractionFlags(Qt::NoTextInteraction);
    // A click into the log must not take the scanner's keys from the window.
    ScannerKeyFilter::install(this);
    QScrollBar *bar = ui->teLog->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!m_movingView)
            m_followNewest = value >= bar->maximum();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (m_followNewest)
            showNewest();
    });

    connect(m_timer, &QTimer::timeout, this, &CrMode::stateTimer);
    m_timer->setInterval(StateCheckIntervalMs);
    m_timer->start();
    stateTimer();
}

CrMode::~CrMode()
{
    delete ui;
}

void CrMode::keyPressEvent(QKeyEvent *event)
{
    // Every key is the scanner's: none goes on to the base class.
    event->accept();
    QString code;
    if (!m_scan.takeKey(event->key(), &code))
        return;
    qDebug().noquote() << QStringLiteral("Штрихкод %1").arg(code);
    ui->lbBarcode->setText(code);
    emit barcodeScanned(code);
}

void CrMode::stateTimer()
{
    if (m_state && m_state->isCrFound())
        ui->lbCrState->setText(QStringLiteral("<font color='black'>ККМ онлайн</font>"));
    else
        ui->lbCrState->setText(QStringLiteral("<font color ='red'>ККМ оффлайн</font>"));
}

void CrMode::serviceMessage(const ServiceMessage &message)
{
    if (message.serviceId != ServiceMessage::CashRegisterService)
        return;
    const QString line = QStringLiteral("%1: %2").arg(
        message.msgDate.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")), message.message);
    // As plain text: a message may hold anything the register sent, markup
    // signs included.
    QTextCursor cursor(ui->teLog->document());
    cursor.movePosition(QTextCursor::End);
    if (!ui->teLog->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    // The view follows the newest line, as an append's does, unless the
    // cashier has scrolled up to read an older one.
    if (m_followNewest)
        showNewest();
}

void CrMode::showNewest()
{
    QScrollBar *bar = ui->teLog->verticalScrollBar();
    m_movingView = true;
    bar->setValue(bar->maximum());
    m_movingView = false;
}
