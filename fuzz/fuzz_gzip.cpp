// The gzip and zlib decoder; what it encodes itself must come back whole.

#include "fuzzsupport.h"

#include "gz/gzipstreamwrapper.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    GzipStreamWrapper::gzuncompress(input);
    if (GzipStreamWrapper::gzuncompress(GzipStreamWrapper::compress(input)) != input)
        std::abort();
    return 0;
}
