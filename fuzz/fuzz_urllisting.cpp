// The UTM's listings of incoming and outgoing documents.

#include "fuzzsupport.h"

#include "requests/getqueriesrequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    GetQueriesRequest request;
    request.setReply(Fuzz::bytes(data, size));
    request.urls();
    return 0;
}
