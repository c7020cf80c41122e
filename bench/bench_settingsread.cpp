// How long a settings view takes to read the settings file, beside QSettings
// reading the same bytes from a file of its own (the baseline: the reading
// every view made with QSettings alone). Views are built wherever a setting
// is read, so an unchanged file is the common case; a file changed between
// two views is read again.
//
// Files:
//   - the program's own after a save (every saved key, about 1.5 KB);
//   - the same with a note after every value and Windows line ends;
//   - at the size bound (1 MiB): some 48,000 keys in 50-key sections besides the
//     program's keys;
//   - at the size bound: the program's keys and one value of nearly 1 MiB.
// Each timed, best of three:
//   - unchanged: 200 views in a row, per view;
//   - changed: 20 views, the file rewritten before each (not timed), per
//     view;
//   - the baseline: QSettings on a fresh file of the same bytes, every key
//     listed and read, per reading.
// Past the bound (a byte past it, and 64 MiB): a view, beside a view of the
// 48,000 keys at the bound changed before each view.
// Aims: unchanged within 1.5 times the baseline plus 0.1 ms (the view also
// checks the work folders); changed within 3 times the baseline plus 1 ms
// (the view reads a copy of the file, keeps its values and then applies
// them); past the bound, no more than the view at the bound.

#include "benchsupport.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

QByteArray programFile()
{
    QByteArray content;
    QString group;
    for (const SettingItem &item : Settings::collectItems()) {
        if (item.group() != group) {
            group = item.group();
            content += "\n[" + group.toLatin1() + "]\n";
        }
        content += item.key().toLatin1() + '=' + item.value().toString().toLatin1() + '\n';
    }
    return content;
}

QByteArray withNotes(const QByteArray &content)
{
    QByteArray result;
    for (const QByteArray &line : content.split('\n')) {
        result += line;
        if (line.contains('='))
            result += " ; заметка к значению";
        result += "\r\n";
    }
    return result;
}

// A last line whose digits change between the views of a changed file,
// without changing its size.
const char Counter[] = "; 000000\n";

QByteArray manyKeys()
{
    QByteArray content = programFile();
    const int bound = int(Settings::MaxIniFileBytes) - int(sizeof(Counter));
    for (int section = 0; content.size() < bound; ++section) {
        content += "\n[extra" + QByteArray::number(section) + "]\n";
        for (int key = 0; key < 50; ++key)
            content += "key" + QByteArray::number(key) + "=value " + QByteArray::number(key)
                + " ; note\n";
    }
    content.truncate(content.lastIndexOf('\n', bound) + 1);
    return content;
}

QByteArray longValue()
{
    QByteArray content = programFile() + "\n[extra]\nlong=";
    content
        += QByteArray(int(Settings::MaxIniFileBytes) - content.size() - int(sizeof(Counter)), 'a');
    return content + '\n';
}

double baselineMs(const QByteArray &content)
{
    QTemporaryDir dir;
    int round = 0;
    return bestOf(3,
                  [&] {
                      for (int i = 0; i < 20; ++i) {
                          const QString path
                              = dir.filePath(QStringLiteral("copy%1.ini").arg(round++));
                          writeFile(path, content);
                          QSettings settings(path, QSettings::IniFormat);
                          for (const QString &key : settings.allKeys())
                              settings.value(key);
                      }
                  })
        / 20;
}

void measure(const char *name, const QByteArray &content)
{
    const double baseline = baselineMs(content + Counter);
    const QString path = Settings::iniFilePath();
    writeFile(path, content + Counter);
    const double unchanged = bestOf(3,
                                    [] {
                                        for (int i = 0; i < 200; ++i)
                                            Settings settings;
                                    })
        / 200;
    double changed = 0;
    for (int run = 0; run < 3; ++run) {
        double total = 0;
        for (int i = 0; i < 20; ++i) {
            // Digits that change, so that each view finds a new file.
            const QByteArray number = QByteArray::number(run * 100 + i);
            QByteArray counter(Counter);
            counter.replace(int(counter.size()) - 1 - number.size(), number.size(), number);
            writeFile(path, content + counter);
            total += bestOf(1, [] { Settings settings; });
        }
        changed = run == 0 ? total / 20 : std::min(changed, total / 20);
    }
    const bool unchangedOk = unchanged <= 1.5 * baseline + 0.1;
    const bool changedOk = changed <= 3 * baseline + 1;
    std::printf("%-34s %8d B  view unchanged %8.3f ms  changed %8.3f ms  QSettings %8.3f ms  %s\n",
                name, content.size() + int(sizeof(Counter)) - 1, unchanged, changed, baseline,
                unchangedOk && changedOk ? "ok" : "OVER AIM");
}

// A file past the bound is not read: a view costs what one at the bound
// costs, or less, whatever the file's size. Beside it, a view of the file
// of 48,000 keys at the bound, changed before each view.
void measurePastTheBound(qint64 size)
{
    const QString path = Settings::iniFilePath();
    const QByteArray atBound = manyKeys();
    double bound = 0;
    for (int i = 0; i < 10; ++i) {
        const QByteArray number = QByteArray::number(900 + i);
        QByteArray counter(Counter);
        counter.replace(int(counter.size()) - 1 - number.size(), number.size(), number);
        writeFile(path, atBound + counter);
        const double view = bestOf(1, [] { Settings settings; });
        bound = i == 0 ? view : std::min(bound, view);
    }
    QByteArray past = programFile() + ";";
    past += QByteArray(int(size - past.size() - 1), 'x') + '\n';
    writeFile(path, past);
    const double view = bestOf(3,
                               [] {
                                   for (int i = 0; i < 20; ++i)
                                       Settings settings;
                               })
        / 20;
    std::printf("past the bound: %8lld B  view %8.3f ms  view at the bound, changed %8.3f ms  %s\n",
                static_cast<long long>(size), view, bound, view <= bound ? "ok" : "OVER AIM");
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("TESSARIN_EGAIS_HOME", QFile::encodeName(home.path()));
    qputenv("ALLUSERSPROFILE", QFile::encodeName(home.filePath(QStringLiteral("allusers"))));
    QCoreApplication app(argc, argv);
    measure("program's file", programFile());
    measure("notes and Windows line ends", withNotes(programFile()));
    measure("1 MiB of keys", manyKeys());
    measure("1 MiB value", longValue());
    measurePastTheBound(Settings::MaxIniFileBytes + 1);
    measurePastTheBound(64 * Settings::MaxIniFileBytes);
    return 0;
}
