// The OS layer module: the base module that every engine module's init table
// starts first (random bytes, log, time, memory, processor facts, the heap
// allocator, threads, pools, timers, queues and COM).
#ifndef ZEL_OS_H
#define ZEL_OS_H

#include "ZelTypes.h"

// Reference-counted start and stop.
ZelBool ZelOsInitialize(void);
void ZelOsUninitialize(void);

// Pairs of the table that have no other home.
ZelBool ZelTimerResolutionInitialize(void);
void ZelTimerResolutionUninitialize(void);

#endif  // ZEL_OS_H
