#include "cashregtransport/m115regtransport.h"

#include "db/dbproductscontroller.h"
#include "m115regtransport/vcomwrapper.h"
#include "records/conversions.h"

#include <QDebug>

M115RegTransport::M115RegTransport(const CashboxSettings &settings, QObject *parent)
    : BaseRegTransport(settings, parent)
    , m_wrapper(new VcomWrapper(settings.portName))
{
    connect(m_wrapper, &VcomWrapper::billFromCr, this, &BaseRegTransport::billFromCr);
    connect(m_wrapper, &VcomWrapper::crPipeNeedRestart, this, &BaseRegTransport::needRestart);
    // Raised in the channel's session threads too: a dead channel must
    // reach the user.
    connect(m_wrapper, &VcomWrapper::crError, this, &BaseRegTransport::crError,
            Qt::QueuedConnection);
    // What the cashier is to hear of a cheque the relay passed.
    connect(m_wrapper, &VcomWrapper::crMessage, this, &BaseRegTransport::chequeNotice,
            Qt::QueuedConnection);

    VcomWrapper::Values values;
    values.pipeCheckIntervalMs = settings.pipeCheckInterval();
    values.logTraffic = settings.portLogging();
    values.utmHost = settings.utmHost();
    values.utmPort = settings.utmPort();
    VcomWrapper::setValues(values);
}

M115RegTransport::~M115RegTransport()
{
    // The service silences the transport it drops, but a cheque whose UTM
    // answer comes while the relay ends is no noise of it: it goes on. Its
    // errors, queued, go with the transport; nothing else of the wrapper
    // reaches it.
    blockSignals(false);
    delete m_wrapper;
}

bool M115RegTransport::checkCr()
{
    for (int attempt = 1; attempt <= CheckAttempts; ++attempt) {
        qInfo().noquote() << QStringLiteral("Проверка ККМ, попытка ") + QString::number(attempt);
        if (VcomWrapper::checkPort(cashboxSettings.portName))
            return true;
    }
    return false;
}

bool M115RegTransport::open()
{
    return m_wrapper->init();
}

void M115RegTransport::sendBarcode(const QString &code)
{
    qInfo().noquote() << QStringLiteral("Запрос на отправку штрихкода %1 ККМ").arg(code);
    switch (code.length()) {
    case 13:
        qInfo() << "Определен код EAN-13";
        emit message(
            ServiceMessage::crMessage(QStringLiteral("Отсканирован штрихкод EAN-13 %1").arg(code)));
        m_wrapper->sendEan(code);
        return;
    case 8:
        qInfo() << "Определен код EAN-8";
        emit message(
            ServiceMessage::crMessage(QStringLiteral("Отсканирован штрихкод EAN-8 %1").arg(code)));
        m_wrapper->sendEan(code);
        return;
    case 68:
        sendMark(code);
        return;
    default:
        emit message(ServiceMessage::crMessage(
            QStringLiteral("Штрихкод не распознан. Попробуйте переключить раскладку клавиатуры")));
        qInfo() << "Неизвестный код";
        return;
    }
}

void M115RegTransport::sendMark(const QString &mark)
{
    // A controller of this thread's own: its own database connection.
    DbProductsController products;
    qInfo() << "Определен код PDF-417";
    emit message(
        ServiceMessage::crMessage(QStringLiteral("Отсканирован штрихкод PDF-417 %1").arg(mark)));
    const ProductItem product = products.loadProduct(products.findByPdf417(mark));
    const bool found = product.id >= 1;
    if (!found) {
        qWarning().noquote() << "Товар не найден"
                             << QStringLiteral("Алкокод %1").arg(alcCodeFromPdf417(mark))
                             << QStringLiteral("PDF417 %1").arg(mark);
        emit message(ServiceMessage::crMessage(
            QStringLiteral("Товар не найден. Наименование распечатано не будет.")));
    } else {
        const QString name = ProductItem::displayName(product);
        qInfo().noquote() << "Товар определен" << name;
        emit message(ServiceMessage::crMessage(name));
    }
    currentPdf = mark;
    const bool sold = isBottleSold();
    if (sold) {
        qWarning() << "Товар уже продавался ранее";
        emit message(ServiceMessage::crMessage(QStringLiteral("Товар уже продавался ранее")));
        m_wrapper->showMessageOnCr(QStringLiteral("Товар продавался ранее!"));
        return;
    }
    m_wrapper->sendPdf(mark, sold, found ? product.name : QString(), found ? product.capacity : 0);
}
