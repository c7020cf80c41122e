/*
 * Answers questions about mounted volumes through QStorageInfo and keeps the reader that
 * instance() hands out. A reader made with another root does not change the volume functions here,
 * which ask the running system.
 */
#include "sys/systeminfo.h"

#include <QStorageInfo>

#include <atomic>

namespace {

std::atomic<SystemInfo *> currentInfo{nullptr};

} // namespace

SystemInfo::SystemInfo(const QString &root)
    : m_root(root)
{
}

SystemInfo::~SystemInfo()
{
    SystemInfo *self = this;
    // Takes the reader out of use as it dies, unless another has been set since.
    currentInfo.compare_exchange_strong(self, nullptr);
}

QStringList SystemInfo::drives()
{
    QStringList roots;
    const QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo &volume : volumes) {
        // A root path that is listed more than once is kept once, in the order of its first
        // appearance.
        if (volume.isValid() && volume.isReady() && !roots.contains(volume.rootPath()))
            roots.append(volume.rootPath());
    }
    return roots;
}

bool SystemInfo::diskSpace(const QString &path, qint64 &freeBytes, qint64 &totalBytes)
{
    // On failure freeBytes is left at -1 while totalBytes keeps the caller's value, so go by the
    // result and not by the numbers.
    freeBytes = -1;
    if (path.isEmpty())
        return false;
    const QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady())
        return false;
    freeBytes = storage.bytesAvailable();
    totalBytes = storage.bytesTotal();
    return true;
}

bool SystemInfo::isReadOnlyVolume(const QString &folder)
{
    const QStorageInfo storage(folder);
    return storage.isValid() && storage.isReadOnly();
}

SystemInfo *SystemInfo::instance()
{
    static SystemInfo systemInfo;
    SystemInfo *info = currentInfo.load();
    return info ? info : &systemInfo;
}

void SystemInfo::setInstance(SystemInfo *info)
{
    currentInfo.store(info);
}
