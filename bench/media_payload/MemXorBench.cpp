// ZelMemXor in both forms against glibc memcpy over the same sizes. The
// destination is 16-byte aligned, as a FEC packet's buffer is; the source
// starts one byte off, as packet payloads after odd headers do. Every form
// and memcpy run on the same two buffers, which stay in the cache between
// iterations (at 64 KiB both buffers together exceed the first-level cache
// for each of them alike).
//
// glibc chooses its memcpy once, at start-up, from the processor's features:
// on a processor with AVX-512 it moves 64 bytes per instruction, which no
// 16-byte loop can match. So memcpy is also measured held to the instruction
// set of each vector form: the bench runs itself again with GLIBC_TUNABLES
// turning the wider features off and only BM_Memcpy selected, and reads that
// child's times back. Turning off a feature the processor lacks changes
// nothing, so the child runs on any x86-64 machine. Each memcpy's address is
// printed as an offset into libc, for naming with the libc debug symbols
// (gdb -batch -ex 'info symbol <offset>' <libc>).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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

// memcpy held to one instruction set, and the glibc tunables that hold it
// there (names as glibc 2.36 reads them). glibc's choice, from the widest
// down: AVX-512 (AVX512F, its 32-byte EVEX forms AVX512VL), the AVX forms
// (AVX_Fast_Unaligned_Load, which turning AVX itself off leaves set), then
// SSSE3, then SSE2; ERMS adds "rep movsb" for long copies, which is no vector
// loop, so each held peer goes without it.
struct HeldPeer
{
    const char *form;
    const char *tunables;
};

const HeldPeer kHeldPeers[] = {
    {"sse2", "glibc.cpu.hwcaps=-AVX512F,-AVX512VL,-AVX_Fast_Unaligned_Load,-SSSE3,-ERMS"},
    {"avx2", "glibc.cpu.hwcaps=-AVX512F,-AVX512VL,-ERMS"},
};

// The environment variable that makes a run the child measuring one held
// peer (its value names the form, for whoever reads the process list).
const char kHeldVariable[] = "ZEL_MEMXOR_BENCH_HELD";

// Where this process's memcpy lives, as "<libc file>+0x<offset>": dlsym
// resolves the indirect function the way the dynamic linker did.
std::string MemcpyLocation()
{
    void *f = dlsym(RTLD_DEFAULT, "memcpy");
    Dl_info info;
    if (f == nullptr || dladdr(f, &info) == 0 || info.dli_fname == nullptr)
        return "unknown";
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%zx", (size_t)((const char *)f - (const char *)info.dli_fbase));
    return std::string(info.dli_fname) + offset;
}

// The child's own lines after Google Benchmark's table.
const char kTimeLine[] = "held memcpy time ";
const char kLocationLine[] = "held memcpy at ";

struct HeldTimes
{
    bool ok = false;
    std::string location;
    std::map<int, double> times;  // by size
};

// The console reporter colours its table even into a pipe; the escape
// sequences ("ESC [ ... m") are dropped before a line is read.
std::string WithoutColour(const std::string &line)
{
    std::string plain;
    for (size_t i = 0; i < line.size(); ++i)
    {
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[')
        {
            size_t m = line.find('m', i);
            if (m != std::string::npos)
            {
                i = m;
                continue;
            }
        }
        plain.push_back(line[i]);
    }
    return plain;
}

// Runs this program again with the peer's tunables, passing on the caller's
// benchmark options except the filter and any output file (the parent's own).
HeldTimes MeasureHeld(const HeldPeer &peer, const std::vector<std::string> &arguments)
{
    HeldTimes held;
    std::vector<std::string> args = {"memxor_bench"};
    for (size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i].rfind("--benchmark_filter", 0) != 0 && arguments[i].rfind("--benchmark_out", 0) != 0)
            args.push_back(arguments[i]);
    args.push_back("--benchmark_filter=^BM_Memcpy/");
    std::vector<std::string> environment;
    std::string tunables = peer.tunables;
    for (char **e = environ; *e != nullptr; ++e)
    {
        std::string entry = *e;
        // Tunables the caller set stay, with ours after them so that ours win.
        if (entry.rfind("GLIBC_TUNABLES=", 0) == 0)
            tunables = entry.substr(15) + ":" + tunables;
        else if (entry.rfind(std::string(kHeldVariable) + "=", 0) != 0)
            environment.push_back(entry);
    }
    environment.push_back("GLIBC_TUNABLES=" + tunables);
    environment.push_back(std::string(kHeldVariable) + "=" + peer.form);
    std::vector<char *> argv, envp;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // What this process has printed goes out before the child's lines.
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0)
        return held;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid;
    int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while (spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, (size_t)n);
    close(fds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        std::printf("memcpy held to %s: the child run failed\n", peer.form);
        return held;
    }
    // The child's table is shown under the parent's, each line marked.
    size_t start = 0;
    while (start < output.size())
    {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = WithoutColour(output.substr(start, end - start));
        start = end + 1;
        int size;
        double time;
        if (line.rfind(kTimeLine, 0) == 0 && std::sscanf(line.c_str() + sizeof kTimeLine - 1, "%d %lf", &size, &time) == 2)
            held.times[size] = time;
        else if (line.rfind(kLocationLine, 0) == 0)
            held.location = line.substr(sizeof kLocationLine - 1);
        else if (line.rfind("BM_Memcpy/", 0) == 0)
            std::printf("[memcpy held to %s] %s\n", peer.form, line.c_str());
    }
    held.ok = held.times.size() == sizeof kSizes / sizeof kSizes[0];
    if (!held.ok)
        std::printf("memcpy held to %s: the child reported %zu of %zu sizes\n", peer.form, held.times.size(),
                    sizeof kSizes / sizeof kSizes[0]);
    return held;
}

// The child: memcpy alone, its times and its address on lines of its own.
int RunHeldChild()
{
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("%s%s\n", kLocationLine, MemcpyLocation().c_str());
    for (int n : kSizes)
    {
        auto t = reporter.Times().find("BM_Memcpy/" + std::to_string(n));
        if (t != reporter.Times().end())
            std::printf("%s%d %.6f\n", kTimeLine, n, t->second);
    }
    return 0;
}

void PrintHeldRatio(const RatioReporter &reporter, const std::string &ours, const HeldTimes &held, int size,
                    const std::string &label)
{
    auto o = reporter.Times().find(ours);
    auto p = held.times.find(size);
    if (o != reporter.Times().end() && p != held.times.end())
        RatioReporter::PrintRatioLine(label.c_str(), o->second, p->second);
}

}  // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> arguments(argv, argv + argc);
    benchmark::Initialize(&argc, argv);
    if (getenv(kHeldVariable) != nullptr)
        return RunHeldChild();
    // The wide forms are measured only where the processor runs them.
    if (ZelProcessorHasAvx2())
        benchmark::RegisterBenchmark("BM_MemXorAvx2", BM_MemXorAvx2)->Apply(Sizes);
    if (ZelProcessorHasAvx512Bw())
        benchmark::RegisterBenchmark("BM_MemXorAvx512", BM_MemXorAvx512)->Apply(Sizes);
    // Processor time: on a shared machine a preemption that lands inside one
    // side's measurement would otherwise decide its ratio.
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The held peers, each where the form it matches ran (the processor has
    // it and the filter chose it).
    std::map<std::string, HeldTimes> held;
    bool failed = false;
    for (const HeldPeer &peer : kHeldPeers)
    {
        std::string form = std::string("BM_MemXor") + (char)toupper((unsigned char)peer.form[0]) + (peer.form + 1) + "/";
        auto measured = reporter.Times().lower_bound(form);
        if (measured == reporter.Times().end() || measured->first.rfind(form, 0) != 0)
            continue;
        held[peer.form] = MeasureHeld(peer, arguments);
        failed = failed || !held[peer.form].ok;
    }
    const std::string location = MemcpyLocation();
    std::printf("memcpy (default) at %s\n", location.c_str());
    for (const HeldPeer &peer : kHeldPeers)
        if (held.count(peer.form) != 0 && held[peer.form].ok)
        {
            std::printf("memcpy held to %s at %s, GLIBC_TUNABLES=%s\n", peer.form, held[peer.form].location.c_str(),
                        peer.tunables);
            // Where the processor has nothing wider, or where glibc ignores
            // the tunables (a set-user-ID run), the held peer is the default.
            if (held[peer.form].location == location)
                std::printf("memcpy held to %s is the default memcpy here\n", peer.form);
        }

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
            if (held.count(label) != 0)
                PrintHeldRatio(reporter, name, held[label], n,
                               "memxor " + label + " vs memcpy held to " + label + " " + size + ":");
        }
        reporter.PrintRatio(plain.c_str(), peer.c_str(), ("memxor plain vs memcpy " + size + ":").c_str());
    }
    return failed ? 1 : 0;
}
