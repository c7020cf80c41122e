// The UTM's home page, in its older and newer layouts.

#include "fuzzsupport.h"

#include "requests/getutminforequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    getUtmInfoRequest request;
    request.setReply(Fuzz::bytes(data, size));
    request.utmInfo();
    return 0;
}
