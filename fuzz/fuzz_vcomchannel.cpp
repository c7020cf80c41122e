// The VCOM channel's receive side: the frame reader and the dispatch of the
// receive thread over the points, fed from memory. The first byte chooses
// whether the link counts as up (frames on working channels are then handed
// to points and sessions).

#include "m115regtransport/vcom/vcomchannel.h"
#include "m115regtransport/vcom/vcommemory.h"

#include <cstddef>
#include <cstdint>

namespace {

int serve(VcomSession *session, void *)
{
    int direction = 0;
    uint16_t cmd = 0;
    int rc = vcomSessionStart(session, VCOM_DIR_RECEIVE, 0, &direction, &cmd, VCOM_ACK_ON_READ);
    uint8_t buffer[600];
    uint32_t count = 0;
    if (rc == 0 && direction == VCOM_DIR_RECEIVE)
        rc = vcomSessionRead(session, buffer, sizeof buffer, &count);
    else if (rc == 0)
        rc = vcomSessionWrite(session, buffer, 10);
    return vcomSessionClose(session, rc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        vcomTimings.retryPauseMs = 0;
        vcomTimings.pointClosePauseMs = 0;
        vcomTimings.controlTimeoutMs = 1;
        vcomTimings.stopWaitMs = 2000;
        return true;
    }();
    (void)once;
    if (size < 1)
        return 0;
    uint8_t output[4096];
    VcomMemoryPort port = {data + 1, size - 1, 0, output, sizeof output, 0};
    T_VCOM_Trasport transport;
    vcomMemoryTransportInit(&transport, &port);
    VcomServer server = {};
    if (vcomServerInitManual(&server, &transport) != 0)
        return 0;
    T_VCOM_RegEvn_Handle point30;
    T_VCOM_RegEvn_Handle point20;
    vcomPointInit(&point30, 30, serve, nullptr, 1, 4096);
    vcomPointInit(&point20, 20, nullptr, nullptr, 1, 4096);
    vcomPointListen(&point30, &server);
    if (data[0] & 1)
        vcomAtomicStore(&server.state, VCOM_STATE_CONNECTED);
    while (port.inputPos < port.inputLength)
        vcomReceiveStep(&server);
    vcomServerDeinit(&server);
    vcomPointRemove(&point30);
    vcomPointRemove(&point20);
    return 0;
}
