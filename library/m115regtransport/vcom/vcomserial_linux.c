/* The serial transport of the channel over termios. */

#include "vcomlink.h"

#include "interfaces/termiosport.h"

#include <errno.h>

/* How often a write held by the line looks at the channel's stop. */
enum { WRITE_SLICE_MS = 20 };

static int serialOpen(T_VCOM_Trasport *transport)
{
    vcomLog("Opening port %s", transport->name);
    /* 115200 8N1; the port keeps the flow control it has. */
    struct TermiosLine line = {115200, 8, 0, 0, TERMIOS_KEEP_FLOW_CONTROL};
    const int fd = termiosPortOpenDevice(transport->name);
    vcomLog("Handler %d", fd);
    if (fd < 0) {
        vcomLog("Error opening port %d", -fd);
        return VCOM_ERR_PORT;
    }
    const int rc = termiosPortConfigure(fd, &line);
    if (rc < 0) {
        vcomLog("Error configuring port %d", -rc);
        termiosPortClose(fd);
        return VCOM_ERR_PORT;
    }
    transport->speed = 115200;
    transport->fd = fd;
    return VCOM_OK;
}

static int serialClear(T_VCOM_Trasport *transport)
{
    vcomLog("Clearing buffer");
    if (transport->fd < 0)
        return VCOM_ERR_PORT;
    return termiosPortClearInput(transport->fd) == 0 ? VCOM_OK : VCOM_ERR_PORT;
}

static int serialControl(T_VCOM_Trasport *transport, int code, int value)
{
    (void)transport;
    (void)code;
    (void)value;
    return VCOM_OK;
}

static int serialRead(T_VCOM_Trasport *transport, uint8_t *buffer, uint32_t count, int timeoutMs)
{
    if (transport->fd < 0)
        return VCOM_ERR_PORT;
    VcomTimer timer;
    vcomTimerStart(&timer);
    uint32_t done = 0;
    /* Each pass takes what is waiting under the mutex, so that a long wait
       for bytes never holds up a sender. */
    while (done < count) {
        if (transport->mutex)
            vcomMutexLock(transport->mutex);
        const long n = termiosPortRead(transport->fd, buffer + done, count - done);
        if (transport->mutex)
            vcomMutexUnlock(transport->mutex);
        if (n < 0) {
            vcomLog("Port reading error");
            return VCOM_ERR_PORT;
        }
        done += (uint32_t)n;
        if (done == count)
            break;
        if (vcomAtomicLoad(&transport->interrupted) || vcomTimerExpired(&timer, timeoutMs))
            return VCOM_ERR_TIMEOUT;
    }
    vcomHexDump("R", ">>", buffer, count);
    return VCOM_OK;
}

static int serialWrite(T_VCOM_Trasport *transport, const uint8_t *data, uint32_t count)
{
    vcomHexDump("W", "<<", data, count);
    if (transport->fd < 0)
        return VCOM_ERR_PORT;
    /* A line that takes no bytes is waited for in short slices: a stop of
       the channel shortens the wait of a write already under way. */
    VcomTimer sinceProgress;
    vcomTimerStart(&sinceProgress);
    uint32_t done = 0;
    for (;;) {
        const int left = vcomTransportLineWaitMs(transport) - vcomTimerElapsed(&sinceProgress);
        const int slice = left < WRITE_SLICE_MS ? (left > 0 ? left : 0) : WRITE_SLICE_MS;
        const long n = termiosPortWrite(transport->fd, data + done, count - done, slice);
        if (n > 0) {
            done += (uint32_t)n;
            if (done == count)
                return VCOM_OK;
            vcomTimerStart(&sinceProgress);
            continue;
        }
        if (n != -ETIMEDOUT || left <= 0)
            return VCOM_ERR_PORT;
    }
}

static int serialClose(T_VCOM_Trasport *transport)
{
    vcomLog("Closing port descriptor %d", transport->fd);
    if (transport->fd >= 0) {
        /* The output leaves (the reset of a stopping channel is written
           just before), the input is dropped. Discarding the output would
           throw that reset away unsent. */
        termiosPortDrain(transport->fd, vcomTransportLineWaitMs(transport));
        termiosPortClearInput(transport->fd);
        termiosPortClose(transport->fd);
    }
    transport->fd = -1;
    return VCOM_OK;
}

static const VcomTransportOps serialOps
    = {serialOpen, serialClear, serialControl, serialRead, serialWrite, serialClose};

const VcomTransportOps *vcomSerialOps(void)
{
    return &serialOps;
}
