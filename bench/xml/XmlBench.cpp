// The engine's XML tokenizer against expat and libxml2's SAX parser.
//
// Each benchmark parses the same set of protocol-sized documents (a
// signalling packet, a SOAP reply, a conference-data document with many
// attributes, a text-heavy message) with a parser that is made once and
// reused, handlers that count elements, attributes and text bytes, and no
// tree. After the run the program prints each peer's CPU time relative to the
// tokenizer's (above 1 means the tokenizer is faster).
#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include <expat.h>
#include <libxml/parser.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelXmlParser.h"

namespace {

std::string Packet()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<packet version=\"2\"><headerInfo><from>sip:alice@conf.example.org;tag=8f1c2</from>"
           "<to>sip:router@conf.example.org</to><callId>3c26a1b9-77f2-4d1a-a0e1-f4d2@10.1.2.3</callId>"
           "<cseq method=\"INVITE\">1202</cseq><via host=\"10.1.2.3\" port=\"5061\" branch=\"z9hG4bK776\"/>"
           "<authenticationInfo realm=\"conf\" nonce=\"a8f1e0b2c3d4\" response=\"6629fae49393a05397450978507c4ef1\"/>"
           "</headerInfo><body><commands><command name=\"join\" seq=\"17\"><conferenceId>room-4711</conferenceId>"
           "<participant id=\"42\" displayName=\"Alice &amp; Bob\" audio=\"true\" video=\"true\"/>"
           "<media type=\"video\" ssrc=\"0x1F2E3D4C\" width=\"1280\" height=\"720\" fps=\"30\"/>"
           "<media type=\"audio\" ssrc=\"0x0A0B0C0D\" rate=\"16000\"/></command></commands></body></packet>";
}

std::string SoapReply()
{
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:ns1=\"http://portal.example.org/Ycsoap.xsd\"><soapenv:Body><ns1:SearchResponse>"
        "<total>12</total>";
    for (int i = 0; i < 12; ++i)
    {
        s += "<Entity><entityID>" + std::to_string(1000 + i) + "</entityID><EntityType>Member</EntityType>"
             "<displayName>User number " + std::to_string(i) + " &lt;ext&gt;</displayName>"
             "<extension>90" + std::to_string(i) + "</extension><MemberStatus>Online</MemberStatus>"
             "<isInMyContacts>false</isInMyContacts><RoomMode><isLocked>false</isLocked></RoomMode></Entity>";
    }
    s += "</ns1:SearchResponse></soapenv:Body></soapenv:Envelope>";
    return s;
}

std::string ConferenceData()
{
    std::string s = "<confData version=\"1\" state=\"full\">";
    for (int i = 0; i < 24; ++i)
    {
        s += "<user entity=\"sip:user" + std::to_string(i) + "@example.org\" state=\"full\" role=\"participant\""
             " audioMuted=\"false\" videoMuted=\"" + (i % 3 ? "false" : "true") + "\" layer=\"" +
             std::to_string(i % 4) + "\" priority=\"" + std::to_string(i * 7 % 100) + "\"/>";
    }
    s += "</confData>";
    return s;
}

std::string TextMessage()
{
    std::string s = "<confMsg from=\"sip:host@example.org\" to=\"all\"><text>";
    for (int i = 0; i < 40; ++i)
        s += "The quick brown fox jumps over the lazy dog, line " + std::to_string(i) + ".\n";
    s += "</text><![CDATA[attached <raw> markup & more]]></confMsg>";
    return s;
}

const std::vector<std::string> &Documents()
{
    static const std::vector<std::string> docs = {Packet(), SoapReply(), ConferenceData(), TextMessage()};
    return docs;
}

size_t TotalBytes()
{
    size_t n = 0;
    for (const std::string &d : Documents())
        n += d.size();
    return n;
}

struct Counts
{
    long elements = 0;
    long attributes = 0;
    long textBytes = 0;
};

// The engine's tokenizer -------------------------------------------------------

void BM_ZelXmlParser(benchmark::State &state)
{
    Counts counts;
    ZelAllocator allocator;
    ZelMallocAllocatorConstruct(&allocator);
    ZelXmlParser parser;
    ZelXmlParserConstruct(&parser, 4, &counts, &allocator);
    ZelXmlParserSetStartElementCallback(&parser, [](ZelXmlParser *p, const ZelString *) {
        ++static_cast<Counts *>(ZelXmlParserGetUserData(p))->elements;
        return (ZelBool)ZEL_TRUE;
    });
    ZelXmlParserSetAttributeCallback(&parser, [](ZelXmlParser *p, const ZelString *, const ZelString *) {
        ++static_cast<Counts *>(ZelXmlParserGetUserData(p))->attributes;
        return (ZelBool)ZEL_TRUE;
    });
    ZelXmlParserSetCharacterDataCallback(&parser, [](ZelXmlParser *p, const ZelString *t) {
        static_cast<Counts *>(ZelXmlParserGetUserData(p))->textBytes += ZelStringLength(t);
        return (ZelBool)ZEL_TRUE;
    });
    ZelXmlParserSetEndElementCallback(&parser, [](ZelXmlParser *, const ZelString *) { return (ZelBool)ZEL_TRUE; });
    for (auto _ : state)
    {
        for (const std::string &doc : Documents())
        {
            ZelXmlBufferReader reader;
            if (!ZelXmlParserParse(&parser, ZelXmlBufferReaderConstruct(&reader, doc.data(), (ZelUint32)doc.size(),
                                                                        ZEL_TRUE)))
                state.SkipWithError("tokenizer refused a document");
        }
    }
    benchmark::DoNotOptimize(counts);
    state.SetBytesProcessed((int64_t)(state.iterations() * TotalBytes()));
    ZelXmlParserDestruct(&parser);
}
BENCHMARK(BM_ZelXmlParser);

// expat ---------------------------------------------------------------------------

void BM_Expat(benchmark::State &state)
{
    Counts counts;
    XML_Parser parser = XML_ParserCreate(NULL);
    auto install = [&]() {
        XML_SetUserData(parser, &counts);
        XML_SetElementHandler(
            parser,
            [](void *u, const XML_Char *, const XML_Char **atts) {
                auto *c = static_cast<Counts *>(u);
                ++c->elements;
                for (int i = 0; atts[i] != nullptr; i += 2)
                    ++c->attributes;
            },
            [](void *, const XML_Char *) {});
        XML_SetCharacterDataHandler(parser, [](void *u, const XML_Char *, int len) {
            static_cast<Counts *>(u)->textBytes += len;
        });
    };
    for (auto _ : state)
    {
        for (const std::string &doc : Documents())
        {
            XML_ParserReset(parser, NULL);
            install();
            if (XML_Parse(parser, doc.data(), (int)doc.size(), 1) != XML_STATUS_OK)
                state.SkipWithError("expat refused a document");
        }
    }
    benchmark::DoNotOptimize(counts);
    state.SetBytesProcessed((int64_t)(state.iterations() * TotalBytes()));
    XML_ParserFree(parser);
}
BENCHMARK(BM_Expat);

// libxml2 SAX ------------------------------------------------------------------------

void BM_LibXml2Sax(benchmark::State &state)
{
    Counts counts;
    xmlSAXHandler sax = {};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = [](void *u, const xmlChar *, const xmlChar *, const xmlChar *, int, const xmlChar **,
                            int attributes, int, const xmlChar **) {
        auto *c = static_cast<Counts *>(u);
        ++c->elements;
        c->attributes += attributes;
    };
    sax.endElementNs = [](void *, const xmlChar *, const xmlChar *, const xmlChar *) {};
    sax.characters = [](void *u, const xmlChar *, int len) { static_cast<Counts *>(u)->textBytes += len; };
    sax.cdataBlock = sax.characters;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, &counts, NULL, 0, NULL);
    for (auto _ : state)
    {
        for (const std::string &doc : Documents())
        {
            xmlCtxtResetPush(ctxt, NULL, 0, NULL, NULL);
            if (xmlParseChunk(ctxt, doc.data(), (int)doc.size(), 1) != 0 || !ctxt->wellFormed)
                state.SkipWithError("libxml2 refused a document");
        }
    }
    benchmark::DoNotOptimize(counts);
    state.SetBytesProcessed((int64_t)(state.iterations() * TotalBytes()));
    xmlFreeParserCtxt(ctxt);
}
BENCHMARK(BM_LibXml2Sax);



}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    xmlInitParser();
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ours = reporter.Times().find("BM_ZelXmlParser");
    if (ours != reporter.Times().end() && ours->second > 0)
    {
        std::printf("\nCPU time relative to the tokenizer (above 1.00: the tokenizer is faster)\n");
        for (const auto &[name, time] : reporter.Times())
        {
            if (name != ours->first)
                std::printf("  %-16s %.2f\n", name.c_str(), time / ours->second);
        }
    }
    xmlCleanupParser();
    benchmark::Shutdown();
    return 0;
}
