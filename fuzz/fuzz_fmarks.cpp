// Lists of the marks (excise stamps) under one form-B registration.

#include "fuzzsupport.h"

#include "records/fmarksitem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QXmlStreamReader reader(Fuzz::bytes(data, size));
    FMarksItem::fromXml(reader).toVariantMap();
    return 0;
}
