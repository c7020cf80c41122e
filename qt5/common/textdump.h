#ifndef TEXTDUMP_H
#define TEXTDUMP_H

#include <QByteArray>
#include <QDebug>
#include <QTextStream>

// Bytes to be printed to a log as decoded text, one indented line per line
// of the text.
struct TextDump
{
    TextDump(const QByteArray &data, const QByteArray &codecName = QByteArray());
    TextDump(const char *data, const QByteArray &codecName = QByteArray());
    TextDump(const TextDump &other) = default;
    TextDump(TextDump &&other) noexcept;
    ~TextDump();
    TextDump &operator=(const TextDump &other) = default;
    TextDump &operator=(TextDump &&other) noexcept;
    void swap(TextDump &other) noexcept;

    QByteArray data;
    QByteArray codecName;
};

QTextStream &operator<<(QTextStream &stream, const TextDump &dump);
QDebug operator<<(QDebug debug, const TextDump &dump);

#endif // TEXTDUMP_H
