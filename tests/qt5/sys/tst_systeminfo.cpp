#include "sys/systeminfo.h"

#include <QTemporaryDir>
#include <QtTest>

class TestSystemInfo : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void memory_data();
    void memory();
    void networkTrafficLeavesLoopbackOut();
    void cpuTemperature_data();
    void cpuTemperature();
    void missingSourcesGiveNothing();
    void diskSpaceOfRealFolders();
    void runningSystem();

private:
    void write(const QString &path, const QByteArray &content);

    QScopedPointer<QTemporaryDir> m_root;
};

void TestSystemInfo::init()
{
    m_root.reset(new QTemporaryDir);
    QVERIFY(m_root->isValid());
}

void TestSystemInfo::write(const QString &path, const QByteArray &content)
{
    const QString full = m_root->filePath(path);
    QVERIFY(QDir().mkpath(QFileInfo(full).path()));
    QFile file(full);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void TestSystemInfo::memory_data()
{
    QTest::addColumn<QByteArray>("meminfo");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<quint64>("available");

    QTest::newRow("with the kernel's estimate")
        << QByteArray("MemTotal:       16318256 kB\n"
                      "MemFree:         1000000 kB\n"
                      "MemAvailable:    8000000 kB\n"
                      "Buffers:          200000 kB\n"
                      "Cached:          3000000 kB\n")
        << quint64(16318256) * 1024 << quint64(8000000) * 1024;
    QTest::newRow("old kernel") << QByteArray("MemTotal: 2048 kB\nMemFree: 100 kB\n"
                                              "Buffers: 20 kB\nCached: 300 kB\nbroken line\n")
                                << quint64(2048 * 1024) << quint64(420 * 1024);
}

void TestSystemInfo::memory()
{
    QFETCH(QByteArray, meminfo);
    QFETCH(quint64, total);
    QFETCH(quint64, available);
    write("proc/meminfo", meminfo);
    SystemInfo info(m_root->path());
    QCOMPARE(info.totalMemory(), total);
    QCOMPARE(info.availableMemory(), available);
}

void TestSystemInfo::networkTrafficLeavesLoopbackOut()
{
    write("proc/net/dev",
          "Inter-|   Receive                                                |  Transmit\n"
          " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
          "errs drop fifo colls carrier compressed\n"
          "    lo: 5000000    4000    0    0    0     0          0         0  5000000    4000    "
          "0    0    0     0       0          0\n"
          "  eth0: 123456789  90000    0    0    0     0          0         0 98765432  80000    "
          "0    0    0     0       0          0\n"
          "wlan0:1000 10 0 0 0 0 0 0 2000 20 0 0 0 0 0 0\n"
          "  lo2: 7 1 0 0 0 0 0 0 7 1 0 0 0 0 0 0\n"
          " bad: x y\n");
    write("sys/class/net/lo/type", "772\n");
    write("sys/class/net/eth0/type", "1\n");
    // A loopback known by its type only.
    write("sys/class/net/lo2/type", "772\n");

    SystemInfo info(m_root->path());
    quint64 received = 1;
    quint64 sent = 1;
    QVERIFY(info.networkTraffic(received, sent));
    QCOMPARE(received, quint64(123456789 + 1000));
    QCOMPARE(sent, quint64(98765432 + 2000));
}

void TestSystemInfo::cpuTemperature_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("degrees");

    QTest::newRow("processor zone wins")
        << QStringList{"sys/class/thermal/thermal_zone0/type=acpitz",
                       "sys/class/thermal/thermal_zone0/temp=45000",
                       "sys/class/thermal/thermal_zone1/type=x86_pkg_temp",
                       "sys/class/thermal/thermal_zone1/temp=61500"}
        << 62;
    QTest::newRow("hardware monitor of the processor") << QStringList{
        "sys/class/thermal/thermal_zone0/type=acpitz", "sys/class/thermal/thermal_zone0/temp=45000",
        "sys/class/hwmon/hwmon3/name=coretemp",
        "sys/class/hwmon/hwmon3/temp1_input=55000"} << 55;
    QTest::newRow("first zone otherwise")
        << QStringList{"sys/class/thermal/thermal_zone0/type=acpitz",
                       "sys/class/thermal/thermal_zone0/temp=47000",
                       "sys/class/thermal/thermal_zone1/type=pch",
                       "sys/class/thermal/thermal_zone1/temp=70000"}
        << 47;
    QTest::newRow("unreadable sensor skipped")
        << QStringList{"sys/class/thermal/thermal_zone0/type=cpu-thermal",
                       "sys/class/thermal/thermal_zone0/temp=",
                       "sys/class/thermal/thermal_zone1/type=cpu-thermal",
                       "sys/class/thermal/thermal_zone1/temp=-5000"}
        << -5;
    QTest::newRow("no sensor") << QStringList() << 0;
}

void TestSystemInfo::cpuTemperature()
{
    QFETCH(QStringList, files);
    QFETCH(int, degrees);
    for (const QString &file : qAsConst(files)) {
        const int equals = file.indexOf('=');
        write(file.left(equals), file.mid(equals + 1).toUtf8() + "\n");
    }
    QCOMPARE(SystemInfo(m_root->path()).cpuTemperature(), long(degrees));
}

void TestSystemInfo::missingSourcesGiveNothing()
{
    SystemInfo info(m_root->filePath("nothing"));
    QCOMPARE(info.totalMemory(), quint64(0));
    QCOMPARE(info.availableMemory(), quint64(0));
    QCOMPARE(info.cpuTemperature(), 0L);
    quint64 received = 11;
    quint64 sent = 22;
    QVERIFY(!info.networkTraffic(received, sent));
    QCOMPARE(received, quint64(11));
    QCOMPARE(sent, quint64(22));
}

void TestSystemInfo::diskSpaceOfRealFolders()
{
    SystemInfo info;
    qint64 freeBytes = 0;
    qint64 totalBytes = 0;
    QVERIFY(info.diskSpace(m_root->path(), freeBytes, totalBytes));
    QVERIFY(totalBytes > 0);
    QVERIFY(freeBytes >= 0 && freeBytes <= totalBytes);
    QVERIFY(!info.isReadOnlyVolume(m_root->path()));

    totalBytes = 77;
    QVERIFY(!info.diskSpace(m_root->filePath("missing/folder"), freeBytes, totalBytes));
    QCOMPARE(freeBytes, qint64(-1));
    QCOMPARE(totalBytes, qint64(77));
}

void TestSystemInfo::runningSystem()
{
    SystemInfo info;
    QVERIFY(info.totalMemory() > 0);
    QVERIFY(info.availableMemory() <= info.totalMemory());
    quint64 received = 0;
    quint64 sent = 0;
    QVERIFY(info.networkTraffic(received, sent));
    QCOMPARE(SystemInfo::instance()->root(), QStringLiteral("/"));
}

QTEST_GUILESS_MAIN(TestSystemInfo)
#include "tst_systeminfo.moc"
