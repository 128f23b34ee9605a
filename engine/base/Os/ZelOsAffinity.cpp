/*
 * Copies processor masks between the engine's fixed bit array and the kernel's cpu_set_t, bit by
 * bit, with both loops bounded by the smaller of the two sizes. Both getters clear the mask before
 * filling it, so a failure leaves it empty rather than stale.
 */
#include "Os/ZelOsAffinity.h"

#include <errno.h>
#include <sched.h>
#include <string.h>

#include "Os/ZelOsProcessor.h"

ZelBool ZelOsThreadGetAffinity(ZelCpuMask *mask)
{
    memset(mask, 0, sizeof(*mask));
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return ZEL_FALSE;
    for (ZelUint32 cpu = 0; cpu < ZEL_CPU_MASK_MAX && cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &set))
            ZelCpuMaskSet(mask, cpu);
    return ZEL_TRUE;
}

ZelBool ZelOsSystemGetAffinity(ZelCpuMask *mask)
{
    memset(mask, 0, sizeof(*mask));
    ZelUint32 count = ZelOsProcessorConfiguredCount();
    for (ZelUint32 cpu = 0; cpu < count && cpu < ZEL_CPU_MASK_MAX; cpu++)
        ZelCpuMaskSet(mask, cpu);
    return count != 0;
}

ZelBool ZelOsThreadSetAffinity(const ZelCpuMask *mask, ZelInt32 *error)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (ZelUint32 cpu = 0; cpu < ZEL_CPU_MASK_MAX && cpu < CPU_SETSIZE; cpu++)
        if (ZelCpuMaskTest(mask, cpu))
            CPU_SET(cpu, &set);
    // Pid 0 means the calling thread. A mask with no usable processor fails with EINVAL and leaves
    // the thread's affinity as it was.
    if (sched_setaffinity(0, sizeof(set), &set) != 0)
    {
        if (error != nullptr)
            *error = errno;
        return ZEL_FALSE;
    }
    if (error != nullptr)
        *error = 0;
    return ZEL_TRUE;
}

void ZelOsThreadYield(void)
{
    sched_yield();
}
