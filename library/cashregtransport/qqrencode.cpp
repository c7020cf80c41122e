/*
 * Turns text or bytes into a QR symbol through libqrencode and draws it with QPainter. The setters
 * only store values, and the encode methods read them, so level, version and Micro QR must be set
 * before encoding, while margin and colours count at drawing time. The three encode methods hand
 * their result to take(), which owns the single symbol held. toImage() and toSvg() each prepare a
 * surface of side() units and share paint() for the drawing.
 */
#include "cashregtransport/qqrencode.h"

#include <QBrush>
#include <QPainter>
#include <QPen>
#include <QSvgGenerator>

#include <qrencode.h>

#include <cstring>
#include <stdexcept>

class QQREncodePrivate
{
public:
    explicit QQREncodePrivate(QQREncode *owner)
        : owner(owner)
    {
    }
    ~QQREncodePrivate() { QRcode_free(symbol); }

    // Keeps a new symbol; a failed encoding keeps the old one.
    bool take(QRcode *encoded)
    {
        // The check comes before the free: libqrencode returns null on failure, and the old symbol
        // must survive that.
        if (!encoded)
            return false;
        QRcode_free(symbol);
        symbol = encoded;
        return true;
    }
    QRecLevel recLevel() const { return QRecLevel(level); }
    // Modules across with the quiet zone on both sides: a 21-module symbol with margin 4 gives 21
    // + 2 * 4 = 29. 0 without a symbol.
    int side() const { return symbol ? symbol->width + 2 * margin : 0; }

    QQREncode *owner;
    QRcode *symbol = nullptr;
    QQREncode::ErrorCorrectionLevel level = QQREncode::LOW;
    int version = 1;
    int margin = 4;
    bool micro = false;
    QPen pen{QBrush(Qt::black), 0.1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin};
    QBrush background{Qt::white};
    QBrush foreground{Qt::black};
};

QQREncode::QQREncode()
    : d(new QQREncodePrivate(this))
{
}

QQREncode::~QQREncode()
{
    delete d;
}

void QQREncode::setLevel(ErrorCorrectionLevel level)
{
    if (level >= LOW && level <= HIGH)
        d->level = level;
}

QQREncode::ErrorCorrectionLevel QQREncode::level() const
{
    return d->level;
}

void QQREncode::setVersion(int version)
{
    if (version >= 1 && version <= 40)
        d->version = version;
}

int QQREncode::version() const
{
    return d->version;
}

void QQREncode::setMargin(int margin)
{
    if (margin >= 0)
        d->margin = margin;
}

int QQREncode::margin() const
{
    return d->margin;
}

void QQREncode::setMicroQr(bool micro)
{
    d->micro = micro;
}

bool QQREncode::isMicroQr() const
{
    return d->micro;
}

void QQREncode::setBackgroundColor(const QColor &color)
{
    d->background.setColor(color);
}

void QQREncode::setForegroundColor(const QColor &color)
{
    d->foreground.setColor(color);
    // The pen outlines each dark module, so it must follow the brush or the modules would get
    // edges of another colour.
    d->pen.setColor(color);
}

bool QQREncode::encode(const QString &text, bool caseSensitive)
{
    if (text.isEmpty())
        return false;
    // The encoder takes a zero-terminated string, so the text counts up to its first null
    // character.
    const QByteArray utf8 = text.toUtf8();
    auto encoder = d->micro ? QRcode_encodeStringMQR : QRcode_encodeString;
    return d->take(
        encoder(utf8.constData(), d->version, d->recLevel(), QR_MODE_8, caseSensitive ? 1 : 0));
}

bool QQREncode::encodeKanji(const QByteArray &bytes, bool caseSensitive)
{
    if (bytes.isEmpty())
        return false;
    auto encoder = d->micro ? QRcode_encodeStringMQR : QRcode_encodeString;
    return d->take(encoder(bytes.constData(), d->version, d->recLevel(), QR_MODE_KANJI,
                           caseSensitive ? 1 : 0));
}

bool QQREncode::encodeData(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return false;
    auto encoder = d->micro ? QRcode_encodeDataMQR : QRcode_encodeData;
    // The length is passed along, so zero bytes inside the data are encoded too, unlike in the two
    // string methods.
    return d->take(encoder(bytes.size(), reinterpret_cast<const unsigned char *>(bytes.constData()),
                           d->version, d->recLevel()));
}

QImage QQREncode::toImage(int size) const
{
    if (size < 0)
        throw std::invalid_argument("Invalid size");
    if (!d->symbol)
        throw std::logic_error("No qr code to convert");
    const int side = d->side();
    QImage image(side, side, QImage::Format_Mono);
    // fill() writes only the bytes that hold pixels: the fill bytes of each
    // row would keep whatever the allocator left there.
    std::memset(image.bits(), 0, size_t(image.sizeInBytes()));
    image.fill(Qt::white);
    QPainter painter(&image);
    paint(painter);
    painter.end();
    if (size == 0)
        return image;
    // Fast transformation repeats or drops whole pixels and does not blend them, so module edges
    // stay sharp.
    return image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

bool QQREncode::toSvg(const QString &fileName, int size) const
{
    if (fileName.isEmpty() || !d->symbol || size < 0)
        return false;
    const int side = d->side();
    QSvgGenerator generator;
    generator.setFileName(fileName);
    generator.setSize(QSize(size, size));
    // The view box keeps drawing units at one per module whatever the size, so paint() needs no
    // scaling. QRect counts both corners as inside: side 29 gives corners 0 and 28, a width of 29.
    generator.setViewBox(QRect(QPoint(0, 0), QPoint(side - 1, side - 1)));
    QPainter painter;
    // A file that cannot be written must not be reported as written.
    if (!painter.begin(&generator))
        return false;
    paint(painter);
    return painter.end();
}

void QQREncode::paint(QPainter &painter) const
{
    if (!d->symbol)
        return;
    const int width = d->symbol->width;
    const int side = d->side();
    painter.setClipRect(QRect(QPoint(0, 0), QPoint(side - 1, side - 1)), Qt::ReplaceClip);
    painter.setPen(d->pen);
    painter.setBrush(d->foreground);
    painter.fillRect(QRect(0, 0, side, side), d->background);
    // The data holds width * width bytes, row by row and without the margin, so one pointer
    // running through both loops stays in step with i and j.
    const unsigned char *module = d->symbol->data;
    for (int i = 0; i < width; ++i) {
        for (int j = 0; j < width; ++j, ++module) {
            // Only the lowest bit tells dark from light; libqrencode keeps the module's role in
            // the higher bits.
            if (*module & 1)
                painter.drawRect(QRectF(d->margin + j, d->margin + i, 1, 1));
        }
    }
}
