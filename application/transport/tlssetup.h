#ifndef TLSSETUP_H
#define TLSSETUP_H

#include <QList>
#include <QSslCertificate>
#include <QString>

// The TLS identity of the workstation towards the maker's server, put into
// the process-wide default QSslConfiguration, which every connection to that
// server (STOMP and HTTPS) takes as it finds it. Start-up applies it once,
// before the core:
//
//     TlsSetup::apply();
//
// Trusted: the system's CAs plus the file "transport/server_ca_file".
// Presented: "transport/client_cert_file" with "transport/client_key_file".
// Relative paths count from the program folder. Peers stay verified.
class TlsSetup
{
public:
    // Reads a fresh settings view and replaces the CA list, the local
    // certificate and the private key of the default configuration; a
    // setting left empty leaves its part out. Returns false, after a warning
    // in the log, when a named file could not be read or holds nothing
    // usable; what could be read is applied all the same, and a certificate
    // without its key (or the other way round) is not presented at all.
    static bool apply();

    // The file named by a setting: absolute as it is, else under the program
    // folder; empty for an empty setting.
    static QString resolvePath(const QString &setting);

private:
    static bool loadCaCertificates(const QString &path, QList<QSslCertificate> &certificates);
};

#endif // TLSSETUP_H
