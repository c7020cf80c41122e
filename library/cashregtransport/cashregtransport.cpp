#include "cashregtransport/cashregtransport.h"

#include "cashregtransport/cashregfinder.h"
#include "cashregtransport/m115regtransport.h"
#include "cashregtransport/m130regtransport.h"
#include "cashregtransport/m180regtransport.h"
#include "interfaces/interfaceexception.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <QTimer>

#include <memory>
#include <utility>

CashRegTransport::Waits CashRegTransport::waits;

CashRegTransport::CashRegTransport(const CashboxSettings &settings, bool autosearch)
    : pollTimer(new QTimer(this))
    , settings(settings)
    , autosearch(autosearch)
{
    pollTimer->setSingleShot(false);
    connect(pollTimer, &QTimer::timeout, this, &CashRegTransport::poll);
}

CashRegTransport::~CashRegTransport()
{
    qDebug().noquote() << QStringLiteral("Транспорт ККМ: деструктор");
}

bool CashRegTransport::doStart()
{
    createTransport();
    if (searchCr()) {
        if (openPort())
            qDebug().noquote() << QStringLiteral("Транспорт ККМ запущен");
        else
            qDebug().noquote() << QStringLiteral("Ошибка запуска транспорта ККМ");
    }
    // Started even without a register: the next scan or device event tries
    // again.
    return true;
}

// Every stop and restart of the service (the program's exit, a device
// event, a restart) goes in this order, within waits.stopBoundMs:
// 1. the transport hands no cheque to the core any more, and the calls
//    queued to the service are delivered: a verdict the core sent just
//    before it stopped reaches the transport, and a cheque that waited
//    behind the one it answers is, at the program's stop (stopCheques),
//    answered by the transport (allowed when the UTM holds it, refused
//    otherwise), and at a restart kept for the register's next transport,
//    which hands it on (scans and device events wait for the service's
//    next run, or go with the thread);
// 2. at the program's stop, the cheque still waiting for its verdict gets
//    none from the core (it was handed on as the core stopped taking
//    cheques): the transport answers it the same way; at a restart it goes
//    on to the next transport. The transport writes the pending answer,
//    serves the QR transfer that follows a 1 until it ends or the bound has
//    passed, and settles the frames it holds (a held QR-block request gets
//    the stop block); of what the register says in these passes, only the
//    cheques the core must hear of reach it (hearOnlyCheques);
// 3. the transport goes; the M115's deletion waits for its relay's
//    outstanding exchanges within the same bound.
// The threads controller's stop time-out holds them all.
bool CashRegTransport::doStop()
{
    // A stop or restart delivered in step 1: this stop is doing it.
    if (stopping)
        return false;
    stopping = true;
    if (pollTimer)
        pollTimer->stop();
    if (transport)
        transport->beginStop(chequesStopped);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (transport) {
        hearOnlyCheques();
        if (transport->isOpen()) {
            transport->finishBeforeStop(waits.stopBoundMs);
            transport->close();
        }
        dropTransport();
    }
    portOpened = false;
    stopping = false;
    qDebug().noquote() << QStringLiteral("Транспорт ККМ остановлен");
    return true;
}

void CashRegTransport::hearOnlyCheques()
{
    // The register is heard only where the core must hear of a cheque: one
    // it leaves in the last passes (the core would post it otherwise), and
    // one it posted to the UTM itself through the M115's relay, answered as
    // the relay ends. The rest (its commands to restart or power off the
    // computer, its state queries, messages and errors, a restart asked for
    // now) goes nowhere.
    disconnect(transport, nullptr, this, nullptr);
    connect(transport, &BaseRegTransport::closeBillLeft, this, &CashRegTransport::closeBillLeft);
    connect(transport, &BaseRegTransport::billFromCr, this, &CashRegTransport::billFromCr);
}

void CashRegTransport::dropTransport()
{
    transport->blockSignals(true);
    allowedCheque = transport->allowedCheque();
    // Only a transport that served its register (and took the kept cheque)
    // knows the cheque it waits on.
    if (portOpened) {
        ChequeInHand kept{transport->chequeInHand(), {}, {}};
        if (auto *m130 = qobject_cast<M130RegTransport *>(transport.data()))
            kept.heldFrames = m130->handOver().heldFrames;
        else if (auto *m180 = qobject_cast<M180RegTransport *>(transport.data())) {
            const QByteArray frames = m180->handOverReceived();
            if (!frames.isEmpty())
                kept.heldFrames << frames;
        }
        const RegisterKey key = registerKey(*transport);
        if (kept.isEmpty())
            chequesInHand.remove(key);
        else
            chequesInHand.insert(key, kept);
    }
    verdictOwner = RegisterKey();
    delete transport.data();
    transport.clear();
}

CashRegTransport::RegisterKey CashRegTransport::registerKey(const BaseRegTransport &served)
{
    // The finder names a port by its location, the user perhaps otherwise:
    // the register's number tells it, once known, whatever its port's name.
    const CashboxSettings settings = served.settings();
    quint64 number = 0;
    if (served.registerNumber(&number))
        return RegisterKey(settings.type, QStringLiteral("№%1").arg(number));
    return RegisterKey(settings.type, settings.portName);
}

void CashRegTransport::takeChequeInHand()
{
    lastServed = registerKey(*transport);
    const ChequeInHand own = chequesInHand.take(lastServed);
    // The verdicts come in the order of the cheques: another register's
    // cheque still waiting for its verdict holds this one's back.
    BillIdentity othersAwaited;
    verdictOwner = RegisterKey();
    for (auto it = chequesInHand.cbegin(); it != chequesInHand.cend(); ++it) {
        if (it->verdictToCome()) {
            othersAwaited = it->cheque.awaited;
            verdictOwner = it.key();
            break;
        }
    }
    if (!own.heldFrames.isEmpty()) {
        // Ahead of what the register sent since, and handled with it before
        // the kept cheque goes on.
        if (auto *m130 = qobject_cast<M130RegTransport *>(transport.data())) {
            M130RegTransport::Handover handover = m130->handOver();
            handover.heldFrames = own.heldFrames + handover.heldFrames;
            m130->takeOver(handover);
        } else if (auto *m180 = qobject_cast<M180RegTransport *>(transport.data())) {
            QByteArray frames;
            for (const QByteArray &held : own.heldFrames)
                frames += held;
            m180->takeOverReceived(frames);
        }
    }
    transport->takeChequeInHand(own.cheque, othersAwaited);
    if (!transport->awaitsAnotherRegistersVerdict())
        verdictOwner = RegisterKey();
    for (const Verdict &verdict : own.verdicts)
        transport->closeBill(verdict.answer, verdict.url, verdict.sign);
}

bool CashRegTransport::deferWhileStopping(const std::function<void()> &call)
{
    if (!stopping)
        return false;
    QMetaObject::invokeMethod(this, call, Qt::QueuedConnection);
    return true;
}

void CashRegTransport::notify(const QString &text)
{
    emit message(ServiceMessage::crMessage(text));
}

bool CashRegTransport::createTransport()
{
    switch (settings.type) {
    case CashboxSettings::M_180:
        transport = new M180RegTransport(settings, this);
        break;
    case CashboxSettings::M_130:
        transport = new M130RegTransport(settings, this);
        break;
    case CashboxSettings::M_115:
        transport = new M115RegTransport(settings, this);
        break;
    default:
        return false;
    }
    transport->setAllowedCheque(allowedCheque);
    if (chequesStopped)
        transport->beginStop(true);
    connect(transport, &BaseRegTransport::crError, this, &CashRegTransport::crError);
    connect(transport, &BaseRegTransport::closeBillRequest, this,
            &CashRegTransport::closeBillRequest);
    connect(transport, &BaseRegTransport::closeBillLeft, this, &CashRegTransport::closeBillLeft);
    connect(transport, &BaseRegTransport::message, this, &CashRegTransport::message);
    connect(transport, &BaseRegTransport::chequeNotice, this, &CashRegTransport::chequeNotice);
    connect(transport, &BaseRegTransport::stateQueryFromCr, this,
            &CashRegTransport::stateQueryFromCr);
    connect(transport, &BaseRegTransport::commandRebootFromCr, this,
            &CashRegTransport::commandRebootFromCr);
    connect(transport, &BaseRegTransport::commandShutdownFromCr, this,
            &CashRegTransport::commandShutdownFromCr);
    connect(transport, &BaseRegTransport::billFromCr, this, &CashRegTransport::billFromCr);
    // The restart deletes the transport: it must come once the emitting
    // call has returned.
    connect(transport, &BaseRegTransport::needRestart, this, &AbstractWorker::restart,
            Qt::QueuedConnection);
    return true;
}

bool CashRegTransport::searchCr()
{
    emit crSearchStart();
    if (transport) {
        if (transport->checkCr()) {
            qDebug().noquote() << QStringLiteral("ККМ найдена");
            notify(QStringLiteral("ККМ найдена"));
            settings = transport->settings();
            emit crFound(settings);
            return true;
        }
        dropTransport();
    }

    if (!autosearch) {
        qDebug().noquote() << QStringLiteral("ККМ не найдена на порту %1").arg(settings.portName)
                + QLatin1Char('\n') + QStringLiteral("Автопоиск выключен в настройках");
        notify(QStringLiteral("ККМ не найдена. Автопоиск выключен в настройках"));
        emit crSearchEnd();
        return false;
    }

    qDebug().noquote() << QStringLiteral("ККМ не найдена на порту %1").arg(settings.portName)
            + QLatin1Char('\n') + QStringLiteral("Запуск автопоиска...");
    std::unique_ptr<CashRegFinder> finder(new CashRegFinder);
    connect(this, &CashRegTransport::abortSearch, finder.get(), &CashRegFinder::abort,
            Qt::DirectConnection);
    CashboxSettings found;
    bool result = false;
    if (finder->start(found)) {
        const QString text
            = QStringLiteral("ККМ найдена автопоиском на порту %1").arg(found.portName);
        qDebug().noquote() << text;
        notify(text);
        saveFound(found);
        settings.type = found.type;
        settings.portName = found.portName;
        settings.baudRate = found.baudRate;
        settings.dataBits = found.dataBits;
        settings.parity = found.parity;
        settings.stopBits = found.stopBits;
        settings.flowControl = found.flowControl;
        emit crFound(found);
        result = createTransport();
        if (auto *m180 = qobject_cast<M180RegTransport *>(transport.data())) {
            m180->holdReceived(finder->heldInput());
            m180->setKnownRegisterNumber(finder->m180Number());
        } else if (auto *m130 = qobject_cast<M130RegTransport *>(transport.data()))
            m130->takeOver(finder->m130Handover());
    } else {
        qDebug().noquote() << QStringLiteral("Автопоиск завершен. ККМ не найдена");
        notify(QStringLiteral("Автопоиск завершен. ККМ не найдена"));
    }
    return result;
}

void CashRegTransport::saveFound(const CashboxSettings &found)
{
    // The view reloads the file; the values assigned below are kept until
    // they are saved, whatever another thread reloads meanwhile.
    Settings view;
    Settings::setCrCashtype(found.typeName());
    Settings::setCrPort(found.portName);
    Settings::setCrBaudrate(found.baudRateString());
    Settings::setCrDatabits(found.dataBitsString());
    Settings::setCrParity(found.parityString());
    Settings::setCrStopbits(found.stopBitsString());
    Settings::setCrFlowcontrol(found.flowControlString());
    view.save();
}

bool CashRegTransport::openPort()
{
    if (!transport)
        return false;
    try {
        if (transport->isOpen())
            transport->close();
        if (!transport->open())
            return false;
        transport->reset();
        takeChequeInHand();
        const int interval = transport->pollInterval();
        if (interval > 0 && pollTimer) {
            pollTimer->setInterval(interval);
            pollTimer->start();
        }
    } catch (InterfaceException *e) {
        delete e;
        return false;
    } catch (...) {
        qWarning().noquote() << QStringLiteral("Ошибка открытия порта");
        return false;
    }
    portOpened = true;
    return true;
}

void CashRegTransport::sendBarcode(const QString &code)
{
    if (deferWhileStopping([this, code] { sendBarcode(code); }))
        return;
    dropIfLineLost();
    if (!portOpened) {
        notify(QStringLiteral("Поиск ККМ"));
        // A register silent at start-up left no transport; it may be
        // switched on now.
        if (!transport)
            createTransport();
        if (searchCr())
            openPort();
    }
    if (transport)
        transport->sendBarcode(code);
}

void CashRegTransport::closeBill(uchar answer, const QString &url, const QString &sign)
{
    const Verdict verdict{answer, url, sign};
    // Another register's verdict waits with its cheque for its next
    // transport; this one's cheques waiting behind it go on.
    if (portOpened && transport && transport->awaitsAnotherRegistersVerdict()
        && chequesInHand.contains(verdictOwner)) {
        chequesInHand[verdictOwner].verdicts << verdict;
        verdictOwner = RegisterKey();
        transport->closeBill(answer, url, sign);
        return;
    }
    // The register's transport went (the register did not answer after a
    // restart): the verdict waits with its cheque for the next one.
    if (!portOpened) {
        for (auto it = chequesInHand.begin(); it != chequesInHand.end(); ++it) {
            if (it->verdictToCome()) {
                it->verdicts << verdict;
                return;
            }
        }
        // The copy of an open cheque alone awaits no verdict.
        if (chequesInHand.contains(lastServed) && chequesInHand[lastServed].closeUnderWay()) {
            chequesInHand[lastServed].verdicts << verdict;
            return;
        }
    }
    if (transport)
        transport->closeBill(answer, url, sign);
}

void CashRegTransport::stateResponseToCr(const ServiceState &state)
{
    if (transport)
        transport->stateResponseToCr(state);
}

void CashRegTransport::stopCheques()
{
    chequesStopped = true;
    if (transport)
        transport->beginStop(true);
}

void CashRegTransport::poll()
{
    // The interval runs from the end of one pass to the start of the next.
    if (pollTimer)
        pollTimer->stop();
    if (transport)
        transport->poll();
    if (dropIfLineLost())
        return;
    if (pollTimer)
        pollTimer->start();
}

bool CashRegTransport::dropIfLineLost()
{
    if (!portOpened || !transport || transport->isOpen())
        return false;
    // The register's line hung up (its USB adapter pulled out; the channel
    // has told it): the port is not open any more. The transport goes as at
    // a restart, and the next scan searches for the register, under a new
    // name perhaps.
    if (pollTimer)
        pollTimer->stop();
    const QString portName = transport->settings().portName;
    dropTransport();
    portOpened = false;
    // The cashier learns it in the window, as the service's other events.
    const QString text = QStringLiteral("Связь с ККМ потеряна: порт %1 отключён").arg(portName);
    qWarning().noquote() << text;
    notify(text);
    return true;
}

void CashRegTransport::devEvent(const DevEvent &event)
{
    if (event.kind != CashboxSettings::M_115)
        return;
    if (deferWhileStopping([this, event] { devEvent(event); }))
        return;
    switch (event.type) {
    case DevEvent::Connected:
        qDebug().noquote() << QStringLiteral("Подключена ККМ М115/185");
        emit abortSearch();
        ignoreDisconnect = false;
        settings.type = CashboxSettings::M_115;
        settings.portName = event.port;
        QThread::msleep(ulong(qMax(0, waits.connectSettleMs)));
        restart();
        return;
    case DevEvent::Disconnected:
        if (ignoreDisconnect) {
            ignoreDisconnect = false;
            return;
        }
        qDebug().noquote() << QStringLiteral("Отключена ККМ М115/185");
        if (transport && transport->isOpen())
            stop();
        return;
    default:
        return;
    }
}
