// Processor affinity of the calling thread, for code that must run on each
// processor in turn (core counting by APIC id). Only the calling thread's
// mask is read or changed, never the other threads' of the process.
#ifndef ZEL_OS_AFFINITY_H
#define ZEL_OS_AFFINITY_H

#include "ZelTypes.h"

#define ZEL_CPU_MASK_MAX 1024u

// Processor i is bit i % 64 of bits[i / 64].
typedef struct ZelCpuMask
{
    ZelUint64 bits[ZEL_CPU_MASK_MAX / 64];
} ZelCpuMask;

static inline ZelBool ZelCpuMaskTest(const ZelCpuMask *mask, ZelUint32 cpu)
{
    return cpu < ZEL_CPU_MASK_MAX && ((mask->bits[cpu / 64] >> (cpu % 64)) & 1u) != 0;
}

static inline void ZelCpuMaskSet(ZelCpuMask *mask, ZelUint32 cpu)
{
    if (cpu < ZEL_CPU_MASK_MAX)
        mask->bits[cpu / 64] |= (ZelUint64)1 << (cpu % 64);
}

// The processors the calling thread may run on; false (mask empty) when the
// system does not tell.
ZelBool ZelOsThreadGetAffinity(ZelCpuMask *mask);
// The processors the system has.
ZelBool ZelOsSystemGetAffinity(ZelCpuMask *mask);
// Restricts the calling thread to mask; false with the system's error.
ZelBool ZelOsThreadSetAffinity(const ZelCpuMask *mask, ZelInt32 *error);
// Gives up the rest of the calling thread's time slice, so that a thread
// just moved runs on its new processor before it goes on.
void ZelOsThreadYield(void);

#endif  // ZEL_OS_AFFINITY_H
