// The engine's string appends, formatting, vector push-backs and string-keyed
// map against the standard library doing the same work in the same run; the
// ratios are printed after the table.
#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZelFormat.h"
#include "ZelOs.h"
#include "ZelScalarVectors.h"
#include "ZelString.h"
#include "ZelStringMap.h"

namespace {

const int kPieces = 256;
const int kKeys = 1024;

std::vector<std::string> MakeKeys()
{
    std::vector<std::string> keys;
    for (int i = 0; i < kKeys; ++i)
        keys.push_back("participant-" + std::to_string(i * 7919));
    return keys;
}

void BM_ZelStringAppend(benchmark::State &state)
{
    for (auto _ : state)
    {
        ZelString s;
        ZelStringConstructDefault(&s, ZelAllocatorGetDefault());
        for (int i = 0; i < kPieces; ++i)
            ZelStringAppendCStrLen(&s, "token;", 6);
        benchmark::DoNotOptimize(s.data);
        ZelStringDestruct(&s);
    }
}

void BM_StdStringAppend(benchmark::State &state)
{
    for (auto _ : state)
    {
        std::string s;
        for (int i = 0; i < kPieces; ++i)
            s.append("token;", 6);
        benchmark::DoNotOptimize(s.data());
    }
}

void BM_ZelStringAppendFormatted(benchmark::State &state)
{
    for (auto _ : state)
    {
        ZelString s;
        ZelStringConstructDefault(&s, ZelAllocatorGetDefault());
        for (int i = 0; i < kPieces / 8; ++i)
            ZelStringAppendFormatted(&s, ";%s=%u", "port", (unsigned)i);
        benchmark::DoNotOptimize(s.data);
        ZelStringDestruct(&s);
    }
}

void BM_SnprintfAppend(benchmark::State &state)
{
    for (auto _ : state)
    {
        std::string s;
        char piece[32];
        for (int i = 0; i < kPieces / 8; ++i)
        {
            int n = snprintf(piece, sizeof(piece), ";%s=%u", "port", (unsigned)i);
            s.append(piece, n);
        }
        benchmark::DoNotOptimize(s.data());
    }
}

void BM_ZelVectorPushBack(benchmark::State &state)
{
    for (auto _ : state)
    {
        ZelVector_ZelUint32 v;
        ZelVectorConstructDefault(ZelUint32)(&v, ZelAllocatorGetDefault());
        for (ZelUint32 i = 0; i < 4096; ++i)
            ZelVectorPushBack(ZelUint32)(&v, &i);
        benchmark::DoNotOptimize(v.begin);
        ZelVectorDestruct(ZelUint32)(&v);
    }
}

void BM_StdVectorPushBack(benchmark::State &state)
{
    for (auto _ : state)
    {
        std::vector<ZelUint32> v;
        for (ZelUint32 i = 0; i < 4096; ++i)
            v.push_back(i);
        benchmark::DoNotOptimize(v.data());
    }
}

void BM_ZelMapInsertFind(benchmark::State &state)
{
    static const std::vector<std::string> keys = MakeKeys();
    std::vector<ZelString> strings(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        ZelStringConstructCStr(&strings[i], keys[i].c_str(), ZelAllocatorGetDefault());
    for (auto _ : state)
    {
        ZelUnordered_ZelString__ZelVoidPtr map;
        ZelUnorderedMapConstruct(ZelString, ZelVoidPtr)(&map, ZelStringHash, 16, ZelAllocatorGetDefault(),
                                                       ZelAllocatorGetDefault());
        for (ZelString &key : strings)
        {
            ZelPair_ZelString__ZelVoidPtr pair;
            ZelVoidPtr value = &key;
            ZelPairConstruct(ZelString, ZelVoidPtr)(&pair, &key, &value);
            ZelUnorderedMapInsert(ZelString, ZelVoidPtr)(&map, &pair, nullptr);
            ZelPairDestruct(ZelString, ZelVoidPtr)(&pair);
        }
        for (ZelString &key : strings)
            benchmark::DoNotOptimize(ZelUnorderedMapFind(ZelString, ZelVoidPtr)(&map, &key));
        ZelUnorderedMapDestruct(ZelString, ZelVoidPtr)(&map);
    }
    for (ZelString &s : strings)
        ZelStringDestruct(&s);
}

void BM_StdMapInsertFind(benchmark::State &state)
{
    static const std::vector<std::string> keys = MakeKeys();
    for (auto _ : state)
    {
        // The engine's insert takes a built pair and copies it into the
        // node; the peer does the same.
        std::unordered_map<std::string, void *> map(17);
        for (const std::string &key : keys)
        {
            std::pair<std::string, void *> pair(key, (void *)&key);
            map.insert(pair);
        }
        for (const std::string &key : keys)
            benchmark::DoNotOptimize(map.find(key));
    }
}

BENCHMARK(BM_ZelStringAppend);
BENCHMARK(BM_StdStringAppend);
BENCHMARK(BM_ZelStringAppendFormatted);
BENCHMARK(BM_SnprintfAppend);
BENCHMARK(BM_ZelVectorPushBack);
BENCHMARK(BM_StdVectorPushBack);
BENCHMARK(BM_ZelMapInsertFind);
BENCHMARK(BM_StdMapInsertFind);



}  // namespace

int main(int argc, char **argv)
{
    if (!ZelOsInitialize())
        return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_ZelStringAppend", "BM_StdStringAppend", "ZelString append vs std::string (no goal)");
    reporter.PrintRatio("BM_ZelStringAppendFormatted", "BM_SnprintfAppend", "formatted append vs snprintf+append (goal <= 1.3)");
    reporter.PrintRatio("BM_ZelVectorPushBack", "BM_StdVectorPushBack", "vector push-back vs std::vector (goal <= 1.3)");
    reporter.PrintRatio("BM_ZelMapInsertFind", "BM_StdMapInsertFind", "string map vs std::unordered_map (goal <= 1.0)");
    benchmark::Shutdown();
    ZelOsUninitialize();
    return 0;
}
