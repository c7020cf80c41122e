#ifndef VCOMLINK_H
#define VCOMLINK_H

/*
 * The bottom of the VCOM channel of the Mercury M115/185: frames on the
 * serial line, their CRC-32, the transport with its table of operations, the
 * library's log hook and hex dump.
 *
 * A frame, all fields little-endian:
 *   'q' 'Q' | reserved u16 | channel u16 | length u16 | payload | CRC-32 u32
 * The CRC covers the payload only.
 */

#include "vcomos.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VCOM_FRAME_MARKER1 = 0x71,
    VCOM_FRAME_MARKER2 = 0x51,
    VCOM_FRAME_HEADER = 8,
    VCOM_FRAME_CRC = 4,
    /* The longest frame this side builds, header and CRC included. */
    VCOM_MAX_FRAME = 512,
    /* A received payload may be as long as a whole frame: the room holds
       that payload, its CRC, and the header of an outgoing frame. */
    VCOM_FRAME_ROOM = VCOM_FRAME_HEADER + VCOM_MAX_FRAME + VCOM_FRAME_CRC
};

/* Result codes of the link layer. */
enum {
    VCOM_OK = 0,
    VCOM_ERR_PORT = 330, /* cannot open or configure, not open, read or write failed */
    VCOM_ERR_TIMEOUT = 331, /* a read did not get its bytes in time */
    VCOM_ERR_NO_TRANSPORT = 335, /* no transport, or it lacks the operation */
    VCOM_ERR_BAD_FRAME = 714 /* too long, or the CRC does not match */
};

/* The waits of the channel. Tests lower them; nothing else changes them,
   and only before a channel starts. */
struct VcomTimings
{
    int readTimeoutMs; /* each read of a frame: 3000 */
    int writeTimeoutMs; /* a write that the line stops taking: 3000 */
    int retryPauseMs; /* after a busy answer: 1000 */
    int stopWaitMs; /* a stopping channel's bound: its threads end within it: 5000 */
    int pointClosePauseMs; /* closing a client point: 100 */
    int controlTimeoutMs; /* the control point's packet wait: 5000 */
};
extern struct VcomTimings vcomTimings;
struct VcomTimings vcomDefaultTimings(void);

typedef struct T_VCOM_Trasport T_VCOM_Trasport;

/* The table of transport operations; each takes the transport first. */
typedef struct VcomTransportOps
{
    int (*open)(T_VCOM_Trasport *transport);
    int (*clear)(T_VCOM_Trasport *transport);
    int (*control)(T_VCOM_Trasport *transport, int code, int value);
    /* Reads exactly count bytes within timeoutMs. */
    int (*read)(T_VCOM_Trasport *transport, uint8_t *buffer, uint32_t count, int timeoutMs);
    /* Writes all count bytes. */
    int (*write)(T_VCOM_Trasport *transport, const uint8_t *data, uint32_t count);
    int (*close)(T_VCOM_Trasport *transport);
} VcomTransportOps;

/* One serial port (the spelling is the channel's own). */
struct T_VCOM_Trasport
{
    int speed;
    const VcomTransportOps *ops;
    int fd; /* -1 when closed */
    char name[256];
    VcomMutex *mutex; /* made on the first open */
    /* Set by a stopping channel: reads give up at once, and writes wait
       for the line until stopAtMs at most. Accessed only through
       vcomAtomicLoad/Store and vcomTransportLineWaitMs. */
    int interrupted;
    uint64_t stopAtMs;
    /* For transports other than the serial one. */
    void *user;
};

/* Zeroes the record and makes it a serial transport on the named port
   (a bare name is looked up under /dev/). */
void vcomTransportInit(T_VCOM_Trasport *transport, const char *portName, int speed);
/* The serial operations. */
const VcomTransportOps *vcomSerialOps(void);

/* The guarded entry points: 335 without a transport or the operation.
   Writes, clear and control run under the transport's mutex; a read does
   not (the serial read takes it around each system read itself). */
int vcomTransportOpen(T_VCOM_Trasport *transport);
int vcomTransportClose(T_VCOM_Trasport *transport);
int vcomTransportClear(T_VCOM_Trasport *transport);
int vcomTransportControl(T_VCOM_Trasport *transport, int code, int value);
int vcomTransportRead(T_VCOM_Trasport *transport, uint8_t *buffer, uint32_t count, int timeoutMs);
int vcomTransportWrite(T_VCOM_Trasport *transport, const uint8_t *data, uint32_t count);
/* Makes the reads in progress and to come give up (331) until the next open,
   and the writes in progress and to come wait for a line that takes no
   bytes graceMs from now at most. */
void vcomTransportInterrupt(T_VCOM_Trasport *transport, int graceMs);
/* How long a write may wait now for a line that takes no bytes: the write
   time-out, or what is left of the grace of an interrupted transport. */
int vcomTransportLineWaitMs(T_VCOM_Trasport *transport);

/* One sender's or receiver's frame. A received frame is kept without its
   header: its payload starts at frame[0]. An outgoing frame's payload
   starts at frame[VCOM_FRAME_HEADER]. */
typedef struct VcomFrameBuffer
{
    T_VCOM_Trasport *transport;
    uint16_t channel;
    uint16_t maxFrame;
    uint16_t payloadLength;
    uint8_t frame[VCOM_FRAME_ROOM];
} VcomFrameBuffer;

void vcomFrameBufferInit(VcomFrameBuffer *buffer, T_VCOM_Trasport *transport, uint16_t channel,
                         uint16_t maxFrame);
/* Where the data of an outgoing packet with a header of headerLength bytes
   goes; data already there is sent without being copied. */
uint8_t *vcomFrameData(VcomFrameBuffer *buffer, uint32_t headerLength);

/* Builds and writes one frame: the packet header, then the data. */
int vcomSendFrame(VcomFrameBuffer *buffer, const uint8_t *header, uint32_t headerLength,
                  const uint8_t *data, uint32_t dataLength);
/* Reads the next valid frame: 0, 714, or the read's error (330, 331). */
int vcomReadFrame(VcomFrameBuffer *buffer);

/* CRC-32 (ISO-HDLC, as zlib's crc32); 0 for no bytes. */
uint32_t vcomCrc32(const void *data, size_t length);
/* The running form: start the register at 0xFFFFFFFF, feed the pieces, and
   the inverted register is the CRC of the whole. */
uint32_t vcomCrc32Update(uint32_t reg, const void *data, size_t length);

/* The library's log: one process-wide hook, none at start. */
typedef void (*VcomLogHook)(const char *text);
void vcomSetLogHook(VcomLogHook hook);
void vcomLog(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;
/* One line: "<letter>:<count>\t<arrow>" and each byte as "%02X ". */
void vcomHexDump(const char *letter, const char *arrow, const uint8_t *bytes, uint32_t count);

/* Words that one thread writes and others poll. */
static inline int vcomAtomicLoad(const int *word)
{
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
static inline void vcomAtomicStore(int *word, int value)
{
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

/* Little-endian fields. */
static inline uint16_t vcomGet16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}
static inline uint32_t vcomGet32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline void vcomPut16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static inline void vcomPut32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

#ifdef __cplusplus
}
#endif

#endif /* VCOMLINK_H */
