/*
 * Checks QQREncode from its defaults and setters to the finished picture, with two outside
 * programs as judges. qrencode supplies the expected modules and zbarimg reads a saved picture
 * back, so the encoder isn't measured against itself. A typical case builds a fresh object, sets
 * options, calls encode and asks for toImage(0), which gives one pixel per module and keeps
 * coordinates easy to work out. A QR symbol of version v has 17 + 4v modules a side, and the
 * default margin adds 4 light ones at each edge.
 */
#include "cashregtransport/qqrencode.h"
#include "fixtures/qrreference.h"

#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

namespace {

using QrReference::tool;

// Turns a picture into one string per pixel row, '#' where the grey value is below 128 and a blank
// elsewhere. QrReference::modules has to deliver its rows in the same form, as the two lists are
// compared directly.
QList<QByteArray> imageRows(const QImage &image)
{
    QList<QByteArray> rows;
    for (int y = 0; y < image.height(); ++y) {
        QByteArray row;
        for (int x = 0; x < image.width(); ++x)
            row += qGray(image.pixel(x, y)) < 128 ? '#' : ' ';
        rows.append(row);
    }
    return rows;
}

} // namespace

class TestQQREncode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void pictureSize_data();
    void pictureSize();
    void modulesMatchQrencode_data();
    void modulesMatchQrencode();
    void scaledImageDecodesToTheText_data();
    void scaledImageDecodesToTheText();
    void failedEncodingKeepsTheEarlierSymbol();
    void withoutSymbolThereIsNoPicture();
    void ignoredSetterValues();
    void marginZeroStartsTheSymbolAtTheCorner();
    void scalingDoublesEveryPixel();
    void paintUsesTheColours();
    void svgFile();
};

// A failure here makes Qt Test skip the test functions, so a missing tool shows up once with its
// remedy and not as a series of puzzling mismatches.
void TestQQREncode::initTestCase()
{
    QVERIFY2(!tool(QStringLiteral("qrencode")).isEmpty(),
             "qrencode missing: run scripts/install-deps.sh");
    QVERIFY2(!tool(QStringLiteral("zbarimg")).isEmpty(),
             "zbarimg missing: run scripts/install-deps.sh");
}

// The side is 17 + 4 * version + 2 * 4: version 1 gives 21 + 8 = 29 and version 5 gives 37 + 8 =
// 45. In the last row version 1 is only a minimum; the 92 characters don't fit, and the symbol
// grows to version 5.
void TestQQREncode::pictureSize_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("side");
    QTest::newRow("version 1") << 0 << "12345" << 29;
    QTest::newRow("version 5 asked for") << 5 << "12345" << 45;
    QTest::newRow("version 1 asked, the text needs more")
        << 1
        << "https://"
           "check.egais.ru?id=0ba7d4ee-6d0e-4b0b-8a4e-c9bd1c1d5d30&dt=2601261200&cn=030000290346"
        << 45;
}

void TestQQREncode::pictureSize()
{
    QFETCH(int, version);
    QFETCH(QString, text);
    QFETCH(int, side);
    QQREncode qr;
    // Zero in the table leaves the setter uncalled, so the row runs with the default version.
    if (version)
        qr.setVersion(version);
    QVERIFY(qr.encode(text, true));
    const QImage image = qr.toImage(0);
    QCOMPARE(image.size(), QSize(side, side));
    QCOMPARE(image.format(), QImage::Format_Mono);
}

// Each row pairs settings of the class with the qrencode options that ask for the same symbol.
// Level and option must agree: 0 is L, 1 is M, 2 is Q and 3 is H. A new row with a mismatched pair
// would fail even with a correct encoder.
void TestQQREncode::modulesMatchQrencode_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("micro");
    QTest::addColumn<QStringList>("options");
    const QByteArray url
        = "https://check.egais.ru?id=0ba7d4ee-6d0e-4b0b-8a4e-c9bd1c1d5d30&dt=2601261200";
    const QByteArray cyrillic = QStringLiteral("Чек 12 от ООО «Ромашка»").toUtf8();
    QTest::newRow("url") << "text" << url << 0 << false << QStringList{"-l", "L"};
    QTest::newRow("cyrillic") << "text" << cyrillic << 0 << false << QStringList{"-l", "L"};
    QTest::newRow("digits, level H")
        << "text" << QByteArray("1234567890") << 3 << false << QStringList{"-l", "H"};
    QTest::newRow("mixed case, level M")
        << "text" << QByteArray("Mixed Case 42") << 1 << false << QStringList{"-l", "M"};
    // -8 makes qrencode use 8-bit mode throughout, which is what encodeData is held to here;
    // without it qrencode could pack runs of digits more tightly and draw other modules.
    QTest::newRow("data") << "data" << url << 2 << false << QStringList{"-l", "Q", "-8"};
    // 漢字 in Shift-JIS.
    QTest::newRow("kanji") << "kanji" << QByteArray::fromHex("8abf8e9a") << 0 << false
                           << QStringList{"-l", "L", "-k"};
    QTest::newRow("micro") << "text" << QByteArray("12345") << 0 << true
                           << QStringList{"-l", "L", "-M", "-v", "1"};
}

void TestQQREncode::modulesMatchQrencode()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, input);
    QFETCH(int, level);
    QFETCH(bool, micro);
    QFETCH(QStringList, options);
    QQREncode qr;
    qr.setLevel(QQREncode::ErrorCorrectionLevel(level));
    qr.setMicroQr(micro);
    bool encoded = false;
    if (mode == QLatin1String("text"))
        encoded = qr.encode(QString::fromUtf8(input), true);
    else if (mode == QLatin1String("kanji"))
        encoded = qr.encodeKanji(input, true);
    else
        encoded = qr.encodeData(input);
    QVERIFY(encoded);
    // The reference gets the raw bytes, while the text branch above goes through QString and back,
    // so the Cyrillic row also checks that encode() writes UTF-8.
    const QList<QByteArray> expected = QrReference::modules(input, options);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(imageRows(qr.toImage(0)), expected);
}

void TestQQREncode::scaledImageDecodesToTheText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("url")
        << "https://check.egais.ru?id=0ba7d4ee-6d0e-4b0b-8a4e-c9bd1c1d5d30&dt=2601261200";
    QTest::newRow("cyrillic") << "Чек продажи 15 от 26.01.2026, сумма 1 234,50 руб.";
}

void TestQQREncode::scaledImageDecodesToTheText()
{
    QFETCH(QString, text);
    QQREncode qr;
    QVERIFY(qr.encode(text, true));
    const QImage base = qr.toImage(0);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("qr.png"));
    // A whole multiple of the base width turns each module into a block of 4 x 4 pixels, with no
    // uneven module widths to trouble the reader.
    QVERIFY(qr.toImage(base.width() * 4).save(file));

    QProcess zbar;
    // Without -Sbinary zbar takes the Cyrillic bytes for Shift-JIS.
    zbar.start(tool(QStringLiteral("zbarimg")), {"--raw", "-q", "-Sbinary", file});
    QVERIFY(zbar.waitForFinished());
    QCOMPARE(zbar.exitCode(), 0);
    // Compared byte for byte, so a symbology prefix, which --raw suppresses, or a changed
    // character set would fail the case.
    QCOMPARE(zbar.readAllStandardOutput(), text.toUtf8());
}

// Four refusals follow one success, and the picture must stay as it was. 3000 letters are too many
// because the largest symbol, version 40 at level L, holds 2953 bytes.
void TestQQREncode::failedEncodingKeepsTheEarlierSymbol()
{
    QQREncode qr;
    QVERIFY(qr.encode(QStringLiteral("first"), true));
    const QImage first = qr.toImage(0);
    QVERIFY(!qr.encode(QString(), true));
    QVERIFY(!qr.encode(QString(3000, QLatin1Char('x')), true));
    QVERIFY(!qr.encodeData(QByteArray()));
    QVERIFY(!qr.encodeKanji(QByteArray()));
    QCOMPARE(qr.toImage(0), first);
}

void TestQQREncode::withoutSymbolThereIsNoPicture()
{
    QQREncode qr;
    QVERIFY(!qr.encode(QString(3000, QLatin1Char('x')), true));
    // std::invalid_argument derives from std::logic_error, so this catch would take either; the
    // message tells a missing symbol from a bad size. QFAIL is reached only if toImage returns
    // normally.
    try {
        qr.toImage(0);
        QFAIL("an image without a symbol");
    } catch (const std::logic_error &e) {
        QCOMPARE(QByteArray(e.what()), QByteArray("No qr code to convert"));
    }
    QTemporaryDir dir;
    QVERIFY(!qr.toSvg(dir.filePath(QStringLiteral("qr.svg")), 100));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("qr.svg"))));

    QVERIFY(qr.encode(QStringLiteral("x"), true));
    try {
        qr.toImage(-1);
        QFAIL("an image of a negative size");
    } catch (const std::invalid_argument &e) {
        QCOMPARE(QByteArray(e.what()), QByteArray("Invalid size"));
    }
    // The same size gives no file, and no exception.
    QVERIFY(!qr.toSvg(dir.filePath(QStringLiteral("negative.svg")), -1));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("negative.svg"))));
}

// The accepted ranges are 1 to 40 for the version, 0 upwards for the margin and 0 to 3 for the
// level. Values just outside leave the setting alone, and the second half shows that the limits 40
// and 0 themselves are taken.
void TestQQREncode::ignoredSetterValues()
{
    QQREncode qr;
    QCOMPARE(qr.level(), QQREncode::LOW);
    QCOMPARE(qr.version(), 1);
    QCOMPARE(qr.margin(), 4);
    QVERIFY(!qr.isMicroQr());

    qr.setVersion(41);
    qr.setVersion(0);
    qr.setMargin(-1);
    qr.setLevel(QQREncode::ErrorCorrectionLevel(4));
    qr.setLevel(QQREncode::ErrorCorrectionLevel(-1));
    QCOMPARE(qr.version(), 1);
    QCOMPARE(qr.margin(), 4);
    QCOMPARE(qr.level(), QQREncode::LOW);

    qr.setVersion(40);
    qr.setMargin(0);
    qr.setLevel(QQREncode::HIGH);
    qr.setMicroQr(true);
    QCOMPARE(qr.version(), 40);
    QCOMPARE(qr.margin(), 0);
    QCOMPARE(qr.level(), QQREncode::HIGH);
    QVERIFY(qr.isMicroQr());
}

void TestQQREncode::marginZeroStartsTheSymbolAtTheCorner()
{
    QQREncode qr;
    qr.setMargin(0);
    QVERIFY(qr.encode(QStringLiteral("12345"), true));
    const QImage image = qr.toImage(0);
    // Version 1 without its margin is 21 modules wide, so the last column and row have index 20.
    QCOMPARE(image.size(), QSize(21, 21));
    // The finder pattern's dark corners.
    QVERIFY(qGray(image.pixel(0, 0)) < 128);
    QVERIFY(qGray(image.pixel(20, 0)) < 128);
    QVERIFY(qGray(image.pixel(0, 20)) < 128);
    // The light ring inside the finder.
    QVERIFY(qGray(image.pixel(1, 1)) >= 128);
}

void TestQQREncode::scalingDoublesEveryPixel()
{
    QQREncode qr;
    qr.setVersion(5);
    QVERIFY(qr.encode(QStringLiteral("double"), true));
    const QImage base = qr.toImage(0);
    QCOMPARE(base.width(), 45);
    const QImage scaled = qr.toImage(90);
    QCOMPARE(scaled.size(), QSize(90, 90));
    for (int y = 0; y < 90; ++y) {
        // Integer division maps two neighbouring pixels to one module: x = 88 and x = 89 both read
        // column 44, the last of 45.
        for (int x = 0; x < 90; ++x)
            QCOMPARE(scaled.pixel(x, y), base.pixel(x / 2, y / 2));
    }
}

void TestQQREncode::paintUsesTheColours()
{
    QQREncode qr;
    qr.setBackgroundColor(Qt::blue);
    qr.setForegroundColor(Qt::red);
    QVERIFY(qr.encode(QStringLiteral("12345"), true));
    // Larger than the 29 x 29 picture and filled with a third colour, so that painting beyond the
    // picture would show.
    QImage canvas(40, 40, QImage::Format_ARGB32);
    canvas.fill(Qt::green);
    QPainter painter(&canvas);
    qr.paint(painter);
    painter.end();
    QCOMPARE(canvas.pixelColor(0, 0), QColor(Qt::blue)); // quiet zone
    QCOMPARE(canvas.pixelColor(4, 4), QColor(Qt::red)); // finder corner
    // The finder's dark centre covers modules 2 to 4 of the symbol, which the margin of 4 moves to
    // pixels 6 to 8.
    QCOMPARE(canvas.pixelColor(6, 6), QColor(Qt::red)); // finder centre
    QCOMPARE(canvas.pixelColor(28, 28), QColor(Qt::blue));
    // Nothing outside the 29 x 29 picture.
    QCOMPARE(canvas.pixelColor(29, 29), QColor(Qt::green));
    QCOMPARE(canvas.pixelColor(39, 0), QColor(Qt::green));
}

void TestQQREncode::svgFile()
{
    QQREncode qr;
    QTemporaryDir dir;
    QVERIFY(!qr.toSvg(QString(), 100));
    QVERIFY(qr.encode(QStringLiteral("12345"), true));
    // Repeated now that a symbol exists, so the empty file name alone must cause the refusal.
    QVERIFY(!qr.toSvg(QString(), 100));
    QVERIFY(!qr.toSvg(dir.filePath(QStringLiteral("missing/folder/qr.svg")), 100));

    const QString file = dir.filePath(QStringLiteral("qr.svg"));
    QVERIFY(qr.toSvg(file, 100));
    QFile svg(file);
    QVERIFY(svg.open(QIODevice::ReadOnly));
    const QByteArray content = svg.readAll();
    QVERIFY(content.contains("<svg"));
    // 100 units at 72 per inch are 100 / 72 * 25.4 = 35.2778 mm. The other form, a width starting
    // with 100, is accepted as well.
    QVERIFY(content.contains("width=\"35.2778mm\"") || content.contains("width=\"100"));
    // The view box counts modules, 21 + 2 * 4 = 29, whatever size was asked for.
    QVERIFY2(content.contains("viewBox=\"0 0 29 29\""), content.constData());
}

QTEST_GUILESS_MAIN(TestQQREncode)
#include "tst_qqrencode.moc"
