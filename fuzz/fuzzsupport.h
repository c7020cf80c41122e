#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include <QByteArray>
#include <QXmlStreamReader>

#include <cstddef>
#include <cstdint>

// What every fuzz target shares. Linking this file also gives each target its
// LLVMFuzzerInitialize: the environment of the tests (time zone, language, a
// program folder of its own) and a message handler that drops the readers'
// warnings, which are still formatted but would only slow the fuzzer down.
namespace Fuzz {

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size));
}

// The program folder made for this process (TESSARIN_EGAIS_HOME).
QString homeDir();

// Calls read(reader) on every start element that this loop reaches, as a
// document reader calls the reader of a part (an organisation, a product) on
// the element it stands on; the part's reader moves the reader on.
template<typename Read>
void onEachElement(const QByteArray &xml, Read read)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement())
            read(reader);
    }
}

} // namespace Fuzz

#endif // FUZZSUPPORT_H
