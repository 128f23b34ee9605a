// Records per second through the engine's file log listener (one formatted,
// flushed line per record, local time converted per record) against a plain
// fprintf + fflush loop writing the same lines. Both append to one real file
// each, without a size limit, in a scratch folder removed at the end.
#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "AppFileLogListener.h"
#include "ZelLog.h"
#include "ZelOs.h"

namespace {

std::string g_folder;
ZelInt32 g_category = -1;

ZelLogRecord BenchRecord()
{
    // 2026-12-14 08:30:05.123 UTC
    return ZelLogRecord{ZEL_LOG_LEVEL_INFO,
                        g_category,
                        "engine/signaling/EpmpClient.cpp",
                        812,
                        "ZelCsEpmpClientSendHeartbeat",
                        "EpmpClient ep-0042 heartbeat sent, next in 10000 ms",
                        "EPMP",
                        1797208205123000000LL};
}

void BM_FileListener(benchmark::State &state)
{
    AppFileLogListener listener;
    if (!AppFileLogListenerConstruct(&listener, g_folder.c_str(), "BenchListener_", -1,
                                     ZelAllocatorGetDefault())) {
        state.SkipWithError("cannot open the log file");
        return;
    }
    const ZelLogRecord record = BenchRecord();
    for (auto _ : state)
        listener.base.callback(&listener.base, &record);
    state.SetItemsProcessed(state.iterations());
    AppFileLogListenerDestruct(&listener);
}

void BM_FprintfFlush(benchmark::State &state)
{
    const ZelLogRecord record = BenchRecord();
    const std::string path = g_folder + "/BenchPeer.log";
    FILE *file = fopen(path.c_str(), "w");
    if (!file) {
        state.SkipWithError("cannot open the peer's file");
        return;
    }
    for (auto _ : state) {
        fprintf(file, "%s %-5s %-13s %-56s [ %s, %s, %s:%d ]\n", "12-14 08:30:05.123", "INFO", "BenchLog",
                        record.message, record.threadName, record.function, record.file, record.line);
        fflush(file);
    }
    state.SetItemsProcessed(state.iterations());
    fclose(file);
}

BENCHMARK(BM_FileListener);
BENCHMARK(BM_FprintfFlush);

}  // namespace

int main(int argc, char **argv)
{
    if (!ZelOsInitialize())
        return 1;
    char folder[] = "/tmp/engine-log-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    g_folder = folder;
    g_category = ZelLogRegisterCategory("BenchLog", "Benchmarks");
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_FileListener", "BM_FprintfFlush", "file log listener vs fprintf+fflush:");
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    ZelOsUninitialize();
    return 0;
}
