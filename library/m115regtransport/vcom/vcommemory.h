#ifndef VCOMMEMORY_H
#define VCOMMEMORY_H

/*
 * A transport over memory instead of a serial port: reads take the given
 * input bytes, writes are collected. For checking the channel's frames and
 * feeding its reader without a line.
 */

#include "vcomlink.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VcomMemoryPort
{
    const uint8_t *input;
    size_t inputLength;
    size_t inputPos;
    uint8_t *output; /* may be NULL: writes are dropped */
    size_t outputSize;
    size_t outputLength; /* under the transport's mutex once open */
} VcomMemoryPort;

/* Makes the transport read from and write to the port record. A read short
   of input takes what is left and gives up with 331. */
void vcomMemoryTransportInit(T_VCOM_Trasport *transport, VcomMemoryPort *port);

#ifdef __cplusplus
}
#endif

#endif /* VCOMMEMORY_H */
