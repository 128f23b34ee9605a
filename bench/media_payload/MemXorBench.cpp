// ZelMemXor in both forms against glibc memcpy over the same sizes. The
// destination is 16-byte aligned, as a FEC packet's buffer is; the source
// starts one byte off, as packet payloads after odd headers do. Every form
// and memcpy run on the same two buffers, which stay in the cache between
// iterations (at 64 KiB both buffers together exceed the first-level cache
// for each of them alike).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../RatioReporter.h"
#include "ZelProcessor.h"
#include "ZelUlpFecRtp.h"

namespace {

const int kSizes[] = {64, 200, 500, 1000, 1500, 65536};

struct Buffers
{
    explicit Buffers(size_t n) : d(n + 64), s(n + 64)
    {
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = (unsigned char)(i * 7);
    }
    unsigned char *Dst() { return (unsigned char *)(((uintptr_t)d.data() + 15) & ~(uintptr_t)15); }
    const unsigned char *Src() { return s.data() + 1; }
    std::vector<unsigned char> d, s;
};

void BM_MemXorPlain(benchmark::State &state)
{
    Buffers b((size_t)state.range(0));
    for (auto _ : state)
    {
        ZelMemXorPlain(b.Dst(), b.Src(), (ZelUint32)state.range(0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

template <ZelMemXorFunc F>
void BM_MemXorForm(benchmark::State &state)
{
    Buffers b((size_t)state.range(0));
    for (auto _ : state)
    {
        F(b.Dst(), b.Src(), (ZelUint32)state.range(0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_MemXorSse2(benchmark::State &state) { BM_MemXorForm<ZelMemXorSse2>(state); }
void BM_MemXorAvx2(benchmark::State &state) { BM_MemXorForm<ZelMemXorAvx2>(state); }
void BM_MemXorAvx512(benchmark::State &state) { BM_MemXorForm<ZelMemXorAvx512>(state); }

// The form the engine's start-up chooses for this processor.
void BM_MemXorDispatched(benchmark::State &state)
{
    ZelMemXorInitialize(ZEL_MEM_XOR_ALL_FEATURES);
    Buffers b((size_t)state.range(0));
    for (auto _ : state)
    {
        ZelMemXor(b.Dst(), b.Src(), (ZelUint32)state.range(0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_Memcpy(benchmark::State &state)
{
    Buffers b((size_t)state.range(0));
    for (auto _ : state)
    {
        memcpy(b.Dst(), b.Src(), (size_t)state.range(0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void Sizes(benchmark::internal::Benchmark *b)
{
    for (int n : kSizes)
        b->Arg(n);
}

BENCHMARK(BM_MemXorPlain)->Apply(Sizes);
BENCHMARK(BM_MemXorSse2)->Apply(Sizes);
BENCHMARK(BM_MemXorDispatched)->Apply(Sizes);
BENCHMARK(BM_Memcpy)->Apply(Sizes);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // The wide forms are measured only where the processor runs them.
    if (ZelProcessorHasAvx2())
        benchmark::RegisterBenchmark("BM_MemXorAvx2", BM_MemXorAvx2)->Apply(Sizes);
    if (ZelProcessorHasAvx512Bw())
        benchmark::RegisterBenchmark("BM_MemXorAvx512", BM_MemXorAvx512)->Apply(Sizes);
    // Processor time: on a shared machine a preemption that lands inside one
    // side's measurement would otherwise decide its ratio.
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int n : kSizes)
    {
        std::string size = std::to_string(n);
        std::string peer = "BM_Memcpy/" + size, plain = "BM_MemXorPlain/" + size;
        for (const char *form : {"Dispatched", "Sse2", "Avx2", "Avx512"})
        {
            std::string name = std::string("BM_MemXor") + form + "/" + size, label = form;
            for (char &c : label)
                c = (char)tolower((unsigned char)c);
            reporter.PrintRatio(name.c_str(), peer.c_str(), ("memxor " + label + " vs memcpy " + size + ":").c_str());
        }
        reporter.PrintRatio(plain.c_str(), peer.c_str(), ("memxor plain vs memcpy " + size + ":").c_str());
    }
    return 0;
}
