#ifndef SYSTEMINFO_H
#define SYSTEMINFO_H

#include <QString>
#include <QStringList>

// Facts about the workstation: CPU temperature, memory, network traffic and
// disks. Tests put a reader of their own in place, or read a fixture folder.
class SystemInfo
{
public:
    // root: the folder under which the system's information files (/proc,
    // /sys) are found; "/" for the running system.
    explicit SystemInfo(const QString &root = QStringLiteral("/"));
    virtual ~SystemInfo();

    // The CPU temperature in degrees Celsius; 0 when no sensor tells it.
    virtual long cpuTemperature();

    // The physical memory and the part of it available to programs, in
    // bytes; 0 when unknown.
    virtual quint64 totalMemory();
    virtual quint64 availableMemory();

    // The octets received and sent by every network interface but the
    // loopback; false, and the outputs untouched, when unknown.
    virtual bool networkTraffic(quint64 &received, quint64 &sent);

    // The roots of the mounted disks.
    virtual QStringList drives();

    // The free space available to this user and the size of the volume that
    // holds the path; false when it cannot be read.
    virtual bool diskSpace(const QString &path, qint64 &freeBytes, qint64 &totalBytes);

    // Whether the volume that holds the folder is known to be read-only.
    virtual bool isReadOnlyVolume(const QString &folder);

    QString root() const { return m_root; }

    // The reader in use; setInstance(nullptr) restores the one of the running
    // system. The caller keeps the ownership.
    static SystemInfo *instance();
    static void setInstance(SystemInfo *info);

private:
    Q_DISABLE_COPY(SystemInfo)

    QString m_root;
};

#endif // SYSTEMINFO_H
