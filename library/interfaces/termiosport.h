#ifndef TERMIOSPORT_H
#define TERMIOSPORT_H

/*
 * A serial port as a plain file descriptor: open with line settings, read
 * without blocking, write everything, drain, discard input, close. Plain C
 * so that the C channel libraries can share it with the Qt channels.
 *
 * Every call that can fail returns a negative errno value;
 * termiosPortErrorText() turns it into words.
 */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A serial line, numbered as RS232SettingsBase numbers it. */
struct TermiosLine
{
    int baudRate; /* the rate itself: 9600, 19200, ... 115200 */
    int dataBits; /* 5, 6, 7; anything else is 8 */
    int parity; /* 0 none, 1 odd, 2 even */
    int stopBits; /* 0 one, 2 two */
    int flowControl; /* 0 none, 1 RTS/CTS, 2 XON/XOFF, or keep the port's */
};

/* A flow control that leaves the port's own setting as it is. */
enum { TERMIOS_KEEP_FLOW_CONTROL = -1 };

/* 9600 baud, 8 data bits, no parity, one stop bit, no flow control. */
struct TermiosLine termiosLineDefault(void);

/* The terminal mode bits a port gets for a line (termios c_iflag and c_cflag
   on top of a raw mode). Returns 0, or -EINVAL for a rate the system lacks. */
struct TermiosModes
{
    unsigned int inputFlags;
    unsigned int controlFlags;
};
int termiosPortModes(const struct TermiosLine *line, struct TermiosModes *modes);

/* Opens a port for exclusive use, raw, non-blocking, not as the controlling
   terminal. A name without "/" is looked up under /dev/. Returns the
   descriptor, or -EBUSY when someone else holds the port, or another -errno. */
int termiosPortOpen(const char *name, const struct TermiosLine *line);

/* The two steps of termiosPortOpen, for a caller that reports them apart:
   opening the port for exclusive use (the descriptor, or -errno), then
   setting its line (0, or -errno; the descriptor stays open either way). */
int termiosPortOpenDevice(const char *name);
int termiosPortConfigure(int fd, const struct TermiosLine *line);

/* Gives up exclusive use and closes. */
int termiosPortClose(int fd);

/* Bytes waiting to be read. */
long termiosPortAvailable(int fd);

/* Reads up to size bytes that are waiting; 0 when none are. */
long termiosPortRead(int fd, void *buffer, size_t size);

/* Writes all the bytes, waiting while the line is full. A line that takes
   nothing for stallMs ends the write: the count written so far is returned,
   or -ETIMEDOUT when that is none. */
long termiosPortWrite(int fd, const void *data, size_t size, int stallMs);

/* Waits until the output has left the port, at most timeoutMs. */
int termiosPortDrain(int fd, int timeoutMs);

/* Discards the input waiting in the port. */
int termiosPortClearInput(int fd);

/* Waits at most timeoutMs for input; 1 when there is some, 0 when not. */
int termiosPortWaitReadable(int fd, int timeoutMs);

/* 1 when the line has hung up (a USB adapter pulled out, the far end of a
   pseudo-terminal closed): the port takes and gives nothing any more and
   only closing it is left. 0 while it serves. */
int termiosPortHungUp(int fd);

/* The system's words for a negative errno value. */
const char *termiosPortErrorText(int error);

#ifdef __cplusplus
}
#endif

#endif /* TERMIOSPORT_H */
