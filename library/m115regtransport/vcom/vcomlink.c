/*
 * Moves checksummed frames over a transport's table of operations and passes log lines to one
 * process-wide hook. A transport is initialised, then opened, which makes the mutex that writes,
 * clear and control share. A sender fills a VcomFrameBuffer, and vcomSendFrame wraps the payload
 * in header and CRC and writes it in one call. vcomReadFrame works the other way, hunting for the
 * marker pair and then checking length and CRC. Stopping goes through an atomic flag and a
 * deadline on the transport, which last until the next open.
 */
#include "vcomlink.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

struct VcomTimings vcomDefaultTimings(void)
{
    struct VcomTimings timings = {3000, 3000, 1000, 5000, 100, 5000};
    return timings;
}

/* Repeats the values of vcomDefaultTimings because a static initialiser in C cannot call a
   function. Both lists are positional, so change them together and in the field order of the
   struct. */
struct VcomTimings vcomTimings = {3000, 3000, 1000, 5000, 100, 5000};

static VcomLogHook logHook;

void vcomSetLogHook(VcomLogHook hook)
{
    __atomic_store_n(&logHook, hook, __ATOMIC_RELEASE);
}

static void logText(const char *text)
{
    /* Loaded once into a local, so a hook cleared by another thread between the test and the call
       cannot lead to a call through NULL. */
    const VcomLogHook hook = __atomic_load_n(&logHook, __ATOMIC_ACQUIRE);
    if (hook)
        hook(text);
}

void vcomLog(const char *format, ...)
{
    /* Tested before formatting, so logging costs almost nothing without a hook. logText loads the
       hook again, since it may have changed meanwhile. */
    if (!__atomic_load_n(&logHook, __ATOMIC_ACQUIRE))
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logText(text);
}

void vcomHexDump(const char *letter, const char *arrow, const uint8_t *bytes, uint32_t count)
{
    if (!__atomic_load_n(&logHook, __ATOMIC_ACQUIRE))
        return;
    char text[64 + 3 * VCOM_FRAME_ROOM];
    int used = snprintf(text, sizeof text, "%s:%u\t%s", letter, (unsigned)count, arrow);
    /* Each byte takes three characters plus the terminator, hence the 4. A dump too long for the
       text ends after a whole byte. */
    for (uint32_t i = 0; i < count && used >= 0 && (size_t)used + 4 < sizeof text; ++i)
        used += snprintf(text + used, sizeof text - (size_t)used, "%02X ", bytes[i]);
    logText(text);
}

uint32_t vcomCrc32(const void *data, size_t length)
{
    return ~vcomCrc32Update(0xFFFFFFFFu, data, length);
}

uint32_t vcomCrc32Update(uint32_t reg, const void *data, size_t length)
{
    /* zlib's crc32 takes and returns the inverted register. */
    uLong crc = ~reg & 0xFFFFFFFFu;
    const Bytef *bytes = data;
    while (length > 0) {
        /* zlib takes a uInt length, which can be narrower than size_t, so large inputs go in
           pieces: 0x60000000 bytes are fed as 0x40000000 and then 0x20000000. */
        const uInt piece = length > 0x40000000u ? 0x40000000u : (uInt)length;
        crc = crc32(crc, bytes, piece);
        bytes += piece;
        length -= piece;
    }
    return ~(uint32_t)crc;
}

void vcomTransportInit(T_VCOM_Trasport *transport, const char *portName, int speed)
{
    memset(transport, 0, sizeof *transport);
    transport->ops = vcomSerialOps();
    transport->fd = -1;
    transport->speed = speed;
    if (portName)
        snprintf(transport->name, sizeof transport->name, "%s", portName);
}

int vcomTransportOpen(T_VCOM_Trasport *transport)
{
    if (!transport || !transport->ops || !transport->ops->open)
        return VCOM_ERR_NO_TRANSPORT;
    if (!transport->mutex && !(transport->mutex = vcomMutexCreate()))
        return VCOM_ERR_PORT;
    /* Clears the mark of an earlier vcomTransportInterrupt before the port is in use; left set, it
       would keep cutting waits short on the reopened port. */
    vcomAtomicStore(&transport->interrupted, 0);
    const int rc = transport->ops->open(transport);
    if (rc) {
        /* A port that did not open holds nothing: the next open, or a
           transport made anew over this one, starts from nothing. */
        vcomMutexClose(transport->mutex);
        transport->mutex = NULL;
    }
    return rc;
}

int vcomTransportClose(T_VCOM_Trasport *transport)
{
    if (!transport || !transport->ops || !transport->ops->close)
        return VCOM_ERR_NO_TRANSPORT;
    /* The port goes first: the mutex must outlive every user of the port. */
    const int rc = transport->ops->close(transport);
    /* Runs even when the close operation failed; its code is still returned, and the next open
       makes a new mutex. */
    vcomMutexClose(transport->mutex);
    transport->mutex = NULL;
    return rc;
}

/* Before the first open there is no mutex, and the operation then runs unguarded. */
static int underMutex(T_VCOM_Trasport *transport, int (*op)(T_VCOM_Trasport *, int, int), int code,
                      int value)
{
    if (!transport->mutex)
        return op(transport, code, value);
    vcomMutexLock(transport->mutex);
    const int rc = op(transport, code, value);
    vcomMutexUnlock(transport->mutex);
    return rc;
}

static int clearOp(T_VCOM_Trasport *transport, int code, int value)
{
    (void)code;
    (void)value;
    return transport->ops->clear(transport);
}

int vcomTransportClear(T_VCOM_Trasport *transport)
{
    if (!transport || !transport->ops || !transport->ops->clear)
        return VCOM_ERR_NO_TRANSPORT;
    return underMutex(transport, clearOp, 0, 0);
}

int vcomTransportControl(T_VCOM_Trasport *transport, int code, int value)
{
    if (!transport || !transport->ops || !transport->ops->control)
        return VCOM_ERR_NO_TRANSPORT;
    return underMutex(transport, transport->ops->control, code, value);
}

int vcomTransportRead(T_VCOM_Trasport *transport, uint8_t *buffer, uint32_t count, int timeoutMs)
{
    if (!transport || !transport->ops || !transport->ops->read)
        return VCOM_ERR_NO_TRANSPORT;
    /* Called without the mutex: holding it here could keep writers waiting for the whole
       timeoutMs. */
    return transport->ops->read(transport, buffer, count, timeoutMs);
}

int vcomTransportWrite(T_VCOM_Trasport *transport, const uint8_t *data, uint32_t count)
{
    if (!transport || !transport->ops || !transport->ops->write)
        return VCOM_ERR_NO_TRANSPORT;
    if (!transport->mutex)
        return transport->ops->write(transport, data, count);
    vcomMutexLock(transport->mutex);
    const int rc = transport->ops->write(transport, data, count);
    vcomMutexUnlock(transport->mutex);
    return rc;
}

void vcomTransportInterrupt(T_VCOM_Trasport *transport, int graceMs)
{
    if (!transport)
        return;
    /* The deadline is stored before the flag. A thread that sees the flag set therefore also sees
       this deadline, not an older one. A negative grace counts as none. */
    __atomic_store_n(&transport->stopAtMs, vcomTicksMs() + (uint64_t)(graceMs > 0 ? graceMs : 0),
                     __ATOMIC_RELEASE);
    vcomAtomicStore(&transport->interrupted, 1);
}

int vcomTransportLineWaitMs(T_VCOM_Trasport *transport)
{
    int ms = vcomTimings.writeTimeoutMs;
    if (vcomAtomicLoad(&transport->interrupted)) {
        const uint64_t stopAt = __atomic_load_n(&transport->stopAtMs, __ATOMIC_ACQUIRE);
        const uint64_t now = vcomTicksMs();
        /* The subtraction is unsigned, so a deadline already past must become 0 rather than wrap
           to a huge wait. With a 3000 ms write time-out, 1200 ms left gives 1200, and 5000 ms left
           still gives 3000. */
        const uint64_t left = stopAt > now ? stopAt - now : 0;
        if (left < (uint64_t)ms)
            ms = (int)left;
    }
    return ms;
}

void vcomFrameBufferInit(VcomFrameBuffer *buffer, T_VCOM_Trasport *transport, uint16_t channel,
                         uint16_t maxFrame)
{
    buffer->transport = transport;
    buffer->channel = channel;
    /* The cap keeps vcomReadFrame inside the array: a payload of at most 512 bytes plus 4 of CRC
       fits the 524 bytes of room. */
    buffer->maxFrame = maxFrame > VCOM_MAX_FRAME ? VCOM_MAX_FRAME : maxFrame;
    buffer->payloadLength = 0;
}

uint8_t *vcomFrameData(VcomFrameBuffer *buffer, uint32_t headerLength)
{
    return buffer->frame + VCOM_FRAME_HEADER + headerLength;
}

int vcomSendFrame(VcomFrameBuffer *buffer, const uint8_t *header, uint32_t headerLength,
                  const uint8_t *data, uint32_t dataLength)
{
    const uint32_t length = headerLength + dataLength;
    /* Allows payloads up to 512 bytes: 512 + 8 + 4 is exactly 524, while 513 is refused before the
       buffer is touched. */
    if (length + VCOM_FRAME_HEADER + VCOM_FRAME_CRC > VCOM_FRAME_ROOM)
        return VCOM_ERR_BAD_FRAME;
    uint8_t *frame = buffer->frame;
    frame[0] = VCOM_FRAME_MARKER1;
    frame[1] = VCOM_FRAME_MARKER2;
    vcomPut16(frame + 2, 0);
    vcomPut16(frame + 4, buffer->channel);
    vcomPut16(frame + 6, (uint16_t)length);
    uint8_t *payload = frame + VCOM_FRAME_HEADER;
    if (headerLength)
        memmove(payload, header, headerLength);
    /* Data placed through vcomFrameData with the same headerLength is already where it belongs.
       Other data may still lie within this buffer, hence memmove. */
    if (dataLength && data != payload + headerLength)
        memmove(payload + headerLength, data, dataLength);
    vcomPut32(payload + length, vcomCrc32(payload, length));
    /* The whole frame goes out in one write under the mutex, so frames sent from different buffers
       do not mix on the line. */
    const int rc
        = vcomTransportWrite(buffer->transport, frame, length + VCOM_FRAME_HEADER + VCOM_FRAME_CRC);
    buffer->payloadLength = (uint16_t)length;
    return rc;
}

int vcomReadFrame(VcomFrameBuffer *buffer)
{
    /* Bounds each read separately, not the whole frame, so a line that keeps delivering other
       bytes can hold this call longer than the time-out. */
    const int timeout = vcomTimings.readTimeoutMs;
    uint8_t *frame = buffer->frame;
    int rc;
    for (;;) {
        if ((rc = vcomTransportRead(buffer->transport, frame, 1, timeout)) != 0)
            return rc;
        if (frame[0] != VCOM_FRAME_MARKER1)
            continue;
        if ((rc = vcomTransportRead(buffer->transport, frame, 1, timeout)) != 0)
            return rc;
        if (frame[0] == VCOM_FRAME_MARKER2)
            break;
    }
    /* The markers are already consumed, so offsets here are two less than in the full frame:
       channel at 2, length at 4. */
    uint8_t header[VCOM_FRAME_HEADER - 2];
    if ((rc = vcomTransportRead(buffer->transport, header, sizeof header, timeout)) != 0)
        return rc;
    const uint16_t channel = vcomGet16(header + 2);
    const uint16_t length = vcomGet16(header + 4);
    buffer->channel = channel;
    /* Checked before the payload is read, since the length comes from the line and would otherwise
       overrun the array. The rest of the refused frame stays unread, and the next call searches
       through it for markers. The channel is already stored, but payloadLength keeps its old
       value. */
    if (length > buffer->maxFrame)
        return VCOM_ERR_BAD_FRAME;
    if (length > 0 && (rc = vcomTransportRead(buffer->transport, frame, length, timeout)) != 0)
        return rc;
    /* The CRC lands directly behind the payload, outside payloadLength. An empty payload still
       carries one, which must be 0. */
    if ((rc = vcomTransportRead(buffer->transport, frame + length, VCOM_FRAME_CRC, timeout)) != 0)
        return rc;
    buffer->payloadLength = length;
    if (vcomGet32(frame + length) != vcomCrc32(frame, length))
        return VCOM_ERR_BAD_FRAME;
    return VCOM_OK;
}
