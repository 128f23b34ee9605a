// The conference membership documents through their binding against libxml2.
//
// A commands document of 50 commands (the eleven bodies in turn, with
// sources, policies, escaped text and an unknown body) and a replies
// document of 50 replies are decoded into records and encoded back to
// compact text by the binding, and read into a tree (xmlReadMemory) and
// dumped back to text (xmlDocDumpMemory) by libxml2, in one run. Both sides
// start from the same text and produce a whole document; the program checks
// that the binding's encoding of its own decode is the input text before
// anything is timed.
//
// After the run the program prints the binding's time as a ratio of
// libxml2's for each direction (below 1: the binding is faster).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "RatioReporter.h"
#include "ZelAllocator.h"
#include "ZelCmcpRepliesSchema.h"
#include "ZelCmcpSchema.h"
#include "ZelOs.h"
#include "ZelString.h"
#include "ZelXmlParser.h"
#include "ZelXsdParser.h"

namespace {

std::string Dialog(int i)
{
    return "<dialogId><local>" + std::to_string(i) + "</local><remote>" + std::to_string(1000 + i) +
           "</remote></dialogId>";
}

std::string CommandsDocument()
{
    const char *bodies[] = {
        "<cJoin><c>sip:conf@example.com</c><mid>mesh-1</mid><src><id>1</id><type>audio</type><en>true</en></src>"
        "<src><id>2</id><nm>Cam &lt;1></nm><type>video</type><lbl>main</lbl><en>false</en></src>"
        "<src><id>3</id><type>application</type><en>true</en></src></cJoin>",
        "<cAcc></cAcc>",
        "<cRej></cRej>",
        "<cLeave><c>sip:conf@example.com</c><rsn>-1</rsn></cLeave>",
        "<cRefer><c>sip:a@example.com</c><rc>sip:b@example.com</rc></cRefer>",
        "<cShow><sid>7</sid><state>auto</state></cShow>",
        "<cShowSel><vid policy=\"Hide Self\"><gen id=\"1\" state=\"on\"></gen><gen id=\"2\" state=\"off\"></gen>"
        "</vid><aud><ct>3</ct><pl>loudestSpeaker</pl></aud></cShowSel>",
        "<sub><rsrc>sip:r1@example.com</rsrc><rsrc>sip:r2@example.com</rsrc><pkg>participants</pkg>"
        "<dur>3600</dur></sub>",
        "<cUnsub><rsrc>sip:r1@example.com</rsrc><pkg>participants</pkg></cUnsub>",
        "<noti><rsrc>sip:r1@example.com</rsrc><pkg>participants</pkg><evt>a &lt; b &amp; c</evt><et>tag-1</et>"
        "</noti>",
        "<genc protocol=\"chat\" source=\"sip:a@example.com\" destination=\"sip:b@example.com\"><cnt>hello</cnt>"
        "</genc>",
        "<odd a=\"1\">t&amp;u<in></in></odd>",
    };
    const int kinds = sizeof(bodies) / sizeof(bodies[0]);
    std::string s = "<commands version=\"5\"><from>sip:alice@example.com</from>";
    for (int i = 0; i < 50; ++i)
        s += std::string(i % 5 == 0 ? "<command isFocus=\"true\">" : "<command>") + Dialog(i) + bodies[i % kinds] +
             "</command>";
    return s + "</commands>";
}

std::string RepliesDocument()
{
    std::string s = "<replies version=\"5\"><from>sip:focus@example.com</from>";
    for (int i = 0; i < 50; ++i)
    {
        if (i % 3 == 0)
            s += "<reply result=\"200\">" + Dialog(i) + "<subAck><dur>3600</dur></subAck></reply>";
        else if (i % 3 == 1)
            s += "<reply result=\"404\">" + Dialog(i) + "<errorInfo>no &lt;dialog> &amp; &quot;none&quot;</errorInfo>"
                 "</reply>";
        else
            s += "<reply result=\"200\">" + Dialog(i) + "</reply>";
    }
    return s + "</replies>";
}

struct Documents
{
    std::string commands = CommandsDocument();
    std::string replies = RepliesDocument();
};

const Documents &Docs()
{
    static Documents d;
    return d;
}

template <class Record>
struct Ops
{
    Record *(*decode)(const char *, ZelUint32, ZelAllocator *);
    ZelBool (*encode)(const Record *, ZelBool, ZelBool, ZelString *);
    void (*release)(Record *);
};

const Ops<ZelCmcpCommands> kCommands = {ZelCmcpCommandsDecode, ZelCmcpCommandsEncode, ZelCmcpCommandsDelete};
const Ops<ZelCmcpReplies> kReplies = {ZelCmcpRepliesDecode, ZelCmcpRepliesEncode, ZelCmcpRepliesDelete};

template <class Record>
Record *Decode(const Ops<Record> &ops, const std::string &text)
{
    return ops.decode(text.data(), (ZelUint32)text.size(), ZelAllocatorGetDefault());
}

// The binding's encoding of its decode must be the input text itself.
template <class Record>
void CheckRoundTrip(const Ops<Record> &ops, const std::string &text, const char *what)
{
    Record *r = Decode(ops, text);
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    if (r == nullptr || !ops.encode(r, ZEL_FALSE, ZEL_TRUE, &out) || text != ZelStringCStr(&out))
    {
        std::fprintf(stderr, "%s: the binding does not reproduce the document\n%s\n%s\n", what, text.c_str(),
                     r != nullptr ? ZelStringCStr(&out) : "(not decoded)");
        std::exit(1);
    }
    ZelStringDestruct(&out);
    ops.release(r);
}

template <class Record>
void BindingDecode(benchmark::State &state, const Ops<Record> &ops, const std::string &text)
{
    for (auto _ : state)
    {
        Record *r = Decode(ops, text);
        benchmark::DoNotOptimize(r);
        ops.release(r);
    }
}

template <class Record>
void BindingEncode(benchmark::State &state, const Ops<Record> &ops, const std::string &text)
{
    Record *r = Decode(ops, text);
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    for (auto _ : state)
    {
        ZelStringErase(&out, 0, ZelStringLength(&out));
        ops.encode(r, ZEL_FALSE, ZEL_TRUE, &out);
        benchmark::DoNotOptimize(ZelStringCStr(&out));
    }
    ZelStringDestruct(&out);
    ops.release(r);
}

xmlDocPtr Libxml2Read(const std::string &text)
{
    return xmlReadMemory(text.data(), (int)text.size(), nullptr, nullptr, XML_PARSE_NONET);
}

void Libxml2Decode(benchmark::State &state, const std::string &text)
{
    for (auto _ : state)
    {
        xmlDocPtr doc = Libxml2Read(text);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
}

void Libxml2Encode(benchmark::State &state, const std::string &text)
{
    xmlDocPtr doc = Libxml2Read(text);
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

void BM_BindingDecodeCommands(benchmark::State &s) { BindingDecode(s, kCommands, Docs().commands); }
void BM_Libxml2DecodeCommands(benchmark::State &s) { Libxml2Decode(s, Docs().commands); }
void BM_BindingEncodeCommands(benchmark::State &s) { BindingEncode(s, kCommands, Docs().commands); }
void BM_Libxml2EncodeCommands(benchmark::State &s) { Libxml2Encode(s, Docs().commands); }
void BM_BindingDecodeReplies(benchmark::State &s) { BindingDecode(s, kReplies, Docs().replies); }
void BM_Libxml2DecodeReplies(benchmark::State &s) { Libxml2Decode(s, Docs().replies); }
void BM_BindingEncodeReplies(benchmark::State &s) { BindingEncode(s, kReplies, Docs().replies); }
void BM_Libxml2EncodeReplies(benchmark::State &s) { Libxml2Encode(s, Docs().replies); }

BENCHMARK(BM_BindingDecodeCommands);
BENCHMARK(BM_Libxml2DecodeCommands);
BENCHMARK(BM_BindingEncodeCommands);
BENCHMARK(BM_Libxml2EncodeCommands);
BENCHMARK(BM_BindingDecodeReplies);
BENCHMARK(BM_Libxml2DecodeReplies);
BENCHMARK(BM_BindingEncodeReplies);
BENCHMARK(BM_Libxml2EncodeReplies);

}  // namespace

int main(int argc, char **argv)
{
    if (!ZelOsInitialize() || !ZelXmlParserInitialize() || !ZelXsdParserInitialize())
        return 1;
    xmlInitParser();
    CheckRoundTrip(kCommands, Docs().commands, "commands");
    CheckRoundTrip(kReplies, Docs().replies, "replies");
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_BindingDecodeCommands", "BM_Libxml2DecodeCommands", "commands, decode vs libxml2");
    reporter.PrintRatio("BM_BindingEncodeCommands", "BM_Libxml2EncodeCommands", "commands, encode vs libxml2");
    reporter.PrintRatio("BM_BindingDecodeReplies", "BM_Libxml2DecodeReplies", "replies, decode vs libxml2");
    reporter.PrintRatio("BM_BindingEncodeReplies", "BM_Libxml2EncodeReplies", "replies, encode vs libxml2");
    benchmark::Shutdown();
    xmlCleanupParser();
    ZelXsdParserUninitialize();
    ZelXmlParserUninitialize();
    ZelOsUninitialize();
    return 0;
}
