#include "settings/inivalues.h"

#include "common/savefile.h"
#include "settings/inidocument.h"

#include <QAtomicInt>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QScopedPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

// The contents read last, newest first, with their values.
struct Recent
{
    QMutex lock;
    QList<QPair<QByteArray, IniValues>> entries;
};

const int RecentCount = 4;

Recent &recent()
{
    static Recent instance;
    return instance;
}

// A copy of the bytes in the folder (made when `make`), readable by this
// user alone (the file may hold passwords); null, with the reason, when the
// folder cannot take it.
QTemporaryFile *copyIn(const QString &folder, bool make, const QByteArray &content, QString *error)
{
    // A folder not named in full is passed over: an unset temporary folder
    // must not become the root or the current one.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        *error = QStringLiteral("папка не задана");
        return nullptr;
    }
    if (!(make ? QDir().mkpath(folder) : QFileInfo(folder).isDir())) {
        *error = (make ? QStringLiteral("папка %1 не создана") : QStringLiteral("нет папки %1"))
                     .arg(QDir::toNativeSeparators(folder));
        return nullptr;
    }
    QScopedPointer<QTemporaryFile> copy(
        new QTemporaryFile(folder + QLatin1String("/tessarin_egais-XXXXXX.ini")));
    if (!copy->open() || copy->write(content) != content.size() || !flushWhole(*copy)) {
        *error
            = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(folder), copy->errorString());
        return nullptr;
    }
    copy->close();
    return copy.take();
}

} // namespace

bool IniValues::read(const QByteArray &content, IniValues *values, QString *error)
{
    Recent &memo = recent();
    {
        QMutexLocker locker(&memo.lock);
        for (int i = 0; i < memo.entries.size(); ++i) {
            if (memo.entries.at(i).first == content) {
                *values = memo.entries.at(i).second;
                memo.entries.move(i, 0);
                return true;
            }
        }
    }
    IniValues result;
    if (!content.isEmpty()) {
        // In the temporary folder, else in the user's cache folder.
        QString tempError;
        QString cacheError;
        QScopedPointer<QTemporaryFile> copy(copyIn(QDir::tempPath(), false, content, &tempError));
        if (!copy) {
            copy.reset(copyIn(QStandardPaths::writableLocation(QStandardPaths::CacheLocation), true,
                              content, &cacheError));
        }
        if (!copy) {
            *error = QStringLiteral("не удалось сделать копию для чтения ни во временной папке "
                                    "(%1), ни в папке кэша (%2)")
                         .arg(tempError, cacheError);
            return false;
        }
        result.readInPlace(copy->fileName());
    }
    *values = result;
    QMutexLocker locker(&memo.lock);
    memo.entries.prepend(qMakePair(content, result));
    while (memo.entries.size() > RecentCount)
        memo.entries.removeLast();
    return true;
}

bool IniValues::isSame(const QVariant &left, const QVariant &right)
{
    if (left.userType() != right.userType())
        return false;
    if (left.userType() == QMetaType::QString || left.userType() == QMetaType::QStringList)
        return left == right;
    const auto serialized = [](const QVariant &value) {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream << value;
        return bytes;
    };
    return serialized(left) == serialized(right);
}

bool IniValues::readFile(const QString &path, IniValues *values, QString *error)
{
    QByteArray content;
    if (!IniDocument::readBytes(path, &content, error))
        return false;
    if (read(content, values, error))
        return true;
    // Without a copy QSettings reads the file itself: its values, unless
    // the file changed within the millisecond of an earlier read.
    static QAtomicInt told;
    if (told.testAndSetRelaxed(0, 1))
        qWarning().noquote() << QStringLiteral("Файл %1 прочитан без копии: %2").arg(path, *error);
    *values = IniValues();
    values->readInPlace(path);
    return true;
}

void IniValues::readInPlace(const QString &path)
{
    const QSettings settings(path, QSettings::IniFormat);
    // A format error leaves what could be read, as it always did.
    m_keys = settings.allKeys();
    for (const QString &key : qAsConst(m_keys))
        m_values.insert(key, settings.value(key));
}
