// The processor rating and the encode and decode budgets.
#include "ZelResourceMonitor.h"

#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "ZelAppFramework.h"
#include "ZelLog.h"
#include "ZelProcessor.h"

#define MONITOR_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

// Adjust64 passes scores up to 7000 through unchanged. Above that come four bands of kBandWidth
// each, ending at 10000, 13000, 16000 and 19000, and a last open band.
static const ZelUint64 kScoreBoundary = 7000;
static const ZelUint64 kBandWidth = 3000;
static const ZelUint64 kEncodePixelsPerScore = 2970;
static const ZelUint64 kDecodePixelsPerScore = 11880;
// Both ceilings are for the share of the processor that video may take. Capacity scales them up to
// the whole processor, so at 50 percent the encode ceiling becomes 1028505600.
static const ZelUint64 kEncodeCeiling = 514252800;
static const ZelUint64 kDecodeCeiling = 943718400;
// These two are compared with the result of ZelProcessorLookupIntelGeneration, so they must stay
// in step with that function's numbering.
static const ZelInt32 kGenerationCore2 = 16;
static const ZelInt32 kGenerationCoreIx = 19;
// An APIC id is eight bits, so a core number derived from it is below 256.
static const ZelUint32 kCoreSlots = 256;

// The default facts: this machine ---------------------------------------------

static ZelBool DefaultCpuid(void *, ZelUint32 leaf, ZelUint32 subLeaf, ZelUint32 regs[4])
{
    return ZelProcessorCpuidExChecked(leaf, subLeaf, regs);
}

static ZelBool DefaultGetAffinity(void *, ZelCpuMask *thread, ZelCpuMask *system)
{
    ZelBool ok = ZelOsThreadGetAffinity(thread);
    // The system call stands to the left of && so that it runs, and can fill in its mask, even
    // when the thread's mask could not be read.
    return ZelOsSystemGetAffinity(system) && ok;
}

static ZelBool DefaultSetAffinity(void *, const ZelCpuMask *mask, ZelInt32 *error)
{
    return ZelOsThreadSetAffinity(mask, error);
}

static void DefaultYield(void *)
{
    ZelOsThreadYield();
}

static ZelUint32 DefaultMaxMhz(void *)
{
    return ZelProcessorGetMaxMhz();
}

static const char *DefaultIdentifier(void *)
{
    const char *text = ZelProcessorGetIdentifier();
    // The record promises texts that are never null, and GetCpuInfo hands this one straight to a
    // %s format.
    return text != nullptr ? text : "";
}

static const char *DefaultName(void *)
{
    const char *text = ZelProcessorGetName();
    return text != nullptr ? text : "";
}

static const char *DefaultBrand(void *)
{
    // Read once; the brand of a processor does not change while it runs.
    // Never destroyed: the monitor's thread may read it while an exit runs
    // the destructors of statics built after the engine's exit stop.
    static const std::string &brand = *new std::string([] {
        // The brand text is at most 48 characters, 16 from each of three CPUID leaves, plus the
        // terminator. A failed read yields the empty string, which matches no brand test.
        char text[49] = "";
        if (!ZelProcessorGetBrandString(text))
            text[0] = '\0';
        return std::string(text);
    }());
    // The pointer stays valid for the life of the process because the string behind it is never
    // freed.
    return brand.c_str();
}

static ZelBool DefaultIsVista(void *)
{
    return ZEL_FALSE;
}

// The initialisers are positional and must follow the field order of ZelProcessorFacts. The
// closing ZEL_TRUE is processorsFixed, which lets a later monitor reuse the kept visit.
// TakeKeptVisit recognises the record by its address.
static const ZelProcessorFacts s_defaultFacts = {
    nullptr,       DefaultCpuid,      DefaultGetAffinity, DefaultSetAffinity, DefaultYield,
    DefaultMaxMhz, DefaultIdentifier, DefaultName,        DefaultBrand,       DefaultIsVista,
    ZEL_TRUE,
};

const ZelProcessorFacts *ZelProcessorFactsGetDefault(void)
{
    return &s_defaultFacts;
}

// Detection ------------------------------------------------------------------

// What the detection finds besides its results.
typedef struct MonitorDetection
{
    // Number of APIC ids set aside for one package; rounded up to a power of two, it tells how
    // many low bits of an id lie below the package number.
    ZelUint32 logicalPerPackage;
    ZelBool isAmd;
    // Set only when a visited processor's APIC id has a thread bit set, so it reflects the threads
    // this process can reach, not just what the processor supports.
    ZelBool htActive;
} MonitorDetection;

// The smallest shift for which 1 << shift is at least value: 0 and 1 give 0, 6 and 8 both give 3.
// The counter is 64 bits wide because a 32-bit one would wrap to zero for values above 2^31 and
// the loop would not end.
static ZelUint32 DoublingsToReach(ZelUint32 value)
{
    ZelUint32 shift = 0;
    for (ZelUint64 v = 1; v < value; v <<= 1)
        shift++;
    return shift;
}

// Threads per core; 0 without CPUID or for a vendor it does not know.
static ZelUint32 HtSupported(const ZelProcessorFacts *facts, MonitorDetection *detection)
{
    ZelUint32 leaf0[4], leaf1[4];
    if (!facts->cpuid(facts->context, 0, 0, leaf0))
        return 0;
    ZelUint32 maxLeaf = leaf0[0];
    if (maxLeaf < 1)
        return 0;
    char vendor[13];
    // CPUID leaf 0 spreads the vendor text over EBX, EDX and ECX in that order, hence registers 1,
    // 3 and 2.
    memcpy(vendor, &leaf0[1], 4);
    memcpy(vendor + 4, &leaf0[3], 4);
    memcpy(vendor + 8, &leaf0[2], 4);
    vendor[12] = '\0';
    if (!facts->cpuid(facts->context, 1, 0, leaf1))
        return 0;
    if (strcmp(vendor, "AuthenticAMD") == 0)
    {
        ZelUint32 extended[4] = {0, 0, 0, 0};
        facts->cpuid(facts->context, 0x80000008u, 0, extended);
        // Bits 12 to 15 of ECX give the width of the core part of the APIC id. When they are zero,
        // the low byte plus one is the core count instead. ECX 0x3005 gives 1 << 3 = 8 ids, and
        // ECX 0x0003 gives 4.
        ZelUint32 apicIdCoreIdSize = (extended[2] >> 12) & 0xF;
        detection->logicalPerPackage =
            apicIdCoreIdSize != 0 ? (ZelUint32)1 << apicIdCoreIdSize : (extended[2] & 0xFF) + 1;
        detection->isAmd = ZEL_TRUE;
        MONITOR_LOG(ZEL_LOG_LEVEL_INFO, "As of July 2007, AMD only supports one thread per core\nApicIdCoreIdSize: %u",
                    apicIdCoreIdSize);
        // One thread per core leaves CalcUsableCores with an empty thread mask, so on this path
        // each distinct APIC id counts as a core and htActive stays false.
        return 1;
    }
    if (strcmp(vendor, "GenuineIntel") != 0)
        return 0;
    detection->logicalPerPackage = (leaf1[1] >> 16) & 0xFF;
    ZelBool htt = ((leaf1[3] >> 28) & 1) != 0;
    // Without leaf 4 the cores per package are unknown, so the thread count rests on the family
    // alone: base family 15 or a non-zero extended family, together with the HTT flag, means two
    // threads.
    if (maxLeaf < 4)
    {
        ZelBool netburstOrLater = ((leaf1[0] >> 8) & 0xF) == 0xF || ((leaf1[0] >> 20) & 0xFF) != 0;
        return netburstOrLater && htt ? 2 : 1;
    }
    ZelUint32 leaf4[4] = {0, 0, 0, 0};
    facts->cpuid(facts->context, 4, 0, leaf4);
    ZelUint32 coresPerPackage = 1, threadsPerCache = 1;
    // The low five bits are the cache type. Zero means the leaf describes no cache, and its counts
    // are then ignored in favour of one core and one thread.
    if ((leaf4[0] & 0x1F) != 0)
    {
        coresPerPackage = (leaf4[0] >> 26) + 1;
        threadsPerCache = ((leaf4[0] >> 14) & 0xFFF) + 1;
    }
    MONITOR_LOG(ZEL_LOG_LEVEL_DEBUG, "logical processors per physical processor package: %u",
                detection->logicalPerPackage);
    MONITOR_LOG(ZEL_LOG_LEVEL_DEBUG, "cores per physical package: %u", coresPerPackage);
    MONITOR_LOG(ZEL_LOG_LEVEL_DEBUG, "total threads served by this cache: %u", threadsPerCache);
    // 16 logical processors over 8 cores give 2 threads per core. The division truncates, and the
    // caller treats a result of 0 like absent CPUID and assumes one core.
    ZelUint32 threads = detection->logicalPerPackage / coresPerPackage;
    if (htt && threads > 1)
        MONITOR_LOG(ZEL_LOG_LEVEL_WARNING, "The processor supports Hyper-Threading Technology");
    return threads;
}

// What the thread found on each processor it may run on, in order: whether
// it could be pinned there (else the system's error) and the APIC id read
// there.
typedef struct ProcessorVisitStop
{
    ZelUint32 cpu;
    ZelBool pinned;
    // Meaningful only when pinned is false.
    ZelInt32 error;
    ZelUint32 apicId;
} ProcessorVisitStop;

typedef std::vector<ProcessorVisitStop> ProcessorVisit;

// Pins the thread to each processor of processMask in turn, reads the APIC
// id there, and gives the thread its mask back.
static void Visit(const ZelProcessorFacts *facts, const ZelCpuMask *processMask, ProcessorVisit *visit)
{
    visit->clear();
    for (ZelUint32 cpu = 0; cpu < ZEL_CPU_MASK_MAX; cpu++)
    {
        if (!ZelCpuMaskTest(processMask, cpu))
            continue;
        // The stop starts as not pinned. The APIC id 0xFF remains when the thread was pinned but
        // CPUID could not be read there.
        ProcessorVisitStop stop = {cpu, ZEL_FALSE, 0, 0xFF};
        ZelCpuMask one;
        memset(&one, 0, sizeof(one));
        ZelCpuMaskSet(&one, cpu);
        stop.pinned = facts->setAffinity(facts->context, &one, &stop.error);
        if (stop.pinned)
        {
            // Yielding gives the scheduler the chance to move the thread onto the chosen processor
            // before CPUID is read; an id read earlier could belong to the processor it came from.
            facts->yield(facts->context);
            ZelUint32 leaf1[4];
            if (facts->cpuid(facts->context, 1, 0, leaf1))
                stop.apicId = leaf1[1] >> 24;
        }
        visit->push_back(stop);
    }
    ZelInt32 error = 0;
    // Without this the calling thread would stay confined to the last processor visited.
    facts->setAffinity(facts->context, processMask, &error);
}

// The last visit of facts whose processors stay as they are, with the masks
// it was made under. A framework start builds a monitor each time.
struct KeptProcessorVisit
{
    // Guards all the other fields; they are read and replaced together, so a visit is never paired
    // with another visit's masks.
    std::mutex lock;
    // Null until the first visit is kept, so no real record matches before then.
    const ZelProcessorFacts *facts = nullptr;
    ZelCpuMask processMask;
    ZelCpuMask systemMask;
    ProcessorVisit visit;
};

static KeptProcessorVisit &Kept(void)
{
    // Never destroyed: a monitor may be built while an exit runs the
    // destructors of statics.
    static KeptProcessorVisit *kept = new KeptProcessorVisit;
    return *kept;
}

// Reuse needs the same facts record, by address, and both masks equal byte for byte. The visit is
// copied out under the lock, so the caller can walk its copy after another thread has replaced the
// kept one.
static ZelBool TakeKeptVisit(const ZelProcessorFacts *facts, const ZelCpuMask *processMask,
                             const ZelCpuMask *systemMask, ProcessorVisit *visit)
{
    if (!facts->processorsFixed)
        return ZEL_FALSE;
    KeptProcessorVisit &kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    if (kept.facts != facts || memcmp(&kept.processMask, processMask, sizeof(*processMask)) != 0 ||
        memcmp(&kept.systemMask, systemMask, sizeof(*systemMask)) != 0)
        return ZEL_FALSE;
    *visit = kept.visit;
    return ZEL_TRUE;
}

// Holds one visit only: keeping a new one replaces the previous, even when that belonged to
// another facts record or other masks.
static void KeepVisit(const ZelProcessorFacts *facts, const ZelCpuMask *processMask, const ZelCpuMask *systemMask,
                      const ProcessorVisit *visit)
{
    if (!facts->processorsFixed)
        return;
    // A processor the thread could not be pinned to may take it next time.
    for (const ProcessorVisitStop &stop : *visit)
        if (!stop.pinned)
            return;
    KeptProcessorVisit &kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    kept.facts = facts;
    kept.processMask = *processMask;
    kept.systemMask = *systemMask;
    kept.visit = *visit;
}

// Distinct cores among the processors the calling thread may run on: the
// thread visits each and reads its APIC id, whose bits above the thread bits
// number the core.
static ZelUint32 CalcUsableCores(const ZelProcessorFacts *facts, MonitorDetection *detection)
{
    detection->htActive = ZEL_FALSE;
    ZelUint32 threads = HtSupported(facts, detection);
    if (threads == 0)
    {
        MONITOR_LOG(ZEL_LOG_LEVEL_WARNING, "CPUID is not available, assume single core.");
        return 1;
    }
    if (threads > 1)
        MONITOR_LOG(ZEL_LOG_LEVEL_WARNING, "Hyper-Threading Technology is available.");

    // With 16 logical processors per package and 2 threads per core, physicalShift is 4,
    // physicalMask 0xF0, logicalShift 1 and logicalMask 1. APIC id 0x13 is then package 1, logical
    // id 3, core 1 within the package, thread 1.
    ZelUint32 physicalShift = DoublingsToReach(detection->logicalPerPackage);
    // A package spanning 256 ids or more uses up the whole eight-bit id, which leaves no package
    // bits to mask.
    ZelUint32 physicalMask = physicalShift < 8 ? (0xFFu << physicalShift) & 0xFF : 0;
    ZelUint32 logicalShift = DoublingsToReach(threads);
    // Shifting a 32-bit value by 32 is undefined, so that width gets the full mask directly.
    ZelUint32 logicalMask = logicalShift < 32 ? ((ZelUint32)1 << logicalShift) - 1 : 0xFFFFFFFFu;

    ZelCpuMask processMask, systemMask;
    // Both masks are compared whole with memcmp, here and against the kept visit, so bytes the
    // affinity call leaves alone must have a known value.
    memset(&processMask, 0, sizeof(processMask));
    memset(&systemMask, 0, sizeof(systemMask));
    facts->getAffinity(facts->context, &processMask, &systemMask);
    if (memcmp(&processMask, &systemMask, sizeof(processMask)) != 0)
        MONITOR_LOG(ZEL_LOG_LEVEL_WARNING, "This process can not utilize all processors.");

    bool cores[kCoreSlots] = {};
    ProcessorVisit visit;
    if (!TakeKeptVisit(facts, &processMask, &systemMask, &visit))
    {
        Visit(facts, &processMask, &visit);
        KeepVisit(facts, &processMask, &systemMask, &visit);
    }
    // The log lines and the core count are produced from the visit's record, not during the visit,
    // so a reused visit logs and counts exactly as a fresh one.
    for (const ProcessorVisitStop &stop : visit)
    {
        if (!stop.pinned)
        {
            MONITOR_LOG(ZEL_LOG_LEVEL_DEBUG, "Set Affinity Mask Error Code: %d", stop.error);
            continue;
        }
        ZelUint32 apicId = stop.apicId;
        ZelUint32 cpu = stop.cpu;
        ZelUint32 logicalId = apicId & ~physicalMask & 0xFF;
        // The affinity bit is printed only for processors below 64, since a wider shift would be
        // undefined; higher ones show as 0.
        MONITOR_LOG(ZEL_LOG_LEVEL_DEBUG, "OS Affinity ID: 0x%.8llx, APIC ID: %d PHY ID: %d, LOG ID: %d",
                    cpu < 64 ? (unsigned long long)1 << cpu : 0ull, (int)apicId, (int)(apicId >> physicalShift),
                    (int)logicalId);
        MONITOR_LOG(ZEL_LOG_LEVEL_DEBUG, "   Core ID: %d, Hyperthread ID: %d", (int)(logicalId >> logicalShift),
                    (int)(apicId & logicalMask));
        // The package bits are kept in the index, so equally numbered cores of two packages stay
        // apart: 0x02 and 0x12 with one thread bit mark slots 1 and 9. Two threads of one core,
        // such as 0x12 and 0x13, share a slot.
        cores[(apicId >> logicalShift) % kCoreSlots] = true;
        if ((apicId & logicalMask) != 0)
            detection->htActive = ZEL_TRUE;
    }
    MONITOR_LOG(ZEL_LOG_LEVEL_INFO, detection->htActive
                                        ? "Processors with Hyper-Threading Technology enabled were detected."
                                        : "Processors with Hyper-Threading Technology enabled were not detected.");
    ZelUint32 count = 0;
    for (bool core : cores)
        count += core;
    // When no processor could be pinned, one core is assumed so that the rating does not become
    // zero.
    return count != 0 ? count : 1;
}

typedef struct MonitorCpuInfo
{
    ZelUint32 processors;
    ZelUint32 mhz;
    ZelInt32 generation;
    ZelUint32 model;
    ZelBool isCore2OrNewer;
    ZelBool isCoreIxHt;
    ZelBool isAmd;
    ZelBool htActive;
} MonitorCpuInfo;

static void GetCpuInfo(const ZelProcessorFacts *facts, MonitorCpuInfo *info)
{
    MONITOR_LOG(ZEL_LOG_LEVEL_INFO, "CPU = %s (%s)", facts->identifier(facts->context), facts->name(facts->context));
    MonitorDetection detection = {0, ZEL_FALSE, ZEL_FALSE};
    info->processors = CalcUsableCores(facts, &detection);
    info->mhz = facts->maxMhz(facts->context);

    ZelUint32 leaf0[4] = {0, 0, 0, 0}, leaf1[4] = {0, 0, 0, 0};
    ZelInt32 vendor = ZEL_PROCESSOR_VENDOR_UNKNOWN;
    // Leaf 1 is read only when leaf 0 says it exists. On failure the vendor stays unknown, and the
    // lookups below run with that.
    if (facts->cpuid(facts->context, 0, 0, leaf0) && leaf0[0] >= 1 && facts->cpuid(facts->context, 1, 0, leaf1))
    {
        if (memcmp(&leaf0[1], "Genu", 4) == 0 && memcmp(&leaf0[3], "ineI", 4) == 0 && memcmp(&leaf0[2], "ntel", 4) == 0)
            vendor = ZEL_PROCESSOR_VENDOR_INTEL;
        else if (memcmp(&leaf0[1], "Auth", 4) == 0 && memcmp(&leaf0[3], "enti", 4) == 0 &&
                 memcmp(&leaf0[2], "cAMD", 4) == 0)
            vendor = ZEL_PROCESSOR_VENDOR_AMD;
    }
    info->generation = ZelProcessorLookupIntelGeneration(vendor, leaf1[0]);
    info->model = ZelProcessorDecodeModel(vendor, leaf1[0]);
    // Within this generation, model 15 counts as Core 2 only when the brand text says so; the
    // other models need no brand check.
    if (info->generation == kGenerationCore2)
        info->isCore2OrNewer = info->model != 15 || strstr(facts->brand(facts->context), "Core(TM)2") != nullptr;
    else
        info->isCore2OrNewer = info->generation == kGenerationCoreIx;
    info->htActive = detection.htActive;
    // This flag earns the rating bonus, and unlike the monitor's coreIxHt it does not leave out
    // model 0x25.
    info->isCoreIxHt = info->generation == kGenerationCoreIx && detection.htActive;
    info->isAmd = detection.isAmd;
}

// Scores and capacities ----------------------------------------------------------
//
// Everything is computed in 64 bits: the products of a large machine's score
// with the pixels per score unit pass 2^32 long before the ceilings apply, and
// a wrapped product would hand a fast machine a tiny budget.

static ZelUint32 Clamp32(ZelUint64 value)
{
    // Saturates, because a plain cast would keep just the low 32 bits and could turn a huge value
    // into a tiny one.
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZelUint32)value;
}

// Multiplies before dividing, so the fraction is cut off only once. Four cores at 3000 MHz with
// the factor 9/10 give 108000 / 10 = 10800.
static ZelUint64 Score64(const ZelResourceMonitor *monitor, ZelUint32 mhz)
{
    double product = (double)((ZelUint64)monitor->processors * monitor->ratingNumerator * mhz);
    double score = product / (double)monitor->ratingDenominator;
    // Converting a double beyond the 64-bit range to an integer is undefined, so such a score is
    // capped first.
    return score >= 18446744073709551615.0 ? ~0ull : (ZelUint64)score;
}

// Each band adds its part of the score times a growing weight. For 10800, the band to 10000 adds
// 3000 * 2 and the next adds 800 * 3, which gives 7000 + 6000 + 2400 = 15400. With fewer than four
// processors four fifths of that remain, 12320.
static ZelUint64 Adjust64(ZelUint64 score, ZelUint32 processors)
{
    if (score <= kScoreBoundary)
        return score;
    static const ZelUint64 kWeights[] = {2, 3, 4, 5};
    ZelUint64 result = kScoreBoundary;
    ZelUint64 low = kScoreBoundary;
    for (ZelUint64 weight : kWeights)
    {
        ZelUint64 high = low + kBandWidth;
        if (score <= low)
            break;
        result += ((score < high ? score : high) - low) * weight;
        low = high;
    }
    // Reached with something left only above 19000, where the bands have summed to 49000; a score
    // of 20000 gives 49000 + 1000 * 6 = 55000.
    if (score > low)
        result += (score - low) * 6;
    if (processors < 4)
        result = result * 4 / 5;
    return result;
}

ZelUint32 ZelResourceMonitorAdjustScore(ZelUint32 score, ZelUint32 processors)
{
    return Clamp32(Adjust64(score, processors));
}

// The capacity v, or the ceiling when v at percent of the processor would
// pass it; without a percentage there is no ceiling to compare with.
static ZelUint32 Capacity(ZelUint64 v, ZelUint32 percent, ZelUint64 ceilingAtFull)
{
    if (percent == 0)
        return Clamp32(v);
    // Both sides of the comparison divide by percent before multiplying by 100, so they truncate
    // in the same way. The percentage only moves the ceiling: v itself is returned unscaled, and a
    // smaller share allows a higher ceiling.
    ZelUint64 ceiling = (ceilingAtFull / percent) * 100;
    if ((v / percent) * 100 > ceiling)
        return Clamp32(ceiling);
    return Clamp32(v);
}

ZelResourceMonitor *ZelResourceMonitorConstructWithFacts(ZelResourceMonitor *monitor, const ZelProcessorFacts *facts)
{
    // Only the pointer is kept, and the score getters read the clock through it on each call, so
    // the record must outlive the monitor.
    monitor->facts = facts;
    MonitorCpuInfo info;
    memset(&info, 0, sizeof(info));
    GetCpuInfo(facts, &info);
    monitor->processors = info.processors;
    MONITOR_LOG(ZEL_LOG_LEVEL_INFO, "Base CPU rating = %u MHz. (processors = %u, processor speed = %u MHz)",
                Clamp32((ZelUint64)info.processors * info.mhz), info.processors, info.mhz);

    // The family factor is chosen first and the later corrections multiply into it. A Core iX with
    // active hyper-threading goes 1/1, then 9/5, then 81/50 off Vista, so each core counts for
    // 1.62 times its clock.
    if (info.isCore2OrNewer)
    {
        monitor->ratingNumerator = 1;
        monitor->ratingDenominator = 1.0f;
        MONITOR_LOG(ZEL_LOG_LEVEL_INFO, "Core2 detected.");
    }
    else if (info.isAmd)
    {
        monitor->ratingNumerator = 81;
        monitor->ratingDenominator = 100.0f;
        MONITOR_LOG(ZEL_LOG_LEVEL_INFO, "Not Core2, but AMD. CPU rating reduced by 19%%.");
    }
    else
    {
        monitor->ratingNumerator = 3;
        monitor->ratingDenominator = 5.0f;
        MONITOR_LOG(ZEL_LOG_LEVEL_INFO, "Not Core2, not AMD. CPU rating reduced by 40%%.");
    }
    if (info.isCoreIxHt)
    {
        monitor->ratingNumerator *= 9;
        monitor->ratingDenominator *= 5.0f;
        MONITOR_LOG(ZEL_LOG_LEVEL_INFO, "Core Ix with hyper threading detected. CPU rating increased by 80%%.");
    }
    if (facts->isVista(facts->context))
    {
        monitor->ratingNumerator *= 4;
        monitor->ratingDenominator *= 5.0f;
        MONITOR_LOG(ZEL_LOG_LEVEL_INFO, "Vista detected. CPU rating reduced by 20%%.");
    }
    else
    {
        monitor->ratingNumerator *= 9;
        monitor->ratingDenominator *= 10.0f;
        MONITOR_LOG(ZEL_LOG_LEVEL_INFO, "Windows detected. CPU rating reduced by 10%%.");
    }
    if (monitor->ratingDenominator != (float)monitor->ratingNumerator)
        MONITOR_LOG(ZEL_LOG_LEVEL_INFO, "CPU rating = %u MHz.", Clamp32(Score64(monitor, info.mhz)));

    monitor->encodeCpuPercent = 50;
    monitor->decodeCpuPercent = 50;
    ZelCpuTimesConstruct(&monitor->cpuTimes);
    // This first sample is the reference for the first ZelResourceMonitorGetCpuUsage, which
    // therefore covers the time since construction.
    ZelCpuTimesSample(&monitor->cpuTimes);

    monitor->coreIxHt = info.generation == kGenerationCoreIx && info.model != 0x25 && info.htActive;
    if (monitor->coreIxHt)
        MONITOR_LOG(ZEL_LOG_LEVEL_INFO, "Intel Core iX CPU with Hyper-threading support Detected.");
    // The two getters use the processor count, the factor and the facts, so this line must come
    // after all of them are set.
    MONITOR_LOG(ZEL_LOG_LEVEL_INFO, "CPU Score = %d & Adjusted CPU Score = %d",
                (int)ZelResourceMonitorGetCpuScore(monitor), (int)ZelResourceMonitorGetAdjustedCpuScore(monitor));
    return monitor;
}

ZelResourceMonitor *ZelResourceMonitorConstruct(ZelResourceMonitor *monitor)
{
    return ZelResourceMonitorConstructWithFacts(monitor, &s_defaultFacts);
}

void ZelResourceMonitorDestruct(ZelResourceMonitor *monitor)
{
    ZelCpuTimesDestruct(&monitor->cpuTimes);
}

ZelUint32 ZelResourceMonitorGetProcessors(const ZelResourceMonitor *monitor)
{
    return monitor->processors;
}

void ZelResourceMonitorSetEncodeCpuPercent(ZelResourceMonitor *monitor, ZelUint32 percent)
{
    // The value is stored without a range check; 0 switches off the ceiling in Capacity.
    monitor->encodeCpuPercent = percent;
}

ZelUint32 ZelResourceMonitorGetEncodeCpuPercent(const ZelResourceMonitor *monitor)
{
    return monitor->encodeCpuPercent;
}

void ZelResourceMonitorSetDecodeCpuPercent(ZelResourceMonitor *monitor, ZelUint32 percent)
{
    monitor->decodeCpuPercent = percent;
}

ZelUint32 ZelResourceMonitorGetDecodeCpuPercent(const ZelResourceMonitor *monitor)
{
    return monitor->decodeCpuPercent;
}

ZelBool ZelResourceMonitorIsCoreIxHt(const ZelResourceMonitor *monitor)
{
    return monitor->coreIxHt != 0;
}

ZelUint32 ZelResourceMonitorGetCpuScore(const ZelResourceMonitor *monitor)
{
    // The core count and factor date from construction but the clock is read anew, so the score
    // can differ between calls if the clock fact does.
    return Clamp32(Score64(monitor, monitor->facts->maxMhz(monitor->facts->context)));
}

ZelUint32 ZelResourceMonitorGetAdjustedCpuScore(const ZelResourceMonitor *monitor)
{
    ZelUint64 score = Score64(monitor, monitor->facts->maxMhz(monitor->facts->context));
    // The mapping works on the full 64-bit score and clamps once at the end, whereas
    // ZelResourceMonitorAdjustScore starts from a 32-bit score.
    return Clamp32(Adjust64(score, monitor->processors));
}

ZelUint32 ZelResourceMonitorGetMaxEncodePixelRate(const ZelResourceMonitor *monitor)
{
    ZelUint64 score = Score64(monitor, monitor->facts->maxMhz(monitor->facts->context));
    // Below four processors encoding uses the plain score, with neither the band weights nor the
    // four-fifths cut, while decoding always uses the adjusted one. Two processors scoring 10800
    // get 10800 * 2970 = 32076000 for encoding and 12320 * 11880 = 146361600 for decoding.
    if (monitor->processors >= 4)
        score = Adjust64(score, monitor->processors);
    return Capacity(score * kEncodePixelsPerScore, monitor->encodeCpuPercent, kEncodeCeiling);
}

ZelUint32 ZelResourceMonitorGetMaxDecodePixelRate(const ZelResourceMonitor *monitor)
{
    ZelUint64 score = Score64(monitor, monitor->facts->maxMhz(monitor->facts->context));
    return Capacity(Adjust64(score, monitor->processors) * kDecodePixelsPerScore, monitor->decodeCpuPercent,
                    kDecodeCeiling);
}

// Measures from the stored sample to a new one, then makes the new one the reference. Each call
// thus starts a new interval, and two callers sharing a monitor shorten each other's.
ZelUint32 ZelResourceMonitorGetCpuUsage(ZelResourceMonitor *monitor)
{
    ZelCpuTimes now;
    ZelCpuTimesConstruct(&now);
    ZelCpuTimesSample(&now);
    ZelUint32 usage = ZelCpuTimesGetUsage(&monitor->cpuTimes, &now);
    // Must follow the usage calculation, which still needs the old reference.
    ZelCpuTimesAssign(&monitor->cpuTimes, &now);
    ZelCpuTimesDestruct(&now);
    return usage;
}

ZelUint32 ZelResourceMonitorGetProcessorMhz(void)
{
    return ZelProcessorGetMaxMhz();
}

// Runs the whole detection, log lines included, on the calling thread. That thread is pinned to
// each of its processors in turn unless a kept visit matches its present masks.
ZelBool ZelResourceMonitorDetectCoreIxHt(void)
{
    MonitorCpuInfo info;
    memset(&info, 0, sizeof(info));
    GetCpuInfo(&s_defaultFacts, &info);
    // The same test that sets coreIxHt at construction; the two must change together.
    return info.generation == kGenerationCoreIx && info.model != 0x25 && info.htActive;
}

ZelBool ZelResourceMonitorIsVista(void)
{
    return s_defaultFacts.isVista(s_defaultFacts.context);
}
