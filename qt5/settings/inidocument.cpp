#include "settings/inidocument.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTextCodec>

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

bool isControl(ushort ch)
{
    return ch < 0x20 || ch == 0x7f;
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

// The text, read back from the form escapedValue() gives it; false when it
// is not in that form.
bool unescapedValue(const QString &raw, QString *value)
{
    QString body = raw;
    if (body.size() >= 2 && body.startsWith(QLatin1Char('"')) && body.endsWith(QLatin1Char('"')))
        body = body.mid(1, body.size() - 2);
    QString result;
    result.reserve(body.size());
    const int size = body.size();
    for (int i = 0; i < size; ++i) {
        const QChar ch = body.at(i);
        if (ch == QLatin1Char('"'))
            return false;
        if (ch != QLatin1Char('\\')) {
            result += ch;
            continue;
        }
        if (++i == size)
            return false;
        switch (body.at(i).unicode()) {
        case '0':
            result += QChar(0);
            break;
        case 'a':
            result += QLatin1Char('\a');
            break;
        case 'b':
            result += QLatin1Char('\b');
            break;
        case 'f':
            result += QLatin1Char('\f');
            break;
        case 'n':
            result += QLatin1Char('\n');
            break;
        case 'r':
            result += QLatin1Char('\r');
            break;
        case 't':
            result += QLatin1Char('\t');
            break;
        case 'v':
            result += QLatin1Char('\v');
            break;
        case '"':
        case '\\':
            result += body.at(i);
            break;
        case 'x': {
            uint code = 0;
            int digits = 0;
            while (i + 1 < size && isHexDigit(body.at(i + 1).unicode()) && code <= 0xffff) {
                code = code * 16 + uint(hexValue(body.at(++i).unicode()));
                ++digits;
            }
            if (digits == 0 || code > 0xffff)
                return false;
            result += QChar(ushort(code));
            break;
        }
        default:
            return false;
        }
    }
    // QSettings doubles the "@" in front of a text, which would otherwise
    // name a type ("@ByteArray(...)").
    if (result.startsWith(QLatin1String("@@")))
        result.remove(0, 1);
    *value = result.isNull() ? QStringLiteral("") : result;
    return true;
}

QMutex &editLock()
{
    static QMutex lock;
    return lock;
}

} // namespace

IniDocument::IniDocument(const QByteArray &content)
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
        if (m_lines.isEmpty())
            m_newline = line.end;
        m_lines.append(line);
        i += endSize - 1;
        start = i + 1;
    }
    if (start < size)
        m_lines.append(Line{data.mid(start), QByteArray()});
    m_parsed = parse();
}

bool IniDocument::read(const QString &path, QString *error)
{
    *this = IniDocument();
    if (!QFileInfo::exists(path))
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    *this = IniDocument(content);
    return true;
}

bool IniDocument::write(const QString &path, QString *error) const
{
    // A file made read-only stays as it is, as QSettings left it.
    const QFileInfo info(path);
    if (info.exists() && !info.isWritable()) {
        *error = QStringLiteral("нет доступа");
        return false;
    }
    QSaveFile file(path);
    // A folder that is not writable around a file that is.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(content()) < 0 || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool IniDocument::edit(const QString &path, const std::function<void(IniDocument &)> &change,
                       QString *error)
{
    QMutexLocker locker(&editLock());
    IniDocument document;
    if (!document.read(path, error))
        return false;
    change(document);
    return !document.isModified() || document.write(path, error);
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

namespace {

QString fullKey(const QString &section, const QString &key)
{
    return section.isEmpty() ? key : section + QLatin1Char('/') + key;
}

} // namespace

QList<QPair<QString, QString>> IniDocument::entries() const
{
    QList<QPair<QString, QString>> result;
    QHash<QString, int> indexes;
    for (const Parsed &parsed : m_parsed) {
        if (parsed.kind != Parsed::Key)
            continue;
        const QString key = fullKey(parsed.section, parsed.key);
        const auto found = indexes.constFind(key);
        if (found != indexes.constEnd()) {
            result[found.value()].second = parsed.raw;
            continue;
        }
        indexes.insert(key, result.size());
        result.append(qMakePair(key, parsed.raw));
    }
    return result;
}

QString IniDocument::rawValue(const QString &key) const
{
    const int line = lineOf(key);
    return line < 0 ? QString() : m_parsed.at(line).raw;
}

int IniDocument::lineOf(const QString &key) const
{
    for (int i = m_parsed.size() - 1; i >= 0; --i) {
        const Parsed &parsed = m_parsed.at(i);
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
    const int slash = key.indexOf(QLatin1Char('/'));
    const QString section = slash < 0 ? QString() : key.left(slash);
    const QString name = slash < 0 ? key : key.mid(slash + 1);
    const QString escaped = escapedValue(value);
    m_modified = true;
    // The line that rawValue() reads.
    const int keyLine = lineOf(key);
    if (keyLine >= 0) {
        // Its value is written in ASCII: the bytes before it stay as they are.
        Line &line = m_lines[keyLine];
        line.text = line.text.left(m_parsed.at(keyLine).valueStart) + escaped.toLatin1();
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

QString IniDocument::valueText(const QString &raw)
{
    QString value;
    if (unescapedValue(raw, &value) && escapedValue(value) == raw) {
        bool control = false;
        for (const QChar ch : value)
            control = control || isControl(ch.unicode());
        if (!control)
            return value;
    }
    if (raw.size() >= 2 && raw.startsWith(QLatin1Char('"')) && raw.endsWith(QLatin1Char('"')))
        return raw.mid(1, raw.size() - 2);
    return raw;
}
