/*
 * Runs a packet protocol with many channels over one frame transport. A receive loop reads frames,
 * checks them and offers them to a process-wide list of points; a point holds at most one session,
 * which gets its packets through a mailbox and has its own thread when the point has a callback.
 * Channel 0 serves the control point, whose session makes the hello exchange that must succeed
 * before frames on other channels are dispatched. A session is started, then written or read, then
 * closed: the sender finishes with END and the reader answers with CLOSE.
 */
#include "vcomchannel.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#define VCOM_MAGIC 0x15ad25e1u

enum {
    RECEIVE_STACK = 10240,
    CONTROL_STACK = 1024,
    HELLO_LENGTH = 18,
    MIN_HELLO_FRAME = VCOM_DATA_OVERHEAD + 1, /* room for one data byte */
    MAX_RETRIES = 4
};

/* A frame as a session receives it. */
typedef struct VcomPacket
{
    uint16_t channel;
    uint16_t length;
    /* Sized for the largest frame, so no frame the receive loop accepts can overrun it when
       posted. */
    uint8_t payload[VCOM_MAX_FRAME + VCOM_FRAME_CRC];
} VcomPacket;

/* Passes a finished session thread to the server, since a thread cannot join itself. */
typedef struct EndedThread
{
    /* Must stay the first member: joinEndedThreads casts the list node back to the whole record. */
    VcomListNode node;
    VcomThread *thread;
} EndedThread;

struct VcomSession
{
    uint16_t cmd;
    uint32_t offset; /* data bytes passed so far */
    uint32_t acked; /* offset of the packet to acknowledge next (reading, mode 2) */
    uint32_t packetOffset; /* offset of the last data packet received */
    /* Starts at all ones and is sent inverted in the END packet. */
    uint32_t crc; /* running register */
    /* How long one wait for a packet may last: the point's timeout plus the link's reply time,
       fixed when the session is created. */
    uint32_t waitMs;
    int client;
    int mode;
    int direction;
    /* Set once CLOSE has been sent or received; later writes then return VCOM_ERR_ENDED and
       closing with result 0 sends nothing more. */
    int finished;
    /* Set by any status packet and not cleared by a new start. vcomSessionClose then sends no
       reset for a failed session, as the peer has already spoken. */
    int statusSeen;
    int lastStatus;
    int dataSeen;
    int moved; /* data has passed; the receive thread reads it */
    uint32_t pending; /* data bytes waiting in the send buffer */
    /* Points into rx, so it holds only until the next packet is waited for. */
    const uint8_t *readData; /* what is left of the last data packet */
    uint32_t readLeft;
    VcomPacket rx;
    VcomFrameBuffer tx;
    VcomMailbox *mailbox;
    VcomThread *thread;
    /* Allocated with the session, so that handing over the thread at the end cannot fail for lack
       of memory. */
    EndedThread *ended;
    VcomServer *server;
    T_VCOM_RegEvn_Handle *point;
};

/* Every point of the process. The list and each point's fields, the
   session pointer above all, change only under vcomMutexShared(): the
   receive thread posts into a session, and a session frees itself, under
   it, so no frame lands in a freed session. */
static VcomListNode *points;

static void lockPoints(void)
{
    vcomMutexLock(vcomMutexShared());
}

static void unlockPoints(void)
{
    vcomMutexUnlock(vcomMutexShared());
}

/* ---- server state ---- */

int vcomServerState(const VcomServer *server)
{
    return vcomAtomicLoad(&server->state);
}

/* A stopping server stays so until it is idle again. */
static void setState(VcomServer *server, int state)
{
    /* A failed exchange reloads current, so the stopping check is made again on the newer state
       before the next try. */
    int current = vcomAtomicLoad(&server->state);
    do {
        if (current == VCOM_STATE_STOPPING && state != VCOM_STATE_IDLE)
            return;
    } while (!__atomic_compare_exchange_n(&server->state, &current, state, 0, __ATOMIC_ACQ_REL,
                                          __ATOMIC_ACQUIRE));
}

static int stopping(const VcomServer *server)
{
    return vcomAtomicLoad(&server->stopping);
}

/* Sleeps, cut short when the server stops. */
static void pauseMs(const VcomServer *server, int ms)
{
    VcomTimer timer;
    vcomTimerStart(&timer);
    /* Sleeps in steps of 10 ms and then of 1 ms near the end: 25 ms is about two long steps and
       five short ones, and a stop is noticed within one step. */
    while (!stopping(server) && vcomTimerElapsed(&timer) < ms)
        vcomSleep(ms - vcomTimerElapsed(&timer) < 10 ? 1 : 10);
}

static VcomLinkParams defaultParams(void)
{
    /* These are also the upper limits for what a peer's hello may ask, until an accepted hello
       replaces them. */
    VcomLinkParams params = {100, 100, 0, VCOM_MAX_FRAME, 1000, 0};
    return params;
}

VcomLinkParams vcomServerParams(VcomServer *server)
{
    /* There is no lock once the server has been shut down, and then nothing else changes the
       parameters. */
    if (!server->lock)
        return server->params;
    vcomMutexLock(server->lock);
    const VcomLinkParams params = server->params;
    vcomMutexUnlock(server->lock);
    return params;
}

/* Lays out 16 bytes, four fields of two bytes and two of four; with the two-byte packet code in
   front they make up HELLO_LENGTH. readParams must keep the same order. */
static void writeParams(uint8_t *p, const VcomLinkParams *params)
{
    vcomPut16(p, params->version1);
    vcomPut16(p + 2, params->version2);
    vcomPut16(p + 4, params->options);
    vcomPut16(p + 6, params->maxFrame);
    vcomPut32(p + 8, params->replyMs);
    vcomPut32(p + 12, params->reserved);
}

static VcomLinkParams readParams(const uint8_t *p)
{
    VcomLinkParams params;
    params.version1 = vcomGet16(p);
    params.version2 = vcomGet16(p + 2);
    params.options = vcomGet16(p + 4);
    params.maxFrame = vcomGet16(p + 6);
    params.replyMs = vcomGet32(p + 8);
    params.reserved = vcomGet32(p + 12);
    return params;
}

/* ---- packets ---- */

/* Every length the peer states is checked against the bytes that came:
   a packet too short for its fields is a damaged one. */
static int packetWellFormed(const uint8_t *p, uint32_t length)
{
    /* The packet code itself takes two bytes, and dispatch reads it without a further check. */
    if (length < 2)
        return 0;
    switch (vcomGet16(p)) {
    case VCOM_HELLO:
        return length >= HELLO_LENGTH;
    case VCOM_STATUS:
        return length >= 3;
    case VCOM_OPEN:
    case VCOM_CLOSE:
        return length >= 4;
    case VCOM_DATA:
        /* The stated data length must fit behind the ten-byte header: a packet that claims 20 data
           bytes needs at least 30. Spare bytes at the end are allowed. */
        return length >= 10 && 10u + vcomGet16(p + 8) <= length;
    case VCOM_END:
        return length >= 12;
    case VCOM_ACK:
        return length >= 8;
    default:
        /* Other codes, such as a ping, need only the code; whoever receives them decides whether
           they are expected. */
        return 1;
    }
}

/* Sends one packet on a channel from any thread, with a buffer of its own. */
static int sendPacketOn(VcomServer *server, uint16_t channel, const uint8_t *packet,
                        uint32_t length)
{
    VcomFrameBuffer frame;
    vcomFrameBufferInit(&frame, server->transport, channel, VCOM_MAX_FRAME);
    return vcomSendFrame(&frame, packet, length, NULL, 0);
}

static int sendStatusOn(VcomServer *server, uint16_t channel, uint8_t status)
{
    uint8_t packet[3];
    vcomPut16(packet, VCOM_STATUS);
    packet[2] = status;
    return sendPacketOn(server, channel, packet, sizeof packet);
}

/* Our hello on channel 0; the state becomes 2, or 4 when it cannot go out.
   The state is set before the hello leaves: the register's answer is read by
   the receive thread and may come before the send returns. */
static int sendHello(VcomServer *server)
{
    uint8_t packet[HELLO_LENGTH];
    const VcomLinkParams params = vcomServerParams(server);
    vcomPut16(packet, VCOM_HELLO);
    writeParams(packet + 2, &params);
    setState(server, VCOM_STATE_HELLO_SENT);
    const int rc = sendPacketOn(server, 0, packet, sizeof packet);
    /* vcomConnect polls the state, so this ends its wait early. */
    if (rc != 0)
        setState(server, VCOM_STATE_FAILED);
    return rc;
}

static int sessionSend(VcomSession *s, const uint8_t *packet, uint32_t length)
{
    return vcomSendFrame(&s->tx, packet, length, NULL, 0);
}

static int sessionSendStatus(VcomSession *s, uint8_t status)
{
    uint8_t packet[3];
    vcomPut16(packet, VCOM_STATUS);
    packet[2] = status;
    return sessionSend(s, packet, sizeof packet);
}

static int sessionSendCmd(VcomSession *s, uint16_t code)
{
    uint8_t packet[4];
    vcomPut16(packet, code);
    vcomPut16(packet + 2, s->cmd);
    return sessionSend(s, packet, sizeof packet);
}

/* The offset is where the acknowledged packet starts, not where it ends: 50 bytes sent at offset
   100 are acknowledged with 100. */
static int sessionSendAck(VcomSession *s, uint32_t offset)
{
    uint8_t packet[8];
    vcomPut16(packet, VCOM_ACK);
    vcomPut16(packet + 2, s->cmd);
    vcomPut32(packet + 4, offset);
    return sessionSend(s, packet, sizeof packet);
}

static int sessionSendEnd(VcomSession *s)
{
    uint8_t packet[12];
    vcomPut16(packet, VCOM_END);
    vcomPut16(packet + 2, s->cmd);
    /* The total count and the inverted check value let the reader prove that it got the whole
       stream. */
    vcomPut32(packet + 4, s->offset);
    vcomPut32(packet + 8, ~s->crc);
    return sessionSend(s, packet, sizeof packet);
}

/* Sends the data packet in the send buffer (the data already in place). */
static int sessionSendData(VcomSession *s)
{
    uint8_t packet[10];
    vcomPut16(packet, VCOM_DATA);
    vcomPut16(packet + 2, s->cmd);
    vcomPut32(packet + 4, s->offset);
    vcomPut16(packet + 8, (uint16_t)s->pending);
    /* The data already sits ten bytes into the frame's data area, behind the place of the header.
       It stays there after the send, so a retry only has to call this again. */
    return vcomSendFrame(&s->tx, packet, sizeof packet, vcomFrameData(&s->tx, sizeof packet),
                         s->pending);
}

/* Waits for the next packet of the session: 0, or 715 on time-out or stop. */
static int waitPacket(VcomSession *s, uint16_t *code)
{
    /* Checked before waiting, so a session whose mailbox was interrupted while it was busy does
       not settle into a new wait. */
    if (stopping(s->server))
        return VCOM_ERR_NO_PACKET;
    /* Overwrites rx, and with it any data not yet read from the last packet. Callers must have
       used that up. */
    if (vcomMailboxWait(s->mailbox, &s->rx, (int)s->waitMs) != VCOM_WAIT_OK)
        return VCOM_ERR_NO_PACKET;
    *code = vcomGet16(s->rx.payload);
    if (*code == VCOM_STATUS) {
        s->statusSeen = 1;
        /* Reading the third byte is sound because packetWellFormed refuses a status of under three
           bytes. */
        s->lastStatus = s->rx.payload[2];
    }
    return 0;
}

/* ---- sessions ---- */

static VcomSession *sessionCreate(T_VCOM_RegEvn_Handle *point, VcomServer *server)
{
    VcomSession *s = calloc(1, sizeof *s);
    if (!s)
        return NULL;
    s->mailbox = vcomMailboxCreate(sizeof(VcomPacket));
    s->ended = malloc(sizeof *s->ended);
    if (!s->mailbox || !s->ended) {
        vcomMailboxDestroy(s->mailbox);
        free(s->ended);
        free(s);
        return NULL;
    }
    const VcomLinkParams params = vcomServerParams(server);
    /* The frame size is copied here, so a hello accepted later changes only sessions created after
       it. */
    vcomFrameBufferInit(&s->tx, server->transport, point->port, params.maxFrame);
    s->waitMs = point->timeoutMs + params.replyMs;
    s->client = point->client;
    s->crc = 0xFFFFFFFFu;
    /* No status byte can equal -1, so it means that none has come yet. */
    s->lastStatus = -1;
    s->server = server;
    s->point = point;
    return s;
}

static void sessionFree(VcomSession *s)
{
    if (!s)
        return;
    vcomMailboxDestroy(s->mailbox);
    free(s->ended);
    free(s);
}

/* Runs the point's callback once, then the session ends and frees itself. */
static void sessionMain(void *arg)
{
    VcomSession *s = arg;
    T_VCOM_RegEvn_Handle *point = s->point;
    /* The callback and its argument are copied under the lock but run without it, since the
       callback may last as long as the session and other points must go on working. */
    lockPoints();
    const VcomSessionCallback callback = point->callback;
    void *userData = point->userData;
    unlockPoints();

    if (callback)
        callback(s, userData);

    /* Leaving the point, handing over the thread and freeing the session are one step under the
       lock, so the receive thread finds either a live session or none. */
    lockPoints();
    if (point->session == s)
        point->session = NULL;
    /* A client point serves one session per open. A listening point stays enabled for the next
       peer. */
    if (s->client)
        point->enabled = 0;
    VcomServer *server = s->server;
    s->ended->thread = s->thread;
    vcomListAdd(&server->endedThreads, &s->ended->node);
    s->ended = NULL; /* the server joins and frees it */
    /* The thread is still running when the count drops, but it is already on the ended list, so
       whoever sees zero can still join it. */
    server->sessionThreads--;
    sessionFree(s);
    unlockPoints();
}

/* Under the point list's lock. */
static int sessionThreadStart(VcomSession *s, T_VCOM_RegEvn_Handle *point)
{
    /* The caller holds the list's lock, which the new thread takes first in sessionMain, so it
       cannot finish before its handle and the count are set. The stack size is divided by four on
       the way: the control point's 1024 asks for 256. */
    s->thread = vcomThreadStart("vcom session", sessionMain, s, point->stackSize / 4, 0);
    if (!s->thread)
        return VCOM_ERR_THREAD;
    s->server->sessionThreads++;
    return 0;
}

static void joinEndedThreads(VcomServer *server, int timeoutMs)
{
    lockPoints();
    /* The whole list is taken under the lock and joined outside it, since a join may wait while
       other sessions need the lock to finish. */
    VcomListNode *ended = server->endedThreads;
    server->endedThreads = NULL;
    unlockPoints();
    while (ended) {
        EndedThread *e = (EndedThread *)ended;
        /* The next node is read before the record that holds it is freed. */
        ended = ended->next;
        if (vcomThreadJoin(e->thread, timeoutMs) != 0)
            vcomLog("Session thread did not end, left running");
        free(e);
    }
}

/* Serves both directions, and runs at each start so that one session can carry several streams in
   turn. What is known of earlier statuses is kept. */
static void resetReading(VcomSession *s)
{
    s->offset = 0;
    s->acked = 0;
    s->packetOffset = 0;
    s->crc = 0xFFFFFFFFu;
    s->finished = 0;
    s->pending = 0;
    s->dataSeen = 0;
    vcomAtomicStore(&s->moved, 0);
    s->readData = NULL;
    s->readLeft = 0;
}

/* Takes a DATA packet of the stream: checks it, acknowledges it in mode 1,
   and leaves its data to be read. */
static int takeData(VcomSession *s)
{
    const uint8_t *p = s->rx.payload;
    const uint16_t cmd = vcomGet16(p + 2);
    const uint32_t offset = vcomGet32(p + 4);
    const uint16_t length = vcomGet16(p + 8);
    /* The packet must begin exactly where the last one ended: after 300 bytes only offset 300
       fits, so a gap and a repeat are both refused. */
    if (cmd != s->cmd || offset != s->offset)
        return VCOM_ERR_PROTOCOL;
    /* In this mode the acknowledgement leaves before the caller has read the data. In the other
       mode nextPacket sends it once more data is wanted. */
    if (s->mode == VCOM_ACK_EACH) {
        const int rc = sessionSendAck(s, offset);
        if (rc)
            return rc;
    }
    /* Kept apart from offset, which moves on below, so that the same acknowledgement can be
       repeated if the peer reports trouble. */
    s->packetOffset = offset;
    s->dataSeen = 1;
    s->crc = vcomCrc32Update(s->crc, p + 10, length);
    s->offset += length;
    vcomAtomicStore(&s->moved, 1);
    s->readData = p + 10;
    s->readLeft = length;
    return 0;
}

/* Turns the peer's status into a local error. Anything but busy, cannot start and damaged, a reset
   included, counts as a protocol error. */
static int statusResult(int status)
{
    if (status == VCOM_ST_BUSY || status == VCOM_ST_CANNOT_START)
        return VCOM_ERR_BUSY;
    if (status == VCOM_ST_DAMAGED)
        return VCOM_ERR_DAMAGED;
    return VCOM_ERR_PROTOCOL;
}

/* Settles the direction and command of a stream. A client uses the ones passed in; a server
   ignores them, learns both from the peer's first packet and reports them through the out
   pointers, which may be null. */
int vcomSessionStart(VcomSession *s, int direction, uint16_t cmd, int *outDirection,
                     uint16_t *outCmd, int mode)
{
    if (!s)
        return VCOM_ERR_HANDLE;
    resetReading(s);
    s->mode = mode;
    s->direction = direction;
    if (s->client) {
        s->cmd = cmd;
        if (outDirection)
            *outDirection = direction;
        if (outCmd)
            *outCmd = cmd;
        /* A client that sends needs no OPEN, as its first DATA packet starts the stream at the
           peer. */
        return direction == VCOM_DIR_RECEIVE ? sessionSendCmd(s, VCOM_OPEN) : 0;
    }
    for (;;) {
        uint16_t code;
        if (waitPacket(s, &code))
            return VCOM_ERR_NO_PACKET;
        if (code == VCOM_OPEN) {
            s->cmd = vcomGet16(s->rx.payload + 2);
            s->direction = VCOM_DIR_SEND;
            break;
        }
        if (code == VCOM_DATA) {
            s->cmd = vcomGet16(s->rx.payload + 2);
            s->direction = VCOM_DIR_RECEIVE;
            /* The first packet already carries data, so it is taken at once and waits for the
               first read. Its offset must be 0, as the counters were just reset. */
            const int rc = takeData(s);
            if (rc)
                return rc;
            break;
        }
        if (code == VCOM_HELLO)
            return VCOM_ERR_PROTOCOL;
        /* An OK status and stray packets, such as a late acknowledgement, are passed over, and the
           wait starts again. */
        if (code == VCOM_STATUS && s->lastStatus != VCOM_ST_OK)
            return statusResult(s->lastStatus);
    }
    if (outDirection)
        *outDirection = s->direction;
    if (outCmd)
        *outCmd = s->cmd;
    return 0;
}

/* Sends the data packet being built and waits for its acknowledgement. */
static int flush(VcomSession *s)
{
    /* Holds the reason of the latest refusal, to be returned once the tries run out. */
    int result = VCOM_ERR_PROTOCOL;
    /* Offset, data and pending count do not change between tries, so each one sends the same
       packet. */
    for (int sending = 1; sending <= MAX_RETRIES; ++sending) {
        int rc = sessionSendData(s);
        if (rc)
            return rc;
        uint16_t code;
        if ((rc = waitPacket(s, &code)) != 0)
            return rc;
        const uint8_t *p = s->rx.payload;
        /* The reader may end the stream early. What was pending is dropped and 0 is returned, so
           callers must look at finished before going on. */
        if (code == VCOM_CLOSE) {
            s->finished = 1;
            s->pending = 0;
            return 0;
        }
        /* The check value and the offset move only on the matching acknowledgement, so a packet
           sent three times is still counted once. */
        if (code == VCOM_ACK && vcomGet16(p + 2) == s->cmd && vcomGet32(p + 4) == s->offset) {
            s->crc = vcomCrc32Update(s->crc, vcomFrameData(&s->tx, 10), s->pending);
            s->offset += s->pending;
            s->pending = 0;
            vcomAtomicStore(&s->moved, 1);
            return 0;
        }
        if (code != VCOM_STATUS)
            return VCOM_ERR_PROTOCOL;
        if (s->lastStatus == VCOM_ST_BUSY || s->lastStatus == VCOM_ST_CANNOT_START) {
            result = VCOM_ERR_BUSY;
            /* A busy peer gets time before the next try; a damaged packet is sent again at once. */
            pauseMs(s->server, vcomTimings.retryPauseMs);
        } else if (s->lastStatus == VCOM_ST_DAMAGED) {
            result = VCOM_ERR_DAMAGED;
        } else {
            return VCOM_ERR_PROTOCOL;
        }
    }
    return result;
}

static uint32_t dataRoom(const VcomSession *s)
{
    /* The comparison keeps the unsigned difference from wrapping: a largest frame no bigger than
       the overhead gives 0, which vcomSessionWrite refuses. */
    return s->tx.maxFrame > VCOM_DATA_OVERHEAD ? s->tx.maxFrame - VCOM_DATA_OVERHEAD : 0;
}

/* Gathers data into packets as large as the link allows. With room for 100 bytes, a write of 250
   sends two full packets and leaves 50 pending for the next write or the close. */
int vcomSessionWrite(VcomSession *s, const void *data, uint32_t count)
{
    if (!s)
        return VCOM_ERR_HANDLE;
    if (s->direction != VCOM_DIR_SEND || dataRoom(s) == 0)
        return VCOM_ERR_PROTOCOL;
    const uint8_t *bytes = data;
    const uint32_t room = dataRoom(s);
    while (count > 0) {
        if (s->finished)
            return VCOM_ERR_ENDED;
        /* A full packet goes out only when more data follows, so a write that exactly fills it
           sends nothing yet, except in the mode flushed below. */
        if (s->pending == room) {
            const int rc = flush(s);
            if (rc)
                return rc;
            if (s->finished)
                return VCOM_ERR_ENDED;
        }
        uint32_t n = room - s->pending;
        if (n > count)
            n = count;
        memcpy(vcomFrameData(&s->tx, 10) + s->pending, bytes, n);
        s->pending += n;
        bytes += n;
        count -= n;
    }
    /* Here no data stays behind between writes: the call returns after the peer has acknowledged,
       which a reader in this mode does when it asks for more. */
    if (s->mode == VCOM_ACK_ON_READ) {
        if (s->finished)
            return VCOM_ERR_ENDED;
        const int rc = flush(s);
        if (rc)
            return rc;
        if (s->finished)
            return VCOM_ERR_ENDED;
    }
    return 0;
}

/* Waits for the next data packet or the end of the stream. */
static int nextPacket(VcomSession *s)
{
    /* Asking for more shows that the last packet was used, so it is acknowledged now. After a
       first packet of 100 bytes this sends 0 and sets acked to 100, the start of the next one. */
    if (s->mode == VCOM_ACK_ON_READ && s->dataSeen) {
        const int rc = sessionSendAck(s, s->acked);
        if (rc)
            return rc;
        s->acked = s->offset;
    }
    int result = VCOM_ERR_PROTOCOL;
    for (int statuses = 0;;) {
        uint16_t code;
        if (waitPacket(s, &code))
            return VCOM_ERR_NO_PACKET;
        const uint8_t *p = s->rx.payload;
        if (code == VCOM_DATA)
            return takeData(s);
        if (code == VCOM_END) {
            /* Command, byte count and check value must all agree before the stream counts as
               complete. */
            if (vcomGet16(p + 2) != s->cmd || vcomGet32(p + 4) != s->offset
                || vcomGet32(p + 8) != ~s->crc)
                return VCOM_ERR_PROTOCOL;
            const int rc = sessionSendCmd(s, VCOM_CLOSE);
            /* Set even when the CLOSE could not be sent, as the data itself is complete; the send
               error is still returned. */
            s->finished = 1;
            return rc;
        }
        if (code != VCOM_STATUS)
            return VCOM_ERR_PROTOCOL;
        if (s->lastStatus == VCOM_ST_BUSY || s->lastStatus == VCOM_ST_CANNOT_START) {
            /* The first busy status is answered at once, later ones after a pause. */
            if (statuses > 0)
                pauseMs(s->server, vcomTimings.retryPauseMs);
            result = VCOM_ERR_BUSY;
        } else {
            result = statusResult(s->lastStatus);
        }
        /* The fourth status ends the wait, so at most three repeats are sent. */
        if (++statuses >= MAX_RETRIES)
            return result;
        int rc = 0;
        /* Repeats what this side sent last: the acknowledgement of the last packet or, before any
           data, a client's OPEN. A server without data has nothing to repeat. */
        if (s->dataSeen)
            rc = sessionSendAck(s, s->packetOffset);
        else if (s->client)
            rc = sessionSendCmd(s, VCOM_OPEN);
        if (rc)
            return rc;
    }
}

/* Fills the buffer across packet borders and returns short only at the end of the stream or on an
   error. The count is set in both cases, so data read before an error is not lost. */
int vcomSessionRead(VcomSession *s, void *buffer, uint32_t size, uint32_t *count)
{
    uint32_t done = 0;
    if (count)
        *count = 0;
    if (!s)
        return VCOM_ERR_HANDLE;
    if (s->direction != VCOM_DIR_RECEIVE)
        return VCOM_ERR_PROTOCOL;
    uint8_t *out = buffer;
    while (done < size) {
        /* What is left of the current packet goes first, because nextPacket overwrites it. */
        if (s->readLeft > 0) {
            uint32_t n = size - done < s->readLeft ? size - done : s->readLeft;
            memcpy(out + done, s->readData, n);
            s->readData += n;
            s->readLeft -= n;
            done += n;
            continue;
        }
        if (s->finished)
            break;
        const int rc = nextPacket(s);
        if (rc) {
            if (count)
                *count = done;
            return rc;
        }
    }
    if (count)
        *count = done;
    /* The end is reported only by a read that got nothing: for a stream of 100 bytes, reads of 80
       return 80, then 20, then VCOM_ERR_ENDED. A read of size 0 returns 0. */
    return done == 0 && size > 0 && s->finished ? VCOM_ERR_ENDED : 0;
}

/* The stream this side sent ends: END, answered by CLOSE. */
static int closeSending(VcomSession *s)
{
    /* Runs even with nothing pending, so an empty stream still sends one DATA packet of length 0,
       which tells the peer the command. */
    int rc = flush(s);
    if (rc) {
        if (!s->statusSeen)
            sessionSendStatus(s, VCOM_ST_RESET);
        return rc;
    }
    /* The reader closed during the flush, so it expects no END. */
    if (s->finished)
        return 0;
    int result = VCOM_ERR_PROTOCOL;
    for (int sending = 1; sending <= MAX_RETRIES; ++sending) {
        uint16_t code;
        if ((rc = sessionSendEnd(s)) != 0 || (rc = waitPacket(s, &code)) != 0) {
            result = rc;
            break;
        }
        if (code == VCOM_CLOSE && vcomGet16(s->rx.payload + 2) == s->cmd) {
            s->finished = 1;
            return 0;
        }
        if (code != VCOM_STATUS) {
            result = VCOM_ERR_PROTOCOL;
            break;
        }
        if (s->lastStatus == VCOM_ST_BUSY || s->lastStatus == VCOM_ST_CANNOT_START) {
            result = VCOM_ERR_BUSY;
            pauseMs(s->server, vcomTimings.retryPauseMs);
        } else if (s->lastStatus == VCOM_ST_DAMAGED) {
            result = VCOM_ERR_DAMAGED;
        } else {
            result = VCOM_ERR_PROTOCOL;
            break;
        }
    }
    /* Reached on every failure after the END stage began, so that the peer drops the stream too. */
    sessionSendStatus(s, VCOM_ST_RESET);
    return result;
}

/* The stream this side read ends: CLOSE (in mode 1 after the END). */
static int closeReceiving(VcomSession *s)
{
    /* A sender in this mode has its data acknowledged already, so its END should be next. In the
       other mode CLOSE goes out at once, even if the sender has more. */
    if (s->mode == VCOM_ACK_EACH) {
        uint16_t code;
        int rc = waitPacket(s, &code);
        if (rc == 0 && code == VCOM_END) {
            const uint8_t *p = s->rx.payload;
            if (vcomGet16(p + 2) != s->cmd || vcomGet32(p + 4) != s->offset
                || vcomGet32(p + 8) != ~s->crc)
                rc = VCOM_ERR_PROTOCOL;
        } else if (rc == 0 && !(code == VCOM_STATUS && s->lastStatus == VCOM_ST_DAMAGED)) {
            /* A damaged status is let through in place of the END, and CLOSE is then sent as
               usual. */
            rc = VCOM_ERR_PROTOCOL;
        }
        if (rc) {
            sessionSendStatus(s, VCOM_ST_RESET);
            /* The caller gets this one code whether the END was late, wrong or missing. */
            return VCOM_ERR_DAMAGED;
        }
    }
    s->finished = 1;
    if (sessionSendCmd(s, VCOM_CLOSE) != 0)
        sessionSendStatus(s, VCOM_ST_RESET);
    return 0;
}

/* Ends the stream but does not free the session. A nonzero result means that the caller failed,
   and it is returned unchanged; a session that was never given a direction has nothing to close. */
int vcomSessionClose(VcomSession *s, int result)
{
    if (!s)
        return VCOM_ERR_HANDLE;
    if (result != 0) {
        /* A session that fails is reset, so that the peer drops it too. */
        if (!s->statusSeen)
            sessionSendStatus(s, VCOM_ST_RESET);
        return result;
    }
    if (s->finished)
        return 0;
    if (s->direction == VCOM_DIR_SEND)
        return closeSending(s);
    if (s->direction == VCOM_DIR_RECEIVE)
        return closeReceiving(s);
    return 0;
}

/* Returns the peer's status byte when one comes, so a positive result may be a status and not a
   local error. A hello in reply means that the peer is starting the link anew, reported as
   VCOM_ERR_LINK. */
int vcomPing(VcomSession *s)
{
    if (!s)
        return VCOM_ERR_HANDLE;
    uint8_t packet[2];
    vcomPut16(packet, VCOM_PING);
    int rc = sessionSend(s, packet, sizeof packet);
    if (rc)
        return rc;
    for (;;) {
        uint16_t code;
        if ((rc = waitPacket(s, &code)) != 0)
            return rc;
        if (code == VCOM_STATUS)
            return s->lastStatus;
        if (code == VCOM_HELLO)
            return VCOM_ERR_LINK;
    }
}

/* ---- the control handler: one run per control session ---- */

static int helloAcceptable(const VcomLinkParams *ours, const VcomLinkParams *theirs)
{
    /* Under 23 bytes a frame has no room for a data byte. */
    return theirs->version1 >= 100 && theirs->version1 <= ours->version1 && theirs->version2 >= 100
        && theirs->version2 <= ours->version2 && theirs->options <= ours->options
        && theirs->maxFrame <= ours->maxFrame && theirs->maxFrame >= MIN_HELLO_FRAME;
}

/* Runs as the control point's callback, started by vcomPointOpen or by a frame on channel 0. It
   reports through the server's state and the pipeCheck flag, which vcomConnect and vcomPipeCheck
   poll. */
static int controlHandler(VcomSession *s, void *userData)
{
    (void)userData;
    VcomServer *server = s->server;
    /* vcomConnect sets this state before opening the point, so the new session knows that it has
       to speak first. */
    if (vcomServerState(server) == VCOM_STATE_REQUESTED)
        sendHello(server);
    if (vcomAtomicLoad(&server->pipeCheck)) {
        uint8_t ping[2];
        vcomPut16(ping, VCOM_PING);
        if (sessionSend(s, ping, sizeof ping) != 0)
            setState(server, VCOM_STATE_FAILED);
    }
    for (;;) {
        uint16_t code;
        /* Silence changes no state here; the callers that wait for the link have their own timers. */
        if (waitPacket(s, &code))
            return 0;
        const uint8_t *p = s->rx.payload;
        if (code == VCOM_STATUS) {
            const int status = p[2];
            /* While a pipe check is open, an OK is taken as the answer to its ping and not to a
               hello. */
            if (status == VCOM_ST_OK && vcomAtomicLoad(&server->pipeCheck)) {
                vcomAtomicStore(&server->pipeCheck, 0);
                return 0;
            }
            if (status == VCOM_ST_BUSY) {
                pauseMs(server, vcomTimings.retryPauseMs);
                sendHello(server);
                continue;
            }
            if (status == VCOM_ST_DAMAGED) {
                sendHello(server);
                continue;
            }
            if (status == VCOM_ST_RESET) {
                /* The peer dropped the link, so frames on other channels are held off until a new
                   handshake. */
                setState(server, VCOM_STATE_IDLE);
                return 0;
            }
            /* Without a hello of ours on the way, an OK must not connect the link. */
            if (status == VCOM_ST_OK && vcomServerState(server) == VCOM_STATE_HELLO_SENT)
                setState(server, VCOM_STATE_CONNECTED);
            return 0;
        }
        if (code == VCOM_HELLO) {
            const VcomLinkParams theirs = readParams(p + 2);
            const VcomLinkParams ours = vcomServerParams(server);
            /* The peer's versions, options and frame size may be at most ours. Once accepted they
               become ours, so a later hello can lower them further but not raise them. */
            if (helloAcceptable(&ours, &theirs)) {
                sessionSendStatus(s, VCOM_ST_OK);
                vcomMutexLock(server->lock);
                server->params = theirs;
                vcomMutexUnlock(server->lock);
                setState(server, VCOM_STATE_CONNECTED);
                return 0;
            }
            vcomLog("Hello refused: versions %u %u, options %u, frame %u", theirs.version1,
                    theirs.version2, theirs.options, theirs.maxFrame);
            /* Both sides have now made an offer and they do not fit, so the link fails. If we had
               made none, ours is sent below and the peer may accept it. */
            if (vcomServerState(server) == VCOM_STATE_HELLO_SENT) {
                sessionSendStatus(s, VCOM_ST_RESET);
                setState(server, VCOM_STATE_FAILED);
                return 0;
            }
            sendHello(server);
            continue;
        }
        if (code == VCOM_PING) {
            if (vcomServerState(server) == VCOM_STATE_CONNECTED) {
                sessionSendStatus(s, VCOM_ST_OK);
                return 0;
            }
            /* A ping before the handshake gets our hello in place of an OK. */
            sendHello(server);
        }
    }
}

/* ---- the receive thread ---- */

/* What the walk over the points decided for one frame. */
enum { NO_ANSWER = -1 };

/* Starts a session for a frame on a point with a callback. Under the lock. */
static int startSessionFor(T_VCOM_RegEvn_Handle *point, VcomServer *server)
{
    VcomSession *s = sessionCreate(point, server);
    if (!s)
        return VCOM_ST_CANNOT_START;
    /* Set before the thread starts, while the lock is held; on failure it is cleared again before
       the session is freed. */
    point->session = s;
    if (sessionThreadStart(s, point) != 0) {
        point->session = NULL;
        sessionFree(s);
        return VCOM_ST_CANNOT_START;
    }
    return NO_ANSWER;
}

/* Offers a frame to the points in list order; returns the status to answer
   with, or NO_ANSWER. */
static int dispatch(VcomServer *server, uint16_t channel, const uint8_t *p, uint16_t length)
{
    const uint16_t code = vcomGet16(p);
    const int control = channel == 0;
    /* Only the fields before the payload are posted from here; the payload is copied from the
       frame itself. */
    const VcomPacket head = {channel, length, {0}};
    int taken = 0;
    int answer = NO_ANSWER;

    lockPoints();
    /* A frame on channel 0 concerns the whole link and may reach several points. A frame on
       another channel goes to matching ports only and stops at the first that takes or refuses it. */
    for (VcomListNode *node = points; node && !taken; node = node->next) {
        T_VCOM_RegEvn_Handle *point = (T_VCOM_RegEvn_Handle *)node;
        if (point->port != channel && !control)
            continue;
        if (point->server && point->server != server)
            continue;
        const int isControlPoint = point == &server->controlPoint;
        const int own = point->port == channel;

        if (!point->enabled && !isControlPoint) {
            if (control)
                continue;
            /* The point exists but is not open yet, so the peer is told to try again rather than
               that there is no such point. */
            answer = VCOM_ST_BUSY;
            taken = 1;
            break;
        }
        if (!point->client && own && !isControlPoint) {
            /* A new start is refused only after data has moved. Before that, an OPEN or a DATA at
               offset 0 may be the peer's retry and goes to the running session. */
            VcomSession *running = point->session;
            const int dataAtZero = code == VCOM_DATA && vcomGet32(p + 4) == 0;
            if (running && vcomAtomicLoad(&running->moved) && (code == VCOM_OPEN || dataAtZero)) {
                answer = VCOM_ST_BUSY;
                taken = 1;
                break;
            }
            /* Data from the middle of a stream has no session to belong to, so the peer is told to
               drop the stream. */
            if (!running && code == VCOM_DATA && !dataAtZero) {
                answer = VCOM_ST_RESET;
                taken = 1;
                break;
            }
        }
        if (point->callback && !point->session) {
            /* Link packets must not start a user's session. */
            if (!isControlPoint && (code == VCOM_HELLO || code == VCOM_STATUS))
                continue;
            if (code == VCOM_PING) {
                if (!own || isControlPoint)
                    continue;
                /* An idle point answers a ping here, without a thread being started for it. */
                answer = VCOM_ST_OK;
                taken = 1;
                break;
            }
            /* On success the walk goes on below and posts this same frame as the new session's
               first packet. */
            if ((answer = startSessionFor(point, server)) != NO_ANSWER) {
                taken = 1;
                break;
            }
        }
        if (!point->session)
            continue;
        if (!isControlPoint) {
            if (code == VCOM_PING && own) {
                answer = VCOM_ST_POINT_BUSY;
                taken = 1;
                break;
            }
            /* Ordinary sessions are shown a reset from channel 0, as it ends them too, but not the
               control session's pings and other statuses. */
            if (control && (code == VCOM_PING || (code == VCOM_STATUS && p[2] != VCOM_ST_RESET)))
                continue;
        }
        if (point->session->server != server) {
            answer = VCOM_ST_BUSY;
            taken = 1;
            break;
        }
        /* Posted with the lock held, so the session cannot free its mailbox in between. */
        if (vcomMailboxPost(point->session->mailbox, &head, offsetof(VcomPacket, payload), p,
                            length)
            == 0) {
            if (!control)
                taken = 1;
            else
                answer = VCOM_ST_OK; /* delivered somewhere: no "no such point" */
            continue;
        }
        if (!control) {
            /* The mailbox did not take the frame; a busy answer makes a sending peer pause and
               repeat it. */
            answer = VCOM_ST_BUSY;
            taken = 1;
        }
    }
    unlockPoints();

    if (control && !taken)
        answer = answer == VCOM_ST_OK ? NO_ANSWER : VCOM_ST_NO_POINT;
    else if (!taken)
        answer = VCOM_ST_NO_POINT;
    /* Answering a status with a status could keep both sides replying to each other without end. */
    if (code == VCOM_HELLO || code == VCOM_STATUS)
        return NO_ANSWER;
    return answer;
}

/* Handles one frame, from reading to answering. Only one caller at a time may run it for a server,
   as the receive buffer is shared between calls. */
int vcomReceiveStep(VcomServer *server)
{
    joinEndedThreads(server, vcomTimings.stopWaitMs);
    VcomFrameBuffer *buffer = server->buffer;
    /* Refreshed on each pass, since an accepted hello may have lowered the limit since the last
       frame. */
    buffer->maxFrame = vcomServerParams(server).maxFrame;
    int rc = vcomReadFrame(buffer);
    if (rc == VCOM_ERR_BAD_FRAME) {
        sendStatusOn(server, buffer->channel, VCOM_ST_DAMAGED);
        return rc;
    }
    if (rc)
        return rc;
    const uint8_t *p = buffer->frame;
    const uint16_t length = buffer->payloadLength;
    const uint16_t channel = buffer->channel;
    /* Must come before dispatch, which reads packet fields without checking the length. */
    if (!packetWellFormed(p, length)) {
        vcomLog("Damaged packet on channel %u: %u bytes", channel, length);
        sendStatusOn(server, channel, VCOM_ST_DAMAGED);
        return VCOM_ERR_BAD_FRAME;
    }
    if (channel != 0 && vcomServerState(server) != VCOM_STATE_CONNECTED) {
        /* Nothing passes before the handshake: offer ours. */
        if (vcomServerState(server) != VCOM_STATE_STOPPING)
            sendHello(server);
        return 0;
    }
    const int answer = dispatch(server, channel, p, length);
    if (answer != NO_ANSWER)
        sendStatusOn(server, channel, (uint8_t)answer);
    return 0;
}

static void receiveMain(void *arg)
{
    VcomServer *server = arg;
    while (!stopping(server))
        vcomReceiveStep(server);
}

/* ---- server ---- */

static int serverStart(VcomServer *server, T_VCOM_Trasport *transport, int withThread)
{
    /* A server already running only gains a user, and the transport passed is ignored; each
       successful start needs its own vcomServerDeinit. The fields are read before they are
       cleared, so a new server's memory must hold defined contents, such as zeros. */
    if (server->magic == VCOM_MAGIC && server->count > 0) {
        server->count++;
        return 0;
    }
    memset(server, 0, sizeof *server);
    server->params = defaultParams();
    server->transport = transport;
    server->buffer = malloc(sizeof *server->buffer);
    server->lock = vcomMutexCreate();
    if (!server->buffer || !server->lock) {
        free(server->buffer);
        vcomMutexClose(server->lock);
        /* Each failure path leaves the struct zeroed, so that the start can be tried again. */
        memset(server, 0, sizeof *server);
        return VCOM_ERR_NO_MEMORY;
    }
    vcomFrameBufferInit(server->buffer, transport, 0, VCOM_MAX_FRAME);
    int rc = vcomTransportOpen(transport);
    if (rc) {
        free(server->buffer);
        vcomMutexClose(server->lock);
        memset(server, 0, sizeof *server);
        return rc;
    }
    /* The control point is listed and listening before the receive thread exists, so the very
       first frame finds it. */
    vcomPointInit(&server->controlPoint, 0, controlHandler, NULL,
                  (uint32_t)vcomTimings.controlTimeoutMs, CONTROL_STACK);
    vcomPointListen(&server->controlPoint, server);
    if (withThread) {
        server->receiveThread
            = vcomThreadStart("vcom receive", receiveMain, server, RECEIVE_STACK, 0);
        if (!server->receiveThread) {
            vcomPointRemove(&server->controlPoint);
            vcomTransportClose(transport);
            free(server->buffer);
            vcomMutexClose(server->lock);
            memset(server, 0, sizeof *server);
            return VCOM_ERR_THREAD;
        }
    }
    /* Set last: until then vcomConnect, vcomPipeCheck and vcomPointOpen refuse the server. */
    server->magic = VCOM_MAGIC;
    server->count = 1;
    return 0;
}

int vcomServerInit(VcomServer *server, T_VCOM_Trasport *transport)
{
    return serverStart(server, transport, 1);
}

/* Starts no receive thread, so frames move only while the caller runs vcomReceiveStep. */
int vcomServerInitManual(VcomServer *server, T_VCOM_Trasport *transport)
{
    return serverStart(server, transport, 0);
}

/* Sessions of this server's points, under the lock. */
static int sessionsLeft(VcomServer *server, int interrupt)
{
    /* Counts threads, not list entries: a session without a callback has no thread to wait for,
       but its mailbox is interrupted all the same. */
    int left = server->sessionThreads;
    for (VcomListNode *node = points; node; node = node->next) {
        T_VCOM_RegEvn_Handle *point = (T_VCOM_RegEvn_Handle *)node;
        if (point->session && point->session->server == server && interrupt)
            vcomMailboxInterrupt(point->session->mailbox);
    }
    return left;
}

int vcomServerDeinit(VcomServer *server)
{
    if (!server || server->magic != VCOM_MAGIC)
        return VCOM_ERR_HANDLE;
    /* Only the last user stops the server; the others just leave. */
    if (--server->count > 0)
        return 0;
    /* From here vcomPointOpen refuses the server, so no new client session can start. */
    server->magic = 0;
    VcomTimer timer;
    vcomTimerStart(&timer);
    const int limit = vcomTimings.stopWaitMs;

    /* Every wait of the channel sees the stop: reads give up, sessions'
       mailboxes are interrupted, pauses are cut short, and a write waits for
       the line until the stop's bound at most. So its threads end within
       about that bound, and each is joined: none is left to reach the
       server, its points or what their callbacks were given once this
       returns, whether that memory is freed then or a new channel starts in
       it. */
    setState(server, VCOM_STATE_STOPPING);
    vcomAtomicStore(&server->stopping, 1);
    vcomTransportInterrupt(server->transport, limit);
    /* The receive thread goes first, so that no frame can start another session while the running
       ones are waited for. */
    if (server->receiveThread) {
        vcomThreadJoin(server->receiveThread, -1);
        server->receiveThread = NULL;
    }
    /* The register drops the link too. */
    sendStatusOn(server, 0, VCOM_ST_RESET);
    setState(server, VCOM_STATE_IDLE);

    lockPoints();
    int left = sessionsLeft(server, 1);
    unlockPoints();
    int reported = 0;
    while (left > 0) {
        /* Passing the limit is logged once and the wait goes on, because those threads still use
           the server. */
        if (!reported && vcomTimerElapsed(&timer) >= limit) {
            vcomLog("%d session threads still running after %d ms, waited for", left, limit);
            reported = 1;
        }
        joinEndedThreads(server, -1);
        vcomSleep(1);
        lockPoints();
        /* Interrupts again on each round, for sessions that were not waiting the time before. */
        left = sessionsLeft(server, 1);
        unlockPoints();
    }
    /* The last thread may have joined the ended list after the loop's own join, so the list is
       emptied once more. */
    joinEndedThreads(server, -1);

    /* This point lies inside the server struct, so it must leave the process-wide list before the
       caller can free that memory. */
    vcomPointRemove(&server->controlPoint);
    vcomTransportClose(server->transport);
    free(server->buffer);
    vcomMutexClose(server->lock);
    server->buffer = NULL;
    server->lock = NULL;
    return 0;
}

int vcomConnect(VcomServer *server, int timeoutMs)
{
    if (!server || server->magic != VCOM_MAGIC)
        return VCOM_ERR_HANDLE;
    /* Set before the point is opened, because the control session reads it as soon as it runs. */
    setState(server, VCOM_STATE_REQUESTED);
    if (vcomPointOpen(&server->controlPoint, server) == VCOM_ERR_POINT_BUSY) {
        /* A control session is already running and will not send it. */
        sendHello(server);
    }
    VcomTimer timer;
    vcomTimerStart(&timer);
    for (;;) {
        const int state = vcomServerState(server);
        if (state == VCOM_STATE_CONNECTED)
            return 0;
        if (state == VCOM_STATE_FAILED || stopping(server) || vcomTimerExpired(&timer, timeoutMs))
            return VCOM_ERR_LINK;
    }
}

int vcomPipeCheck(VcomServer *server, int timeoutMs)
{
    if (!server || server->magic != VCOM_MAGIC)
        return VCOM_ERR_HANDLE;
    /* Raised before the point is opened, so that the new control session sends the ping; the
       peer's OK clears it. */
    vcomAtomicStore(&server->pipeCheck, 1);
    if (vcomServerState(server) != VCOM_STATE_CONNECTED)
        return VCOM_ERR_LINK;
    /* The check needs a fresh control session, so one already running makes this return
       VCOM_ERR_POINT_BUSY. */
    const int rc = vcomPointOpen(&server->controlPoint, server);
    if (rc)
        return rc;
    VcomTimer timer;
    vcomTimerStart(&timer);
    for (;;) {
        if (!vcomAtomicLoad(&server->pipeCheck))
            return 0;
        if (vcomServerState(server) == VCOM_STATE_FAILED || stopping(server)
            || vcomTimerExpired(&timer, timeoutMs))
            return VCOM_ERR_LINK;
    }
}

/* ---- points ---- */

void vcomPointInit(T_VCOM_RegEvn_Handle *point, uint16_t port, VcomSessionCallback callback,
                   void *userData, uint32_t timeoutMs, uint32_t stackSize)
{
    lockPoints();
    /* The point joins the list before its fields are set, which the lock hides from other threads.
       Its memory must stay in place until vcomPointRemove. */
    vcomListAdd(&points, &point->node);
    point->session = NULL;
    /* Until vcomPointListen or vcomPointOpen, frames for this port are answered with busy. */
    point->enabled = 0;
    point->client = 0;
    point->server = NULL;
    point->port = port;
    point->callback = callback;
    point->userData = userData;
    point->timeoutMs = timeoutMs;
    point->stackSize = stackSize;
    unlockPoints();
}

/* Takes the point off the list but does not end a running session, which still uses the point when
   it finishes. End that session before freeing the point. */
void vcomPointRemove(T_VCOM_RegEvn_Handle *point)
{
    lockPoints();
    vcomListRemove(&points, &point->node);
    unlockPoints();
}

/* Does not ask for a started server, because serverStart calls it before the magic is set. */
int vcomPointListen(T_VCOM_RegEvn_Handle *point, VcomServer *server)
{
    if (!point || !server)
        return VCOM_ERR_HANDLE;
    lockPoints();
    point->client = 0;
    point->server = server;
    point->enabled = 1;
    unlockPoints();
    return 0;
}

/* Opens the client side. With a callback the session runs on its own thread; without one the
   caller fetches it with vcomPointSession, drives it and ends it with vcomPointClose. */
int vcomPointOpen(T_VCOM_RegEvn_Handle *point, VcomServer *server)
{
    if (!point || !server || server->magic != VCOM_MAGIC)
        return VCOM_ERR_HANDLE;
    int rc = 0;
    lockPoints();
    if (point->session) {
        rc = VCOM_ERR_POINT_BUSY;
    } else {
        /* Must be set before sessionCreate, which copies it into the session. */
        point->client = 1;
        point->enabled = 1;
        point->server = server;
        VcomSession *s = sessionCreate(point, server);
        if (!s) {
            rc = VCOM_ERR_NO_MEMORY;
        } else {
            point->session = s;
            if (point->callback && sessionThreadStart(s, point) != 0) {
                point->session = NULL;
                sessionFree(s);
                rc = VCOM_ERR_THREAD;
            }
        }
    }
    unlockPoints();
    return rc;
}

int vcomPointClose(T_VCOM_RegEvn_Handle *point)
{
    if (!point)
        return VCOM_ERR_HANDLE;
    lockPoints();
    if (!point->session) {
        unlockPoints();
        return 0;
    }
    /* A session with a callback frees itself when the callback returns, so freeing it here as well
       is refused. */
    if (point->callback) {
        unlockPoints();
        return VCOM_ERR_HANDLE;
    }
    /* Disabled first, so that frames arriving during the pause are answered with busy and not
       posted to a session about to go. */
    point->enabled = 0;
    unlockPoints();
    vcomSleep(vcomTimings.pointClosePauseMs);
    lockPoints();
    /* Read again, since the lock was released for the pause; if another call has closed it
       meanwhile, this is null and sessionFree does nothing. */
    VcomSession *s = point->session;
    point->session = NULL;
    sessionFree(s);
    unlockPoints();
    return 0;
}

/* The lock covers only the lookup. A session with a callback may free itself right after, so the
   pointer is meant for points whose session the caller closes. */
VcomSession *vcomPointSession(T_VCOM_RegEvn_Handle *point)
{
    lockPoints();
    VcomSession *s = point ? point->session : NULL;
    unlockPoints();
    return s;
}
