#include "settings/inidocument.h"

#include "common/plainfile.h"
#include "common/savefile.h"
#include "settings/inivalues.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTextCodec>

#include <algorithm>

namespace {

const char Bom[] = "\xef\xbb\xbf";

// White space around a key or a value; ASCII only, so that no byte of a
// UTF-8 sequence is taken for it.
bool isBlank(char ch)
{
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

bool isAscii(const QByteArray &data)
{
    for (const char ch : data) {
        if (uchar(ch) >= 0x80)
            return false;
    }
    return true;
}

// The value of a hex digit; -1 for another character.
int hexValue(ushort ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

bool isHexDigit(ushort ch)
{
    return hexValue(ch) >= 0;
}

// A key or section name as QSettings reads it: "\" stands for "/", "%XX"
// and "%UXXXX" for the character of that code.
QString unescapedKey(const QString &text)
{
    if (!text.contains(QLatin1Char('\\')) && !text.contains(QLatin1Char('%')))
        return text;
    QString result;
    result.reserve(text.size());
    const int size = text.size();
    int i = 0;
    while (i < size) {
        const QChar ch = text.at(i);
        if (ch == QLatin1Char('\\')) {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != QLatin1Char('%') || i == size - 1) {
            result += ch;
            ++i;
            continue;
        }
        int first = i + 1;
        int digits = 2;
        if (text.at(first) == QLatin1Char('U')) {
            ++first;
            digits = 4;
        }
        bool ok = false;
        const int code = first + digits <= size ? text.mid(first, digits).toInt(&ok, 16) : 0;
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(ushort(code));
        i = first + digits;
    }
    return result;
}

// A key or section name as QSettings writes it.
QString escapedKey(const QString &key)
{
    static const char HexDigits[] = "0123456789ABCDEF";
    QString result;
    for (const QChar qch : key) {
        const ushort ch = qch.unicode();
        if (ch == '/') {
            result += QLatin1Char('\\');
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')
                   || ch == '_' || ch == '-' || ch == '.') {
            result += qch;
        } else if (ch <= 0xff) {
            result += QLatin1Char('%');
            result += QLatin1Char(HexDigits[ch / 16]);
            result += QLatin1Char(HexDigits[ch % 16]);
        } else {
            result += QStringLiteral("%U%1").arg(ch, 4, 16, QLatin1Char('0')).toUpper();
        }
    }
    return result;
}

// Where a note begins on a key's line: the first ";" outside double quotes
// and not after a backslash, where QSettings ends the value; -1 without one.
int noteStart(const QByteArray &line, int valueStart)
{
    bool inQuotes = false;
    for (int i = 0; i < line.size(); ++i) {
        const char ch = line.at(i);
        if (ch == '\\')
            ++i;
        else if (ch == '"')
            inQuotes = !inQuotes;
        else if (ch == ';' && !inQuotes && i >= valueStart)
            return i;
    }
    return -1;
}

// The blanks QSettings passes over between its lines.
bool isSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

QMutex &editLock()
{
    static QMutex lock;
    return lock;
}

} // namespace

IniDocument::IniDocument(const QByteArray &content, const QByteArray &newFileLineEnd)
    : m_newline(newFileLineEnd)
{
    QByteArray data = content;
    if (data.startsWith(Bom)) {
        m_bom = true;
        data.remove(0, 3);
    }
    // QSettings reads a file with the mark as UTF-8 and any other byte by
    // byte; a person's editor on this system writes UTF-8 without one.
    if (!m_bom && !isAscii(data)) {
        QTextCodec::ConverterState state;
        QTextCodec::codecForName("UTF-8")->toUnicode(data.constData(), data.size(), &state);
        m_utf8 = state.invalidChars == 0 && state.remainingChars == 0;
    }
    int start = 0;
    const int size = data.size();
    for (int i = 0; i < size; ++i) {
        const char ch = data.at(i);
        if (ch != '\n' && ch != '\r')
            continue;
        const int endSize = ch == '\r' && i + 1 < size && data.at(i + 1) == '\n' ? 2 : 1;
        Line line;
        line.text = data.mid(start, i - start);
        line.end = data.mid(i, endSize);
        line.number = m_lines.size() + 1;
        if (m_lines.isEmpty())
            m_newline = line.end;
        m_lines.append(line);
        i += endSize - 1;
        start = i + 1;
    }
    if (start < size)
        m_lines.append(Line{data.mid(start), QByteArray(), m_lines.size() + 1});
    m_parsed = parse();
    m_readLines = m_lines;
    m_readParsed = m_parsed;
}

bool IniDocument::read(const QString &path, QString *error)
{
    QByteArray content;
    if (!readBytes(path, &content, error))
        return false;
    *this = IniDocument(content);
    return true;
}

bool IniDocument::readBytes(const QString &path, QByteArray *content, QString *error)
{
    // The bound holds at the reading itself, whoever reads: no more than a
    // byte past it is read, however fast another program makes the file
    // grow, and only of a plain file (a FIFO or a device under its name,
    // even through a link, would keep a reading going, or waiting, without
    // end).
    switch (readPlainFile(path, MaxFileBytes, content, error)) {
    case BoundedRead::Read:
    case BoundedRead::Missing:
        return true;
    case BoundedRead::TooLarge:
        *error = QStringLiteral("файл больше %1 байт").arg(MaxFileBytes);
        return false;
    case BoundedRead::NotPlain:
        *error = QStringLiteral("это не обычный файл");
        return false;
    case BoundedRead::Failed:
        break;
    }
    return false;
}

bool IniDocument::write(const QString &path, QString *error) const
{
    // A file made read-only stays as it is, as QSettings left it.
    const QFileInfo info(path);
    if (info.exists() && !info.isWritable()) {
        *error = QStringLiteral("файл только для чтения");
        return false;
    }
    // Always aside and renamed over the file: where the folder cannot take
    // the new file, the save is refused (written in place, a file cut short
    // on a full disk would count as saved).
    QSaveFile file(path);
    const QByteArray bytes = content();
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("новый файл не создан в папке %1: %2")
                     .arg(QDir::toNativeSeparators(info.absolutePath()), file.errorString());
        return false;
    }
    if (file.write(bytes) != bytes.size() || !commitWhole(file)) {
        *error = file.error() == QFileDevice::ResourceError
            ? QStringLiteral("на диске нет места (%1)").arg(file.errorString())
            : QStringLiteral("новый файл не записан: %1").arg(file.errorString());
        return false;
    }
    return true;
}

namespace {

// How long a save waits for another program's save of the same file.
const int LockWaitMs = 5000;
// A lock file without a live holder that says who it is (a program killed
// between making it and writing its name in it) is taken for left over
// after this long, within one wait. A holder that lives keeps its lock all
// the same: it holds the file locked as well.
const int StaleLockMs = 2000;

} // namespace

bool IniDocument::edit(const QString &path, const Change &change, QString *error)
{
    QMutexLocker locker(&editLock());
    const auto edited = [&](IniDocument *document, IniValues *values) {
        if (!document->read(path, error)) {
            *error = QStringLiteral("файл не прочитан: %1").arg(*error);
            return false;
        }
        if (!IniValues::read(document->content(), values, error))
            return false;
        change(*document, *values);
        return true;
    };
    IniDocument document;
    IniValues before;
    if (!edited(&document, &before))
        return false;
    if (!document.isModified())
        return true;
    // Another program's save between the reading and the writing would be
    // lost: both are made again under the lock that QSettings takes too.
    QLockFile lock(path + QLatin1String(".lock"));
    lock.setStaleLockTime(StaleLockMs);
    if (!lock.tryLock(LockWaitMs)) {
        const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
        switch (lock.error()) {
        case QLockFile::LockFailedError:
            *error = QStringLiteral("файл занят другой программой");
            break;
        case QLockFile::PermissionError:
            *error = QStringLiteral("нет права писать в папку %1").arg(folder);
            break;
        default:
            *error = QStringLiteral("не удалось создать файл блокировки в папке %1").arg(folder);
        }
        return false;
    }
    if (!edited(&document, &before))
        return false;
    if (!document.isModified())
        return true;
    return document.readsAsAssigned(before, error) && document.write(path, error);
}

bool IniDocument::readsAsAssigned(const IniValues &before, QString *error) const
{
    if (content().size() > MaxFileBytes) {
        *error = QStringLiteral("файл стал бы больше %1 байт").arg(MaxFileBytes);
        return false;
    }
    IniValues after;
    if (!IniValues::read(content(), &after, error))
        return false;
    const auto readsOtherwise = [this, error](const QString &key) {
        *error = joinedLineToMend(key);
        if (error->isEmpty())
            *error = QStringLiteral("строки файла не дают записать %1 так, чтобы файл читался "
                                    "верно")
                         .arg(key);
        return false;
    };
    for (auto it = m_assigned.cbegin(); it != m_assigned.cend(); ++it) {
        if (!after.contains(it.key()) || !IniValues::isSame(after.value(it.key()), it.value()))
            return readsOtherwise(it.key());
    }
    for (const QString &key : before.keys()) {
        if (!m_assigned.contains(key) && !IniValues::isSame(after.value(key), before.value(key)))
            return readsOtherwise(key);
    }
    for (const QString &key : after.keys()) {
        if (!m_assigned.contains(key) && !before.contains(key))
            return readsOtherwise(key);
    }
    return true;
}

QByteArray IniDocument::content() const
{
    QByteArray result;
    if (m_bom)
        result += Bom;
    for (const Line &line : m_lines)
        result += line.text + line.end;
    return result;
}

QString IniDocument::decoded(const char *bytes, int size) const
{
    return m_utf8 ? QString::fromUtf8(bytes, size) : QString::fromLatin1(bytes, size);
}

QByteArray IniDocument::encoded(const QString &text) const
{
    return m_utf8 ? text.toUtf8() : text.toLatin1();
}

IniDocument::Parsed IniDocument::parseLine(const QByteArray &bytes, const QString &section) const
{
    // The marks of a line are ASCII, which no UTF-8 sequence holds.
    Parsed parsed;
    const int size = bytes.size();
    int start = 0;
    while (start < size && isBlank(bytes.at(start)))
        ++start;
    if (start == size || bytes.at(start) == ';')
        return parsed;
    if (bytes.at(start) == '[') {
        int close = bytes.indexOf(']', start);
        if (close < 0)
            close = size;
        const QString name = decoded(bytes.constData() + start + 1, close - start - 1).trimmed();
        parsed.kind = Parsed::Section;
        if (name.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
            parsed.section = QString();
        else if (name.compare(QLatin1String("%general"), Qt::CaseInsensitive) == 0)
            parsed.section = name.mid(1);
        else
            parsed.section = unescapedKey(name);
        return parsed;
    }
    const int equals = bytes.indexOf('=', start);
    if (equals < 0)
        return parsed;
    int keyEnd = equals;
    while (keyEnd > start && isBlank(bytes.at(keyEnd - 1)))
        --keyEnd;
    const QString key = unescapedKey(decoded(bytes.constData() + start, keyEnd - start));
    if (key.isEmpty())
        return parsed;
    int valueStart = equals + 1;
    while (valueStart < size && isBlank(bytes.at(valueStart)))
        ++valueStart;
    parsed.kind = Parsed::Key;
    parsed.section = section;
    parsed.key = key;
    int valueEnd = size;
    while (valueEnd > valueStart && isBlank(bytes.at(valueEnd - 1)))
        --valueEnd;
    parsed.raw = decoded(bytes.constData() + valueStart, valueEnd - valueStart);
    // Found, if empty: never taken for a missing key.
    if (parsed.raw.isNull())
        parsed.raw = QStringLiteral("");
    parsed.valueStart = valueStart;
    return parsed;
}

QVector<IniDocument::Parsed> IniDocument::parse() const
{
    QVector<Parsed> result;
    result.reserve(m_lines.size());
    QString section;
    for (const Line &line : m_lines) {
        result.append(parseLine(line.text, section));
        if (result.last().kind == Parsed::Section)
            section = result.last().section;
    }
    return result;
}

QVector<IniDocument::Joined> IniDocument::joinedLines(const QList<Line> &lines)
{
    // QSettings' own reading of where a line ends (QConfFileSettings'
    // readIniLine), over the bytes of the lines.
    QByteArray data;
    QVector<int> starts;
    for (const Line &line : lines) {
        starts.append(data.size());
        data += line.text;
        data += line.end;
    }
    const auto lineAt = [&starts](int offset) {
        return int(std::upper_bound(starts.cbegin(), starts.cend(), offset) - starts.cbegin()) - 1;
    };
    QVector<Joined> result;
    const int size = data.size();
    int next = 0;
    while (next < size) {
        int lineStart = next;
        while (lineStart < size && isSpace(data.at(lineStart)))
            ++lineStart;
        bool inQuotes = false;
        bool joined = false;
        bool openQuote = false;
        int i = lineStart;
        while (i < size) {
            const char ch = data.at(i++);
            if (ch == '\n' || ch == '\r') {
                if (i == lineStart + 1) {
                    ++lineStart;
                } else if (!inQuotes) {
                    --i;
                    break;
                } else if (!joined) {
                    joined = openQuote = true;
                }
            } else if (ch == '\\') {
                if (i < size) {
                    const char escaped = data.at(i++);
                    if ((escaped == '\n' || escaped == '\r') && !joined)
                        joined = true;
                    if (i < size) {
                        const char after = data.at(i);
                        if ((escaped == '\n' && after == '\r')
                            || (escaped == '\r' && after == '\n'))
                            ++i;
                    }
                }
            } else if (ch == '"') {
                inQuotes = !inQuotes;
            } else if (ch == ';') {
                if (i == lineStart + 1) {
                    while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                        ++i;
                    while (i < size && isSpace(data.at(i)))
                        ++i;
                    lineStart = i;
                } else if (!inQuotes) {
                    --i;
                    break;
                }
            }
        }
        next = i;
        if (joined && i > lineStart) {
            const int first = lineAt(lineStart);
            const int last = lineAt(i - 1);
            if (last > first)
                result.append(Joined{first, last, openQuote});
        }
    }
    return result;
}

QString IniDocument::joinedLineToMend(const QString &key) const
{
    const auto find = [&](const QList<Line> &lines, const QVector<Parsed> &parsed) {
        const int keyLine = lineOf(parsed, key);
        if (keyLine < 0)
            return QString();
        int header = -1;
        for (int i = keyLine - 1; i >= 0 && header < 0; --i) {
            if (parsed.at(i).kind == Parsed::Section)
                header = i;
        }
        const auto within = [](int line, const Joined &joined) {
            return line >= joined.first && line <= joined.last;
        };
        for (const Joined &joined : joinedLines(lines)) {
            const Line &line = lines.at(joined.first);
            if (line.number == 0 || !(within(keyLine, joined) || within(header, joined)))
                continue;
            const auto shortened = [](QString text) {
                return text.size() > 80 ? text.left(79) + QChar(0x2026) : text;
            };
            // A key's value may be a password: the line goes by its key. A
            // section header holds none and is quoted, as the user sees it.
            const Parsed &first = parsed.at(joined.first);
            QString named;
            if (first.kind == Parsed::Key) {
                named = QStringLiteral(" с ключом «%1»").arg(shortened(first.key));
                if (!first.section.isEmpty())
                    named += QStringLiteral(" раздела [%1]").arg(shortened(first.section));
            } else if (first.kind == Parsed::Section) {
                named = QStringLiteral(" «%1»").arg(
                    shortened(decoded(line.text.constData(), line.text.size()).trimmed()));
            }
            return QStringLiteral("строка %1%2 читается вместе со следующей (%3): исправьте её")
                .arg(line.number)
                .arg(named,
                     joined.openQuote ? QStringLiteral("в ней не закрыта кавычка")
                                      : QStringLiteral("она кончается на «\\»"));
        }
        return QString();
    };
    const QString read = find(m_readLines, m_readParsed);
    return read.isEmpty() ? find(m_lines, m_parsed) : read;
}

int IniDocument::lineOf(const QVector<Parsed> &lines, const QString &key)
{
    for (int i = lines.size() - 1; i >= 0; --i) {
        const Parsed &parsed = lines.at(i);
        if (parsed.kind != Parsed::Key)
            continue;
        // fullKey() of the line, without making it.
        const int sectionSize = parsed.section.size();
        const bool found = sectionSize == 0
            ? parsed.key == key
            : key.size() == sectionSize + 1 + parsed.key.size() && key.startsWith(parsed.section)
                && key.at(sectionSize) == QLatin1Char('/') && key.endsWith(parsed.key);
        if (found)
            return i;
    }
    return -1;
}

void IniDocument::insertLine(int index, const QString &text)
{
    // The line before it ends, if the file's last line did not.
    if (index > 0 && m_lines.at(index - 1).end.isEmpty())
        m_lines[index - 1].end = m_newline;
    m_lines.insert(index, Line{encoded(text), m_newline});
    m_parsed = parse();
}

void IniDocument::setValue(const QString &key, const QString &value)
{
    setLine(key, escapedValue(value), QVariant(value));
}

void IniDocument::setValue(const QString &key, const QStringList &values)
{
    if (values.isEmpty()) {
        setLine(key, QStringLiteral("@Invalid()"), QVariant());
        return;
    }
    QStringList escaped;
    for (const QString &value : values)
        escaped.append(escapedValue(value));
    setLine(key, escaped.join(QLatin1String(", ")),
            values.size() == 1 ? QVariant(values.first()) : QVariant(values));
}

void IniDocument::setLine(const QString &key, const QString &escaped, const QVariant &reading)
{
    const int slash = key.indexOf(QLatin1Char('/'));
    const QString section = slash < 0 ? QString() : key.left(slash);
    const QString name = slash < 0 ? key : key.mid(slash + 1);
    m_modified = true;
    m_assigned.insert(key, reading);
    // The key's line: its last, the one QSettings reads.
    const int keyLine = lineOf(m_parsed, key);
    if (keyLine >= 0) {
        // Its value is written in ASCII: the bytes before it stay as they
        // are, and so does a note after it, blanks before the ";" included.
        Line &line = m_lines[keyLine];
        const int valueStart = m_parsed.at(keyLine).valueStart;
        const int note = noteStart(line.text, valueStart);
        QByteArray rest;
        if (note >= 0) {
            int valueEnd = note;
            while (valueEnd > valueStart && isBlank(line.text.at(valueEnd - 1)))
                --valueEnd;
            rest = line.text.mid(valueEnd);
        }
        line.text = line.text.left(valueStart) + escaped.toLatin1() + rest;
        m_parsed[keyLine] = parseLine(line.text, m_parsed.at(keyLine).section);
        return;
    }
    // The line after the section's last key, or after its header.
    int sectionEnd = -1;
    for (int i = 0; i < m_parsed.size(); ++i) {
        const Parsed &line = m_parsed.at(i);
        if (line.kind != Parsed::Other && line.section == section)
            sectionEnd = i + 1;
    }
    const QString keyText = escapedKey(name) + QLatin1Char('=') + escaped;
    if (sectionEnd >= 0) {
        insertLine(sectionEnd, keyText);
        return;
    }
    if (section.isEmpty()) {
        // Keys before the first header belong to the general section.
        insertLine(0, keyText);
        return;
    }
    int end = m_lines.size();
    if (end > 0 && !m_lines.last().text.trimmed().isEmpty())
        insertLine(end++, QString());
    // A section of that name is not the general one, as QSettings writes it.
    QString header = escapedKey(section);
    if (header.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
        header.prepend(QLatin1Char('%'));
    insertLine(end++, QStringLiteral("[%1]").arg(header));
    insertLine(end, keyText);
}

QString IniDocument::escapedValue(const QString &value)
{
    const QString text = value.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + value : value;
    QString result;
    result.reserve(text.size() + 2);
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    for (const QChar qch : text) {
        const ushort ch = qch.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // A code is read on for as long as hex digits follow it.
        if (escapeNextIfDigit && isHexDigit(ch)) {
            result += QLatin1String("\\x") + QString::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case 0:
            result += QLatin1String("\\0");
            escapeNextIfDigit = true;
            break;
        case '\a':
            result += QLatin1String("\\a");
            break;
        case '\b':
            result += QLatin1String("\\b");
            break;
        case '\f':
            result += QLatin1String("\\f");
            break;
        case '\n':
            result += QLatin1String("\\n");
            break;
        case '\r':
            result += QLatin1String("\\r");
            break;
        case '\t':
            result += QLatin1String("\\t");
            break;
        case '\v':
            result += QLatin1String("\\v");
            break;
        case '"':
        case '\\':
            result += QLatin1Char('\\');
            result += qch;
            break;
        default:
            if (ch <= 0x1f || ch >= 0x7f) {
                result += QLatin1String("\\x") + QString::number(ch, 16);
                escapeNextIfDigit = true;
            } else {
                result += qch;
            }
        }
    }
    if (needsQuotes
        || (!result.isEmpty()
            && (result.startsWith(QLatin1Char(' ')) || result.endsWith(QLatin1Char(' ')))))
        result = QLatin1Char('"') + result + QLatin1Char('"');
    return result;
}
