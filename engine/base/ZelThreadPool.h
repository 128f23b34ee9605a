// ZelThreadPool: named worker threads that run small tasks (a function and
// one argument) taken from one blocking queue.
//
// The pool owns its workers, its queue and the task records (allocated from
// the pool's allocator by the caller of an execute, freed by the worker that
// takes them). Executes may come from any thread. The number of workers may
// change while tasks run; a shrink blocks its caller until the stopped
// workers have ended, so it must not be called from one of the pool's own
// workers, and neither may the destructor. Tasks queued before a shrink all
// run.
#ifndef ZEL_THREAD_POOL_H
#define ZEL_THREAD_POOL_H

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelQueue.h"
#include "ZelScalarVectors.h"
#include "ZelThread.h"
#include "ZelTypes.h"

typedef void (*ZelThreadPoolFunction)(void *argument);

typedef struct ZelThreadPool
{
    char *name;  // a copy, length + 1 bytes from the allocator
    ZelMutex lock;
    ZelUint32 runningCount;     // workers alive
    ZelUint32 configuredCount;  // workers asked for
    ZelQueue queue;             // of ZelThreadPoolTask records
    ZelVector_ZelVoidPtr workers;  // ZelThreadPoolWorker records; null entries are free
    ZelInt32 priority;
    ZelUint32 reserved;  // handed to every ZelThreadConstruct
    ZelAllocator *allocator;
} ZelThreadPool;

// A task; a null function makes it a stop task whose argument is the
// shrinking caller's stop record.
typedef struct ZelThreadPoolTask
{
    void *argument;
    ZelThreadPoolFunction function;
} ZelThreadPoolTask;

typedef struct ZelThreadPoolWorker
{
    ZelThread thread;
    ZelUint8 finished;  // took a stop task; to be joined by the shrinking caller
} ZelThreadPoolWorker;

// Starts workerCount workers named "<name>-<index>"; null (with everything
// undone) when a step fails.
ZelThreadPool *ZelThreadPoolConstruct(ZelThreadPool *pool, const char *name, ZelInt32 priority, ZelUint32 reserved,
                                      ZelUint32 workerCount, ZelUint32 queueCapacity, ZelAllocator *allocator);
// Stops the queue, joins every worker and frees the tasks still queued
// without running them.
void ZelThreadPoolDestruct(ZelThreadPool *pool);
// Queues a task without waiting. False (the argument stays the caller's)
// for a null function, a pool with no workers configured, a task that cannot
// be allocated, or a full or stopped queue.
ZelBool ZelThreadPoolExecute(ZelThreadPool *pool, ZelThreadPoolFunction function, void *argument);
// The same, but waits while the queue is full.
ZelBool ZelThreadPoolExecuteWait(ZelThreadPool *pool, ZelThreadPoolFunction function, void *argument);
// The configured worker count.
ZelUint32 ZelThreadPoolGetThreadCount(ZelThreadPool *pool);
// Grows or shrinks to count workers. False when a worker cannot be started
// or a stop task cannot be queued; a shrink then waits only for the workers
// it did manage to stop, and the configured count says how many remain.
ZelBool ZelThreadPoolSetThreadCount(ZelThreadPool *pool, ZelUint32 count);

#endif  // ZEL_THREAD_POOL_H
