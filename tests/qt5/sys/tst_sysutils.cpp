#include "common/commonfunctions.h"
#include "fixtures/recordingcommandrunner.h"
#include "fixtures/recordingsystemclock.h"
#include "sys/screengrabber.h"
#include "sys/systeminfo.h"
#include "sys/sysutils.h"

#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

namespace {

class FakeGrabber : public ScreenGrabber
{
public:
    QImage grabScreen() override { return image; }
    QImage image;
};

class FakeSystemInfo : public SystemInfo
{
public:
    struct Volume
    {
        qint64 freeBytes;
        qint64 totalBytes;
    };
    QStringList drives() override { return driveList; }
    bool diskSpace(const QString &path, qint64 &freeBytes, qint64 &totalBytes) override
    {
        freeBytes = -1;
        if (!volumes.contains(path))
            return false;
        freeBytes = volumes.value(path).freeBytes;
        totalBytes = volumes.value(path).totalBytes;
        return true;
    }
    bool isReadOnlyVolume(const QString &) override { return readOnly; }

    QStringList driveList;
    QMap<QString, Volume> volumes;
    bool readOnly = false;
};

using Action = void (*)();

} // namespace

Q_DECLARE_METATYPE(Action)

class TestSysUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void toBcd_data();
    void toBcd();
    void fromBcd_data();
    void fromBcd();
    void bcdRoundTrip();
    void bcdToBinaryInPlace();

    void chooseTimeZone_data();
    void chooseTimeZone();
    void changeTimeZoneReportsRefusal();
    void setSystemTimeSetsUtcSeconds();
    void uptimeAndBootTime();
    void dateTimeText_data();
    void dateTimeText();

    void actionCommands_data();
    void actionCommands();
    void screenshotSavesPngInItsFolder_data();
    void screenshotSavesPngInItsFolder();
    void screenshotRefusesOtherPlaces_data();
    void screenshotRefusesOtherPlaces();
    void screenshotOfTheRealScreen();

    void disksInfoSizes_data();
    void disksInfoSizes();
    void disksInfoListsDrivesThenExtraPaths();
    void isWritable();

    void crashHandlerExitCodes_data();
    void crashHandlerExitCodes();
    void sigtermEndsWithZero();

private:
    // Installed for the whole run: nothing here may reach the real system.
    RecordingCommandRunner m_runner;
    RecordingSystemClock m_clock;
    FakeGrabber m_grabber;
    FakeSystemInfo m_info;
    QScopedPointer<QTemporaryDir> m_home;
    QByteArray m_savedHome;
};

void TestSysUtils::initTestCase()
{
    CommandRunner::setInstance(&m_runner);
    SystemClock::setInstance(&m_clock);
    ScreenGrabber::setInstance(&m_grabber);
    SystemInfo::setInstance(&m_info);
}

void TestSysUtils::init()
{
    m_runner.clear();
    m_runner.missingPrograms.clear();
    m_clock.times.clear();
    m_clock.offsets.clear();
    m_clock.accept = true;
    m_home.reset(new QTemporaryDir);
    QVERIFY(m_home->isValid());
    m_savedHome = qgetenv("TESSARIN_EGAIS_HOME");
    qputenv("TESSARIN_EGAIS_HOME", m_home->path().toUtf8());
}

void TestSysUtils::cleanup()
{
    qputenv("TESSARIN_EGAIS_HOME", m_savedHome);
    ScreenGrabber::setInstance(&m_grabber);
}

void TestSysUtils::toBcd_data()
{
    QTest::addColumn<quint64>("value");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QByteArray>("bcd");

    QTest::newRow("18 digits") << quint64(1234) << 18 << QByteArray::fromHex("000000000000001234");
    QTest::newRow("zero in 18 digits") << quint64(0) << 18 << QByteArray(9, '\0');
    QTest::newRow("not cut to the digits") << quint64(1234) << 2 << QByteArray::fromHex("1234");
    QTest::newRow("five in four digits") << quint64(5) << 4 << QByteArray::fromHex("0005");
    QTest::newRow("odd digit count") << quint64(12345) << 6 << QByteArray::fromHex("012345");
    QTest::newRow("zero without digits") << quint64(0) << 0 << QByteArray();
    QTest::newRow("largest") << std::numeric_limits<quint64>::max() << 20
                             << QByteArray::fromHex("18446744073709551615");
}

void TestSysUtils::toBcd()
{
    QFETCH(quint64, value);
    QFETCH(int, digits);
    QFETCH(QByteArray, bcd);
    QCOMPARE(SysUtils::toBcd(value, static_cast<quint8>(digits)).toHex(), bcd.toHex());
}

void TestSysUtils::fromBcd_data()
{
    QTest::addColumn<QByteArray>("bcd");
    QTest::addColumn<quint64>("value");

    QTest::newRow("two bytes") << QByteArray::fromHex("1234") << quint64(1234);
    QTest::newRow("one byte") << QByteArray::fromHex("07") << quint64(7);
    QTest::newRow("minutes") << QByteArray::fromHex("59") << quint64(59);
    QTest::newRow("leading zeros") << QByteArray::fromHex("000001") << quint64(1);
    QTest::newRow("empty") << QByteArray() << quint64(0);
    QTest::newRow("half-byte above nine") << QByteArray::fromHex("1f") << quint64(25);
    QTest::newRow("largest") << QByteArray::fromHex("18446744073709551615")
                             << std::numeric_limits<quint64>::max();
}

void TestSysUtils::fromBcd()
{
    QFETCH(QByteArray, bcd);
    QFETCH(quint64, value);
    QCOMPARE(SysUtils::fromBcd(bcd), value);
}

void TestSysUtils::bcdRoundTrip()
{
    // For every length up to 18 digits: all nines, and mixed digits.
    const QByteArray digits("908172635445362718");
    quint64 nines = 0;
    for (int length = 1; length <= 18; ++length) {
        nines = nines * 10 + 9;
        const quint64 mixed = digits.left(length).toULongLong();
        for (quint64 value : {nines, mixed, quint64(length)}) {
            const QByteArray bcd = SysUtils::toBcd(value, 18);
            QCOMPARE(bcd.size(), 9);
            QCOMPARE(SysUtils::fromBcd(bcd), value);
        }
    }
}

void TestSysUtils::bcdToBinaryInPlace()
{
    quint8 bytes[] = {0x59, 0x23, 0x12, 0x31, 0x99};
    SysUtils::bcdToBinary(bytes, 4);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(bytes), 5),
             QByteArray::fromRawData("\x3b\x17\x0c\x1f\x99", 5));
    SysUtils::bcdToBinary(bytes, 0);
    QCOMPARE(bytes[0], quint8(59));
    SysUtils::bcdToBinary(nullptr, 3);
}

void TestSysUtils::chooseTimeZone_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("zone");

    QTest::newRow("Moscow") << 3 << true << QByteArray("UTC+03:00");
    QTest::newRow("zero has a plus") << 0 << true << QByteArray("UTC+00:00");
    QTest::newRow("west") << -5 << true << QByteArray("UTC-05:00");
    QTest::newRow("two digits") << 12 << true << QByteArray("UTC+12:00");
}

void TestSysUtils::chooseTimeZone()
{
    QFETCH(int, offset);
    QFETCH(bool, found);
    QFETCH(QByteArray, zone);
    QByteArray id("left over");
    QCOMPARE(SysUtils::chooseTimeZone(offset, QLocale::Russia, id), found);
    QCOMPARE(id, zone);
}

void TestSysUtils::changeTimeZoneReportsRefusal()
{
    QVERIFY(SysUtils::changeTimeZone(-5, QLocale::Russia));
    QCOMPARE(m_clock.offsets, QList<int>{-5});

    m_clock.accept = false;
    QTest::ignoreMessage(QtCriticalMsg, "TIMEZONE SAVING ERROR");
    QVERIFY(!SysUtils::changeTimeZone(3, QLocale::AnyCountry));
    QCOMPARE(m_clock.offsets, (QList<int>{-5, 3}));

    // No zone at all for the offset.
    QByteArray id("x");
    QTest::ignoreMessage(QtCriticalMsg, "INVALID_OFFCET 20");
    QVERIFY(!SysUtils::chooseTimeZone(20, QLocale::Russia, id));
    QVERIFY(id.isEmpty());
}

void TestSysUtils::setSystemTimeSetsUtcSeconds()
{
    // A Sunday in Moscow (UTC+3): the same instant in UTC, whole seconds.
    const QDateTime local(QDate(2024, 3, 10), QTime(1, 30, 45, 678), Qt::LocalTime);
    SysUtils::setSystemTime(local, false);
    // The same fields taken as UTC.
    SysUtils::setSystemTime(local, true);
    SysUtils::setSystemTime(QDateTime(), false);

    QCOMPARE(m_clock.times.size(), 2);
    QCOMPARE(m_clock.times.at(0), QDateTime(QDate(2024, 3, 9), QTime(22, 30, 45), Qt::UTC));
    QCOMPARE(m_clock.times.at(0).timeSpec(), Qt::UTC);
    QCOMPARE(m_clock.times.at(1), QDateTime(QDate(2024, 3, 10), QTime(1, 30, 45), Qt::UTC));
}

void TestSysUtils::uptimeAndBootTime()
{
    m_clock.uptime = 3600999;
    QCOMPARE(SysUtils::uptimeSeconds(), quint64(3600));
    const QDateTime expected = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const QDateTime boot = SysUtils::bootTime();
    QCOMPARE(boot.timeSpec(), Qt::UTC);
    QVERIFY(qAbs(boot.secsTo(expected)) <= 5);
}

void TestSysUtils::dateTimeText_data()
{
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<QString>("offset");

    const QDate date(2018, 3, 14);
    const QTime time(10, 14, 48, 500);
    QTest::newRow("UTC") << QDateTime(date, time, Qt::UTC) << " +00:00";
    QTest::newRow("Moscow local") << QDateTime(date, time, Qt::LocalTime) << " +03:00";
    QTest::newRow("half hour west")
        << QDateTime(date, time, Qt::OffsetFromUTC, -(4 * 3600 + 1800)) << " -04:30";
    QTest::newRow("India") << QDateTime(date, time, Qt::OffsetFromUTC, 5 * 3600 + 1800)
                           << " +05:30";
}

void TestSysUtils::dateTimeText()
{
    QFETCH(QDateTime, dateTime);
    QFETCH(QString, offset);
    const QDateTime whole(dateTime.date(), QTime(10, 14, 48), Qt::OffsetFromUTC,
                          dateTime.offsetFromUtc());
    QCOMPARE(SysUtils::dateTimeText(dateTime),
             QLocale::system().toString(whole, QLocale::ShortFormat) + offset);
}

void TestSysUtils::actionCommands_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QStringList>("commands");

    const QString systemctl = "/usr/bin/systemctl";
    QTest::newRow("reboot") << Action(SysUtils::reboot) << QStringList()
                            << QStringList{"/usr/bin/systemctl reboot"};
    QTest::newRow("reboot forced when it does not start")
        << Action(SysUtils::reboot) << QStringList{systemctl}
        << QStringList{"/usr/bin/systemctl reboot", "/usr/bin/systemctl reboot --force"};
    QTest::newRow("power off") << Action(SysUtils::shutdown) << QStringList()
                               << QStringList{"/usr/bin/systemctl poweroff"};
    QTest::newRow("power off forced when it does not start")
        << Action(SysUtils::shutdown) << QStringList{systemctl}
        << QStringList{"/usr/bin/systemctl poweroff", "/usr/bin/systemctl poweroff --force"};
    QTest::newRow("monitor on") << Action(SysUtils::monitorOn) << QStringList()
                                << QStringList{"/usr/bin/xset dpms force on"};
    QTest::newRow("monitor off") << Action(SysUtils::monitorOff) << QStringList()
                                 << QStringList{"/usr/bin/xset dpms force off"};
    QTest::newRow("print queue") << Action(SysUtils::cleanPrintSpooler) << QStringList()
                                 << QStringList{"/usr/bin/cancel -a"};
    QTest::newRow("print queue without CUPS")
        << Action(SysUtils::cleanPrintSpooler) << QStringList{"/usr/bin/cancel"}
        << QStringList{"/usr/bin/cancel -a"};
}

void TestSysUtils::actionCommands()
{
    QFETCH(Action, action);
    QFETCH(QStringList, missing);
    QFETCH(QStringList, commands);

    m_runner.missingPrograms = QSet<QString>(missing.cbegin(), missing.cend());
    if (action == Action(SysUtils::cleanPrintSpooler) && !missing.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, "The print queue was not cleaned");
    action();
    QCOMPARE(m_runner.lines(), commands);
    // None of them waits for its program.
    for (const RecordingCommandRunner::Call &call : qAsConst(m_runner.calls))
        QVERIFY(call.detached);
}

void TestSysUtils::screenshotSavesPngInItsFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("saved");

    QTest::newRow("extension added") << "shot"
                                     << "shot.png";
    QTest::newRow("png kept") << "shot.png"
                              << "shot.png";
    QTest::newRow("png anywhere") << "shot.png.bak"
                                  << "shot.png.bak";
    QTest::newRow("other extension gets png") << "shot.jpg"
                                              << "shot.jpg.png";
    QTest::newRow("Cyrillic and blanks")
        << QStringLiteral("касса 1") << QStringLiteral("касса 1.png");
}

void TestSysUtils::screenshotSavesPngInItsFolder()
{
    QFETCH(QString, name);
    QFETCH(QString, saved);

    m_grabber.image = QImage(40, 30, QImage::Format_RGB32);
    m_grabber.image.fill(Qt::red);
    SysUtils::screenshot(name);

    const QString folder = m_home->filePath("screenshots");
    QCOMPARE(SysUtils::screenshotDir(), folder);
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{saved});
    QCOMPARE(QFileInfo(folder).permissions() & PermRwxAll, PermCreatedFolder);
    QImageReader reader(folder + "/" + saved);
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage image = reader.read();
    QCOMPARE(image.size(), QSize(40, 30));
    QCOMPARE(image.pixelColor(5, 5), QColor(Qt::red));
}

void TestSysUtils::screenshotRefusesOtherPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("way up") << "../shot";
    QTest::newRow("sub-folder") << "sub/shot";
    QTest::newRow("absolute") << QDir::tempPath() + "/tessarin-refused-shot";
    QTest::newRow("backslash") << "sub\\shot";
    QTest::newRow("dots") << "..";
    QTest::newRow("dots inside") << "a..png";
    QTest::newRow("point") << ".";
    QTest::newRow("empty") << "";
}

void TestSysUtils::screenshotRefusesOtherPlaces()
{
    QFETCH(QString, name);
    m_grabber.image = QImage(4, 4, QImage::Format_RGB32);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Screenshot refused"));
    SysUtils::screenshot(name);
    QVERIFY(QDir(m_home->path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/tessarin-refused-shot.png"));

    // Nothing to grab: nothing saved, and no failure beyond the log.
    m_grabber.image = QImage();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Screenshot not taken"));
    SysUtils::screenshot("empty-screen");
    QVERIFY(QDir(SysUtils::screenshotDir()).isEmpty());
}

void TestSysUtils::screenshotOfTheRealScreen()
{
    // The offscreen screen of the tests shows what its windows paint: one
    // green window over all of it.
    class GreenWindow : public QRasterWindow
    {
    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter(this).fillRect(QRect(QPoint(), size()), Qt::green);
        }
    };
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    GreenWindow window;
    window.setFlags(Qt::FramelessWindowHint);
    window.setGeometry(screen->geometry());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    ScreenGrabber::setInstance(nullptr);
    SysUtils::screenshot("real");
    const QImage image(SysUtils::screenshotDir() + "/real.png", "PNG");
    QCOMPARE(image.size(), screen->geometry().size() * screen->devicePixelRatio());
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::green));
}

void TestSysUtils::disksInfoSizes_data()
{
    QTest::addColumn<qint64>("freeBytes");
    QTest::addColumn<qint64>("totalBytes");
    QTest::addColumn<QString>("text");

    const qint64 GiB = qint64(1) << 30;
    QTest::newRow("gigabytes") << 37 * GiB << 118 * GiB << "/  37 GB/118 GB";
    QTest::newRow("four GiB in MB") << 3 * GiB << 4 * GiB << "/  3072 MB/4096 MB";
    QTest::newRow("5 GiB is still MB") << 5 * GiB << 5 * GiB + 1 << "/  5120 MB/5 GB";
    QTest::newRow("kilobytes") << qint64(1025) << qint64(1048576) << "/  1 KB/1024 KB";
    QTest::newRow("one MiB and one byte") << qint64(1048577) << qint64(1048577) << "/  1 MB/1 MB";
    QTest::newRow("bytes") << qint64(1024) << qint64(0) << "/  1024 bytes/0 bytes";
}

void TestSysUtils::disksInfoSizes()
{
    QFETCH(qint64, freeBytes);
    QFETCH(qint64, totalBytes);
    QFETCH(QString, text);
    m_info.driveList = QStringList{"/"};
    m_info.volumes = {{"/", {freeBytes, totalBytes}}};
    QCOMPARE(SysUtils::disksInfo({}), text);
}

void TestSysUtils::disksInfoListsDrivesThenExtraPaths()
{
    const qint64 GiB = qint64(1) << 30;
    m_info.driveList = QStringList{"/", "/media/cdrom", "/home"};
    m_info.volumes = {
        {"/", {37 * GiB, 118 * GiB}}, {"/home", {3 * GiB, 4 * GiB}}, {"/srv/data", {2048, 4096}}};
    QCOMPARE(SysUtils::disksInfo({"/srv/data", "/missing"}),
             QStringLiteral("/  37 GB/118 GB; /home  3072 MB/4096 MB; /srv/data  2 KB/4 KB"));

    m_info.driveList.clear();
    QCOMPARE(SysUtils::disksInfo({}), QString());
}

void TestSysUtils::isWritable()
{
    m_info.readOnly = false;
    QVERIFY(SysUtils::isWritable(m_home->path()));
    QVERIFY(!SysUtils::isWritable(m_home->filePath("missing")));
    QVERIFY(!SysUtils::isWritable(QString()));
    m_info.readOnly = true;
    QVERIFY(!SysUtils::isWritable(m_home->path()));
    m_info.readOnly = false;
}

void TestSysUtils::crashHandlerExitCodes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("null pointer") << "segv" << int(SysUtils::ExitSignalSegv);
    QTest::newRow("stack overflow") << "stack" << int(SysUtils::ExitSignalSegv);
    QTest::newRow("abort") << "abort" << int(SysUtils::ExitSignalAbort);
    QTest::newRow("floating point") << "fpe" << int(SysUtils::ExitSignalFpe);
    QTest::newRow("illegal instruction") << "ill" << int(SysUtils::ExitSignalIll);
    QTest::newRow("other signal") << "bus" << int(SysUtils::ExitSignalOther);
    QTest::newRow("out of memory") << "memory" << int(SysUtils::ExitOutOfMemory);
    QTest::newRow("unhandled exception") << "terminate" << int(SysUtils::ExitTerminate);
    QTest::newRow("no failure") << "none" << 42;
}

void TestSysUtils::crashHandlerExitCodes()
{
    QFETCH(QString, mode);
    QFETCH(int, exitCode);
#ifdef TESSARIN_SANITIZED
    // The address sanitizer answers huge allocations and deep stacks itself.
    if (mode == "memory" || mode == "stack")
        QSKIP("handled by the address sanitizer");
#endif

    // Under the address sanitizer, which catches a bad access first and ends
    // the program itself, the fault is left to the helper.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList asanOptions = environment.value(QStringLiteral("ASAN_OPTIONS"))
                                  .split(QLatin1Char(':'), Qt::SkipEmptyParts);
    asanOptions << QStringLiteral("handle_segv=0");
    environment.insert(QStringLiteral("ASAN_OPTIONS"), asanOptions.join(QLatin1Char(':')));

    QProcess helper;
    helper.setProcessEnvironment(environment);
    helper.start(TESSARIN_CRASH_HELPER, {mode});
    QVERIFY(helper.waitForFinished(30000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), exitCode);

    // The same failure without the handlers is a crash: the helper is real.
    if (mode == "segv") {
        QProcess bare;
        bare.setProcessEnvironment(environment);
        bare.start(TESSARIN_CRASH_HELPER, {"unprotected"});
        QVERIFY(bare.waitForFinished(30000));
        QCOMPARE(bare.exitStatus(), QProcess::CrashExit);
    }
}

void TestSysUtils::sigtermEndsWithZero()
{
    QProcess helper;
    helper.start(TESSARIN_CRASH_HELPER, {"wait"});
    QVERIFY(helper.waitForReadyRead(30000));
    QCOMPARE(helper.readAllStandardOutput().trimmed(), QByteArray("ready"));
    helper.terminate();
    QVERIFY(helper.waitForFinished(30000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
}

QTEST_MAIN(TestSysUtils)
#include "tst_sysutils.moc"
