// The UTM's answer to an upload (the document's id and signature).

#include "fuzzsupport.h"

#include "requests/commonsendrequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CommonSendRequest request{QVariantMap()};
    request.setReply(Fuzz::bytes(data, size));
    request.utmReply();
    return 0;
}
