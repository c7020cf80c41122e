/*
 * Backs a transport with a VcomMemoryPort record: the init call attaches the operation table and
 * the record, and each read or write then moves a position kept in that record. Open and close
 * touch only the descriptor, so a transport opened again goes on from where the positions stand.
 */
#include "vcommemory.h"

#include <string.h>

static int memoryOpen(T_VCOM_Trasport *transport)
{
    transport->fd = 0;
    return VCOM_OK;
}

static int memoryClose(T_VCOM_Trasport *transport)
{
    transport->fd = -1;
    return VCOM_OK;
}

static int memoryRead(T_VCOM_Trasport *transport, uint8_t *buffer, uint32_t count, int timeoutMs)
{
    (void)timeoutMs;
    VcomMemoryPort *port = transport->user;
    const size_t left = port->inputLength - port->inputPos;
    const size_t n = count < left ? count : left;
    if (n)
        memcpy(buffer, port->input + port->inputPos, n);
    port->inputPos += n;
    /* With 10 bytes asked for and 4 left, the 4 are copied and used up, then the timeout code
       comes back without any waiting. */
    return n == count ? VCOM_OK : VCOM_ERR_TIMEOUT;
}

static int memoryWrite(T_VCOM_Trasport *transport, const uint8_t *data, uint32_t count)
{
    VcomMemoryPort *port = transport->user;
    if (!port->output)
        return VCOM_OK;
    const size_t room = port->outputSize - port->outputLength;
    const size_t n = count < room ? count : room;
    memcpy(port->output + port->outputLength, data, n);
    port->outputLength += n;
    return VCOM_OK;
}

static const VcomTransportOps memoryOps
    = {memoryOpen, NULL, NULL, memoryRead, memoryWrite, memoryClose};

void vcomMemoryTransportInit(T_VCOM_Trasport *transport, VcomMemoryPort *port)
{
    vcomTransportInit(transport, "memory", 115200);
    transport->ops = &memoryOps;
    transport->user = port;
}
