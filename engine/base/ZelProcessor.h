// Processor identification: CPUID queries, the Intel generation table, and
// the processor facts gathered once at the OS layer's start.
//
// CPUID queries read the processor on every call; the feature checks
// (ZelProcessorHasSse and the like) read it on their first call, and they
// and the gathered facts keep their values until the process ends. All functions may be called from any
// thread after ZelProcessorInitialize.
#ifndef ZEL_PROCESSOR_H
#define ZEL_PROCESSOR_H

#include "ZelTypes.h"

#define ZEL_PROCESSOR_VENDOR_UNKNOWN 0
#define ZEL_PROCESSOR_VENDOR_INTEL 1
#define ZEL_PROCESSOR_VENDOR_AMD 2

// CPUID access. The "Checked" forms test for the instruction first and return
// false without it.
ZelBool ZelProcessorHasCpuid(void);
void ZelProcessorCpuid(ZelUint32 leaf, ZelUint32 regs[4]);
void ZelProcessorCpuidEx(ZelUint32 leaf, ZelUint32 subLeaf, ZelUint32 regs[4]);
ZelBool ZelProcessorCpuidChecked(ZelUint32 leaf, ZelUint32 regs[4]);
ZelBool ZelProcessorCpuidExChecked(ZelUint32 leaf, ZelUint32 subLeaf, ZelUint32 regs[4]);
// Highest basic / extended leaf; 0 without CPUID.
ZelUint32 ZelProcessorGetMaxLeaf(void);
ZelUint32 ZelProcessorGetMaxExtendedLeaf(void);

// 12 characters and a terminator into a 13-byte buffer; false without CPUID.
ZelBool ZelProcessorGetVendorString(char buffer[13]);
ZelInt32 ZelProcessorGetVendor(void);
// The brand text without leading spaces into a 49-byte buffer.
ZelBool ZelProcessorGetBrandString(char buffer[49]);

ZelUint32 ZelProcessorGetFamily(void);
ZelUint32 ZelProcessorGetModel(void);
ZelUint32 ZelProcessorGetStepping(void);

ZelBool ZelProcessorHasSse(void);
ZelBool ZelProcessorHasSse2(void);
ZelBool ZelProcessorHasHyperThreading(void);
ZelBool ZelProcessorHasSse3(void);
ZelBool ZelProcessorHasSsse3(void);
ZelBool ZelProcessorHasSse41(void);
ZelBool ZelProcessorHasSse42(void);
ZelBool ZelProcessorHasAes(void);
// The wide vector sets, true only when the operating system also saves
// their registers (XGETBV): AVX2, and AVX-512 Foundation with Byte/Word.
ZelBool ZelProcessorHasAvx2(void);
ZelBool ZelProcessorHasAvx512Bw(void);

ZelUint32 ZelProcessorGetLogicalPerPackage(void);
ZelUint32 ZelProcessorGetCoresPerPackage(void);

// Generation code from the Intel signature table; 0 when not found.
ZelInt32 ZelProcessorGetIntelGeneration(void);
// The generation code for a signature and vendor (the table lookup itself).
ZelInt32 ZelProcessorLookupIntelGeneration(ZelInt32 vendor, ZelUint32 signature);
const char *ZelProcessorGetGenerationName(ZelInt32 code);
const char *ZelProcessorGetArmArchitectureName(ZelInt32 code);
// Family and model as decoded from a signature for a vendor.
ZelUint32 ZelProcessorDecodeFamily(ZelInt32 vendor, ZelUint32 signature);
ZelUint32 ZelProcessorDecodeModel(ZelInt32 vendor, ZelUint32 signature);

// ARM identification: nothing on this platform.
ZelUint32 ZelProcessorGetArmImplementer(void);
ZelUint32 ZelProcessorGetArmVariant(void);
ZelUint32 ZelProcessorGetArmArchitecture(void);
ZelUint32 ZelProcessorGetArmPartNumber(void);
ZelUint32 ZelProcessorGetArmRevision(void);
ZelBool ZelProcessorHasNeon(void);
ZelBool ZelProcessorHasVfp(void);
// 1 on this platform (the video encoder compares it with 4 and 5).
ZelInt32 ZelProcessorGetArchitecture(void);
// The platform kind under the name the codec uses: the same value.
static inline ZelInt32 ZelGetPlatform(void)
{
    return ZelProcessorGetArchitecture();
}

ZelBool ZelProcessorInitialize(void);
void ZelProcessorUninitialize(void);
ZelUint32 ZelProcessorGetLogicalCount(void);
// The client logic's CPU-usage log knows the logical count by this name.
inline ZelUint32 ZelProcessorGetCount(void) { return ZelProcessorGetLogicalCount(); }
ZelUint32 ZelProcessorGetPhysicalCoreCount(void);
const char *ZelProcessorGetIdentifier(void);
const char *ZelProcessorGetName(void);
// Physical core count from the per-package counts (the path taken when the
// system gives no topology): false when the counts are inconsistent.
ZelBool ZelProcessorCoresFromPackage(ZelInt32 vendor, ZelUint32 logicalCount, ZelUint32 logicalPerPackage,
                                     ZelUint32 coresPerPackage, ZelUint32 *physical);

// The processor clock in MHz: the limit, else the maximum, at least 200.
ZelUint32 ZelProcessorGetMaxMhz(void);
ZelUint32 ZelProcessorMhzFromPower(ZelUint32 maxMhz, ZelUint32 limitMhz);

#endif  // ZEL_PROCESSOR_H
