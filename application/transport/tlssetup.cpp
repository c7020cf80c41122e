/*
 * Builds the process-wide TLS defaults from three configured files. apply() resolves the paths,
 * gathers the CA list, the client chain and the private key in local variables, and writes them to
 * the default configuration in one step at the end. A failure along the way is logged and
 * remembered in the result, but does not stop the later steps. The helpers accept both PEM and
 * DER, so the settings need not say which a file holds.
 */
#include "transport/tlssetup.h"

#include "common/commonfunctions.h"
#include "settings/settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QSslKey>

namespace {

// Fails only when the file cannot be opened, leaving content untouched. An empty file succeeds
// with empty content, which callers notice when no certificate or key comes out of it.
bool readTlsFile(const QString &path, const char *what, QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << QStringLiteral("Не удалось открыть файл %1 %2: %3")
                                    .arg(QString::fromUtf8(what), path, file.errorString());
        return false;
    }
    content = file.readAll();
    return true;
}

// A key is tried as PEM and as DER, for each key type that Qt knows.
QSslKey keyFromBytes(const QByteArray &bytes)
{
    const QSsl::KeyAlgorithm algorithms[] = {QSsl::Rsa, QSsl::Ec, QSsl::Dsa};
    const QSsl::EncodingFormat formats[] = {QSsl::Pem, QSsl::Der};
    for (QSsl::EncodingFormat format : formats) {
        // Up to six tries, three as PEM and then three as DER; the first that gives a key wins. No
        // passphrase is passed, so an encrypted key ends as a null one.
        for (QSsl::KeyAlgorithm algorithm : algorithms) {
            const QSslKey key(bytes, algorithm, format, QSsl::PrivateKey);
            if (!key.isNull())
                return key;
        }
    }
    return QSslKey();
}

QList<QSslCertificate> certificatesFromBytes(const QByteArray &bytes)
{
    // A PEM file may hold several certificates, and all are returned in file order. DER is tried
    // only when PEM finds none.
    QList<QSslCertificate> certificates = QSslCertificate::fromData(bytes, QSsl::Pem);
    if (certificates.isEmpty())
        certificates = QSslCertificate::fromData(bytes, QSsl::Der);
    return certificates;
}

// Group or others may read the file: it still works (installed files keep
// working), but the owner should know.
void warnIfKeyReadableByOthers(const QString &path)
{
    const QFileDevice::Permissions permissions = QFile::permissions(path);
    // Mode 0640 or 0604 warns, 0600 does not.
    if (permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        qWarning().noquote()
            << QStringLiteral("Файл закрытого ключа %1 доступен для чтения другим пользователям")
                   .arg(path);
    }
}

} // namespace

QString TlsSetup::resolvePath(const QString &setting)
{
    // Without this early return an empty setting would resolve to the program folder itself, and
    // apply() would take it for a configured file.
    if (setting.isEmpty())
        return QString();
    if (QDir::isAbsolutePath(setting))
        return QDir::cleanPath(setting);
    return QDir::cleanPath(QDir(programDir()).filePath(setting));
}

bool TlsSetup::loadCaCertificates(const QString &path, QList<QSslCertificate> &certificates)
{
    QByteArray bytes;
    if (!readTlsFile(path, "сертификатов УЦ", bytes))
        return false;
    const QList<QSslCertificate> found = certificatesFromBytes(bytes);
    if (found.isEmpty()) {
        qWarning().noquote() << QStringLiteral("В файле %1 нет сертификатов УЦ").arg(path);
        return false;
    }
    // Appends, so the system CAs already in the list stay; on failure the list is left as it was.
    certificates += found;
    return true;
}

bool TlsSetup::apply()
{
    Settings settings;
    const QString caPath = resolvePath(Settings::serverCaFile());
    const QString certPath = resolvePath(Settings::clientCertFile());
    const QString keyPath = resolvePath(Settings::clientKeyFile());
    bool ok = true;

    // Setting the list explicitly turns off Qt's loading of system roots on
    // demand, so the system's CAs go into the list too.
    QList<QSslCertificate> caCertificates = QSslConfiguration::systemCaCertificates();
    if (!caPath.isEmpty())
        ok = loadCaCertificates(caPath, caCertificates) && ok;

    QList<QSslCertificate> chain;
    if (!certPath.isEmpty()) {
        QByteArray bytes;
        if (readTlsFile(certPath, "сертификата клиента", bytes)) {
            chain = certificatesFromBytes(bytes);
            if (chain.isEmpty()) {
                qWarning().noquote()
                    << QStringLiteral("В файле %1 нет сертификата клиента").arg(certPath);
            }
        }
        // An unreadable file and one without certificates both leave the chain empty, so one check
        // covers both.
        ok = ok && !chain.isEmpty();
    }
    QSslKey key;
    if (!keyPath.isEmpty()) {
        QByteArray bytes;
        if (readTlsFile(keyPath, "закрытого ключа", bytes)) {
            warnIfKeyReadableByOthers(keyPath);
            key = keyFromBytes(bytes);
            if (key.isNull()) {
                qWarning().noquote()
                    << QStringLiteral("Файл %1 не содержит закрытого ключа без пароля")
                           .arg(keyPath);
            }
        }
        ok = ok && !key.isNull();
    }
    // True when exactly one of the two is there, whether the other was not configured or failed to
    // load. Neither present is a valid setup without a client certificate; if both were named and
    // both failed, ok is already false.
    if (chain.isEmpty() != key.isNull()) {
        qWarning().noquote() << QStringLiteral(
            "Сертификат клиента и закрытый ключ заданы не вместе: клиентский сертификат не "
            "используется");
        chain.clear();
        key = QSslKey();
        ok = false;
    }

    // Starts from the current default so that options not set here carry over. An empty chain and
    // a null key are written too, which clears any set earlier.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(caCertificates);
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    QSslConfiguration::setDefaultConfiguration(configuration);
    if (!chain.isEmpty()) {
        qInfo().noquote()
            << QStringLiteral("Сертификат клиента: %1").arg(chain.first().subjectDisplayName());
    }
    return ok;
}
