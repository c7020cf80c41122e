/*
 * Implements the operating-system layer on POSIX threads and the monotonic clock. Timed waits
 * share one scheme: an absolute deadline is computed once, then a condition initialised for the
 * same clock is waited on in a loop that checks its flags again after each wake-up. A thread
 * handle is shared by the thread and its joiner, and the flags under its lock settle which of the
 * two frees it. The mailbox passes one message at a time under its own lock.
 */
#include "vcomos.h"

#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct VcomThread
{
    pthread_t id;
    VcomThreadFn fn;
    void *arg;
    pthread_mutex_t lock;
    pthread_cond_t ended;
    /* Both flags are read and written under the lock. The joiner sets detached only while done is
       still 0, so exactly one side frees the handle. */
    int done;
    int detached;
};

struct VcomMutex
{
    pthread_mutex_t m;
};

struct VcomMailbox
{
    pthread_mutex_t lock;
    pthread_cond_t changed;
    size_t size;
    int full;
    int interrupted;
    unsigned char *message;
};

static atomic_int threadsRunning;

/* Turns a relative wait into an absolute time, carrying surplus nanoseconds: 1500 ms from 10.7 s
   gives 11 s and 1200000000 ns, stored as 12.2 s. A negative wait counts as zero, so the deadline
   is now. */
static void deadlineIn(int timeoutMs, struct timespec *deadline)
{
    clock_gettime(CLOCK_MONOTONIC, deadline);
    if (timeoutMs < 0)
        timeoutMs = 0;
    deadline->tv_sec += timeoutMs / 1000;
    deadline->tv_nsec += (long)(timeoutMs % 1000) * 1000000L;
    if (deadline->tv_nsec >= 1000000000L) {
        deadline->tv_sec += 1;
        deadline->tv_nsec -= 1000000000L;
    }
}

/* A condition measures its deadlines on the realtime clock by default. Without this attribute the
   monotonic deadlines would be compared with the wrong clock, and changes of the system time would
   disturb waits. */
static int initMonotonicCond(pthread_cond_t *cond)
{
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        return -1;
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    const int rc = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}

static void freeThread(VcomThread *thread)
{
    pthread_cond_destroy(&thread->ended);
    pthread_mutex_destroy(&thread->lock);
    free(thread);
}

static void *threadMain(void *arg)
{
    VcomThread *thread = arg;
    thread->fn(thread->arg);
    pthread_mutex_lock(&thread->lock);
    thread->done = 1;
    /* Read in the same locked section that sets done: a joiner that gave up earlier is seen here,
       and a later one finds done set and does the freeing itself. */
    const int detached = thread->detached;
    pthread_cond_broadcast(&thread->ended);
    pthread_mutex_unlock(&thread->lock);
    /* Counted down before the thread returns, so after a successful join the count no longer
       includes it. */
    atomic_fetch_sub(&threadsRunning, 1);
    if (detached)
        freeThread(thread);
    return NULL;
}

VcomThread *vcomThreadStart(const char *name, VcomThreadFn fn, void *arg, size_t stackSize,
                            int priority)
{
    (void)name;
    (void)priority; /* every thread of the channel runs at the normal priority */
    VcomThread *thread = calloc(1, sizeof *thread);
    if (!thread)
        return NULL;
    thread->fn = fn;
    thread->arg = arg;
    if (pthread_mutex_init(&thread->lock, NULL) != 0) {
        free(thread);
        return NULL;
    }
    if (initMonotonicCond(&thread->ended) != 0) {
        pthread_mutex_destroy(&thread->lock);
        free(thread);
        return NULL;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackSize < VCOM_MIN_STACK ? VCOM_MIN_STACK : stackSize);
    /* Counted before the start, because a short thread may end and count itself down before
       pthread_create returns here. A failed start takes the count back. */
    atomic_fetch_add(&threadsRunning, 1);
    const int rc = pthread_create(&thread->id, &attr, threadMain, thread);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        atomic_fetch_sub(&threadsRunning, 1);
        freeThread(thread);
        return NULL;
    }
    return thread;
}

int vcomThreadJoin(VcomThread *thread, int timeoutMs)
{
    if (!thread)
        return 0;
    struct timespec deadline;
    deadlineIn(timeoutMs, &deadline);
    pthread_mutex_lock(&thread->lock);
    /* The loop guards against wake-ups without cause; only done tells that the thread function has
       returned. */
    while (!thread->done) {
        if (timeoutMs < 0)
            pthread_cond_wait(&thread->ended, &thread->lock);
        else if (pthread_cond_timedwait(&thread->ended, &thread->lock, &deadline) == ETIMEDOUT)
            break;
    }
    if (!thread->done) {
        thread->detached = 1;
        pthread_detach(thread->id);
        pthread_mutex_unlock(&thread->lock);
        return -1;
    }
    pthread_mutex_unlock(&thread->lock);
    /* done is set while the thread still has to release the lock and return. Joining first makes
       sure it has finished with the handle before that is freed. */
    pthread_join(thread->id, NULL);
    freeThread(thread);
    return 0;
}

int vcomThreadIsCurrent(const VcomThread *thread)
{
    return thread && pthread_equal(thread->id, pthread_self());
}

int vcomThreadsRunning(void)
{
    return atomic_load(&threadsRunning);
}

VcomMutex *vcomMutexCreate(void)
{
    VcomMutex *mutex = malloc(sizeof *mutex);
    if (mutex && pthread_mutex_init(&mutex->m, NULL) != 0) {
        free(mutex);
        return NULL;
    }
    return mutex;
}

void vcomMutexClose(VcomMutex *mutex)
{
    /* The shared mutex is static storage, so it must never reach free. */
    if (!mutex || mutex == vcomMutexShared())
        return;
    pthread_mutex_destroy(&mutex->m);
    free(mutex);
}

void vcomMutexLock(VcomMutex *mutex)
{
    pthread_mutex_lock(&mutex->m);
}

void vcomMutexUnlock(VcomMutex *mutex)
{
    pthread_mutex_unlock(&mutex->m);
}

VcomMutex *vcomMutexShared(void)
{
    static VcomMutex shared = {PTHREAD_MUTEX_INITIALIZER};
    return &shared;
}

VcomMailbox *vcomMailboxCreate(size_t messageSize)
{
    VcomMailbox *mailbox = calloc(1, sizeof *mailbox);
    if (!mailbox)
        return NULL;
    /* malloc(0) may return NULL, which would look like a failure; one byte keeps NULL meaning out
       of memory. */
    mailbox->message = malloc(messageSize ? messageSize : 1);
    if (!mailbox->message || pthread_mutex_init(&mailbox->lock, NULL) != 0) {
        free(mailbox->message);
        free(mailbox);
        return NULL;
    }
    if (initMonotonicCond(&mailbox->changed) != 0) {
        pthread_mutex_destroy(&mailbox->lock);
        free(mailbox->message);
        free(mailbox);
        return NULL;
    }
    mailbox->size = messageSize;
    return mailbox;
}

void vcomMailboxDestroy(VcomMailbox *mailbox)
{
    if (!mailbox)
        return;
    pthread_cond_destroy(&mailbox->changed);
    pthread_mutex_destroy(&mailbox->lock);
    free(mailbox->message);
    free(mailbox);
}

/* Never blocks for a free slot and never overwrites a waiting message: the caller learns from -1
   that nothing was stored. An oversized message is refused before the lock is taken. */
int vcomMailboxPost(VcomMailbox *mailbox, const void *head, size_t headSize, const void *body,
                    size_t bodySize)
{
    if (headSize + bodySize > mailbox->size)
        return -1;
    int rc = -1;
    pthread_mutex_lock(&mailbox->lock);
    if (!mailbox->full && !mailbox->interrupted) {
        if (headSize)
            memcpy(mailbox->message, head, headSize);
        if (bodySize)
            memcpy(mailbox->message + headSize, body, bodySize);
        mailbox->full = 1;
        pthread_cond_signal(&mailbox->changed);
        rc = 0;
    }
    pthread_mutex_unlock(&mailbox->lock);
    return rc;
}

/* The receiving buffer must hold the full message size given at creation, since that many bytes
   are copied however short the post was. A negative timeout does not wait for ever as it does in
   vcomThreadJoin: it only takes what is already there. */
int vcomMailboxWait(VcomMailbox *mailbox, void *message, int timeoutMs)
{
    struct timespec deadline;
    deadlineIn(timeoutMs, &deadline);
    int rc = VCOM_WAIT_TIMEOUT;
    pthread_mutex_lock(&mailbox->lock);
    for (;;) {
        /* Tested before the full flag, so an interrupted mailbox no longer hands out even a
           message already in its slot. */
        if (mailbox->interrupted) {
            rc = VCOM_WAIT_INTERRUPTED;
            break;
        }
        if (mailbox->full) {
            memcpy(message, mailbox->message, mailbox->size);
            mailbox->full = 0;
            rc = VCOM_WAIT_OK;
            break;
        }
        /* A post or an interrupt may arrive just as the time runs out; testing the flags again
           sends it through another pass instead of reporting a timeout. */
        if (pthread_cond_timedwait(&mailbox->changed, &mailbox->lock, &deadline) == ETIMEDOUT
            && !mailbox->full && !mailbox->interrupted)
            break;
    }
    pthread_mutex_unlock(&mailbox->lock);
    return rc;
}

void vcomMailboxInterrupt(VcomMailbox *mailbox)
{
    pthread_mutex_lock(&mailbox->lock);
    mailbox->interrupted = 1;
    /* The flag is never reset, and the broadcast wakes all waiters, where a signal might wake just
       one. */
    pthread_cond_broadcast(&mailbox->changed);
    pthread_mutex_unlock(&mailbox->lock);
}

uint64_t vcomTicksMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

void vcomSleep(int ms)
{
    if (ms <= 0)
        return;
    struct timespec step = {ms / 1000, (long)(ms % 1000) * 1000000L};
    /* nanosleep stores the unslept remainder back into step, so a signal does not cut the sleep
       short or start it over. */
    while (nanosleep(&step, &step) != 0 && errno == EINTR) { }
}

void vcomTimerStart(VcomTimer *timer)
{
    timer->start = vcomTicksMs();
}

int vcomTimerExpired(const VcomTimer *timer, int limitMs)
{
    /* The pause keeps polling loops from spinning, and it comes even when the limit has already
       passed. */
    vcomSleep(1);
    return vcomTimerElapsed(timer) >= limitMs;
}

int vcomTimerElapsed(const VcomTimer *timer)
{
    /* A 64-bit monotonic count does not wrap round in practice. */
    const uint64_t elapsed = vcomTicksMs() - timer->start;
    /* Capped at INT32_MAX, about 24 days, so that a long run cannot turn negative in the int
       result. */
    return elapsed > (uint64_t)INT32_MAX ? INT32_MAX : (int)elapsed;
}

/* Walks the links rather than the nodes, so an empty list and the end of a longer one are handled
   alike. The same walk finds duplicates. */
void vcomListAdd(VcomListNode **head, VcomListNode *node)
{
    VcomListNode **link = head;
    while (*link) {
        if (*link == node)
            return;
        link = &(*link)->next;
    }
    node->next = NULL;
    *link = node;
}

void vcomListRemove(VcomListNode **head, VcomListNode *node)
{
    for (VcomListNode **link = head; *link; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            /* The removed element keeps no pointer into the list. A node that is not found leaves
               the list unchanged. */
            node->next = NULL;
            return;
        }
    }
}

int vcomListContains(VcomListNode *head, const VcomListNode *node)
{
    for (; head; head = head->next) {
        if (head == node)
            return 1;
    }
    return 0;
}
