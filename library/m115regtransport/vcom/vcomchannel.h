#ifndef VCOMCHANNEL_H
#define VCOMCHANNEL_H

/*
 * Channel sessions of the VCOM link with the M115/185 register.
 *
 * A channel server runs one serial link: a receive thread reads every frame
 * and hands it to the point (numbered channel) it belongs to. Channel 0 is
 * the control channel with the hello handshake. On a point, a session
 * carries one command and a stream of data bytes:
 *
 *   sender                          receiver
 *   DATA (cmd, offset, bytes) --->
 *                             <---  ACK (cmd, offset)
 *   ...
 *   END (cmd, total, CRC-32)  --->
 *                             <---  CLOSE (cmd)
 *
 * Use as a client (sending one message to service 20):
 *
 *   vcomPointInit(&point20, 20, NULL, NULL, 5000, 4096);   // once
 *   vcomPointOpen(&point20, &server);
 *   VcomSession *s = vcomPointSession(&point20);
 *   int rc = vcomPing(s);                 // the register's status, 0 is fine
 *   vcomSessionStart(s, VCOM_DIR_SEND, 7, NULL, NULL, VCOM_ACK_EACH);
 *   rc = vcomEncodeMessage(20, 7, &goods, vcomSessionWrite, s);
 *   rc = vcomSessionClose(s, rc);
 *   vcomPointClose(&point20);
 *
 * As a server, a point with a callback is made to listen; the receive thread
 * starts a session thread running the callback for each stream the register
 * opens on it (vcomSessionStart tells the direction and command).
 *
 * Every call returns 0 or one of the result codes below (or a link code of
 * vcomlink.h); nothing is thrown or shown to the user.
 */

#include "vcomlink.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VCOM_ERR_NO_MEMORY = 2,
    VCOM_ERR_NO_MESSAGE = 262, /* no such message in the directory */
    VCOM_ERR_ENCODING = 263, /* a message could not be encoded or decoded */
    VCOM_ERR_HANDLE = 710, /* server not initialised, no session, point with a callback closed */
    VCOM_ERR_THREAD = 711, /* the session thread could not start */
    VCOM_ERR_POINT_BUSY = 712, /* the point already has a session */
    VCOM_ERR_LINK = 713, /* handshake failed, link not up */
    VCOM_ERR_DAMAGED = 714, /* damaged frame, or the peer reported status 6 */
    VCOM_ERR_NO_PACKET = 715, /* nothing arrived within the session's time-out */
    VCOM_ERR_PROTOCOL = 716, /* unexpected packet, bad cmd, offset or END */
    VCOM_ERR_BUSY = 717, /* the peer reported status 2 or 3 */
    VCOM_ERR_ENDED = 718 /* the peer closed the stream */
};

/* Packet codes: the first 16 bits of a frame's payload. */
enum {
    VCOM_HELLO = 100,
    VCOM_PING = 200,
    VCOM_STATUS = 201,
    VCOM_OPEN = 300,
    VCOM_DATA = 301,
    VCOM_END = 302,
    VCOM_ACK = 303,
    VCOM_CLOSE = 304
};

/* Status bytes. */
enum {
    VCOM_ST_OK = 0,
    VCOM_ST_NO_POINT = 1,
    VCOM_ST_BUSY = 2,
    VCOM_ST_CANNOT_START = 3,
    VCOM_ST_POINT_BUSY = 4,
    VCOM_ST_RESET = 5,
    VCOM_ST_DAMAGED = 6
};

/* Server states. */
enum {
    VCOM_STATE_IDLE = 0,
    VCOM_STATE_REQUESTED = 1,
    VCOM_STATE_HELLO_SENT = 2,
    VCOM_STATE_CONNECTED = 3,
    VCOM_STATE_FAILED = 4,
    VCOM_STATE_STOPPING = 5
};

/* Session directions and acknowledgement modes. */
enum { VCOM_DIR_RECEIVE = 1, VCOM_DIR_SEND = 2 };
enum {
    VCOM_ACK_EACH = 1, /* each data packet acknowledged on arrival; writes gathered */
    VCOM_ACK_ON_READ = 2 /* acknowledged when the reader wants the next; writes sent at once */
};

/* Bytes of a DATA packet around its data: frame header, code, cmd, offset,
   length and CRC. A frame limit leaves limit - 22 data bytes. */
enum { VCOM_DATA_OVERHEAD = 22 };

/* The link parameters of a hello packet (16 bytes on the wire). */
typedef struct VcomLinkParams
{
    uint16_t version1; /* 100 */
    uint16_t version2; /* 100 */
    uint16_t options; /* 0 */
    uint16_t maxFrame; /* 512 */
    uint32_t replyMs; /* 1000: added to every packet wait */
    uint32_t reserved;
} VcomLinkParams;

typedef struct VcomSession VcomSession;
typedef struct VcomServer VcomServer;
typedef int (*VcomSessionCallback)(VcomSession *session, void *userData);

/* A point: one numbered channel of one side. Its fields belong to the
   library (they change under its lock); set them through the calls. */
typedef struct T_VCOM_RegEvn_Handle
{
    VcomListNode node;
    int client; /* this side opened it to talk to the register */
    uint16_t port;
    uint8_t enabled;
    VcomSessionCallback callback;
    void *userData;
    uint32_t timeoutMs;
    uint32_t stackSize;
    VcomSession *session;
    VcomServer *server;
} T_VCOM_RegEvn_Handle;

/* One serial link. Zero it before the first vcomServerInit. */
struct VcomServer
{
    int state; /* read with vcomServerState() */
    VcomFrameBuffer *buffer;
    VcomThread *receiveThread;
    T_VCOM_RegEvn_Handle controlPoint;
    VcomLinkParams params;
    int pipeCheck;
    uint32_t magic;
    int count;
    T_VCOM_Trasport *transport;
    VcomMutex *lock; /* the link parameters */
    int stopping;
    int sessionThreads; /* running, under the point list's lock */
    VcomListNode *endedThreads; /* to be joined, under the same lock */
};

int vcomServerInit(VcomServer *server, T_VCOM_Trasport *transport);
int vcomServerDeinit(VcomServer *server);
int vcomServerState(const VcomServer *server);
/* The link parameters in force (the register's once its hello is taken). */
VcomLinkParams vcomServerParams(VcomServer *server);
int vcomConnect(VcomServer *server, int timeoutMs);
int vcomPipeCheck(VcomServer *server, int timeoutMs);

void vcomPointInit(T_VCOM_RegEvn_Handle *point, uint16_t port, VcomSessionCallback callback,
                   void *userData, uint32_t timeoutMs, uint32_t stackSize);
void vcomPointRemove(T_VCOM_RegEvn_Handle *point);
int vcomPointListen(T_VCOM_RegEvn_Handle *point, VcomServer *server);
int vcomPointOpen(T_VCOM_RegEvn_Handle *point, VcomServer *server);
int vcomPointClose(T_VCOM_RegEvn_Handle *point);
/* The point's current session, or NULL. */
VcomSession *vcomPointSession(T_VCOM_RegEvn_Handle *point);

int vcomSessionStart(VcomSession *session, int direction, uint16_t cmd, int *outDirection,
                     uint16_t *outCmd, int mode);
int vcomSessionWrite(VcomSession *session, const void *data, uint32_t count);
/* Fills the buffer across data packets; *count is short of size only when
   the stream has ended. A read after the end returns 718. */
int vcomSessionRead(VcomSession *session, void *buffer, uint32_t size, uint32_t *count);
int vcomSessionClose(VcomSession *session, int result);
int vcomPing(VcomSession *session);

/* Reads one frame from the server's transport and hands it on, as the
   receive thread does in its loop. For servers started without it. */
int vcomReceiveStep(VcomServer *server);
/* vcomServerInit without the receive thread: the caller feeds frames with
   vcomReceiveStep. */
int vcomServerInitManual(VcomServer *server, T_VCOM_Trasport *transport);

#ifdef __cplusplus
}
#endif

#endif /* VCOMCHANNEL_H */
