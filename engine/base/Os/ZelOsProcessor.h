// Processor facts from the CPUID instruction, /sys and /proc.
#ifndef ZEL_OS_PROCESSOR_H
#define ZEL_OS_PROCESSOR_H

#include "ZelTypes.h"

// True when the CPUID instruction is available.
ZelBool ZelOsCpuidAvailable(void);
// Executes CPUID for leaf and sub-leaf; regs = EAX, EBX, ECX, EDX.
void ZelOsCpuid(ZelUint32 leaf, ZelUint32 subLeaf, ZelUint32 regs[4]);

// Logical processors online and distinct physical cores; false when the
// system does not tell.
ZelBool ZelOsProcessorCounts(ZelUint32 *logical, ZelUint32 *physical);
// Number of processors the system reports (sysconf).
ZelUint32 ZelOsProcessorConfiguredCount(void);
// The processor's name and identifier texts; false when unknown.
ZelBool ZelOsProcessorNameString(char *buffer, ZelUint32 size);
ZelBool ZelOsProcessorIdentifier(char *buffer, ZelUint32 size);
// The processor's maximum clock and its current limit in MHz (0 when unknown).
void ZelOsProcessorMhz(ZelUint32 *maxMhz, ZelUint32 *limitMhz);
// System idle, kernel (including idle) and user times in 100 ns units.
ZelBool ZelOsSystemTimes(ZelUint64 *idle, ZelUint64 *kernel, ZelUint64 *user);

#endif  // ZEL_OS_PROCESSOR_H
