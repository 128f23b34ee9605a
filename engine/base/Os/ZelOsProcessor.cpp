/*
 * Gathers processor facts by executing CPUID and by parsing the text files Linux offers under /sys
 * and /proc. Two small readers carry most of the work: one parses a single number from a file, the
 * other finds a key's value in /proc/cpuinfo. Nothing is cached, so each query reads its source
 * again, and a source that cannot be read is reported as false or 0.
 */
#include "Os/ZelOsProcessor.h"

#include <cpuid.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <utility>

ZelBool ZelOsCpuidAvailable(void)
{
    // __get_cpuid_max toggles the identification flag where that matters
    // and answers 0 when the instruction is missing.
    return __get_cpuid_max(0, nullptr) != 0;
}

void ZelOsCpuid(ZelUint32 leaf, ZelUint32 subLeaf, ZelUint32 regs[4])
{
    unsigned int a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subLeaf, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
}

// Reads at most size - 1 bytes, leaving room for the terminator. An empty file counts as a
// failure.
static ZelBool ZelOsReadSmallFile(const char *path, char *buffer, size_t size)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return ZEL_FALSE;
    size_t n = fread(buffer, 1, size - 1, f);
    fclose(f);
    buffer[n] = '\0';
    return n > 0;
}

// Parsing stops at the first non-digit, so the newline that ends a sysfs value does no harm. When
// the file cannot be read, *value keeps what the caller put there, and the online check below
// relies on that.
static ZelBool ZelOsReadUnsigned(const char *path, unsigned long *value)
{
    char text[64];
    if (!ZelOsReadSmallFile(path, text, sizeof(text)))
        return ZEL_FALSE;
    char *end = nullptr;
    *value = strtoul(text, &end, 10);
    return end != text;
}

ZelBool ZelOsProcessorCounts(ZelUint32 *logical, ZelUint32 *physical)
{
    // Each online processor directory tells its package and core; distinct
    // (package, core) pairs are the physical cores.
    DIR *dir = opendir("/sys/devices/system/cpu");
    if (!dir)
        return ZEL_FALSE;
    std::set<std::pair<unsigned long, unsigned long>> cores;
    ZelUint32 logicalCount = 0;
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        // The digit test keeps cpu0 or cpu12 and drops siblings such as cpufreq and cpuidle.
        if (strncmp(name, "cpu", 3) != 0 || name[3] < '0' || name[3] > '9')
            continue;
        char path[512];
        // Presumed online unless the file says 0, since a failed read leaves this value alone.
        unsigned long online = 1;
        snprintf(path, sizeof(path), "/sys/devices/system/cpu/%s/online", name);
        ZelOsReadUnsigned(path, &online);  // cpu0 often has no such file
        if (!online)
            continue;
        unsigned long package = 0, core = 0;
        snprintf(path, sizeof(path), "/sys/devices/system/cpu/%s/topology/physical_package_id", name);
        if (!ZelOsReadUnsigned(path, &package))
            continue;
        snprintf(path, sizeof(path), "/sys/devices/system/cpu/%s/topology/core_id", name);
        if (!ZelOsReadUnsigned(path, &core))
            continue;
        // Core ids can repeat across packages, so the package is part of the key. Two packages
        // with cores 0 to 3 and two threads per core give 16 logical processors but 8 pairs.
        cores.insert(std::make_pair(package, core));
        logicalCount++;
    }
    closedir(dir);
    if (logicalCount == 0 || cores.empty())
        return ZEL_FALSE;
    *logical = logicalCount;
    *physical = (ZelUint32)cores.size();
    return ZEL_TRUE;
}

ZelUint32 ZelOsProcessorConfiguredCount(void)
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf answers -1 on failure, which becomes 0 here instead of wrapping to a huge count.
    return n > 0 ? (ZelUint32)n : 0;
}

// The value of the first "key : value" line of /proc/cpuinfo with this key.
static ZelBool ZelOsCpuinfoValue(const char *key, char *buffer, ZelUint32 size)
{
    FILE *f = fopen("/proc/cpuinfo", "r");
    if (!f)
        return ZEL_FALSE;
    char line[512];
    size_t keyLength = strlen(key);
    ZelBool found = ZEL_FALSE;
    while (fgets(line, sizeof(line), f)) {
        if (strncmp(line, key, keyLength) != 0)
            continue;
        const char *p = line + keyLength;
        while (*p == ' ' || *p == '\t')
            p++;
        // Only blanks may stand between the key and the colon. This keeps the key "model" from
        // matching the "model name" line, where an 'n' follows the blanks.
        if (*p != ':')
            continue;
        p++;
        while (*p == ' ' || *p == '\t')
            p++;
        size_t n = strcspn(p, "\n");
        // A value too long for the buffer is cut to size - 1 characters and still counts as found.
        if (n >= size)
            n = size - 1;
        memcpy(buffer, p, n);
        buffer[n] = '\0';
        found = ZEL_TRUE;
        break;
    }
    fclose(f);
    return found;
}

ZelBool ZelOsProcessorNameString(char *buffer, ZelUint32 size)
{
    // A line that is present but has no value is treated as unknown.
    return ZelOsCpuinfoValue("model name", buffer, size) && buffer[0] != '\0';
}

ZelBool ZelOsProcessorIdentifier(char *buffer, ZelUint32 size)
{
    char vendor[64], family[32], model[32], stepping[32];
    if (!ZelOsCpuinfoValue("vendor_id", vendor, sizeof(vendor)) ||
        !ZelOsCpuinfoValue("cpu family", family, sizeof(family)) ||
        !ZelOsCpuinfoValue("model", model, sizeof(model)) || !ZelOsCpuinfoValue("stepping", stepping, sizeof(stepping)))
        return ZEL_FALSE;
    // Vendors other than the two tested below keep this generic prefix.
    const char *architecture = "x86";
    if (strcmp(vendor, "GenuineIntel") == 0)
        architecture = "Intel64";
    else if (strcmp(vendor, "AuthenticAMD") == 0)
        architecture = "AMD64";
    int n = snprintf(buffer, size, "%s Family %s Model %s Stepping %s", architecture, family, model, stepping);
    // snprintf returns the length the whole text needs, so a result of size or more means it was
    // truncated and is reported as failure.
    return n > 0 && (ZelUint32)n < size;
}

void ZelOsProcessorMhz(ZelUint32 *maxMhz, ZelUint32 *limitMhz)
{
    unsigned long khz = 0;
    *maxMhz = 0;
    *limitMhz = 0;
    // cpufreq reports kHz, so 3600000 becomes 3600 MHz. Each value stays 0 if its own file cannot
    // be read.
    if (ZelOsReadUnsigned("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", &khz))
        *maxMhz = (ZelUint32)(khz / 1000);
    if (ZelOsReadUnsigned("/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq", &khz))
        *limitMhz = (ZelUint32)(khz / 1000);
    if (*maxMhz == 0) {
        // Virtual machines often have no frequency driver; the clock the
        // kernel measured at boot is the best answer left.
        char text[64];
        if (ZelOsCpuinfoValue("cpu MHz", text, sizeof(text)))
            *maxMhz = (ZelUint32)strtod(text, nullptr);
    }
}

ZelBool ZelOsSystemTimes(ZelUint64 *idle, ZelUint64 *kernel, ZelUint64 *user)
{
    FILE *f = fopen("/proc/stat", "r");
    if (!f)
        return ZEL_FALSE;
    unsigned long long v[8] = {0};
    int n = fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                   &v[7]);
    fclose(f);
    // The first four fields are required; any later ones that are absent stay 0 from the
    // initialiser and add nothing to the sums.
    if (n < 4)
        return ZEL_FALSE;
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0)
        return ZEL_FALSE;
    // With the usual 100 ticks per second, one tick is 100000 units of 100 ns, or 10 ms.
    ZelUint64 unit = 10000000ull / (ZelUint64)ticksPerSecond;  // 100 ns per tick
    // user nice system idle iowait irq softirq steal: the kernel time of the
    // system's accounting includes its idle time.
    ZelUint64 idleTicks = v[3] + v[4];
    // Since idle is part of kernel, total time is kernel plus user, and busy time is that total
    // minus idle. Adding idle again would count it twice.
    ZelUint64 kernelTicks = v[2] + v[5] + v[6] + v[7] + idleTicks;
    ZelUint64 userTicks = v[0] + v[1];
    *idle = idleTicks * unit;
    *kernel = kernelTicks * unit;
    *user = userTicks * unit;
    return ZEL_TRUE;
}
