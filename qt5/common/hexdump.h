#ifndef HEXDUMP_H
#define HEXDUMP_H

#include <QByteArray>
#include <QDebug>
#include <QTextStream>

// Bytes to be printed to a log as a hex column beside a text column, 16 bytes
// a line; the text column is decoded with the named codec.
struct HexDump
{
    HexDump(const QByteArray &data, const QByteArray &codecName = QByteArray());
    HexDump(const HexDump &other) = default;
    HexDump(HexDump &&other) noexcept;
    ~HexDump();
    HexDump &operator=(const HexDump &other) = default;
    HexDump &operator=(HexDump &&other) noexcept;
    void swap(HexDump &other) noexcept;

    QByteArray data;
    QByteArray codecName;
};

QTextStream &operator<<(QTextStream &stream, const HexDump &dump);
QDebug operator<<(QDebug debug, const HexDump &dump);

#endif // HEXDUMP_H
