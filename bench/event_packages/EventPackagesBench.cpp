// The participant roster through its binding against libxml2.
//
// A full roster of 300 participants, each with an identity-free entry and two
// sources (a named, enabled video source with a property and an audio
// source), is decoded into records by the binding and read into a tree by
// libxml2 (xmlReadMemory), in one run; the encodings of the decoded roster
// are timed beside libxml2's dump of its tree. The program checks that the
// binding's encoding of its own decode is the input text before anything is
// timed.
//
// After the run the program prints the binding's time as a ratio of
// libxml2's (below 1: the binding is faster).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "RatioReporter.h"
#include "ZelAllocator.h"
#include "ZelOs.h"
#include "ZelParticipantPackage.h"
#include "ZelString.h"
#include "ZelXmlParser.h"
#include "ZelXsdParser.h"

namespace {

std::string Roster()
{
    std::string s = "<content version=\"4\" status=\"full\">";
    for (int i = 0; i < 300; ++i)
    {
        const std::string n = std::to_string(i);
        s += "<p><uri>sip:user" + n + "@example.com</uri><dt>User " + n + " &amp; Co</dt><c>conf</c><dur>0</dur>"
             "<evt>join</evt><src id=\"1\" name=\"Camera " + n + "\" type=\"video\"><en>true</en>"
             "<prop><nm>resolution</nm><val>1280x720</val></prop></src>"
             "<src id=\"2\" name=\"Microphone\" type=\"audio\"><en>false</en></src></p>";
    }
    return s + "</content>";
}

const std::string &Text()
{
    static const std::string text = Roster();
    return text;
}

ZelPartPkgParticipantPackage *Decode()
{
    return ZelParticipantPackageDecode(Text().data(), (ZelUint32)Text().size(), ZelAllocatorGetDefault());
}

// The binding's encoding of its decode must be the input text itself.
void CheckRoundTrip()
{
    ZelPartPkgParticipantPackage *r = Decode();
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    if (r == nullptr || !ZelParticipantPackageEncode(r, ZEL_FALSE, ZEL_TRUE, &out) || Text() != ZelStringCStr(&out))
    {
        std::fprintf(stderr, "the binding does not reproduce the roster\n");
        std::exit(1);
    }
    ZelStringDestruct(&out);
    ZelPartPkgParticipantPackageDelete(r);
}

void BM_BindingDecodeRoster(benchmark::State &state)
{
    for (auto _ : state)
    {
        ZelPartPkgParticipantPackage *r = Decode();
        benchmark::DoNotOptimize(r);
        ZelPartPkgParticipantPackageDelete(r);
    }
}

void BM_Libxml2DecodeRoster(benchmark::State &state)
{
    for (auto _ : state)
    {
        xmlDocPtr doc = xmlReadMemory(Text().data(), (int)Text().size(), nullptr, nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
}

void BM_BindingEncodeRoster(benchmark::State &state)
{
    ZelPartPkgParticipantPackage *r = Decode();
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    for (auto _ : state)
    {
        ZelStringErase(&out, 0, ZelStringLength(&out));
        ZelParticipantPackageEncode(r, ZEL_FALSE, ZEL_TRUE, &out);
        benchmark::DoNotOptimize(ZelStringCStr(&out));
    }
    ZelStringDestruct(&out);
    ZelPartPkgParticipantPackageDelete(r);
}

void BM_Libxml2EncodeRoster(benchmark::State &state)
{
    xmlDocPtr doc = xmlReadMemory(Text().data(), (int)Text().size(), nullptr, nullptr, XML_PARSE_NONET);
    for (auto _ : state)
    {
        xmlChar *out = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &out, &size);
        benchmark::DoNotOptimize(out);
        xmlFree(out);
    }
    xmlFreeDoc(doc);
}

BENCHMARK(BM_BindingDecodeRoster);
BENCHMARK(BM_Libxml2DecodeRoster);
BENCHMARK(BM_BindingEncodeRoster);
BENCHMARK(BM_Libxml2EncodeRoster);

}  // namespace

int main(int argc, char **argv)
{
    if (!ZelOsInitialize() || !ZelXmlParserInitialize() || !ZelXsdParserInitialize())
        return 1;
    xmlInitParser();
    CheckRoundTrip();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_BindingDecodeRoster", "BM_Libxml2DecodeRoster", "roster of 300, decode vs libxml2");
    reporter.PrintRatio("BM_BindingEncodeRoster", "BM_Libxml2EncodeRoster", "roster of 300, encode vs libxml2");
    benchmark::Shutdown();
    xmlCleanupParser();
    ZelXsdParserUninitialize();
    ZelXmlParserUninitialize();
    ZelOsUninitialize();
    return 0;
}
