// What packing the log folder costs now that a log is removed only once its
// archive reads back whole. Twelve dated logs of 3 MB (the busiest days of a
// shop: UTM exchanges and register frames), packed by the daily task, best
// of three; the baseline is the bare packing of the same files in the same
// run (create the archive, add the file, close, remove the log), which
// neither checks what it wrote nor puts it on the disk. The task reads each
// log twice and its archive once more, and waits for the disk twice: aim
// within 2.5 times the bare packing.

#include "benchsupport.h"
#include "fixtures/busylog.h"
#include "logger/logarchive.h"
#include "logger/logger.h"
#include "zip/zip.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const int Logs = 12;
const int LogBytes = 3 * 1024 * 1024;
const QDate Today(2026, 3, 10);

QStringList writeLogs(const QDir &dir, const QList<QByteArray> &contents)
{
    QStringList names;
    for (int i = 0; i < contents.size(); ++i) {
        const QString name = QStringLiteral("%1_%2.log%3")
                                 .arg(Today.addDays(-2 - i % 4).toString(Qt::ISODate),
                                      QCoreApplication::applicationName(),
                                      QStringList{"", ".proxy", ".stomp"}.at(i / 4));
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(contents.at(i)) != contents.at(i).size())
            std::printf("cannot write %s\n", qPrintable(name));
        names << name;
    }
    return names;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Тессарин ЕГАИС"));
    QTemporaryDir tmp;
    const QDir dir(tmp.filePath(QStringLiteral("logs")));
    setLogOutputs(0);
    initLog(dir.path(), 30, false, 0);

    QList<QByteArray> contents;
    for (int i = 0; i < Logs; ++i)
        contents << busyLog(quint32(i), LogBytes);

    const double task = bestOf(3, [&] {
        writeLogs(dir, contents);
        archiveLogs(Today);
    });
    const double bare = bestOf(3, [&] {
        for (const QString &name : writeLogs(dir, contents)) {
            const QString path = dir.filePath(name);
            Zip zip;
            if (zip.createArchive(path + QStringLiteral(".zip")) == Zip::Ok
                && zip.addFile(path, QString(), Zip::Deflate4, Zip::IgnorePaths | Zip::IgnoreRoot)
                    == Zip::Ok
                && zip.closeArchive() == Zip::Ok)
                QFile::remove(path);
        }
    });
    const int left = dir.entryList({QStringLiteral("*.zip")}, QDir::Files).size();
    std::printf("%d logs of %d MB, best of 3 (writing the logs included in both)\n", Logs,
                LogBytes / (1024 * 1024));
    std::printf("  archive task:  %8.1f ms\n", task);
    std::printf("  bare packing:  %8.1f ms\n", bare);
    std::printf("  ratio:         %8.2f (aim within 2.5), %d archives\n", task / bare, left);
    releaseLog();
    return 0;
}
