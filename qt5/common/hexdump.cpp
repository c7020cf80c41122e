/*
 * Prints a byte array to a log as lines of 16 bytes, in hex and as decoded text. Both stream
 * operators write the size first, stop after a short note when there are no bytes, and otherwise
 * take their lines from dumpLines and add the indentation themselves. The constructor settles the
 * codec name, but the codec is looked up only when a dump with bytes is printed.
 */
#include "common/hexdump.h"

#include "common/commonfunctions.h"

#include <QObject>
#include <QTextDecoder>

#include <memory>

namespace {

// dumpLines places its gaps after bytes 7 and 15 of a line, so those indexes and HexColumnWidth
// must change along with this number.
const int BytesPerLine = 16;
// A full line fills it exactly: 16 bytes of 3 characters plus two gaps of 3 make 54.
const int HexColumnWidth = 54;
const QLatin1String Indent("               ");

// Only a null name, which the default argument gives, is replaced; an empty name that is not null
// is kept.
QByteArray codecOrSystem(const QByteArray &name)
{
    return name.isNull() ? QByteArrayLiteral("System") : name;
}

// One line of the dump: the hex column, filled up to its width, and the text
// column with control bytes shown as points.
struct DumpLine
{
    QString hex;
    QString text;
};

QList<DumpLine> dumpLines(const HexDump &dump)
{
    // One decoder for the whole dump: a character cut between two lines is
    // completed on the next one.
    std::unique_ptr<QTextDecoder> decoder(codecByName(dump.codecName)->makeDecoder());
    QList<DumpLine> lines;
    for (int offset = 0; offset < dump.data.size(); offset += BytesPerLine) {
        QByteArray chunk = dump.data.mid(offset, BytesPerLine);
        DumpLine line;
        for (int i = 0; i < chunk.size(); ++i) {
            line.hex += QString::fromLatin1(chunk.mid(i, 1).toHex()) + QLatin1Char(' ');
            if (i == 7 || i == 15)
                line.hex += QLatin1String("   ");
        }
        // A last line of 8 bytes has 27 characters and is padded to 54, which keeps its text under
        // the text above.
        line.hex = line.hex.leftJustified(HexColumnWidth, QLatin1Char(' '));
        // Done after the hex is built, so that column still shows the real bytes.
        for (char &c : chunk) {
            if (static_cast<unsigned char>(c) < 0x20)
                c = '.';
        }
        line.text = decoder->toUnicode(chunk);
        lines.append(line);
    }
    return lines;
}

} // namespace

HexDump::HexDump(const QByteArray &data, const QByteArray &codecName)
    : data(data)
    , codecName(codecOrSystem(codecName))
{
}

HexDump::HexDump(HexDump &&other) noexcept
    : data(std::move(other.data))
    , codecName(std::move(other.codecName))
{
    // A moved-from dump prints as an empty one.
    other.data.clear();
    other.codecName.clear();
}

HexDump::~HexDump() = default;

HexDump &HexDump::operator=(HexDump &&other) noexcept
{
    // Going through a temporary keeps the contents even when an object is moved to itself.
    HexDump moved(std::move(other));
    swap(moved);
    return *this;
}

void HexDump::swap(HexDump &other) noexcept
{
    data.swap(other.data);
    codecName.swap(other.codecName);
}

QTextStream &operator<<(QTextStream &stream, const HexDump &dump)
{
    stream << QObject::tr("Bytearrray size = ") << dump.data.size();
    debugIndent(stream);
    if (dump.data.isEmpty()) {
        stream << QObject::tr("Byte array is empty") << Qt::endl;
        return stream;
    }
    const QList<DumpLine> lines = dumpLines(dump);
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0)
            debugIndent(stream);
        stream << lines.at(i).hex << lines.at(i).text;
    }
    return stream;
}

QDebug operator<<(QDebug debug, const HexDump &dump)
{
    debug.noquote();
    debug << QObject::tr("Bytearrray size = ") << dump.data.size();
    const bool spaces = debug.autoInsertSpaces();
    // Otherwise QDebug would put a blank between the line break and the indent.
    debug.setAutoInsertSpaces(false);
    debug << '\n' << Indent;
    debug.setAutoInsertSpaces(spaces);
    if (dump.data.isEmpty()) {
        debug << QObject::tr("Byte array is empty") << '\n';
        return debug;
    }
    const QList<DumpLine> lines = dumpLines(dump);
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0)
            debug << QString(QLatin1Char('\n') + Indent);
        debug << lines.at(i).hex << lines.at(i).text;
    }
    return debug;
}
