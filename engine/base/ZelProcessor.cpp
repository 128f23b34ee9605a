/*
 * Answers questions about the processor by running CPUID through the OS layer and cutting bit
 * fields out of the four result registers, held in the order EAX, EBX, ECX, EDX. Vendor, family,
 * model and generation start from leaf 0 or leaf 1 and run CPUID again on each call, while the
 * SSE, AES and AVX checks share one cached copy of the feature words. ZelProcessorInitialize fills
 * the static counts and names, and plain getters return them afterwards. It writes them without a
 * lock, so it must finish before other threads read them.
 */
#include "ZelProcessor.h"

#include <string.h>

#include "Os/ZelOsProcessor.h"

// One signature from CPUID leaf 1 EAX, kept as the separate raw fields the register holds, not as
// the combined family and model that the decode functions return. The code is an index into
// s_generationNames.
typedef struct ZelIntelGenerationRow
{
    ZelUint8 extendedFamily;
    ZelUint8 extendedModel;
    ZelUint8 family;
    ZelUint8 model;
    ZelInt32 code;
} ZelIntelGenerationRow;

// Signatures in table order; the first row that matches decides. Models are
// written with the extended model as the high digit.
#define ZEL_INTEL_ROW(family, model, code) {0, (ZelUint8)((model) >> 4), (family), (ZelUint8)((model)&0xF), (code)}
// The row macro splits a two-digit model: 0x9E becomes extended model 9 and model 0xE. It sets the
// extended family to 0 in every row, so a signature with a nonzero extended family matches nothing
// here.
static const ZelIntelGenerationRow s_intelGenerations[] = {
    ZEL_INTEL_ROW(4, 0x00, 1),  ZEL_INTEL_ROW(4, 0x01, 1),  ZEL_INTEL_ROW(4, 0x02, 2),  ZEL_INTEL_ROW(4, 0x03, 3),
    ZEL_INTEL_ROW(4, 0x07, 3),  ZEL_INTEL_ROW(4, 0x04, 4),  ZEL_INTEL_ROW(4, 0x05, 5),  ZEL_INTEL_ROW(4, 0x08, 6),
    ZEL_INTEL_ROW(5, 0x01, 7),  ZEL_INTEL_ROW(5, 0x02, 7),  ZEL_INTEL_ROW(5, 0x03, 7),  ZEL_INTEL_ROW(5, 0x04, 8),
    ZEL_INTEL_ROW(6, 0x01, 9),  ZEL_INTEL_ROW(6, 0x03, 10), ZEL_INTEL_ROW(6, 0x05, 10), ZEL_INTEL_ROW(6, 0x06, 11),
    ZEL_INTEL_ROW(6, 0x16, 11), ZEL_INTEL_ROW(6, 0x15, 12), ZEL_INTEL_ROW(6, 0x07, 13), ZEL_INTEL_ROW(6, 0x08, 13),
    ZEL_INTEL_ROW(6, 0x0A, 13), ZEL_INTEL_ROW(6, 0x0B, 13), ZEL_INTEL_ROW(6, 0x09, 14), ZEL_INTEL_ROW(6, 0x0D, 14),
    ZEL_INTEL_ROW(6, 0x0E, 15), ZEL_INTEL_ROW(6, 0x0F, 16), ZEL_INTEL_ROW(6, 0x17, 16), ZEL_INTEL_ROW(15, 0x00, 17),
    ZEL_INTEL_ROW(15, 0x01, 17), ZEL_INTEL_ROW(15, 0x02, 17), ZEL_INTEL_ROW(15, 0x03, 17), ZEL_INTEL_ROW(15, 0x04, 17),
    ZEL_INTEL_ROW(15, 0x06, 17), ZEL_INTEL_ROW(6, 0x1C, 18), ZEL_INTEL_ROW(6, 0x26, 18), ZEL_INTEL_ROW(6, 0x1A, 19),
    ZEL_INTEL_ROW(6, 0x1E, 19), ZEL_INTEL_ROW(6, 0x2C, 19), ZEL_INTEL_ROW(6, 0x25, 19), ZEL_INTEL_ROW(6, 0x2A, 19),
    ZEL_INTEL_ROW(6, 0x2D, 19), ZEL_INTEL_ROW(6, 0x3A, 19), ZEL_INTEL_ROW(6, 0x3C, 19), ZEL_INTEL_ROW(6, 0x3F, 19),
    ZEL_INTEL_ROW(6, 0x45, 19), ZEL_INTEL_ROW(6, 0x46, 19), ZEL_INTEL_ROW(6, 0x47, 19), ZEL_INTEL_ROW(6, 0x3D, 19),
    ZEL_INTEL_ROW(6, 0x4F, 19), ZEL_INTEL_ROW(6, 0x5E, 19), ZEL_INTEL_ROW(6, 0x4E, 19), ZEL_INTEL_ROW(6, 0x8E, 19),
    ZEL_INTEL_ROW(6, 0x9E, 19), ZEL_INTEL_ROW(6, 0x1D, 20), ZEL_INTEL_ROW(6, 0x2E, 20), ZEL_INTEL_ROW(6, 0x2F, 20),
};
#undef ZEL_INTEL_ROW

// Indexed by generation code, so the order is fixed by the codes in the table above: code 16 must
// stay "Intel Core2". The Intel rows use codes 1 to 20; the later names are reached only by a code
// the caller supplies.
static const char *const s_generationNames[] = {
    "Unknown",
    "Intel 486DX",
    "Intel 486SX",
    "Intel DX2",
    "Intel 486SL",
    "Intel SX2",
    "Intel DX4",
    "Intel Pentium",
    "Intel Pentium MMX",
    "Intel PentiumPro",
    "Intel PentiumII",
    "Intel Celeron",
    "Intel EP80579",
    "Intel PentiumIII",
    "Intel PentiumM",
    "Intel Core",
    "Intel Core2",
    "Intel Pentium4",
    "Intel Atom",
    "Intel Core i3/i5/i7",
    "Intel Xeon MP",
    "ARM Cortex-A5",
    "ARM Cortex-A7",
    "ARM Cortex-A8",
    "ARM Cortex-A9",
    "ARM Cortex-A15",
    "ARM Cortex-A17",
    "ARM Cortex-A53",
    "ARM Cortex-A57",
    "ARM Cortex-A72",
    "Qualcomm Snapdragon S1",
    "Qualcomm Snapdragon S3",
    "Qualcomm Snapdragon S4 Plus",
    "Qualcomm Snapdragon S4 Pro",
    "Apple A6",
    "Apple A7",
    "Apple A8",
};

// Indexed by the code passed to ZelProcessorGetArmArchitectureName; entry 0 also serves codes out
// of range.
static const char *const s_armArchitectureNames[] = {
    "Unknown", "3", "4", "4T", "5", "5T", "5TE", "5TEJ", "6TEJ", "7", "8",
};

// Written only by ZelProcessorInitialize, and zero until it has got past its count checks.
static ZelUint32 s_logicalCount = 0;
static ZelUint32 s_physicalCoreCount = 0;
static char s_identifier[128];
static char s_name[128];

ZelBool ZelProcessorHasCpuid(void)
{
    return ZelOsCpuidAvailable();
}

// Does not test for the instruction; call it only where CPUID is known to exist, or use the
// checked form. Sub-leaf 0 is passed because some leaves read ECX as well as EAX.
void ZelProcessorCpuid(ZelUint32 leaf, ZelUint32 regs[4])
{
    ZelOsCpuid(leaf, 0, regs);
}

void ZelProcessorCpuidEx(ZelUint32 leaf, ZelUint32 subLeaf, ZelUint32 regs[4])
{
    ZelOsCpuid(leaf, subLeaf, regs);
}

// On false, regs is left unwritten, so the caller must test the result before reading it.
ZelBool ZelProcessorCpuidChecked(ZelUint32 leaf, ZelUint32 regs[4])
{
    if (!ZelOsCpuidAvailable())
        return ZEL_FALSE;
    ZelOsCpuid(leaf, 0, regs);
    return ZEL_TRUE;
}

ZelBool ZelProcessorCpuidExChecked(ZelUint32 leaf, ZelUint32 subLeaf, ZelUint32 regs[4])
{
    if (!ZelOsCpuidAvailable())
        return ZEL_FALSE;
    ZelOsCpuid(leaf, subLeaf, regs);
    return ZEL_TRUE;
}

ZelUint32 ZelProcessorGetMaxLeaf(void)
{
    ZelUint32 regs[4];
    return ZelProcessorCpuidChecked(0, regs) ? regs[0] : 0;
}

// Leaf 0x80000000 reports the highest extended leaf in EAX, itself a number from 0x80000000 up, so
// callers compare it with a full leaf number such as 0x80000004.
ZelUint32 ZelProcessorGetMaxExtendedLeaf(void)
{
    ZelUint32 regs[4];
    return ZelProcessorCpuidChecked(0x80000000u, regs) ? regs[0] : 0;
}

ZelBool ZelProcessorGetVendorString(char buffer[13])
{
    ZelUint32 regs[4];
    if (!ZelProcessorCpuidChecked(0, regs))
        return ZEL_FALSE;
    // The vendor text lies in EBX, EDX, ECX, in that order, which is why regs[3] is copied before
    // regs[2]: "Genu", "ineI", "ntel".
    memcpy(buffer, &regs[1], 4);
    memcpy(buffer + 4, &regs[3], 4);
    memcpy(buffer + 8, &regs[2], 4);
    buffer[12] = '\0';
    return ZEL_TRUE;
}

// Compares the whole 12-character text, so a processor from another maker, or one without CPUID,
// gives the unknown vendor.
ZelInt32 ZelProcessorGetVendor(void)
{
    char vendor[13];
    if (!ZelProcessorGetVendorString(vendor))
        return ZEL_PROCESSOR_VENDOR_UNKNOWN;
    if (strcmp(vendor, "GenuineIntel") == 0)
        return ZEL_PROCESSOR_VENDOR_INTEL;
    if (strcmp(vendor, "AuthenticAMD") == 0)
        return ZEL_PROCESSOR_VENDOR_AMD;
    return ZEL_PROCESSOR_VENDOR_UNKNOWN;
}

ZelBool ZelProcessorGetBrandString(char buffer[49])
{
    // The brand text needs leaves 0x80000002 to 0x80000004. Without CPUID the highest extended
    // leaf reads as 0, so this test also covers the unchecked ZelOsCpuid calls below.
    if (ZelProcessorGetMaxExtendedLeaf() < 0x80000004u)
        return ZEL_FALSE;
    char raw[48];
    for (ZelUint32 i = 0; i < 3; i++) {
        // Each leaf yields 16 characters, in register order, so three leaves fill raw exactly. raw
        // need not end in a terminator, hence the one added below.
        ZelUint32 regs[4];
        ZelOsCpuid(0x80000002u + i, 0, regs);
        memcpy(raw + 16 * i, regs, 16);
    }
    ZelUint32 skip = 0;
    while (skip < 48 && raw[skip] == ' ')
        skip++;
    // At most 48 characters are copied and the terminator goes right after them, which is why the
    // buffer needs 49 bytes. With two leading spaces, 46 bytes are copied and buffer[46] ends the
    // text.
    ZelUint32 length = 48 - skip;
    memcpy(buffer, raw + skip, length);
    buffer[length] = '\0';
    return ZEL_TRUE;
}

// Leaf 1 EAX packs stepping in bits 0-3, model in 4-7, family in 8-11, extended model in 16-19 and
// extended family in 20-27. Without CPUID the result is 0, which decodes to family, model and
// stepping 0.
static ZelUint32 ZelProcessorSignature_(void)
{
    ZelUint32 regs[4];
    return ZelProcessorCpuidChecked(1, regs) ? regs[0] : 0;
}

ZelUint32 ZelProcessorDecodeFamily(ZelInt32 vendor, ZelUint32 signature)
{
    ZelUint32 family = (signature >> 8) & 0xF;
    ZelUint32 extendedFamily = (signature >> 20) & 0xFF;
    // For AMD the extended family counts only when the base family is 15; for other vendors it is
    // added whenever it is nonzero. AMD signature 0x00870F10 has base 15 and extension 8, giving
    // family 23.
    if (extendedFamily != 0 && (family == 15 || vendor != ZEL_PROCESSOR_VENDOR_AMD))
        family += extendedFamily;
    return family;
}

ZelUint32 ZelProcessorDecodeModel(ZelInt32 vendor, ZelUint32 signature)
{
    ZelUint32 family = (signature >> 8) & 0xF;
    ZelUint32 model = (signature >> 4) & 0xF;
    ZelUint32 extendedModel = (signature >> 16) & 0xF;
    // The extended model becomes the high hex digit, under the same vendor rule as the family.
    // Intel signature 0x000906E9 has model 0xE and extended model 9, giving 0x9E; the AMD
    // signature 0x00870F10 gives 0x71.
    if (extendedModel != 0 && (family == 15 || vendor != ZEL_PROCESSOR_VENDOR_AMD))
        model = ((extendedModel << 4) + model) & 0xFF;
    return model;
}

ZelUint32 ZelProcessorGetFamily(void)
{
    if (!ZelOsCpuidAvailable())
        return 0;
    return ZelProcessorDecodeFamily(ZelProcessorGetVendor(), ZelProcessorSignature_());
}

ZelUint32 ZelProcessorGetModel(void)
{
    if (!ZelOsCpuidAvailable())
        return 0;
    return ZelProcessorDecodeModel(ZelProcessorGetVendor(), ZelProcessorSignature_());
}

ZelUint32 ZelProcessorGetStepping(void)
{
    return ZelProcessorSignature_() & 0xF;
}

// The feature words the checks below read: leaf 1's ECX and EDX, leaf 7's
// EBX and the XCR0 state bits the operating system enables (0 without
// OSXSAVE, when XGETBV would fault). A processor's features do not change
// while the process runs, and CPUID is slow where a hypervisor traps it
// (microseconds a call): they are read once, on the first check, and the
// checks that coders make per slice cost nothing after.
struct ZelProcessorFeatures_
{
    ZelUint32 leaf1[4];
    ZelUint32 leaf7Ebx;
    ZelUint64 enabledState;
};

static ZelProcessorFeatures_ ZelProcessorReadFeatures_(void)
{
    // Starts zeroed, so whatever cannot be read leaves its bits clear and the checks on them
    // answer false.
    ZelProcessorFeatures_ f = {};
    if (!ZelProcessorCpuidChecked(1, f.leaf1))
        return f;
    ZelUint32 regs[4];
    // Leaf 7 is asked for only when the processor reports it, since a leaf above the maximum can
    // return data that belongs to another leaf.
    if (ZelProcessorGetMaxLeaf() >= 7 && ZelProcessorCpuidExChecked(7, 0, regs))
        f.leaf7Ebx = regs[1];
#if defined(__x86_64__) || defined(__i386__)
    // ECX bit 27 is OSXSAVE. XGETBV with ECX 0 reads XCR0, returned as two 32-bit halves in
    // EDX:EAX.
    if ((f.leaf1[2] >> 27) & 1u) {
        ZelUint32 low, high;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        f.enabledState = ((ZelUint64)high << 32) | low;
    }
#endif
    return f;
}

static const ZelProcessorFeatures_ &ZelProcessorCachedFeatures_(void)
{
    // A function-local static is initialized once, even when several threads make the first check
    // together; later calls only read it.
    static const ZelProcessorFeatures_ features = ZelProcessorReadFeatures_();
    return features;
}

// reg indexes leaf 1's registers: 2 is ECX and 3 is EDX. The SSE, SSE2 and hyper-threading flags
// lie in EDX, the newer sets below in ECX.
static ZelBool ZelProcessorLeaf1Bit_(ZelUint32 reg, ZelUint32 bit)
{
    return (ZelProcessorCachedFeatures_().leaf1[reg] >> bit) & 1u;
}

ZelBool ZelProcessorHasSse(void) { return ZelProcessorLeaf1Bit_(3, 25); }
ZelBool ZelProcessorHasSse2(void) { return ZelProcessorLeaf1Bit_(3, 26); }
// The flag says that the package's logical processor count in leaf 1 is meaningful; it does not
// prove that more than one thread runs per core.
ZelBool ZelProcessorHasHyperThreading(void) { return ZelProcessorLeaf1Bit_(3, 28); }
ZelBool ZelProcessorHasSse3(void) { return ZelProcessorLeaf1Bit_(2, 0); }
ZelBool ZelProcessorHasSsse3(void) { return ZelProcessorLeaf1Bit_(2, 9); }
ZelBool ZelProcessorHasSse41(void) { return ZelProcessorLeaf1Bit_(2, 19); }
ZelBool ZelProcessorHasSse42(void) { return ZelProcessorLeaf1Bit_(2, 20); }
ZelBool ZelProcessorHasAes(void) { return ZelProcessorLeaf1Bit_(2, 25); }

static ZelUint64 ZelProcessorEnabledState_(void)
{
    return ZelProcessorCachedFeatures_().enabledState;
}

// True only when every requested bit is set, so a caller can ask for several features in one mask.
static ZelBool ZelProcessorLeaf7Bits_(ZelUint32 ebxBits)
{
    return (ZelProcessorCachedFeatures_().leaf7Ebx & ebxBits) == ebxBits;
}

// XCR0 bits 1-2 (SSE and AVX state); AVX-512 adds 5-7 (opmask, upper ZMM).
ZelBool ZelProcessorHasAvx2(void)
{
    // Both halves are needed: EBX bit 5 says the processor has AVX2, and the mask 0x6 says the
    // system saves the XMM and YMM registers. Using AVX2 without the second would fault.
    return (ZelProcessorEnabledState_() & 0x6u) == 0x6u && ZelProcessorLeaf7Bits_(1u << 5);
}

ZelBool ZelProcessorHasAvx512Bw(void)
{
    // 0xE6 is 0x6 plus 0xE0, the three AVX-512 state bits. EBX bit 16 is AVX-512 Foundation and
    // bit 30 is Byte/Word; both must be present.
    return (ZelProcessorEnabledState_() & 0xE6u) == 0xE6u && ZelProcessorLeaf7Bits_((1u << 16) | (1u << 30));
}

// EBX bits 16-23 of leaf 1. A 0 result makes ZelProcessorCoresFromPackage fall back to the logical
// count.
ZelUint32 ZelProcessorGetLogicalPerPackage(void)
{
    ZelUint32 regs[4];
    return ZelProcessorCpuidChecked(1, regs) ? (regs[1] >> 16) & 0xFF : 0;
}

ZelUint32 ZelProcessorGetCoresPerPackage(void)
{
    if (ZelProcessorGetMaxLeaf() < 4)
        return 0;
    ZelUint32 regs[4];
    ZelOsCpuid(4, 0, regs);
    // Leaf 4 stores the number of core ids less one in EAX bits 26-31, so a field of 7 means 8
    // cores.
    return ((regs[0] >> 26) & 0x3F) + 1;
}

ZelInt32 ZelProcessorLookupIntelGeneration(ZelInt32 vendor, ZelUint32 signature)
{
    if (vendor != ZEL_PROCESSOR_VENDOR_INTEL)
        return 0;
    ZelUint32 model = (signature >> 4) & 0xF;
    ZelUint32 family = (signature >> 8) & 0xF;
    ZelUint32 extendedModel = (signature >> 16) & 0xF;
    ZelUint32 extendedFamily = (signature >> 20) & 0xFF;
    // Compares the raw fields and does not use the decode functions. Signature 0x000906E9 splits
    // into family 6, model 0xE and extended model 9, which matches the 0x9E row and returns 19,
    // "Intel Core i3/i5/i7".
    for (const ZelIntelGenerationRow &row : s_intelGenerations) {
        if (row.extendedFamily == extendedFamily && row.extendedModel == extendedModel && row.family == family &&
            row.model == model)
            return row.code;
    }
    return 0;
}

ZelInt32 ZelProcessorGetIntelGeneration(void)
{
    ZelUint32 regs[4];
    ZelInt32 vendor = ZelProcessorGetVendor();
    if (vendor != ZEL_PROCESSOR_VENDOR_INTEL || !ZelProcessorCpuidChecked(1, regs))
        return 0;
    return ZelProcessorLookupIntelGeneration(vendor, regs[0]);
}

const char *ZelProcessorGetGenerationName(ZelInt32 code)
{
    // A code outside the table, negative ones included, gives "Unknown", so the result is never
    // null and points at static text.
    if (code < 0 || (ZelUint32)code >= ZEL_ARRAY_SIZE(s_generationNames))
        return s_generationNames[0];
    return s_generationNames[code];
}

const char *ZelProcessorGetArmArchitectureName(ZelInt32 code)
{
    if (code < 0 || (ZelUint32)code >= ZEL_ARRAY_SIZE(s_armArchitectureNames))
        return s_armArchitectureNames[0];
    return s_armArchitectureNames[code];
}

ZelUint32 ZelProcessorGetArmImplementer(void) { return 0; }
ZelUint32 ZelProcessorGetArmVariant(void) { return 0; }
ZelUint32 ZelProcessorGetArmArchitecture(void) { return 0; }
ZelUint32 ZelProcessorGetArmPartNumber(void) { return 0; }
ZelUint32 ZelProcessorGetArmRevision(void) { return 0; }
ZelBool ZelProcessorHasNeon(void) { return ZEL_FALSE; }
ZelBool ZelProcessorHasVfp(void) { return ZEL_FALSE; }
ZelInt32 ZelProcessorGetArchitecture(void) { return 1; }

ZelBool ZelProcessorCoresFromPackage(ZelInt32 vendor, ZelUint32 logicalCount, ZelUint32 logicalPerPackage,
                                     ZelUint32 coresPerPackage, ZelUint32 *physical)
{
    // Without usable Intel per-package figures, each logical processor is counted as one core.
    if (vendor != ZEL_PROCESSOR_VENDOR_INTEL || logicalPerPackage == 0 || coresPerPackage == 0) {
        *physical = logicalCount;
        return logicalCount != 0;
    }
    // A remainder here or below means the figures contradict each other, and *physical is then
    // left unwritten. With 16 logical processors, 16 per package and 8 cores per package, there
    // are 2 threads per core and 8 physical cores.
    if (logicalPerPackage % coresPerPackage != 0)
        return ZEL_FALSE;
    ZelUint32 threadsPerCore = logicalPerPackage / coresPerPackage;
    if (threadsPerCore == 0 || logicalCount % threadsPerCore != 0)
        return ZEL_FALSE;
    *physical = logicalCount / threadsPerCore;
    return *physical != 0;
}

ZelBool ZelProcessorInitialize(void)
{
    ZelUint32 logical = 0, physical = 0;
    if (!ZelOsProcessorCounts(&logical, &physical)) {
        // No topology from the system: count from CPUID's per-package
        // figures.
        logical = ZelOsProcessorConfiguredCount();
        if (!ZelProcessorCoresFromPackage(ZelProcessorGetVendor(), logical, ZelProcessorGetLogicalPerPackage(),
                                          ZelProcessorGetCoresPerPackage(), &physical))
            return ZEL_FALSE;
    }
    // Rejects zero counts before anything is stored, so a failed call leaves the static counts and
    // names as they were.
    if (logical == 0 || physical == 0)
        return ZEL_FALSE;
    s_logicalCount = logical;
    s_physicalCoreCount = physical;
    // A missing identifier or name is not a failure: "Unknown" is stored and initialization still
    // succeeds.
    if (!ZelOsProcessorIdentifier(s_identifier, sizeof(s_identifier)))
        strcpy(s_identifier, "Unknown");
    if (!ZelOsProcessorNameString(s_name, sizeof(s_name)))
        strcpy(s_name, "Unknown");
    return ZEL_TRUE;
}

// There is nothing to release: the gathered facts live in static storage and stay readable after
// this call.
void ZelProcessorUninitialize(void)
{
}

ZelUint32 ZelProcessorGetLogicalCount(void)
{
    return s_logicalCount;
}

ZelUint32 ZelProcessorGetPhysicalCoreCount(void)
{
    return s_physicalCoreCount;
}

const char *ZelProcessorGetIdentifier(void)
{
    return s_identifier;
}

const char *ZelProcessorGetName(void)
{
    return s_name;
}

// A nonzero limit wins over the maximum, even when it is the larger of the two. (3600, 2400) gives
// 2400, (3600, 0) gives 3600, and (0, 0) gives the floor of 200.
ZelUint32 ZelProcessorMhzFromPower(ZelUint32 maxMhz, ZelUint32 limitMhz)
{
    ZelUint32 mhz = limitMhz != 0 ? limitMhz : maxMhz;
    return mhz < 200 ? 200 : mhz;
}

ZelUint32 ZelProcessorGetMaxMhz(void)
{
    // Both start at 0, so a figure the system call leaves unwritten counts as absent and the
    // result is still at least 200.
    ZelUint32 maxMhz = 0, limitMhz = 0;
    ZelOsProcessorMhz(&maxMhz, &limitMhz);
    return ZelProcessorMhzFromPower(maxMhz, limitMhz);
}
