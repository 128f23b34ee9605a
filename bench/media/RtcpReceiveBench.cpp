// The per-packet receive work of the RTCP side: a remote member's reception
// statistics with its NACK window, against a plain transcription of RFC 3550
// appendices A.1 (update_seq) and A.8 (jitter), the least work per packet,
// over the same trace with loss and reordering. Both read the monotonic
// clock once per packet for the arrival time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "RatioReporter.h"
#include "ZelAllocator.h"
#include "ZelRtcpMemberData.h"
#include "ZelRtp.h"
#include "ZelTime.h"

namespace {

struct Arrival
{
    std::uint16_t sequence;
    std::uint32_t timestamp;
};

// 8192 packets from sequence 65000 (so the trace wraps): about 2% lost,
// about 3% swapped with their successor.
const std::vector<Arrival> &Trace()
{
    static std::vector<Arrival> trace = [] {
        std::vector<Arrival> t;
        std::uint32_t state = 12345;
        // The assignment runs first, then bits 16 to 30 are taken, since the low bits of such a
        // generator repeat quickly. The first draw is 21468, and 21468 % 50 = 18, so packet 65000
        // is kept.
        auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7FFF; };
        for (std::uint32_t i = 0; i < 8192; i++)
        {
            if (next() % 50 == 0)
                continue;
            // The cast wraps the sequence: i = 535 gives 65535, i = 536 gives 0. A lost packet
            // leaves a gap in the timestamps too, as they follow i.
            t.push_back({(std::uint16_t)(65000 + i), i * 3000});
        }
        // A packet moved back may be swapped again at the next i and so drift several places.
        for (size_t i = 0; i + 1 < t.size(); i++)
            if (next() % 33 == 0)
                std::swap(t[i], t[i + 1]);
        return t;
    }();
    return trace;
}

// RFC 3550 appendix A.1 without probation, and A.8.
struct Rfc3550Source
{
    std::uint16_t max_seq;
    std::uint32_t cycles, base_seq, bad_seq, received;
    std::int32_t transit;
    std::uint32_t jitter;
};

void Rfc3550Init(Rfc3550Source *s, std::uint16_t seq)
{
    s->base_seq = seq;
    s->max_seq = seq;
    // No 16-bit sequence equals 65537, so the first large jump cannot pass for a restart. Transit
    // and jitter are left as they are, so they survive a restart.
    s->bad_seq = 65537;
    s->cycles = 0;
    s->received = 0;
}

void Rfc3550Receive(Rfc3550Source *s, std::uint16_t seq, std::uint32_t timestamp, std::int32_t arrival)
{
    // Taken modulo 65536: going from 65535 to 0 is a step of 1 and adds a cycle. A packet one
    // behind gives 65535, which is above 65436, so it misses both branches and is counted without
    // moving max_seq.
    std::uint16_t udelta = (std::uint16_t)(seq - s->max_seq);
    if (udelta < 3000)
    {
        if (seq < s->max_seq)
            s->cycles += 65536;
        s->max_seq = seq;
    }
    else if (udelta <= 65536 - 100)
    {
        // A jump is dropped until its successor confirms it: after 10000, packet 30000 sets
        // bad_seq to 30001 and returns, and 30001 arriving next restarts the source.
        if (seq == s->bad_seq)
            Rfc3550Init(s, seq);
        else
        {
            s->bad_seq = (seq + 1) & 0xFFFF;
            return;
        }
    }
    s->received++;
    std::int32_t transit = (std::int32_t)((std::uint32_t)arrival - timestamp);
    std::int32_t d = transit - s->transit;
    s->transit = transit;
    if (d < 0)
        d = -d;
    // The stored jitter is 16 times the estimate, and the 8 rounds the division: 160 with d = 26
    // becomes 160 + 26 - (168 >> 4) = 176.
    s->jitter += (std::uint32_t)d - ((s->jitter + 8) >> 4);
}

void BM_EngineRemoteMemberReceive(benchmark::State &state)
{
    const std::vector<Arrival> &trace = Trace();
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, allocator);
    for (auto _ : state)
    {
        // Each pass gets a fresh member, built off the clock. The trace ends near sequence 7655,
        // so replaying it into a used member would begin with a jump back to 65000 and measure
        // different work.
        state.PauseTiming();
        ZelRtcpRemoteMember member;
        ZelRtcpRemoteMemberConstruct(&member, 1, 90000, allocator);
        ZelRtcpRemoteMemberSetNackWindow(&member, 1024);
        state.ResumeTiming();
        for (const Arrival &a : trace)
        {
            header.sequenceNumber = a.sequence;
            header.timestamp = a.timestamp;
            ZelRtcpRemoteMemberRtpReceived(&member, &header);
        }
        benchmark::DoNotOptimize(member.jitter);
        state.PauseTiming();
        ZelRtcpRemoteMemberDestruct(&member);
        state.ResumeTiming();
    }
    ZelRtpHeaderDestruct(&header);
    state.SetItemsProcessed(state.iterations() * (std::int64_t)trace.size());
}
BENCHMARK(BM_EngineRemoteMemberReceive);

void BM_Rfc3550Receive(benchmark::State &state)
{
    const std::vector<Arrival> &trace = Trace();
    // Counting from base keeps the arrival small: a signed 32-bit value holds about 23860 seconds
    // of 90000 Hz ticks.
    ZelTime base = ZelTimeGetCurrentMonotonicTime();
    for (auto _ : state)
    {
        Rfc3550Source source = {};
        Rfc3550Init(&source, trace[0].sequence);
        source.max_seq = (std::uint16_t)(trace[0].sequence - 1);
        for (const Arrival &a : trace)
        {
            ZelTime now = ZelTimeGetCurrentMonotonicTime() - base;
            Rfc3550Receive(&source, a.sequence, a.timestamp, (std::int32_t)(now * 90000 / ZEL_TIME_NS_PER_SEC));
        }
        benchmark::DoNotOptimize(source.jitter);
    }
    state.SetItemsProcessed(state.iterations() * (std::int64_t)trace.size());
}
BENCHMARK(BM_Rfc3550Receive);

}  // namespace

int main(int argc, char **argv)
{
    if (!ZelRtpInitialize())
        return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_EngineRemoteMemberReceive", "BM_Rfc3550Receive", "RTP receive accounting:");
    benchmark::Shutdown();
    ZelRtpUninitialize();
    return 0;
}
