/*
 * Drives a serial line through the terminal calls of the system, behind a C interface that works
 * on a plain descriptor. Opening checks the line settings first, then opens and locks the device,
 * then sets raw mode with those settings; reading, writing, draining and polling follow on the
 * descriptor the caller now owns. Calls that open, configure or move data return a negated errno
 * on failure, so a result of zero or more is success, a descriptor or a byte count.
 */
#include "interfaces/termiosport.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// B0 stands for a rate the table lacks; termiosPortModes turns it into -EINVAL, so it never
// reaches the terminal, where it would mean hang up.
speed_t speedOf(int rate)
{
    switch (rate) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return B0;
    }
}

tcflag_t sizeOf(int dataBits)
{
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    // A value outside 5 to 7 falls back to eight bits and is not refused, unlike an unknown rate.
    default:
        return CS8;
    }
}

long long nowMs()
{
    using namespace std::chrono;
    // The steady clock does not jump when the wall clock is set, so stall and drain limits hold.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void closeKeepingErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

} // namespace

extern "C" {

TermiosLine termiosLineDefault(void)
{
    return TermiosLine{9600, 8, 0, 0, 0};
}

int termiosPortModes(const TermiosLine *line, TermiosModes *modes)
{
    if (!line || !modes || speedOf(line->baudRate) == B0)
        return -EINVAL;
    // CLOCAL ignores the modem lines, so a cable without carrier detect still works.
    tcflag_t control = CREAD | CLOCAL | sizeOf(line->dataBits);
    tcflag_t input = 0;
    // Parity 1 is odd and 2 is even; other values leave it off.
    if (line->parity == 1 || line->parity == 2) {
        control |= PARENB;
        input |= INPCK;
        if (line->parity == 1)
            control |= PARODD;
    }
    if (line->stopBits == 2)
        control |= CSTOPB;
    if (line->flowControl == 1)
        control |= CRTSCTS;
    else if (line->flowControl == 2)
        input |= IXON | IXOFF;
    modes->inputFlags = input;
    modes->controlFlags = control;
    return 0;
}

int termiosPortOpen(const char *name, const TermiosLine *line)
{
    if (!name || !*name)
        return -ENOENT;
    // These modes are thrown away: this call only refuses bad settings before the device is
    // touched.
    TermiosModes modes;
    const TermiosLine fallback = termiosLineDefault();
    if (termiosPortModes(line ? line : &fallback, &modes) < 0)
        return -EINVAL;
    const int fd = termiosPortOpenDevice(name);
    if (fd < 0)
        return fd;
    const int rc = termiosPortConfigure(fd, line);
    if (rc < 0) {
        closeKeepingErrno(fd);
        return rc;
    }
    return fd;
}

int termiosPortOpenDevice(const char *name)
{
    if (!name || !*name)
        return -ENOENT;
    std::string path(name);
    // A bare name such as ttyUSB0 becomes /dev/ttyUSB0; a name with a slash is used as given.
    if (path.find('/') == std::string::npos)
        path = "/dev/" + path;
    // Without O_NONBLOCK the open could wait for a carrier, and the read and write loops below
    // could block past their limits.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -errno;

    // TIOCEXCL alone does not stop root; the lock stops every second opener
    // that asks for it, root or not.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        closeKeepingErrno(fd);
        return -error;
    }
    return fd;
}

int termiosPortConfigure(int fd, const TermiosLine *line)
{
    TermiosModes modes;
    const TermiosLine fallback = termiosLineDefault();
    if (termiosPortModes(line ? line : &fallback, &modes) < 0)
        return -EINVAL;
    termios tio;
    if (::tcgetattr(fd, &tio) != 0 || ::ioctl(fd, TIOCEXCL) != 0)
        return -errno;
    const bool keepFlow
        = (line ? line->flowControl : fallback.flowControl) == TERMIOS_KEEP_FLOW_CONTROL;
    // Taken before cfmakeraw(), which clears IXON.
    const tcflag_t flowInput = tio.c_iflag & (IXON | IXOFF | IXANY);
    ::cfmakeraw(&tio);
    // Old bits must go before the new ones are added: CS7 merged into a left-over CS8 would stay
    // CS8.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | (keepFlow ? 0 : CRTSCTS));
    tio.c_cflag |= modes.controlFlags;
    tio.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
    tio.c_iflag |= modes.inputFlags | (keepFlow ? flowInput : 0);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = speedOf(line ? line->baudRate : fallback.baudRate);
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0
        || ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        // Saved first, because the ioctl that gives up exclusive mode may change errno.
        const int error = errno;
        ::ioctl(fd, TIOCNXCL);
        return -error;
    }
    return 0;
}

int termiosPortClose(int fd)
{
    if (fd < 0)
        return -EBADF;
    // Exclusive mode belongs to the terminal, not to this descriptor: left
    // set, it outlives the close while another descriptor holds the terminal
    // and a later open by a plain user fails with EBUSY.
    ::ioctl(fd, TIOCNXCL);
    return ::close(fd) == 0 ? 0 : -errno;
}

long termiosPortAvailable(int fd)
{
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) != 0)
        return -errno;
    return count;
}

// Returns 0 when nothing is waiting, so 0 is not an error; termiosPortHungUp tells a lost line
// apart.
long termiosPortRead(int fd, void *buffer, size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -errno;
    }
}

// The limit is on silence, not on the whole write: with stallMs 100, a line that takes a byte
// every 90 ms goes on to the end. Once some bytes have gone, a failure returns their count instead
// of the error, so compare the result with size.
long termiosPortWrite(int fd, const void *data, size_t size, int stallMs)
{
    const char *bytes = static_cast<const char *>(data);
    size_t done = 0;
    long long lastProgress = nowMs();
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0) {
            done += size_t(n);
            lastProgress = nowMs();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return done > 0 ? long(done) : -errno;
        // The line is full: wait for room, as long as it keeps taking bytes.
        const long long left = lastProgress + stallMs - nowMs();
        if (left <= 0)
            return done > 0 ? long(done) : -ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, int(left));
    }
    return long(done);
}

int termiosPortDrain(int fd, int timeoutMs)
{
    // tcdrain() would wait without end on a line held by flow control.
    const long long deadline = nowMs() + timeoutMs;
    for (;;) {
        int pending = 0;
        if (::ioctl(fd, TIOCOUTQ, &pending) != 0)
            return -errno;
        if (pending <= 0)
            return 0;
        // Checked after the queue, so a timeout of 0 still succeeds when nothing is pending.
        if (nowMs() >= deadline)
            return -ETIMEDOUT;
        const timespec step{0, 1000000};
        ::nanosleep(&step, nullptr);
    }
}

int termiosPortClearInput(int fd)
{
    if (::tcflush(fd, TCIFLUSH) != 0)
        return -errno;
    // A pseudo-terminal may still pass on bytes its peer wrote just before.
    char sink[4096];
    long n;
    while ((n = termiosPortRead(fd, sink, sizeof sink)) > 0) { }
    return n < 0 ? int(n) : 0;
}

int termiosPortWaitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // poll() would wait forever on a negative timeout; here it means do not wait.
        const int n = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        return n > 0 && (p.revents & POLLIN) ? 1 : 0;
    }
}

int termiosPortHungUp(int fd)
{
    pollfd p{fd, POLLIN | POLLOUT, 0};
    int n;
    // poll() reports hang-up, error and a bad descriptor whether asked for or not.
    while ((n = ::poll(&p, 1, 0)) < 0 && errno == EINTR) { }
    if (n < 0)
        return errno == EBADF ? 1 : 0;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) ? 1 : 0;
}

const char *termiosPortErrorText(int error)
{
    return std::strerror(error < 0 ? -error : error);
}

} // extern "C"
