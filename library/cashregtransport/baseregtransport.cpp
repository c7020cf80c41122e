#include "cashregtransport/baseregtransport.h"

#include "cashregtransport/qqrencode.h"
#include "db/dbbillscontroller.h"
#include "settings/settings.h"

#include <QDebug>
#include <QTextCodec>

#include <exception>

BaseRegTransport::BaseRegTransport(const CashboxSettings &settings, QObject *parent)
    : QObject(parent)
    , cashboxSettings(settings)
    , port(new RS232Interface(this))
{
    port->logging = true;
    const Settings view;
    enableSellsByEan = Settings::crEnableSellsByEan();
}

BaseRegTransport::~BaseRegTransport()
{
    // The channel dies with the transport; nothing it says then may reach a
    // half-destroyed owner.
    if (port)
        port->blockSignals(true);
}

bool BaseRegTransport::open()
{
    if (!port)
        return false;
    if (!port->isOpen())
        port->open(&cashboxSettings);
    return port->isOpen();
}

void BaseRegTransport::close()
{
    if (port)
        port->close();
}

bool BaseRegTransport::isOpen()
{
    return port && port->isOpen();
}

bool BaseRegTransport::createQr(const QString &text)
{
    qrImage.reset();
    QQREncode encoder;
    if (!encoder.encode(text, true)) {
        qWarning().noquote()
            << QStringLiteral("Не удалось построить QR-код для текста длиной %1").arg(text.size());
        return false;
    }
    // The renderer throws only without a symbol; this runs in the register's
    // thread, where an exception would end the program.
    QImage image;
    try {
        image = encoder.toImage(0);
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("Не удалось построить QR-код: %1")
                                    .arg(QString::fromLocal8Bit(error.what()));
        return false;
    }
    // The register takes the pixels least significant bit first and prints a
    // set bit dark; the renderer's picture has its light pixels set.
    image = image.convertToFormat(QImage::Format_MonoLSB);
    image.invertPixels();
    qrImage = QSharedPointer<QImage>::create(image);
    return true;
}

QByteArray BaseRegTransport::getQrDump() const
{
    QByteArray dump;
    if (!qrImage || qrImage->isNull())
        return dump;
    const int lineSize = qrImage->bytesPerLine();
    dump.reserve(lineSize * qrImage->height());
    for (int y = 0; y < qrImage->height(); ++y)
        dump.append(reinterpret_cast<const char *>(qrImage->constScanLine(y)), lineSize);
    return dump;
}

bool BaseRegTransport::isPdfInBill()
{
    // A product sold by its EAN alone has no mark: it must not match every
    // other such position.
    if (currentPdf.isEmpty())
        return false;
    for (const BillPositionItem &position : qAsConst(bill.positions)) {
        if (position.pdf == currentPdf)
            return true;
    }
    return false;
}

bool BaseRegTransport::isBottleSold()
{
    // Every stored position without a mark would count for an empty one.
    if (currentPdf.isEmpty())
        return false;
    return DbBillsController().isBottleSold(currentPdf);
}

void BaseRegTransport::reset()
{
    currentEan.clear();
    currentPdf.clear();
    billUrl.clear();
    needEan = false;
    needPdf = false;
    barcodeReady = false;
    closeResult = 0;
    bill.clear();
}

void BaseRegTransport::clearQr()
{
    qrImage.reset();
}

bool BaseRegTransport::removePosition()
{
    for (int i = 0; i < bill.positions.size(); ++i) {
        const BillPositionItem &position = bill.positions.at(i);
        if (position.ean == currentEan && position.pdf == currentPdf) {
            bill.positions.removeAt(i);
            return true;
        }
    }
    return false;
}

QString BaseRegTransport::operationName(quint8 operation)
{
    switch (operation) {
    case BillPositionItem::Sale:
        return QStringLiteral("продажа");
    case BillPositionItem::Return:
        return QStringLiteral("возврат");
    default:
        return QStringLiteral("аннуляция");
    }
}

QByteArray BaseRegTransport::windows1251(const QString &text)
{
    static QTextCodec *const codec = QTextCodec::codecForName("Windows-1251");
    return codec ? codec->fromUnicode(text) : text.toLatin1();
}
