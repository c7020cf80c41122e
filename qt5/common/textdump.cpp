/*
 * Keeps bytes and a codec name together and decodes them only when the dump is streamed. Text with
 * a line break goes to the stream as a list of lines, other text as one string; the debug operator
 * reuses the text stream's output.
 */
#include "common/textdump.h"

#include "common/commonfunctions.h"

namespace {

QByteArray codecOrSystem(const QByteArray &name)
{
    // Only a null name selects the system codec; an empty one that is not null passes unchanged.
    return name.isNull() ? QByteArrayLiteral("System") : name;
}

} // namespace

TextDump::TextDump(const QByteArray &data, const QByteArray &codecName)
    : data(data)
    , codecName(codecOrSystem(codecName))
{
}

TextDump::TextDump(const char *data, const QByteArray &codecName)
    : data(data ? QByteArray(data) : QByteArray())
    , codecName(codecOrSystem(codecName))
{
}

TextDump::TextDump(TextDump &&other) noexcept
    : data(std::move(other.data))
    , codecName(std::move(other.codecName))
{
    other.data.clear();
    other.codecName.clear();
}

TextDump::~TextDump() = default;

TextDump &TextDump::operator=(TextDump &&other) noexcept
{
    // The temporary keeps self-assignment whole: the contents move out and are swapped back.
    TextDump moved(std::move(other));
    swap(moved);
    return *this;
}

void TextDump::swap(TextDump &other) noexcept
{
    data.swap(other.data);
    codecName.swap(other.codecName);
}

QTextStream &operator<<(QTextStream &stream, const TextDump &dump)
{
    QString text = codecByName(dump.codecName)->toUnicode(dump.data);
    // One pass can make a new pair: "\r\r\n" becomes "\r\n", and only the second pass gives "\n".
    while (text.contains(QLatin1String("\r\n")))
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (text.contains(QLatin1Char('\n')))
        return stream << text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    return stream << text;
}

QDebug operator<<(QDebug debug, const TextDump &dump)
{
    QString rendered;
    {
        // The inner block ends the stream, which flushes it into the string before that is read.
        QTextStream stream(&rendered);
        stream << dump;
    }
    return debug << rendered;
}
