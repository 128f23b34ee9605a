// A processor described by its CPUID answers, for tests that rate a machine
// of their own rather than the one they run on.
#ifndef ZEL_FAKE_MACHINE_H
#define ZEL_FAKE_MACHINE_H

#include <cstring>
#include <string>
#include <vector>

#include "ZelResourceMonitor.h"

namespace zeltest {

// A machine described by its CPUID answers: cpus[i] is the APIC id of
// processor i; leaf 1 answers with the APIC id of the processor the calling
// thread is pinned to.
struct FakeMachine
{
    bool hasCpuid = true;
    std::string vendor = "GenuineIntel";
    ZelUint32 signature = 0;
    ZelUint32 maxLeaf = 0xB;
    ZelUint32 logicalPerPackage = 1;
    ZelUint32 coresPerPackage = 1;
    bool htt = false;
    ZelUint32 amdEcx = 0;
    std::vector<ZelUint32> cpus;
    ZelUint32 mhz = 2000;
    std::string brand = "Fake processor";
    bool vista = false;
    // Whether the facts say the processors stay as they are.
    bool fixed = false;
    // A processor the thread cannot be pinned to, or -1.
    int refused = -1;

    int pinned = -1;
    std::vector<int> visits;
    bool restored = false;

    ZelProcessorFacts Facts()
    {
        ZelProcessorFacts facts{};
        facts.context = this;
        facts.processorsFixed = fixed ? ZEL_TRUE : ZEL_FALSE;
        facts.cpuid = [](void *c, ZelUint32 leaf, ZelUint32, ZelUint32 regs[4]) -> ZelBool {
            auto *m = static_cast<FakeMachine *>(c);
            if (!m->hasCpuid)
                return ZEL_FALSE;
            memset(regs, 0, 4 * sizeof(ZelUint32));
            if (leaf == 0)
            {
                regs[0] = m->maxLeaf;
                memcpy(&regs[1], m->vendor.data(), 4);
                memcpy(&regs[3], m->vendor.data() + 4, 4);
                memcpy(&regs[2], m->vendor.data() + 8, 4);
            }
            else if (leaf == 1)
            {
                ZelUint32 apic = m->cpus.empty() ? 0 : m->cpus[m->pinned >= 0 ? m->pinned : 0];
                regs[0] = m->signature;
                regs[1] = (apic << 24) | ((m->logicalPerPackage & 0xFF) << 16);
                regs[3] = m->htt ? 1u << 28 : 0;
            }
            else if (leaf == 4)
                regs[0] = 1 | ((m->coresPerPackage - 1) << 26) | (1u << 14);
            else if (leaf == 0x80000008u)
                regs[2] = m->amdEcx;
            return ZEL_TRUE;
        };
        facts.getAffinity = [](void *c, ZelCpuMask *thread, ZelCpuMask *system) -> ZelBool {
            auto *m = static_cast<FakeMachine *>(c);
            memset(thread, 0, sizeof(*thread));
            for (size_t i = 0; i < m->cpus.size(); i++)
                ZelCpuMaskSet(thread, (ZelUint32)i);
            *system = *thread;
            return ZEL_TRUE;
        };
        facts.setAffinity = [](void *c, const ZelCpuMask *mask, ZelInt32 *) -> ZelBool {
            auto *m = static_cast<FakeMachine *>(c);
            int count = 0, last = -1;
            for (ZelUint32 i = 0; i < ZEL_CPU_MASK_MAX; i++)
                if (ZelCpuMaskTest(mask, i))
                {
                    count++;
                    last = (int)i;
                }
            if (count == 1 && last == m->refused)
                return ZEL_FALSE;
            if (count == 1)
            {
                m->pinned = last;
                m->visits.push_back(last);
            }
            else
            {
                m->pinned = -1;
                m->restored = count == (int)m->cpus.size();
            }
            return ZEL_TRUE;
        };
        facts.yield = [](void *) {};
        facts.maxMhz = [](void *c) { return static_cast<FakeMachine *>(c)->mhz; };
        facts.identifier = [](void *) { return "Fake Family 6"; };
        facts.name = [](void *) { return "Fake"; };
        facts.brand = [](void *c) { return static_cast<FakeMachine *>(c)->brand.c_str(); };
        facts.isVista = [](void *c) -> ZelBool { return static_cast<FakeMachine *>(c)->vista; };
        return facts;
    }
};

inline ZelUint32 IntelSignature(ZelUint32 family, ZelUint32 model)
{
    return ((model >> 4) << 16) | (family << 8) | ((model & 0xF) << 4);
}

// Intel cores with threadsPerCore hardware threads each.
inline FakeMachine Intel(ZelUint32 model, ZelUint32 cores, ZelUint32 threadsPerCore, ZelUint32 mhz)
{
    FakeMachine m;
    m.signature = IntelSignature(6, model);
    m.logicalPerPackage = cores * threadsPerCore;
    m.coresPerPackage = cores;
    m.htt = threadsPerCore > 1;
    for (ZelUint32 i = 0; i < cores * threadsPerCore; i++)
        m.cpus.push_back(i);
    m.mhz = mhz;
    return m;
}

}  // namespace zeltest

#endif
