#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QtTest>

// The icons drawn for the main window and the program's own icon: each name
// the windows use loads and draws something at the status bar's 16 × 16.
class TestProgramIcons : public QObject
{
    Q_OBJECT

private slots:
    void iconDrawsAtSixteen_data();
    void iconDrawsAtSixteen();
    void programIconHoldsSeveralSizes();
};

void TestProgramIcons::iconDrawsAtSixteen_data()
{
    QTest::addColumn<QString>("name");

    const char *const names[] = {":/images/cash_terminal",
                                 ":/images/cash_terminal_grey",
                                 ":/images/msg_critical",
                                 ":/images/msg_info",
                                 ":/images/msg_warning",
                                 ":/images/news",
                                 ":/app.ico"};
    for (const char *name : names)
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestProgramIcons::iconDrawsAtSixteen()
{
    QFETCH(QString, name);

    const QIcon icon(name);
    QVERIFY(!icon.isNull());
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        icon.paint(&painter, image.rect());
    }
    int painted = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
    // More than a speck: the drawing fills a good part of its square.
    QVERIFY2(painted > 64, qPrintable(QString::number(painted)));
}

void TestProgramIcons::programIconHoldsSeveralSizes()
{
    QImageReader reader(QStringLiteral(":/app.ico"));
    QVERIFY(reader.canRead());
    QList<int> sides;
    for (int i = 0; i < reader.imageCount(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        sides << reader.read().width();
    }
    QVERIFY2(sides.contains(16) && sides.contains(32) && sides.contains(256),
             qPrintable(QString::number(sides.size())));
}

QTEST_MAIN(TestProgramIcons)
#include "tst_programicons.moc"
