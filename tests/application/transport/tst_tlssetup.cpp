#include "transport/tlssetup.h"

#include "fixtures/logcapture.h"
#include "fixtures/testca.h"
#include "fixtures/testhome.h"
#include "settings/settings.h"

#include <QFile>
#include <QSslConfiguration>
#include <QtTest>

class TestTlsSetup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void appliesTheNamedFiles_data();
    void appliesTheNamedFiles();
    void relativePathsCountFromTheProgramFolder();

private:
    QString copyIntoHome(const QString &source, const QString &name,
                         QFileDevice::Permissions permissions);

    TestCa m_ca;
    TestHome m_home;
    QSslConfiguration m_original;
};

void TestTlsSetup::initTestCase()
{
    QVERIFY2(m_ca.create(), qPrintable(m_ca.errorString()));
    QVERIFY(m_home.isValid());
    m_original = QSslConfiguration::defaultConfiguration();
}

void TestTlsSetup::init()
{
    Settings::restoreDefaults();
    QSslConfiguration::setDefaultConfiguration(m_original);
}

void TestTlsSetup::cleanupTestCase()
{
    Settings::restoreDefaults();
    QSslConfiguration::setDefaultConfiguration(m_original);
}

QString TestTlsSetup::copyIntoHome(const QString &source, const QString &name,
                                   QFileDevice::Permissions permissions)
{
    const QString target = m_home.filePath(name);
    QFile::remove(target);
    if (!QFile::copy(source, target) || !QFile::setPermissions(target, permissions))
        return QString();
    return target;
}

void TestTlsSetup::appliesTheNamedFiles_data()
{
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("certFile");
    QTest::addColumn<QString>("keyFile");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("caAdded");
    QTest::addColumn<bool>("identity");
    QTest::addColumn<QStringList>("warnings");

    const QString ca = QStringLiteral("ca.pem");
    const QString cert = QStringLiteral("client.pem");
    const QString key = QStringLiteral("client.key");
    const QString openKey = QStringLiteral("open.key");
    const QString missing = QStringLiteral("missing.pem");

    QTest::newRow("nothing named")
        << QString() << QString() << QString() << true << false << false << QStringList();
    QTest::newRow("all three") << ca << cert << key << true << true << true << QStringList();
    QTest::newRow("CA only") << ca << QString() << QString() << true << true << false
                             << QStringList();
    QTest::newRow("group-readable key still loaded")
        << ca << cert << openKey << true << true << true
        << QStringList{QStringLiteral("open.key доступен для чтения другим")};
    QTest::newRow("missing CA file, identity kept")
        << missing << cert << key << false << false << true
        << QStringList{QStringLiteral("missing.pem")};
    QTest::newRow("certificate without key") << ca << cert << QString() << false << true << false
                                             << QStringList{QStringLiteral("не вместе")};
    QTest::newRow("key without certificate") << ca << QString() << key << false << true << false
                                             << QStringList{QStringLiteral("не вместе")};
    QTest::newRow("certificate file given as key")
        << ca << cert << cert << false << true << false
        << QStringList{QStringLiteral("client.pem не содержит закрытого ключа"),
                       QStringLiteral("не вместе")};
    QTest::newRow("key file given as CA") << key << cert << key << false << false << true
                                          << QStringList{QStringLiteral("нет сертификатов УЦ")};
}

void TestTlsSetup::appliesTheNamedFiles()
{
    QFETCH(QString, caFile);
    QFETCH(QString, certFile);
    QFETCH(QString, keyFile);
    QFETCH(bool, result);
    QFETCH(bool, caAdded);
    QFETCH(bool, identity);
    QFETCH(QStringList, warnings);

    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QVERIFY(!copyIntoHome(m_ca.caFile(), QStringLiteral("ca.pem"), ownerOnly).isEmpty());
    QVERIFY(
        !copyIntoHome(m_ca.clientCertFile(), QStringLiteral("client.pem"), ownerOnly).isEmpty());
    QVERIFY(!copyIntoHome(m_ca.clientKeyFile(), QStringLiteral("client.key"), ownerOnly).isEmpty());
    QVERIFY(!copyIntoHome(m_ca.clientKeyFile(), QStringLiteral("open.key"),
                          ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther)
                 .isEmpty());
    const QByteArray keyBefore = [&] {
        QFile file(m_home.filePath(QStringLiteral("open.key")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    Settings::setServerCaFile(caFile);
    Settings::setClientCertFile(certFile);
    Settings::setClientKeyFile(keyFile);
    LogCapture log;
    QCOMPARE(TlsSetup::apply(), result);

    const QStringList logged = log.warnings();
    QCOMPARE(logged.size(), warnings.size());
    for (int i = 0; i < warnings.size(); ++i)
        QVERIFY2(logged.at(i).contains(warnings.at(i)), qPrintable(logged.at(i)));

    const QSslConfiguration applied = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    const QList<QSslCertificate> cas = applied.caCertificates();
    QCOMPARE(cas.mid(0, system.size()), system);
    QCOMPARE(cas.contains(m_ca.caCertificates().first()), caAdded);
    QCOMPARE(cas.size(), system.size() + (caAdded ? 1 : 0));
    QCOMPARE(applied.localCertificate() == m_ca.clientCertificate(), identity);
    QCOMPARE(applied.privateKey() == m_ca.clientKey(), identity);
    QCOMPARE(applied.localCertificate().isNull(), !identity);
    QCOMPARE(applied.privateKey().isNull(), !identity);
    // Peers stay verified.
    QCOMPARE(applied.peerVerifyMode(), m_original.peerVerifyMode());

    // The key file is only read.
    QFile openKey(m_home.filePath(QStringLiteral("open.key")));
    QVERIFY(openKey.open(QIODevice::ReadOnly));
    QCOMPARE(openKey.readAll(), keyBefore);
    QCOMPARE(openKey.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

void TestTlsSetup::relativePathsCountFromTheProgramFolder()
{
    QCOMPARE(TlsSetup::resolvePath(QString()), QString());
    QCOMPARE(TlsSetup::resolvePath(QStringLiteral("tls/ca.pem")),
             QDir(m_home.path()).filePath(QStringLiteral("tls/ca.pem")));
    QCOMPARE(TlsSetup::resolvePath(QStringLiteral("/etc/ssl/ca.pem")),
             QStringLiteral("/etc/ssl/ca.pem"));

    // A second apply with the settings emptied takes the identity back.
    Settings::setClientCertFile(m_ca.clientCertFile());
    Settings::setClientKeyFile(m_ca.clientKeyFile());
    QVERIFY(TlsSetup::apply());
    QCOMPARE(QSslConfiguration::defaultConfiguration().localCertificate(),
             m_ca.clientCertificate());
    Settings::setClientCertFile(QString());
    Settings::setClientKeyFile(QString());
    QVERIFY(TlsSetup::apply());
    QVERIFY(QSslConfiguration::defaultConfiguration().localCertificate().isNull());
}

QTEST_GUILESS_MAIN(TestTlsSetup)
#include "tst_tlssetup.moc"
