#ifndef VCOMOS_H
#define VCOMOS_H

/*
 * The operating-system layer of the VCOM channel library: threads, mutexes,
 * a one-slot mailbox, a millisecond clock and sleeps, and an intrusive list.
 * The rest of the library calls nothing else of the system.
 *
 * No thread is ever killed: a thread that has to stop is asked to (its waits
 * see a stop flag or an interrupted mailbox, its writes a shortened wait for
 * the line), then joined. A thread that ran on past its owner's stop would
 * reach memory that is freed, or given to a new channel, by then.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Threads. A stack below 256 KiB is raised to that: name look-ups and the
   C library's formatting need far more than the few KiB once asked for. */
enum { VCOM_MIN_STACK = 256 * 1024 };

typedef struct VcomThread VcomThread;
typedef void (*VcomThreadFn)(void *arg);

/* Starts a thread; the name is for the log only. Returns NULL on failure. */
VcomThread *vcomThreadStart(const char *name, VcomThreadFn fn, void *arg, size_t stackSize,
                            int priority);
/* Waits at most timeoutMs (a negative one: as long as it runs) for the
   thread to end, then joins it and frees the handle (0). A thread still
   running is detached (-1): the handle then frees itself when the thread
   ends. Either way the handle is gone. */
int vcomThreadJoin(VcomThread *thread, int timeoutMs);
/* True when called from the given thread. */
int vcomThreadIsCurrent(const VcomThread *thread);
/* Threads of this layer that have not ended yet, detached ones included. */
int vcomThreadsRunning(void);

/* Mutexes (not recursive). */
typedef struct VcomMutex VcomMutex;
VcomMutex *vcomMutexCreate(void);
void vcomMutexClose(VcomMutex *mutex);
void vcomMutexLock(VcomMutex *mutex);
void vcomMutexUnlock(VcomMutex *mutex);
/* One process-wide mutex, there from the start. */
VcomMutex *vcomMutexShared(void);

/* One-slot mailbox: a message buffer, a full flag, a mutex and a condition. */
typedef struct VcomMailbox VcomMailbox;
enum { VCOM_WAIT_OK = 0, VCOM_WAIT_TIMEOUT = 1, VCOM_WAIT_INTERRUPTED = 2 };
VcomMailbox *vcomMailboxCreate(size_t messageSize);
void vcomMailboxDestroy(VcomMailbox *mailbox);
/* Copies a message made of a head and a body in (together at most the
   message size); -1 when the slot is full or the box was interrupted. */
int vcomMailboxPost(VcomMailbox *mailbox, const void *head, size_t headSize, const void *body,
                    size_t bodySize);
/* Waits for a message, copies it out and empties the slot. */
int vcomMailboxWait(VcomMailbox *mailbox, void *message, int timeoutMs);
/* Every wait from now on returns VCOM_WAIT_INTERRUPTED at once. */
void vcomMailboxInterrupt(VcomMailbox *mailbox);

/* Monotonic milliseconds and sleeps. */
uint64_t vcomTicksMs(void);
void vcomSleep(int ms);

typedef struct VcomTimer
{
    uint64_t start;
} VcomTimer;
void vcomTimerStart(VcomTimer *timer);
/* Sleeps one polling step, then tells whether limitMs have passed. */
int vcomTimerExpired(const VcomTimer *timer, int limitMs);
/* Milliseconds since the start. */
int vcomTimerElapsed(const VcomTimer *timer);

/* Intrusive singly linked list: the node is the first member of an element. */
typedef struct VcomListNode
{
    struct VcomListNode *next;
} VcomListNode;
/* Appends unless the element is in the list already. */
void vcomListAdd(VcomListNode **head, VcomListNode *node);
void vcomListRemove(VcomListNode **head, VcomListNode *node);
int vcomListContains(VcomListNode *head, const VcomListNode *node);

#ifdef __cplusplus
}
#endif

#endif /* VCOMOS_H */
