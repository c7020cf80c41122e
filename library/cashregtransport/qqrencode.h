#ifndef QQRENCODE_H
#define QQRENCODE_H

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>

class QPainter;
class QQREncodePrivate;

// A text as a QR Code symbol (by libqrencode), drawn as a monochrome image,
// an SVG file or on any paint device. One pixel a module, with a quiet zone
// of `margin` modules around the symbol.
//
// Encoding fails (false) for an empty text or one that does not fit; the
// symbol encoded before stays.
class QQREncode
{
    Q_GADGET

public:
    // Fixed type: a caller may pass a number that names no level.
    enum ErrorCorrectionLevel : int { LOW = 0, MEDIUM = 1, QUARTILE = 2, HIGH = 3 };
    Q_ENUM(ErrorCorrectionLevel)

    QQREncode();
    ~QQREncode();
    QQREncode(const QQREncode &) = delete;
    QQREncode &operator=(const QQREncode &) = delete;

    // Values out of range (level 0..3, version 1..40, margin 0 and up) are
    // ignored.
    void setLevel(ErrorCorrectionLevel level);
    ErrorCorrectionLevel level() const;
    // The smallest version to use; a text that needs more gets a larger one.
    void setVersion(int version);
    int version() const;
    void setMargin(int margin);
    int margin() const;
    void setMicroQr(bool micro);
    bool isMicroQr() const;
    void setBackgroundColor(const QColor &color);
    void setForegroundColor(const QColor &color);

    // The text as UTF-8, in 8-bit mode.
    bool encode(const QString &text, bool caseSensitive = true);
    // The bytes as they are (Shift-JIS), in Kanji mode.
    bool encodeKanji(const QByteArray &bytes, bool caseSensitive = true);
    bool encodeData(const QByteArray &bytes);

    // Size 0: one pixel a module; above 0: scaled to size x size pixels.
    // Throws std::invalid_argument for a negative size and std::logic_error
    // when nothing has been encoded.
    QImage toImage(int size = 0) const;
    // False for a negative size and without a symbol, a file name or a
    // writable file.
    bool toSvg(const QString &fileName, int size) const;
    void paint(QPainter &painter) const;

private:
    QQREncodePrivate *d;
};

#endif // QQRENCODE_H
