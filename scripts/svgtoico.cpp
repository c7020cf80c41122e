// Makes the program's Windows icon from its drawing: renders the SVG at the
// usual icon sizes and packs the images, as PNG, into one ICO file.
//
//     g++ -std=c++17 -fPIC scripts/svgtoico.cpp -o /tmp/svgtoico \
//         $(pkg-config --cflags --libs Qt5Svg Qt5Gui)
//     QT_QPA_PLATFORM=offscreen /tmp/svgtoico resources/app.svg resources/app.ico

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QVector>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: svgtoico drawing.svg icon.ico\n");
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QVector<int> sizes{16, 24, 32, 48, 64, 256};
    QVector<QByteArray> images;
    for (int size : sizes) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        images << png;
    }

    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    QDataStream stream(&out);
    stream.setByteOrder(QDataStream::LittleEndian);
    // ICONDIR, then one ICONDIRENTRY per image, then the images.
    stream << quint16(0) << quint16(1) << quint16(sizes.size());
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (int i = 0; i < sizes.size(); ++i) {
        const quint8 side = sizes[i] >= 256 ? 0 : quint8(sizes[i]); // 0 means 256
        stream << side << side << quint8(0) << quint8(0) << quint16(1) << quint16(32)
               << quint32(images[i].size()) << offset;
        offset += quint32(images[i].size());
    }
    for (const QByteArray &png : images)
        stream.writeRawData(png.constData(), png.size());
    return stream.status() == QDataStream::Ok ? 0 : 1;
}
