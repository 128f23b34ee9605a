// The application-control binding against libxml2 on two messages the client
// exchanges most: a BindUser request with a full user profile and a
// RemoteControl indication.
//
// Reading: the binding's parse into its records, against libxml2's
// xmlReadMemory followed by a walk of the tree that copies the same fields
// (texts into strings, numbers and enumeration words into integers) into a
// plain structure. Writing: the binding's serialisation of the records,
// against xmlDocDumpMemory of the tree read once. Both sides are checked to
// read the same values before anything is timed.
//
// After the run the program prints each binding time as a ratio of
// libxml2's (goal: at most 1.5).
#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "YCAP20Schema.h"
#include "ZelAllocator.h"
#include "ZelXmlParser.h"
#include "ZelXsdParser.h"

namespace {

const char kBindUser[] =
    "<YCAP20:Root xmlns:YCAP20=\"http://schemas.example.com/YCAP20.xsd\"><Request><RequestID>4711</RequestID>"
    "<BindUser><Username>alice.smith@example.com</Username><Challenge>5f2b8c1e9d0a4b7c8e6f1a2b3c4d5e6f</Challenge>"
    "<UserProfile><DisplayName>Alice Smith &amp; Co</DisplayName><Language>en-GB</Language><BitrateLimits>"
    "<BitrateLimit><MediaChannel><MediaType>Video</MediaType><MediaSource>Local</MediaSource></MediaChannel>"
    "<Bitrate>2048</Bitrate></BitrateLimit><BitrateLimit><MediaChannel><MediaType>Audio</MediaType>"
    "<MediaSource>Local</MediaSource></MediaChannel><Bitrate>64</Bitrate></BitrateLimit><BitrateLimit>"
    "<MediaChannel><MediaType>Application</MediaType><MediaSource>Local</MediaSource></MediaChannel>"
    "<Bitrate>1024</Bitrate></BitrateLimit><BitrateLimit><MediaChannel><MediaType>Video</MediaType>"
    "<MediaSource>Remote</MediaSource></MediaChannel><Bitrate>4096</Bitrate></BitrateLimit></BitrateLimits>"
    "<DSCPValues><Signaling>24</Signaling><MediaVideo>34</MediaVideo><MediaAudio>46</MediaAudio>"
    "<MediaData>18</MediaData><OAM>16</OAM></DSCPValues></UserProfile></BindUser></Request></YCAP20:Root>";

const char kRemoteControl[] =
    "<YCAP20:Root xmlns:YCAP20=\"http://schemas.example.com/YCAP20.xsd\"><Indication>"
    "<SourceUri>scxp:alice@conf.example.com;transport=tls</SourceUri>"
    "<DestinationUri>scxp:bob@conf.example.com;transport=tls</DestinationUri><IndicationID>918</IndicationID>"
    "<RemoteControl><CameraCommand><CameraContol>ViscaCommand</CameraContol><CameraCommandId>cam-0</CameraCommandId>"
    "<CameraCommandData>81010601181803FF</CameraCommandData></CameraCommand></RemoteControl></Indication>"
    "</YCAP20:Root>";

// The fields both readers copy out of a document.
struct Fields
{
    std::vector<std::string> texts;
    std::vector<long> numbers;
    bool operator==(const Fields &o) const { return texts == o.texts && numbers == o.numbers; }
};

// Names whose text is a number or an enumeration word, and the words.
const char *const kNumeric[] = {"RequestID", "Bitrate", "Signaling", "MediaVideo", "MediaAudio", "MediaData", "OAM",
                                "IndicationID", nullptr};
const char *const kWords[] = {"MediaType", "MediaSource", "CameraContol", nullptr};

bool In(const char *const *names, const xmlChar *name)
{
    for (; *names != nullptr; ++names)
        if (xmlStrEqual(name, (const xmlChar *)*names))
            return true;
    return false;
}

long WordValue(const char *name, const char *text)
{
    const char *const *words = strcmp(name, "MediaType") == 0    ? YCAP20MediaTypeNames
                               : strcmp(name, "MediaSource") == 0 ? YCAP20MediaSourceTypeNames
                                                                  : YCAP20CameraControlTypeNames;
    for (long i = 0; words[i] != nullptr; ++i)
        if (strcmp(words[i], text) == 0)
            return i;
    return -1;
}

void Walk(xmlNode *node, Fields *f)
{
    for (xmlNode *n = node; n != nullptr; n = n->next)
    {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        xmlNode *child = n->children;
        bool leaf = child != nullptr && child->type == XML_TEXT_NODE && child->next == nullptr;
        if (leaf)
        {
            const char *text = (const char *)child->content;
            if (In(kNumeric, n->name))
                f->numbers.push_back(strtol(text, nullptr, 0));
            else if (In(kWords, n->name))
                f->numbers.push_back(WordValue((const char *)n->name, text));
            else
                f->texts.emplace_back(text);
        }
        else
        {
            Walk(n->children, f);
        }
    }
}

Fields Libxml2Read(const std::string &doc)
{
    Fields f;
    xmlDoc *d = xmlReadMemory(doc.data(), (int)doc.size(), nullptr, nullptr, XML_PARSE_NONET);
    if (d == nullptr)
        std::abort();
    Walk(xmlDocGetRootElement(d), &f);
    xmlFreeDoc(d);
    return f;
}

// The same fields out of the binding's records.
Fields BindingFields(const YCAP20Message *m)
{
    Fields f;
    if (const YCAP20RequestMessage *r = YCAP20MessageGetRequest(m))
    {
        f.numbers.push_back(*YCAP20RequestMessageGetRequestID(r));
        const YCAP20BindUserRequest *b = YCAP20RequestSelectionGetBindUser(YCAP20RequestMessageGetChoice(r));
        f.texts.emplace_back(YCAP20BindUserRequestGetUsernameCStr(b));
        f.texts.emplace_back(YCAP20BindUserRequestGetChallengeCStr(b));
        const YCAP20UserProfileType *p = YCAP20BindUserRequestGetUserProfile(b);
        f.texts.emplace_back(YCAP20UserProfileTypeGetDisplayNameCStr(p));
        f.texts.emplace_back(YCAP20UserProfileTypeGetLanguageCStr(p));
        const ZelVector_YCAP20BitrateLimitType *l =
            YCAP20BirrateLimitSetGetBitrateLimit(YCAP20UserProfileTypeGetBitrateLimits(p));
        for (const YCAP20BitrateLimitType *i = l->begin; i != l->end; ++i)
        {
            f.numbers.push_back(i->MediaChannel.MediaType);
            f.numbers.push_back(i->MediaChannel.MediaSource);
            f.numbers.push_back(i->Bitrate);
        }
        const YCAP20DSCPValueSet *d = YCAP20UserProfileTypeGetDSCPValues(p);
        for (ZelUint32 v : {d->Signaling, d->MediaVideo, d->MediaAudio, d->MediaData, d->OAM})
            f.numbers.push_back(v);
    }
    else if (const YCAP20IndicationMessage *ind = YCAP20MessageGetIndication(m))
    {
        f.texts.emplace_back(YCAP20IndicationMessageGetSourceUriCStr(ind));
        f.texts.emplace_back(YCAP20IndicationMessageGetDestinationUriCStr(ind));
        f.numbers.push_back(*YCAP20IndicationMessageGetIndicationID(ind));
        const YCAP20CameraCommandType *c = YCAP20RemoteControlIndicationGetCameraCommand(
            YCAP20IndicationSelectionGetRemoteControl(YCAP20IndicationMessageGetChoice(ind)));
        f.numbers.push_back(c->CameraContol);
        f.texts.emplace_back(YCAP20CameraCommandTypeGetCameraCommandIdCStr(c));
        f.texts.emplace_back(YCAP20CameraCommandTypeGetCameraCommandDataCStr(c));
    }
    return f;
}

Fields BindingRead(const std::string &doc)
{
    YCAP20Message *m = YCAP20RootCreateFromXml(doc.data(), (ZelUint32)doc.size(), ZelAllocatorGetDefault());
    if (m == nullptr)
        std::abort();
    Fields f = BindingFields(m);
    YCAP20RootDelete(m);
    return f;
}

void BindingParse(benchmark::State &state, const char *doc)
{
    const std::string text(doc);
    for (auto _ : state)
    {
        YCAP20Message *m = YCAP20RootCreateFromXml(text.data(), (ZelUint32)text.size(), ZelAllocatorGetDefault());
        benchmark::DoNotOptimize(m);
        YCAP20RootDelete(m);
    }
}

void Libxml2Parse(benchmark::State &state, const char *doc)
{
    const std::string text(doc);
    for (auto _ : state)
    {
        Fields f = Libxml2Read(text);
        benchmark::DoNotOptimize(f);
    }
}

void BindingWrite(benchmark::State &state, const char *doc)
{
    YCAP20Message *m = YCAP20RootCreateFromXmlCStr(doc, ZelAllocatorGetDefault());
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    for (auto _ : state)
    {
        ZelStringAssignCStr(&out, "");
        if (!YCAP20RootSerialize(m, ZEL_TRUE, &out))
            std::abort();
        benchmark::DoNotOptimize(out);
    }
    ZelStringDestruct(&out);
    YCAP20RootDelete(m);
}

void Libxml2Write(benchmark::State &state, const char *doc)
{
    xmlDoc *d = xmlReadMemory(doc, (int)strlen(doc), nullptr, nullptr, XML_PARSE_NONET);
    for (auto _ : state)
    {
        xmlChar *text = nullptr;
        int size = 0;
        xmlDocDumpMemory(d, &text, &size);
        benchmark::DoNotOptimize(text);
        xmlFree(text);
    }
    xmlFreeDoc(d);
}

BENCHMARK_CAPTURE(BindingParse, bind_user, kBindUser);
BENCHMARK_CAPTURE(Libxml2Parse, bind_user, kBindUser);
BENCHMARK_CAPTURE(BindingWrite, bind_user, kBindUser);
BENCHMARK_CAPTURE(Libxml2Write, bind_user, kBindUser);
BENCHMARK_CAPTURE(BindingParse, remote_control, kRemoteControl);
BENCHMARK_CAPTURE(Libxml2Parse, remote_control, kRemoteControl);
BENCHMARK_CAPTURE(BindingWrite, remote_control, kRemoteControl);
BENCHMARK_CAPTURE(Libxml2Write, remote_control, kRemoteControl);

}  // namespace

int main(int argc, char **argv)
{
    if (!ZelXmlParserInitialize() || !ZelXsdParserInitialize())
        return 1;
    xmlInitParser();
    for (const char *doc : {kBindUser, kRemoteControl})
    {
        if (!(BindingRead(doc) == Libxml2Read(doc)))
        {
            std::fprintf(stderr, "the two readers disagree on a document\n");
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BindingParse/bind_user", "Libxml2Parse/bind_user", "parse BindUser (goal <= 1.5)");
    reporter.PrintRatio("BindingWrite/bind_user", "Libxml2Write/bind_user", "write BindUser (goal <= 1.5)");
    reporter.PrintRatio("BindingParse/remote_control", "Libxml2Parse/remote_control",
                        "parse RemoteControl (goal <= 1.5)");
    reporter.PrintRatio("BindingWrite/remote_control", "Libxml2Write/remote_control",
                        "write RemoteControl (goal <= 1.5)");
    benchmark::Shutdown();
    xmlCleanupParser();
    return 0;
}
