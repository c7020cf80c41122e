/*
 * Checks that each listed icon is in the image resources and has visible content. The data slot
 * makes one row per name, and the test slot loads that image and looks at its size and pixels, so
 * a bad icon fails under its own name.
 */
#include <QImage>
#include <QtTest>

// The icons the working windows name: each loads from the icon bundle.
class TestFormIcons : public QObject
{
    Q_OBJECT

private slots:
    void iconLoads_data();
    void iconLoads();
};

void TestFormIcons::iconLoads_data()
{
    QTest::addColumn<QString>("name");
    const QStringList names{"accept",
                            "acts",
                            "add",
                            "ball_green",
                            "ball_grey",
                            "ball_red",
                            "ball_yellow",
                            "barcode.png",
                            "barcode_query.png",
                            "clock",
                            "create_act",
                            "cross2.png",
                            "delete",
                            "diff",
                            "edit",
                            "refresh",
                            "reject",
                            "repeal",
                            "resend",
                            "return",
                            "sync_blue_green",
                            "sync_blue_warn",
                            "sync_blue_yellow",
                            "sync_green",
                            "sync_red",
                            "sync_white"};
    // Catches a line lost from the list by mistake; a new icon needs this number raised as well.
    QCOMPARE(names.size(), 26);
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << name;
}

void TestFormIcons::iconLoads()
{
    QFETCH(QString, name);

    const QImage image(":/images/" + name);
    // A missing or unreadable image raises no error by itself, it only gives a null QImage.
    QVERIFY(!image.isNull());
    QVERIFY(image.width() >= 16 && image.height() >= 16);
    // Something is drawn: not every pixel is transparent.
    bool drawn = false;
    // Both loops stop at the first pixel with an alpha above 0. An image without an alpha channel
    // passes at once, as its pixels count as opaque.
    for (int y = 0; y < image.height() && !drawn; ++y) {
        for (int x = 0; x < image.width() && !drawn; ++x)
            drawn = qAlpha(image.pixel(x, y)) > 0;
    }
    QVERIFY(drawn);
}

QTEST_MAIN(TestFormIcons)
#include "tst_formicons.moc"
