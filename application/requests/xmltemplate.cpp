/*
 * Fills text templates line by line, replacing @NAME@ marks with stored values. The setters
 * text(), xml() and lines() differ in escaping and in whether the value stays within the line; all
 * store through set(), and fill() then reads the map without changing it.
 */
#include "requests/xmltemplate.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace {

const QChar Mark = QLatin1Char('@');

bool isPlaceholderName(const QString &token)
{
    static const QRegularExpression pattern(QStringLiteral("^@[A-Z][A-Z0-9_]*@$"));
    return pattern.match(token).hasMatch();
}

} // namespace

XmlTemplate &XmlTemplate::text(const QString &placeholder, const QString &value)
{
    Value v;
    v.inLine = escaped(value);
    return set(placeholder, v);
}

XmlTemplate &XmlTemplate::xml(const QString &placeholder, const QString &fragment)
{
    Value v;
    // Inserted unescaped, so the caller must have escaped any text inside the fragment.
    v.inLine = fragment;
    return set(placeholder, v);
}

XmlTemplate &XmlTemplate::lines(const QString &placeholder, const QStringList &lines)
{
    Value v;
    v.ownLines = lines;
    v.isLines = true;
    return set(placeholder, v);
}

bool XmlTemplate::contains(const QString &placeholder) const
{
    return m_values.contains(placeholder);
}

XmlTemplate &XmlTemplate::set(const QString &placeholder, const Value &value)
{
    // The assertion works in debug builds only; in a release build a malformed name is stored
    // without notice.
    Q_ASSERT_X(isPlaceholderName(placeholder), "XmlTemplate", "a placeholder reads @NAME@");
    // Setting a placeholder again replaces its earlier value.
    m_values.insert(placeholder, value);
    return *this;
}

QStringList XmlTemplate::fill(const QStringList &templateLines, EmptyLines emptyLines) const
{
    QStringList result;
    for (const QString &line : templateLines) {
        QString filled;
        QStringList before;
        int pos = 0;
        while (pos < line.size()) {
            // The scan moves over the template line alone, so an "@DATE@" inside an inserted value
            // is not replaced in turn.
            const int open = line.indexOf(Mark, pos);
            const int close = open < 0 ? -1 : line.indexOf(Mark, open + 1);
            if (close < 0) {
                filled += line.midRef(pos);
                break;
            }
            const QString token = line.mid(open, close - open + 1);
            const auto found = m_values.constFind(token);
            if (found == m_values.constEnd()) {
                if (isPlaceholderName(token))
                    qWarning() << QStringLiteral("Шаблон: не задано значение %1").arg(token);
                // The closing mark may open the next placeholder.
                filled += line.midRef(pos, close - pos);
                // With NUMBER set to 7, "a@b@NUMBER@" first yields the unknown "@b@": "a@b" is
                // copied, the scan resumes at the second mark, and the result is "a@b7".
                pos = close;
                continue;
            }
            filled += line.midRef(pos, open - pos);
            if (found->isLines)
                before += found->ownLines;
            else
                filled += found->inLine;
            pos = close + 1;
        }
        // Multi-line values come out ahead of the rest of their line, so such a placeholder
        // belongs on a line of its own.
        result += before;
        // Dropping also removes blank lines of the template itself, but a line with leftover
        // spaces is not empty and stays.
        if (!filled.isEmpty() || emptyLines == KeepEmptyLines)
            result += filled;
    }
    return result;
}

bool XmlTemplate::readLines(const QString &path, QStringList *lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    // Without a set codec Qt 5 would decode by the system locale and could garble Cyrillic text.
    stream.setCodec("UTF-8");
    QStringList read;
    while (!stream.atEnd())
        read += stream.readLine();
    if (lines)
        *lines = read;
    return true;
}

QString XmlTemplate::escaped(const QString &text)
{
    return text.toHtmlEscaped();
}
