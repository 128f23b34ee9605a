#include "Os/ZelOsThread.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

enum Gate
{
    kGateHeld = 0,
    kGateRun = 1,
    kGateCancel = 2,
};

}  // namespace

struct ZelOsThread
{
    pthread_t thread;
    ZelOsThreadBody body;
    void *argument;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    ZelThreadId tid;
    bool tidReady;
    int gate;
    ZelInt32 priority;
};

static void *ZelOsThreadTrampoline(void *p)
{
    ZelOsThread *t = (ZelOsThread *)p;
    pthread_mutex_lock(&t->mutex);
    t->tid = (ZelThreadId)syscall(SYS_gettid);
    t->tidReady = true;
    pthread_cond_broadcast(&t->cond);
    while (t->gate == kGateHeld)
        pthread_cond_wait(&t->cond, &t->mutex);
    int gate = t->gate;
    pthread_mutex_unlock(&t->mutex);
    if (gate == kGateRun)
        t->body(t->argument);
    return nullptr;
}

ZelOsThread *ZelOsThreadCreateSuspended(ZelOsThreadBody body, void *argument)
{
    ZelOsThread *t = (ZelOsThread *)calloc(1, sizeof(ZelOsThread));
    if (!t)
        return nullptr;
    t->body = body;
    t->argument = argument;
    t->gate = kGateHeld;
    if (pthread_mutex_init(&t->mutex, nullptr) != 0) {
        free(t);
        return nullptr;
    }
    if (pthread_cond_init(&t->cond, nullptr) != 0) {
        pthread_mutex_destroy(&t->mutex);
        free(t);
        return nullptr;
    }
    if (pthread_create(&t->thread, nullptr, ZelOsThreadTrampoline, t) != 0) {
        pthread_cond_destroy(&t->cond);
        pthread_mutex_destroy(&t->mutex);
        free(t);
        return nullptr;
    }
    // The kernel identifier is known only once the thread runs; the caller
    // needs it (and a thread to set the priority on) before it returns.
    pthread_mutex_lock(&t->mutex);
    while (!t->tidReady)
        pthread_cond_wait(&t->cond, &t->mutex);
    pthread_mutex_unlock(&t->mutex);
    return t;
}

ZelThreadId ZelOsThreadGetId(const ZelOsThread *thread)
{
    return thread->tid;
}

ZelBool ZelOsThreadResume(ZelOsThread *thread)
{
    pthread_mutex_lock(&thread->mutex);
    if (thread->gate != kGateHeld) {
        pthread_mutex_unlock(&thread->mutex);
        return ZEL_FALSE;
    }
    thread->gate = kGateRun;
    pthread_cond_broadcast(&thread->cond);
    pthread_mutex_unlock(&thread->mutex);
    return ZEL_TRUE;
}

static void ZelOsThreadFree(ZelOsThread *thread)
{
    // A thread that ends the process from its own body (a host calling exit
    // in an engine callback) has the exit's stop reach its own record: it
    // cannot wait for its own end, so it is let go instead. The trampoline
    // touches nothing of the record once the body has been entered.
    if (pthread_equal(thread->thread, pthread_self()))
        pthread_detach(thread->thread);
    else
        pthread_join(thread->thread, nullptr);
    pthread_cond_destroy(&thread->cond);
    pthread_mutex_destroy(&thread->mutex);
    free(thread);
}

void ZelOsThreadJoin(ZelOsThread *thread)
{
    ZelOsThreadFree(thread);
}

void ZelOsThreadClose(ZelOsThread *thread)
{
    pthread_mutex_lock(&thread->mutex);
    if (thread->gate == kGateHeld) {
        thread->gate = kGateCancel;
        pthread_cond_broadcast(&thread->cond);
    }
    pthread_mutex_unlock(&thread->mutex);
    ZelOsThreadFree(thread);
}

// Relative priorities become per-thread nice values: idle is the weakest
// nice value, time critical the strongest, and the small steps in between are
// spread five nice units apart.
static int ZelOsNiceFromPriority(ZelInt32 relative)
{
    if (relative <= -15)
        return 19;
    if (relative >= 15)
        return -20;
    int nice = -5 * relative;
    if (nice > 19)
        nice = 19;
    if (nice < -20)
        nice = -20;
    return nice;
}

ZelBool ZelOsThreadSetPriority(ZelOsThread *thread, ZelInt32 relativePriority)
{
    if (relativePriority < -15 || relativePriority > 15)
        return ZEL_FALSE;
    thread->priority = relativePriority;
    int nice = ZelOsNiceFromPriority(relativePriority);
    if (setpriority(PRIO_PROCESS, (id_t)thread->tid, nice) != 0) {
        // Raising a priority needs a privilege an ordinary user lacks; the
        // thread then runs at the ordinary priority rather than not at all.
        if (errno != EACCES && errno != EPERM)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelInt32 ZelOsThreadGetPriority(const ZelOsThread *thread)
{
    return thread->priority;
}

ZelBool ZelOsProcessIsRealTime(void)
{
    int policy = sched_getscheduler(0);
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

void ZelOsThreadSetCurrentName(const char *name)
{
    char shortName[16];
    strncpy(shortName, name, sizeof(shortName) - 1);
    shortName[sizeof(shortName) - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

namespace {

// The calling thread's id, read from the kernel once per thread: every
// guard and recursive lock asks for it, often several times per packet. A
// forked child's one thread has a new id, so the fork handler forgets the
// copy its thread inherited.
thread_local ZelThreadId cachedThreadId = 0;

void ForgetCachedThreadId(void) { cachedThreadId = 0; }

}  // namespace

ZelThreadId ZelOsThreadGetCurrentId(void)
{
    if (cachedThreadId == 0)
    {
        static const int registered = pthread_atfork(NULL, NULL, ForgetCachedThreadId);
        (void)registered;
        cachedThreadId = (ZelThreadId)syscall(SYS_gettid);
    }
    return cachedThreadId;
}

ZelBool ZelOsTlsAlloc(ZelOsTlsSlot *slot)
{
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) {
        slot->valid = ZEL_FALSE;
        return ZEL_FALSE;
    }
    slot->key = (ZelUint32)key;
    slot->valid = ZEL_TRUE;
    return ZEL_TRUE;
}

void ZelOsTlsFree(ZelOsTlsSlot *slot)
{
    if (slot->valid)
        pthread_key_delete((pthread_key_t)slot->key);
    slot->valid = ZEL_FALSE;
}

void *ZelOsTlsGet(const ZelOsTlsSlot *slot)
{
    return slot->valid ? pthread_getspecific((pthread_key_t)slot->key) : nullptr;
}

void ZelOsTlsSet(const ZelOsTlsSlot *slot, void *value)
{
    if (slot->valid)
        pthread_setspecific((pthread_key_t)slot->key, value);
}

void ZelOsSleepMs(ZelUint32 ms)
{
    if (ms == 0) {
        sched_yield();
        return;
    }
    struct timespec request;
    request.tv_sec = ms / 1000;
    request.tv_nsec = (long)(ms % 1000) * 1000000L;
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}
